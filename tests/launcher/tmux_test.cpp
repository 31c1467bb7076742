// tmux_test.cpp: the launcher in a real terminal: in a detached tmux session of 80 x 25 the
// title and the menu appear in the PC colours (bright backgrounds, since blinking is off), the
// gateway hands the terminal to the interpreter and takes it back, EXit ends with status 0 and
// the terminal is as before. Without a locale the boxes and the logo still show, a window one
// row short says how to grow, and keys typed while a score plays are dropped. A real terminal
// reports nothing when it has drawn, so the pane is looked at again until a deadline.
#include <string>

#include "tests/support/tmux_session.h"

namespace {

class LauncherTmux : public Tmux_test {
protected:
    void SetUp() override {
        Tmux_test::SetUp();
        Write_file(scratch.file("CADNZ.HLP"), "*I\r\n");
    }
    // cadnz in the scratch directory with no locale set (the POSIX locale, as a fresh system
    // has it), `env` added; the pane stays open on `cat` afterwards.
    std::string Cadnz_without_locale(const std::string& env = "") const {
        return "cd " + scratch.path + " && env -u CADNZ_HEADLESS -u LANG -u LC_ALL -u LC_CTYPE" +
               " CADNZ_RUNTIME_DIR=" + runtime.path + " " + env + " " + CADNZ_BIN_DIR +
               "/cadnz; echo ended $?; exec cat";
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

// Without a UTF-8 locale the PC characters still show: through the C.UTF-8 character type,
// or, asked for (or where the system has no UTF-8 at all), in the terminal's line-drawing set.
TEST_F(LauncherTmux, BoxesAndLogoShowWithoutALocale) {
    Start_session("utf8", Cadnz_without_locale());
    ASSERT_TRUE(Wait_for_text(" EXit ")) << Pane(false);
    const std::string plain = Pane(false);
    for (const char* text : {"┌────", "├────", "╔══ ╔═╗ ╦═╗ ╔══ ╔╗╔ ══╗", "╚══ ╩ ╩ ╩═╝ ╚══ ╝╚╝ ╚══"})
        EXPECT_NE(plain.find(text), std::string::npos) << text << "\n" << plain;
    Send_keys("x");
    Expect_restored();
    Shell(tmux_ + "kill-session -t utf8");

    // tmux keeps line-drawing cells as the letters the set gives them, between SO and SI.
    Start_session("lines", Cadnz_without_locale("CADNZ_LINE_DRAWING=1"));
    ASSERT_TRUE(Wait_for_text(" EXit ")) << Pane(false);
    EXPECT_NE(Pane(true).find("\016lqqqq"), std::string::npos) << "shifted into the set";
    const std::string letters = Pane(false);
    for (const char* text : {"lqqqq", "tqqqq", "lqq lqk wqk lqq lkl qqk"})
        EXPECT_NE(letters.find(text), std::string::npos) << text << "\n" << letters;
    Send_keys("x");
    Expect_restored();
}

// tmux grants no window operation: an 80 x 24 window shows how to make it 80 x 25, and once
// that is done the launcher draws.
TEST_F(LauncherTmux, A_window_one_row_short_says_how_to_grow) {
    Start_session("short", Cadnz_without_locale(), 24);
    ASSERT_TRUE(Wait_for_text("this one is 80 x 24.")) << Pane(false);
    ASSERT_TRUE(Wait_for_text("tmux resize-window -y 25")) << Pane(false);
    Shell(tmux_ + "resize-window -t short -y 25");
    ASSERT_TRUE(Wait_for_text(" EXit ")) << Pane(false);
    Send_keys("x");
    Expect_restored();
}

// X typed while a score plays does not end the launcher once playing is over.
TEST_F(LauncherTmux, X_pressed_while_playing_is_dropped) {
    Write_file(scratch.file("LONG.CDZ"), "H 0 2 M\n");   // about 1.4 seconds
    // The bytes go to a log: no sound device is looked for.
    Start_session("play", Cadnz_without_locale("CADNZ_MIDI_OUT=events:/dev/null"));
    ASSERT_TRUE(Wait_for_text(" EXit ")) << Pane(false);
    Send_keys("p");
    ASSERT_TRUE(Wait_for_text("Filename:")) << Pane(false);
    Send_keys("LONG Delete Delete Delete Delete Delete Enter");
    ASSERT_TRUE(Wait_for_text("[ Playing: LONG.CDZ ]")) << Pane(false);
    EXPECT_NE(Pane(false).find("Press Esc to end (Ctrl+C also works)"), std::string::npos);
    Send_keys("x");
    ASSERT_TRUE(Wait_for_no_text("[ Playing: LONG.CDZ ]")) << Pane(false);
    ASSERT_TRUE(Wait_for_text(" Music Editor ")) << Pane(false);
    EXPECT_EQ(Pane(false).find("ended"), std::string::npos) << Pane(false);
    Send_keys("x");
    Expect_restored();
}

}  // namespace
