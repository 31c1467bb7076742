// player.h: the compiler/player's run state and what it shares with the other programs: the
// hand-off area (platform/handoff.h) and the score file name rule. The area is read once at start and written only with an error or stop
// position; the signature is never written or cleared here.
#pragma once
#include <cstdint>
#include <string>

#include "platform/handoff.h"
#include "player/play.h"

// Run state of cadnzmcp; the stop request flag is the compiler's Stop_requested.
struct Player_state {
    bool started_from_editor = false;   // the hand-off area held the signature at start
    uint16_t start_line = 0;            // from the hand-off area: line from 1
    uint16_t start_column = 0;          // character offset from 0
};
extern Player_state Player;

// Reads the hand-off area into Player; the area itself is left unchanged.
void Read_handoff();
// Writes line and column (character offset from 0) into the hand-off area, signature untouched.
void Write_handoff_position(uint16_t line, uint16_t column);

// The score's path: ".CDZ" appended when the name holds no '.' anywhere.
std::string Score_file_name(const char* name);

// Compiles the score file `path` and resolves its measures (the list stays for the caller to
// free); false when a stop request ended either early.
bool Compile_score(const std::string& path);

// The compiler/player's run from the link's set-up to the end of playing: Link_init, the
// score `name` (with the score file name rule) compiled and resolved, then played with the
// working voice bank and the voice map, unless a stop request came first. Fatal errors unwind
// out of it to the caller's recovery point; the measure list is the caller's to free. The
// card's mode word is written here, once, on every way out (played, stopped, declined by the
// setup's before_play or unwound).
enum class Run_end { played, stopped, declined };
Run_end Run_score(const char* name, const Play_setup& setup);
