// handoff.cpp: the compiler/player's reading and writing of the hand-off area and the score
// file name rule.
#include "player/player.h"
#include "platform/dos.h"
#include "platform/handoff.h"

Player_state Player;

void Read_handoff() {
    const Handoff_area area = Handoff_read();
    if (!Handoff_signed(area)) return;
    Player.started_from_editor = true;
    Player.start_line = area.line;
    Player.start_column = area.position;
}

void Write_handoff_position(uint16_t line, uint16_t column) {
    Handoff_area area = Handoff_read();
    area.line = line;
    area.position = column;
    Handoff_write(area);
}

std::string Score_file_name(const char* name) { return Dos_default_extension(name, ".CDZ"); }
