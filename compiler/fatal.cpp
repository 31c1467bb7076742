// fatal.cpp: the compiler/player's one fatal error ("line/column text", then unwind to the
// recovery point) and the stop test (both shift keys held).
#include <cstdio>

#include "compiler/compiler.h"
#include "platform/bios.h"

bool Stop_requested = false;

namespace {

void Print_to_standard_error(const char* formatted, uint16_t, uint16_t) {
    std::fprintf(stderr, "%s\n", formatted);
}

Fatal_reporter Reporter = Print_to_standard_error;

}  // namespace

void Set_fatal_reporter(Fatal_reporter reporter) {
    Reporter = reporter ? reporter : Print_to_standard_error;
}

void Fatal_error(const char* text) {
    const Score_position at = Reader_position;
    char formatted[320];
    std::snprintf(formatted, sizeof formatted, "%d/%d %s", at.line, at.column, text);
    Reporter(formatted, at.line, at.column);
    throw Fatal_unwind{};
}

// Bits 0 and 1 of the keyboard flag byte: right and left shift. A memory read of the BIOS
// data area, cheap enough to run before every score command.
bool Stop_test() {
    if ((Bios_keyboard_flags(true) & 3) != 3) return false;
    Stop_requested = true;
    return true;
}
