// tmux_session.cpp: a private tmux server for tests in a real terminal.
#include "tests/support/tmux_session.h"

#include <time.h>

#include <cstdint>
#include <cstdio>

namespace {

// Drives a terminal program from outside by running tmux command lines through the shell. SetUp
// builds the command prefix in tmux_, Start_session records the session name, and the later calls
// join both to address the pane, so a session must be started before they are used. Waiting means
// capturing the pane again and again until its text matches.
constexpr int kDeadlineMs = 10000;

int64_t Now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds: 2 s and 345678901 ns give 2345.
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

void Tmux_test::SetUp() {
    Platform_test::SetUp();
    // The skip returns from SetUp with tmux_ still empty, which TearDown checks before it ends a
    // server.
    if (Shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    Write_file(scratch.file("tmux.conf"), "set -g default-terminal tmux-256color\n");
    tmux_ = "env -u TMUX tmux -S " + scratch.file("tmux.sock") + " -f " +
            scratch.file("tmux.conf") + " ";
}

void Tmux_test::TearDown() {
    if (!tmux_.empty()) Shell(tmux_ + "kill-server");
    Platform_test::TearDown();
}

void Tmux_test::Start_session(const std::string& session, const std::string& command,
                              int rows) {
    session_ = session;
    // The command is wrapped in single quotes, so it must contain none itself.
    Shell(tmux_ + "new-session -d -x 80 -y " + std::to_string(rows) + " -s " + session + " '" +
          command + "'");
}

std::string Tmux_test::Pane(bool escapes) {
    return Shell(tmux_ + "capture-pane -t " + session_ + " -p" + (escapes ? " -e" : ""));
}

std::string Tmux_test::Format(const char* format) {
    std::string s = Shell(tmux_ + "display-message -t " + session_ + " -p '" + format + "'");
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

void Tmux_test::Send_keys(const std::string& keys) {
    Shell(tmux_ + "send-keys -t " + session_ + " " + keys);
}

bool Tmux_test::Wait_for(const std::string& text, bool shown) {
    const int64_t deadline = Now_ms() + kDeadlineMs;
    // One loop serves both directions, since it runs while presence differs from `shown`; the
    // deadline is checked only after a look that failed.
    while ((Pane(false).find(text) != std::string::npos) != shown)
        if (Now_ms() > deadline) return false;
    return true;
}

bool Tmux_test::Wait_for_text(const std::string& text) { return Wait_for(text, true); }
bool Tmux_test::Wait_for_no_text(const std::string& text) { return Wait_for(text, false); }
void Tmux_test::Expect_restored() {
    // Waits for the exit line first, because the flags below describe the restored terminal only
    // once the program has ended.
    ASSERT_TRUE(Wait_for_text("ended 0")) << Pane(false);
    EXPECT_EQ(Format("#{alternate_on}"), "0");
    EXPECT_EQ(Format("#{cursor_flag}"), "1");
    EXPECT_EQ(Format("#{mouse_any_flag}"), "0");
}
