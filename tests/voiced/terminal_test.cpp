// terminal_test.cpp: cadnzved in a real terminal (tmux, which gives modified keys of their
// own to a program that asks for them): Ctrl+Enter and Ctrl+J end the configuration screen
// with the value typed, and the terminal is as before at the end.
#include <gtest/gtest.h>

#include <string>

#include "sound/sound.h"
#include "tests/support/tmux_session.h"

namespace {

class Voiced_terminal : public Tmux_test {
protected:
    void SetUp() override {
        Tmux_test::SetUp();
        if (IsSkipped()) return;
        Write_file(scratch.file("tmux.conf"),
                   "set -g default-terminal tmux-256color\nset -s extended-keys on\n");
        const Configuration c = New_configuration();
        Write_file(scratch.file("T.CFG"), std::string(reinterpret_cast<const char*>(c.bytes), 160));
    }
    // The configuration cycle on T.CFG: `value` typed into Speed, the form ended with `end`
    // (send-keys names), EXit; the byte of Speed in the file afterwards, read once the next
    // prompt shows (the file is written after the menu has gone).
    int Edit_speed(const std::string& value, const std::string& end) {
        Send_keys("c");
        EXPECT_TRUE(Wait_for_text("Filename:")) << Pane(false);
        Send_keys("T Enter");
        EXPECT_TRUE(Wait_for_text("Portamento Time")) << Pane(false);
        Send_keys("-l " + value);
        Send_keys(end);
        EXPECT_TRUE(Wait_for_no_text("Portamento Time")) << end << " did not end the form\n"
                                                         << Pane(false);
        Send_keys("x c");
        EXPECT_TRUE(Wait_for_text("Filename: T.CFG")) << Pane(false);
        const std::string file = Read_file(scratch.file("T.CFG"));
        Send_keys("Escape");
        EXPECT_TRUE(Wait_for_no_text("Filename:")) << Pane(false);
        return file.size() == 160 ? uint8_t(file[9]) : -1;
    }
};

TEST_F(Voiced_terminal, Ctrl_Enter_and_Ctrl_J_end_a_form_with_its_edits) {
    // The launch token as the launcher passes it: six bytes that cannot be typed.
    Start_session("ved", "cd " + scratch.path + " && env -u CADNZ_HEADLESS CADNZ_RUNTIME_DIR=" +
                             runtime.path + " CADNZ_AUDIO=none CADNZ_CLOCK=virtual" +
                             " MIDI_SYNTHESIZER=FB-01 " + CADNZ_BIN_DIR +
                             "/cadnzved \"$(printf \"\\001\\002\\034\\035\\036\\037\")\"" +
                             "; echo ended $?; exec cat");
    ASSERT_TRUE(Wait_for_text(" EXit ")) << Pane(false);
    EXPECT_EQ(Edit_speed("77", "C-Enter"), 77);
    EXPECT_EQ(Edit_speed("66", "C-j"), 66);
    Send_keys("x");
    Expect_restored();
}

}  // namespace
