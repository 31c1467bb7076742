// reader.h: the score reader inside the compiler. Characters of the open score file, folded to
// upper case, blanks and newlines skipped outside raw mode, reiterations recorded and replayed,
// hexadecimal digits; the line and column of the last character read are kept in
// Reader_position for every error report. One reader per scoring run.
#pragma once
#include <cstdio>

// Starts a run on `file` (a text-mode stream; null before the file is open): line 1, column 0,
// raw mode, recording and replaying off, the reiteration buffer cleared to NUL characters, the
// echo into the active window on for the first 8 lines.
void Reader_start(std::FILE* file);

// The next character for the command interpreter, upper-cased: false at end of file.
bool get_char(char* c);
// One hexadecimal digit 0..15 (blanks skipped unless raw mode is on); two digits, high first.
unsigned get_1_hex();
unsigned get_2_hex();
bool Is_hex_digit(char c);
bool Is_blank(char c);   // space, BEL, BS, TAB, VT, FF, CR; not the newline

// Returns the character just delivered, so that the next get_char delivers it again: the line
// or column counter is taken back by one and the character is neither echoed nor recorded a
// second time. While replaying it goes back into the reiteration buffer.
void Push_back(char c);

void Raw_mode(bool on);

void Open_reiteration();    // the `(` command
void Close_reiteration();   // the `)` command: reads the replay count while not replaying
void Skip_comment();        // the `/` command: everything up to and including the newline
