// editor_fixture.cpp: starting cadnzmed and reading its screen.
#include "tests/editor/editor_fixture.h"

#include <cstdlib>

// Strips blanks only, not tabs. Text of nothing but blanks gives "", caught before `npos` could
// reach `substr`, which would throw.
std::string Trimmed(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(' '), end = text.find_last_not_of(' ');
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

void Editor_test::SetUp() {
    Platform_test::SetUp();
    unsetenv("CADNZ_ADAPTER");
}

std::unique_ptr<Program_run> Start_editor(const std::string& work_dir, const std::string& name) {
    Run_options options;
    options.work_dir = work_dir;
    options.launch_token = true;
    auto run = std::make_unique<Program_run>("cadnzmed", std::vector<std::string>{name}, options);
    run->Wait_idle();
    return run;
}

std::unique_ptr<Program_run> Editor_test::Start(const std::string& name) {
    return Start_editor(scratch.path, name);
}

std::string Editor_test::Text_row(const Program_run& run, int row) {
    // Skips column 0, so window row 0 is screen row 8, columns 1 to 78.
    return run.Row_text(8 + row).substr(1, 78);
}

std::string Editor_test::Message(Program_run& run) {
    // A failed wait returns a placeholder, so the caller's comparison fails instead of reading a
    // stale screen.
    if (!run.Wait_idle()) return "<no message>";
    return run.Message_text();
}

std::string Editor_test::Line_box(const Program_run& run) {
    // The box starts at column 2 and its label takes 7 characters, leaving five for the
    // right-aligned number.
    return Trimmed(run.Row_text(23).substr(2 + 7, 5));
}

std::string Editor_test::Column_box(const Program_run& run) {
    return Trimmed(run.Row_text(23).substr(63 + 9, 5));
}

std::string Editor_test::Mode_box(const Program_run& run) {
    return Trimmed(run.Row_text(24).substr(2, 37));
}

void Editor_test::Command(Program_run& run, const char* letter) {
    run.Type(kKeyEsc);
    run.Type_text(letter);
}

void Editor_test::Answer(Program_run& run, const std::string& text, int field_length) {
    run.Type_text(text);
    // Empties the keyboard ring first, since Repeat counts only its own keys towards the limit.
    run.Wait_idle();
    Repeat(run, kKeyDel, field_length);
    run.Type(kKeyEnter);
}

void Editor_test::Exit(Program_run& run) {
    Command(run, "x");
    run.Wait_exit();
    EXPECT_EQ(run.Exit_code(), 0);
}

void Editor_test::Cancel(Program_run& run) {
    Command(run, "n");
    run.Wait_exit();
    EXPECT_EQ(run.Exit_code(), 0);
}

void Editor_test::Repeat(Program_run& run, uint16_t key, int n) {
    // The keyboard ring holds 64 events and drops the rest: long runs go in pieces.
    constexpr int kPiece = 32;
    for (int i = 0; i < n; ++i) {
        // For n = 100 it waits before keys 32, 64 and 96, counted from 0. The last four may still
        // be queued on return, so callers wait before reading the screen.
        if (i > 0 && i % kPiece == 0) run.Wait_idle();
        run.Type(key);
    }
}
