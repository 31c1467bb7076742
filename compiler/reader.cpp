// reader.cpp: characters of the score file for the compiler: blanks, case, comments,
// reiterations, hexadecimal digits, and the line and column every error reports.
#include "compiler/reader.h"

#include <cassert>
#include <cstdint>

#include "compiler/compiler.h"

namespace {

struct Reader {
    std::FILE* file = nullptr;
    bool raw = false;          // deliver blanks and newlines as read
    bool recording = false;    // a reiteration is open
    bool replaying = false;    // characters come from the reiteration buffer
    uint16_t replay_count = 0;
    char buffer[256] = {};     // the last reiteration body, upper-cased
    // Next place to store (0..256 while recording) or to read (taken modulo 256 while
    // replaying).
    uint16_t position = 0;
    // A character pushed back into the file (-1: none), and whether it had been recorded
    // when it was first delivered.
    int pushed = -1;
    bool pushed_recorded = false;
    bool echo = true;          // a display echoes, and still within the first 8 lines
};
Reader R;

// Blank characters: space, BEL, BS, TAB, VT, FF and CR.
constexpr bool Blank(int c) {
    return c == ' ' || c == 7 || c == 8 || c == 9 || c == 11 || c == 12 || c == 13;
}
struct Char_table {
    bool blank[256];
    bool skipped[256];   // blank or newline: stepped over outside raw mode
};
constexpr Char_table kChars = [] {
    Char_table t{};
    for (int c = 0; c < 256; ++c) {
        t.blank[c] = Blank(c);
        t.skipped[c] = Blank(c) || c == '\n';
    }
    return t;
}();

constexpr char Upper(int c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); }

// The next byte of the file with the counters moved: a newline ends the line, any other
// character takes the next column. The first 64 characters of the first 8 lines go to the
// program's display; the newline of line 8 does not, so its window never scrolls.
inline int get_file_char() {
    Score_position& p = Reader_position;
    const int ch = getc_unlocked(R.file);
    if (ch == EOF) return EOF;
    if (ch == '\n') {
        if (R.echo) {
            if (p.line < 8)
                Run_display.echo('\n');
            else
                R.echo = false;
        }
        ++p.line;
        p.column = 0;
    } else {
        if (R.echo && p.column < 64) Run_display.echo(static_cast<char>(ch));
        ++p.column;
    }
    return ch;
}

// The pushed-back character read again: counted again, not echoed a second time.
int Take_pushed_back() {
    const int ch = R.pushed;
    R.pushed = -1;
    if (ch == '\n') {
        ++Reader_position.line;
        Reader_position.column = 0;
    } else {
        ++Reader_position.column;
    }
    return ch;
}

}  // namespace

bool Is_blank(char c) { return kChars.blank[static_cast<uint8_t>(c)]; }

bool Is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

void Reader_start(std::FILE* file) {
    R = Reader{};
    R.file = file;
    R.echo = Run_display.echo != nullptr;
    Reader_position = Score_position{};
}

void Raw_mode(bool on) { R.raw = on; }

bool get_char(char* c) {
    if (R.replaying) {
        if (!R.raw) {
            // Blanks and newlines reach the buffer only through raw reads; a newline read again
            // outside raw mode is one that a look-ahead (P at the end of a line) gave back, and
            // it is skipped as it was when read from the file. A recorded body always ends in
            // its `)`, so this stops within one round.
            for (int n = 0;
                 n < 256 && kChars.skipped[static_cast<uint8_t>(R.buffer[R.position & 0xFF])]; ++n)
                ++R.position;
        }
        *c = R.buffer[R.position++ & 0xFF];
        return true;
    }
    int ch = EOF;
    bool taken = false;      // the pushed-back character is the one to deliver
    bool recorded = false;   // and it was recorded when it was first read
    if (R.pushed >= 0) {
        ch = Take_pushed_back();
        taken = R.raw || !kChars.skipped[ch];
        recorded = taken && R.pushed_recorded;
    }
    if (!taken) {
        if (R.raw) {
            ch = get_file_char();
        } else {
            do ch = get_file_char();
            while (ch != EOF && kChars.skipped[ch]);
        }
        if (ch == EOF) return false;
    }
    const char up = Upper(ch);
    if (R.recording && !recorded) {
        if (R.position >= sizeof R.buffer) Fatal_error("More than 256 characters in reiteration.");
        R.buffer[R.position++] = up;
    }
    *c = up;
    return true;
}

unsigned get_1_hex() {
    char c;
    if (!get_char(&c)) Fatal_error("get_1_hex(): Unexpected EOF.");
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    Fatal_error("Hexadecimal value not found.");
}

unsigned get_2_hex() {
    const unsigned high = get_1_hex();
    return high << 4 | get_1_hex();
}

// While replaying the character goes back into the reiteration buffer, so that a command that
// looks one character ahead (P, U, Z) reads the body on every pass exactly as on the first.
void Push_back(char c) {
    if (R.replaying) {
        assert(R.position > 0);
        --R.position;
        return;
    }
    assert(R.pushed < 0);
    R.pushed = static_cast<uint8_t>(c);
    R.pushed_recorded = R.recording;
    if (c == '\n')
        --Reader_position.line;
    else
        --Reader_position.column;
}

void Open_reiteration() {
    if (R.recording) Fatal_error("Embedded reiteration not allowed.");
    R.recording = true;
    R.position = 0;
}

void Close_reiteration() {
    R.position = 0;
    if (R.replaying) {
        if (--R.replay_count == 0) R.replaying = false;
        return;
    }
    R.recording = false;
    R.replay_count = static_cast<uint16_t>(get_1_hex());
    R.replaying = R.replay_count != 0;
}

void Skip_comment() {
    Raw_mode(true);
    char c;
    do {
        if (!get_char(&c)) Fatal_error("/: Unexpected EOF.");
    } while (c != '\n');
    Raw_mode(false);
}
