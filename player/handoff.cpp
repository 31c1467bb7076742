// handoff.cpp: the compiler/player's launch check, its reading and writing of the hand-off
// area, the score file name rule and its fatal-error reporter.
#include <cstring>

#include "player/player.h"
#include "platform/bios.h"
#include "platform/token.h"
#include "ui/dialogs.h"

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

std::string Score_file_name(const char* name) {
    std::string path = name;
    if (path.find('.') == std::string::npos) path += ".CDZ";
    return path;
}

void Report_fatal_on_screen(const char* formatted, uint16_t line, uint16_t column) {
    Message_line(formatted, kErrorAttr);
    // The compiler counts columns from 1, the editor from 0. Column 0 (an error right after a
    // newline or before the first character) is the start of the line, not offset -1.
    if (Player.started_from_editor) Write_handoff_position(line, column ? uint16_t(column - 1) : 0);
}
