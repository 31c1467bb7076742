// harness.h: end-to-end runs of the suite's programs. A Program_run starts a real program
// (from CADNZ_BIN_DIR) headless, sharing the test's runtime directory (Platform_test), so the
// test types into the same keyboard ring and reads the same video memory and BIOS data area
// as the program. Synchronisation is by state, never by sleeping: Wait_idle returns once the
// program has taken every key and sleeps for the next one, Wait_exit once it has ended. Every
// wait is bounded; on a time-out it records a test failure with the screen and the program's
// output, and returns false.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/keyboard.h"

struct Run_options {
    std::string work_dir;   // the program's working directory; empty: the test's own
    std::vector<std::pair<std::string, std::string>> env;   // set for the program only
    bool launch_token = false;   // the launch token as first argument, as the launcher gives it
};

constexpr int kHarnessTimeoutMs = 10000;

class Program_run {
public:
    // `program` is a name in CADNZ_BIN_DIR (or a path with a '/'). The start itself fails the
    // test when the program cannot be run.
    Program_run(const std::string& program, std::vector<std::string> args = {},
                Run_options options = {});
    ~Program_run();   // a program still running is killed
    Program_run(const Program_run&) = delete;
    Program_run& operator=(const Program_run&) = delete;

    // Typing: key words, text as a terminal would send it (decoded to key words), raw events.
    void Type(uint16_t key);
    void Type(std::initializer_list<uint16_t> keys);
    void Type_text(const std::string& bytes);
    void Type_event(const Input_event& ev);

    bool Wait_idle(int timeout_ms = kHarnessTimeoutMs);
    bool Wait_exit(int timeout_ms = kHarnessTimeoutMs);
    bool Running();
    int Exit_code() const { return exit_code_; }   // -1 until ended; 128 + n for signal n

    // The screen: one row as 80 CP437 bytes, one cell, the whole screen as UTF-8 text.
    std::string Row_text(int row) const;
    uint8_t Char_at(int row, int col) const;
    uint8_t Attr_at(int row, int col) const;
    std::string Screen_dump() const;
    // The message line (row 23, columns 1 to 78) without the blanks around its text and
    // without the "press a key" at its end that a message waiting for a key shows.
    std::string Message_text() const;
    // The BIOS data area: the hand-off area, and the beeps counted since the start.
    std::vector<uint8_t> Handoff() const;
    unsigned Beeps() const;
    // What the program wrote to standard output and standard error.
    std::string Output() const;

private:
    void Fail(const std::string& what) const;
    bool Reap(bool block);
    std::string program_;
    std::string output_path_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int exit_code_ = -1;
    unsigned beeps_at_start_ = 0;
};
