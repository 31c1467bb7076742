// tmux_test.cpp: the demonstration in a real terminal: a detached tmux session of 80 x 25
// shows the box characters in the PC colours, and after a key the terminal is as before
// (program ended, alternate screen left, cursor shown, mouse reports off). A real terminal
// reports nothing when it has drawn, so the pane is looked at again until a deadline.
#include <time.h>

#include <cstdio>
#include <string>

#include "tests/support/test_env.h"

namespace {

constexpr int kDeadlineMs = 10000;

std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

bool Have(const char* command) { return Shell(std::string("command -v ") + command).size() > 0; }

int64_t Now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class Tmux : public Platform_test {
protected:
    void SetUp() override {
        Platform_test::SetUp();
        if (!Have("tmux")) GTEST_SKIP() << "tmux is not installed";
        Write_file(scratch.file("tmux.conf"),
                   "set -g default-terminal tmux-256color\n");
        tmux_ = "env -u TMUX tmux -S " + scratch.file("tmux.sock") + " -f " +
                scratch.file("tmux.conf") + " ";
    }
    void TearDown() override {
        if (!tmux_.empty()) Shell(tmux_ + "kill-server");
        Platform_test::TearDown();
    }

    void Start(const std::string& env) {
        // After the program the pane stays open on `cat`, as the program left the terminal.
        std::string command = "env -u CADNZ_HEADLESS CADNZ_RUNTIME_DIR=" + runtime.path + " " +
                              env + " " + CADNZ_BIN_DIR "/cadnzdemo; echo ended $?; exec cat";
        Shell(tmux_ + "new-session -d -x 80 -y 25 -s demo '" + command + "'");
    }
    std::string Pane(bool escapes) {
        return Shell(tmux_ + "capture-pane -t demo -p" + (escapes ? " -e" : ""));
    }
    std::string Format(const char* format) {
        std::string s = Shell(tmux_ + "display-message -t demo -p '" + format + "'");
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    // Looks at the pane until `text` appears in it, up to the deadline.
    bool Wait_for_text(const std::string& text) {
        int64_t deadline = Now_ms() + kDeadlineMs;
        while (Pane(false).find(text) == std::string::npos)
            if (Now_ms() > deadline) return false;
        return true;
    }
    void Expect_restored() {
        ASSERT_TRUE(Wait_for_text("ended 0")) << Pane(false);
        EXPECT_EQ(Format("#{alternate_on}"), "0");
        EXPECT_EQ(Format("#{cursor_flag}"), "1");
        EXPECT_EQ(Format("#{mouse_any_flag}"), "0");
    }

    std::string tmux_;
};

const char* const kBoxText[] = {"┌Single─", "╔════════Double", "╓───────Double vertical╖",
                                "╒Double horizontal═", "▄▄▄▄▄▄▄▄▄Block", "└", "╚", "╙", "╘"};

TEST_F(Tmux, basic_colours_and_restore) {
    Start("");
    ASSERT_TRUE(Wait_for_text("Press any key to end the demonstration")) << Pane(false);
    std::string pane = Pane(true);
    for (const char* box : kBoxText) EXPECT_NE(pane.find(box), std::string::npos) << box;
    // 0x1F bright white on blue, 0x4E yellow on red, 0xF1 blue on bright white, 0x9F bright
    // white on bright blue, in ANSI numbers (PC blue is ANSI 4, PC red ANSI 1)
    for (const char* sgr : {"\x1b[97m", "\x1b[44m", "\x1b[93m", "\x1b[41m", "\x1b[34m",
                            "\x1b[107m", "\x1b[104m"})
        EXPECT_NE(pane.find(sgr), std::string::npos) << "missing SGR " << sgr + 1;
    Shell(tmux_ + "send-keys -t demo Enter");
    Expect_restored();
}

TEST_F(Tmux, true_colour_is_the_vga_palette) {
    if (Shell("infocmp tmux-direct").find("colors") == std::string::npos)
        GTEST_SKIP() << "no tmux-direct terminal description";
    Start("COLORTERM=truecolor");
    ASSERT_TRUE(Wait_for_text("Press any key to end the demonstration")) << Pane(false);
    std::string pane = Pane(true);
    for (const char* sgr : {"38;2;255;255;255m", "48;2;0;0;170m", "38;2;255;255;85m",
                            "48;2;170;0;0m", "48;2;85;85;255m", "48;2;0;170;0m"})
        EXPECT_NE(pane.find(sgr), std::string::npos) << "missing SGR " << sgr;
    Shell(tmux_ + "send-keys -t demo Escape");
    Expect_restored();
}

}  // namespace
