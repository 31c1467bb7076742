// handoff.cpp: the compiler/player's launch check, its reading and writing of the hand-off
// area and the score file name rule.
#include <cstring>

#include "player/player.h"
#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/token.h"

Player_state Player;

bool Launch_check(int argc, char** argv, int count) {
    return argc == count && std::strcmp(argv[1], kLaunchToken) == 0;
}

void Read_handoff() {
    const uint8_t* area = Bios().handoff;
    if (std::memcmp(area, kLaunchToken, kLaunchTokenLength) != 0) return;
    Player.started_from_editor = true;
    Player.start_line = uint16_t(area[6] | area[7] << 8);
    Player.start_column = uint16_t(area[8] | area[9] << 8);
}

void Write_handoff_position(uint16_t line, uint16_t column) {
    uint8_t* area = Bios().handoff;
    area[6] = uint8_t(line);
    area[7] = uint8_t(line >> 8);
    area[8] = uint8_t(column);
    area[9] = uint8_t(column >> 8);
}

std::string Score_file_name(const char* name) { return Dos_default_extension(name, ".CDZ"); }
