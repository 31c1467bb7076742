// fatal.h: the compiler/player's one fatal error and its stop request, below both the
// compiler and the synthesizer link. Fatal_error formats "line/column text" with the position
// the score reader keeps in Reader_position, hands it to the program's reporter (the message
// line in cadnzmcp, standard error in cadnzplay) and unwinds by throwing Fatal_unwind to the
// program's recovery point, so that every resource on the way is released. The stop test
// looks at the keyboard flag byte for both shift keys held.
#pragma once
#include <cstdint>

#include "platform/bios.h"

// The score reader's position: the line of the last character read (from 1) and its column
// (from 1; 0 right after a newline and before the first character). Every fatal error reports
// it, so during the link's set-up it reads 1/0. The true position, in 32 bits: the hand-off
// area and the measure records keep 16 bits and saturate at 65535.
struct Score_position {
    uint32_t line = 1;
    uint32_t column = 0;
};
extern Score_position Reader_position;

// Thrown by Fatal_error to the recovery point (the program's main flow).
struct Fatal_unwind {};

[[noreturn]] void Fatal_error(const char* text);
// Raises the failure text a step of the synthesizer link returned, when there is one.
inline void Fatal_if(const char* failure) {
    if (failure) Fatal_error(failure);
}
using Fatal_reporter = void (*)(const char* formatted, uint32_t line, uint32_t column);
void Set_fatal_reporter(Fatal_reporter reporter);   // null: standard error

// The stop request: both shift keys held (bits 0 and 1 of the keyboard flag byte). Stop_test
// looks once and sets Stop_requested when it finds it; it costs no system call.
extern bool Stop_requested;
bool Stop_test();
// The same on the BIOS data area looked up once per run, for the test before every score
// command and every measure. Reads the flag byte afresh on every call.
bool Stop_test(Bios_data& bios);
