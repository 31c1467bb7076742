// sysex.cpp: the score's System Exclusive message: hexadecimal bytes sent to the synthesizer
// exactly as written and answers compared byte by byte, in score order while compiling.
#include <cstdio>

#include "compiler/compiler.h"
#include "compiler/reader.h"
#include "link/link.h"

namespace {

constexpr const char* kEof = "Sysex: Unexpected EOF.";

// The next character with blanks and newlines skipped; the end of the file where the message
// or one of its parts goes on is the message's own error.
char Next() {
    char c;
    if (!get_char(&c)) Fatal_error(kEof);
    return c;
}

// A hexadecimal digit starts a byte: it goes back to the reader and the byte is read whole with
// get_2_hex, so that its second digit may follow after blanks and an end of the file there is
// get_1_hex's own.
uint8_t Byte_from(char high) {
    Push_back(high);
    return uint8_t(get_2_hex());
}

// Both parts pass over characters that are neither digits nor one of the characters that end
// them; they return the character that ended them.
char Send_part() {
    for (;;) {
        const char c = Next();
        if (Is_hex_digit(c))
            Fatal_if(Put_byte(Byte_from(c)));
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
