// tmux_test.cpp: the launcher in a real terminal: in a detached tmux session of 80 x 25 the
// title and the menu appear in the PC colours (bright backgrounds, since blinking is off), the
// gateway hands the terminal to the interpreter and takes it back, EXit ends with status 0 and
// the terminal is as before. A real terminal reports nothing when it
// has drawn, so the pane is looked at again until a deadline.
#include <string>

#include "tests/support/tmux_session.h"

namespace {

class LauncherTmux : public Tmux_test {
protected:
    void SetUp() override {
        Tmux_test::SetUp();
        Write_file(scratch.file("CADNZ.HLP"), "*I\r\n");
    }
};

TEST_F(LauncherTmux, MenuInItsColoursThenExitRestoresTheTerminal) {
    // After cadnz the pane stays open on `cat`, showing the terminal as cadnz left it.
    const std::string command = "cd " + scratch.path + " && env -u CADNZ_HEADLESS" +
                                " COMSPEC=/bin/sh CADNZ_RUNTIME_DIR=" + runtime.path + " " + CADNZ_BIN_DIR +
                                "/cadnz; echo ended $?; exec cat";
    Start_session("cadnz", command);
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
    Send_keys("g");
    ASSERT_TRUE(Wait_for_text("To return to Cadenz, enter the command EXIT.")) << Pane(false);
    EXPECT_EQ(Format("#{alternate_on}"), "0");
    Send_keys("exit Enter");
    ASSERT_TRUE(Wait_for_text(" Music Editor ")) << Pane(false);

    Send_keys("x");
    Expect_restored();
}

}  // namespace
