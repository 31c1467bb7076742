// fatal.cpp: the compiler/player's one fatal error ("line/column text", then unwind to the
// recovery point) and the stop test (both shift keys held).
#include "fatal/fatal.h"

#include <cstdio>

Score_position Reader_position;
bool Stop_requested = false;

namespace {

void Print_to_standard_error(const char* formatted, uint32_t, uint32_t) {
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
    std::snprintf(formatted, sizeof formatted, "%u/%u %s", unsigned(at.line), unsigned(at.column), text);
    Reporter(formatted, at.line, at.column);
    throw Fatal_unwind{};
}

// Bits 0 and 1 of the keyboard flag byte: right and left shift. Two loads of the shared BIOS
// block while neither the flag byte nor the stop latch shows a stop, cheap enough to run before
// every score command; only then the platform's read, which also consumes the latch.
bool Stop_test(Bios_data& bios) {
    if ((bios.keyboard_flags.load(std::memory_order_acquire) & 3) != 3 &&
        bios.stop_latch.load(std::memory_order_acquire) == 0)
        return false;
    if ((Bios_keyboard_flags(true) & 3) != 3) return false;
    Stop_requested = true;
    return true;
}

bool Stop_test() { return Stop_test(Bios()); }
