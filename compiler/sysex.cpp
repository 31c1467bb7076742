// sysex.cpp: the score's System Exclusive message: hexadecimal bytes sent to the synthesizer
// exactly as written and answers compared byte by byte, in score order while compiling.
#include <cstdio>

#include "compiler/compiler.h"
#include "compiler/reader.h"
#include "link/link.h"

namespace {

constexpr const char* kEof = "Sysex: Unexpected EOF.";

// The next character with blanks and newlines skipped; the end of the file anywhere inside the
// message is its own error.
char Next() {
    char c;
    if (!get_char(&c)) Fatal_error(kEof);
    return c;
}

unsigned Digit_value(char c) { return c <= '9' ? unsigned(c - '0') : unsigned(c - 'A' + 10); }

// The byte whose high digit `high` has been read; the low digit may follow after blanks.
uint8_t Byte_from(char high) {
    const char low = Next();
    if (!Is_hex_digit(low)) Fatal_error("Hexadecimal value not found.");
    return uint8_t(Digit_value(high) << 4 | Digit_value(low));
}

// Both parts pass over characters that are neither digits nor one of the characters that end
// them; they return the character that ended them.
char Send_part() {
    for (;;) {
        const char c = Next();
        if (Is_hex_digit(c))
            Put_byte(Byte_from(c));
        else if (c == '<' || c == '}' || c == '{')
            return c;
    }
}

char Expect_part() {
    for (;;) {
        const char c = Next();
        if (Is_hex_digit(c)) {
            const uint8_t expected = Byte_from(c);
            const uint8_t received = Get_byte();
            if (Active_link.timed_out) Fatal_error("Sysex: Synthesizer is not responding!");
            if (received != expected) {
                char text[64];
                std::snprintf(text, sizeof text, "Sysex: Expected X'%02X' from synth, received X'%02X'.",
                              unsigned(expected), unsigned(received));
                Fatal_error(text);
            }
        } else if (c == '>' || c == '}' || c == '{') {
            return c;
        }
    }
}

}  // namespace

void Sysex() {
    char c = Next();
    while (c != '}') {
        if (c == '>')
            c = Send_part();
        else if (c == '<')
            c = Expect_part();
        else if (c == '{')
            Fatal_error("Sysex: Embedded sysex message.");
        else
            Fatal_error("Sysex: Unexpected character found.");
    }
}
