// tmux_test.cpp: the launcher in a real terminal: in a detached tmux session of 80 x 25 the
// title and the menu appear in the PC colours (bright backgrounds, since blinking is off), the
// gateway hands the terminal to the interpreter and takes it back, EXit ends with status 0 and
// the terminal is as before. A real terminal reports nothing when it
// has drawn, so the pane is looked at again until a deadline.
#include <time.h>

#include <cstdio>
#include <string>

#include "tests/support/test_env.h"

namespace {

constexpr int kDeadlineMs = 10000;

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

int64_t Now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class LauncherTmux : public Platform_test {
protected:
    void SetUp() override {
        Platform_test::SetUp();
        if (Shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
        Write_file(scratch.file("tmux.conf"), "set -g default-terminal tmux-256color\n");
        Write_file(scratch.file("CADNZ.HLP"), "*I\r\n");
        tmux_ = "env -u TMUX tmux -S " + scratch.file("tmux.sock") + " -f " +
                scratch.file("tmux.conf") + " ";
    }
    void TearDown() override {
        if (!tmux_.empty()) Shell(tmux_ + "kill-server");
        Platform_test::TearDown();
    }
    std::string Pane(bool escapes) {
        return Shell(tmux_ + "capture-pane -t cadnz -p" + (escapes ? " -e" : ""));
    }
    std::string Format(const char* format) {
        std::string s = Shell(tmux_ + "display-message -t cadnz -p '" + format + "'");
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    bool Wait_for_text(const std::string& text) {
        const int64_t deadline = Now_ms() + kDeadlineMs;
        while (Pane(false).find(text) == std::string::npos)
            if (Now_ms() > deadline) return false;
        return true;
    }
    std::string tmux_;
};

TEST_F(LauncherTmux, MenuInItsColoursThenExitRestoresTheTerminal) {
    // After cadnz the pane stays open on `cat`, showing the terminal as cadnz left it.
    const std::string command = "cd " + scratch.path + " && env -u CADNZ_HEADLESS" +
                                " COMSPEC=/bin/sh CADNZ_RUNTIME_DIR=" + runtime.path + " " + CADNZ_BIN_DIR +
                                "/cadnz; echo ended $?; exec cat";
    Shell(tmux_ + "new-session -d -x 80 -y 25 -s cadnz '" + command + "'");
    ASSERT_TRUE(Wait_for_text(" EXit ")) << Pane(false);
    const std::string plain = Pane(false), pane = Pane(true);
    for (const char* text : {"Cadenz Version 2.1a", " Music Editor ", " Voice Editor ", " Play ",
                             " Gateway ", "Press the F1 key for help", "┌", "├", "╔"})
        EXPECT_NE(plain.find(text), std::string::npos) << text;
    // 0x1F bright white on blue, 0x1E yellow on blue, 0x4F and 0x4E on red, and the bar 0xF1:
    // blue on a bright white background, which needs blinking off (ANSI numbers: PC blue is
    // ANSI 4, PC red ANSI 1).
    for (const char* sgr : {"\x1b[97m", "\x1b[44m", "\x1b[93m", "\x1b[41m", "\x1b[34m",
                            "\x1b[107m"})
        EXPECT_NE(pane.find(sgr), std::string::npos) << "missing SGR " << sgr + 1;

    // The gateway: the interpreter on the terminal's normal screen under the notice, and the
    // menu again after it.
    Shell(tmux_ + "send-keys -t cadnz g");
    ASSERT_TRUE(Wait_for_text("To return to Cadenz, enter the command EXIT.")) << Pane(false);
    EXPECT_EQ(Format("#{alternate_on}"), "0");
    Shell(tmux_ + "send-keys -t cadnz exit Enter");
    ASSERT_TRUE(Wait_for_text(" Music Editor ")) << Pane(false);

    Shell(tmux_ + "send-keys -t cadnz x");
    ASSERT_TRUE(Wait_for_text("ended 0")) << Pane(false);
    EXPECT_EQ(Format("#{alternate_on}"), "0");
    EXPECT_EQ(Format("#{cursor_flag}"), "1");
    EXPECT_EQ(Format("#{mouse_any_flag}"), "0");
}

}  // namespace
