// tmux_test.cpp: the demonstration in a real terminal: a detached tmux session of 80 x 25
// shows the box characters in the PC colours, and after a key the terminal is as before
// (program ended, alternate screen left, cursor shown, mouse reports off). A real terminal
// reports nothing when it has drawn, so the pane is looked at again until a deadline.
#include <string>

#include "tests/support/tmux_session.h"

namespace {

class Tmux : public Tmux_test {
protected:
    void Start(const std::string& env) {
        Start_session("demo", "env -u CADNZ_HEADLESS CADNZ_RUNTIME_DIR=" + runtime.path + " " +
                                  env + " " + CADNZ_BIN_DIR "/cadnzdemo; echo ended $?; exec cat");
    }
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
    Send_keys("Enter");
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
    Send_keys("Escape");
    Expect_restored();
}

}  // namespace
