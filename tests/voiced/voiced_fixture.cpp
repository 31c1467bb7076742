// voiced_fixture.cpp: starting cadnzved and reading its screen.
#include "tests/voiced/voiced_fixture.h"

#include <gtest/gtest.h>

#include "platform/keyboard.h"

namespace {

std::string Trimmed(const std::string& text) {
    // Text that is empty or all blanks gives npos for `begin`; it must be caught below, as substr
    // would throw on it.
    const std::size_t begin = text.find_first_not_of(' '), end = text.find_last_not_of(' ');
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

}  // namespace

std::unique_ptr<Program_run> Voiced_test::Start(Env env) {
    Run_options options;
    options.work_dir = scratch.path;
    options.launch_token = true;
    options.env = std::move(env);
    // Added after the caller's pairs, so an `env` passed in replaces the default synthesizer
    // setting but still gets the virtual clock.
    options.env.push_back({"CADNZ_CLOCK", "virtual"});
    auto run = std::make_unique<Program_run>("cadnzved", std::vector<std::string>{}, options);
    run->Wait_idle();
    return run;
}

std::string Voiced_test::Row(const Program_run& run, int row) { return Trimmed(run.Row_text(row)); }

std::string Voiced_test::Cells(const Program_run& run, int row, int col, int length) {
    // Blanks stay, so a right-aligned field compares with its padding, as in "  -1".
    return run.Row_text(row).substr(col, length);
}

std::string Voiced_test::Message(Program_run& run) {
    // A failed wait yields a text that no expected message matches, instead of a stale row.
    if (!run.Wait_idle()) return "<no message>";
    return Trimmed(run.Row_text(14).substr(2, 76));
}

void Voiced_test::Keys(Program_run& run, const std::string& text) {
    run.Type_text(text);
    run.Wait_idle();
}

void Voiced_test::Answer_prompt(Program_run& run, const std::string& name) {
    // The first character typed replaces the start text. The keyboard ring holds 64 events,
    // so a long name goes in parts.
    for (std::size_t at = 0; at < name.size(); at += 32) {
        // A name of 70 characters goes as 32, 32 and 6, each part taken before the next is typed.
        run.Type_text(name.substr(at, 32));
        run.Wait_idle();
    }
    run.Type(kKeyEnter);
    run.Wait_idle();
}

void Voiced_test::Open_cycle(Program_run& run, const char* letter, const std::string& name) {
    Keys(run, letter);
    Answer_prompt(run, name);
}

void Voiced_test::Exit(Program_run& run) {
    run.Type_text("x");
    // A failed ASSERT leaves only this function, so the exit code is read only after the program
    // has ended.
    ASSERT_TRUE(run.Wait_exit());
    EXPECT_EQ(run.Exit_code(), 0) << run.Output();
}
