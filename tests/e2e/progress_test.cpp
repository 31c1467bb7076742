// progress_test.cpp: cadnzplay's progress on a real terminal (a tmux pane): one line while
// playing that tells the measure, its line and column, the time played and the score's
// length, ended cleanly with the program; an export into an audio file shows a bar once it
// has taken a second (the real clock makes it take the music's time), and nothing before.
#include <string>

#include "audio/audio.h"
#include "tests/support/tmux_session.h"

namespace {

class Progress : public Tmux_test {
protected:
    void Play(const std::string& args, const char* clock = "real", const char* session = "play") {
        Write_file(scratch.file("S.CDZ"), "Q0 1 M Q2 3\n");   // two measures, 2.8 s
        Start_session(session, "cd " + scratch.path + " && CADNZ_CLOCK=" + clock + " CADNZ_AUDIO=none " +
                                  CADNZ_BIN_DIR "/cadnzplay " + args + " S.CDZ; echo ended $?; exec cat");
    }
};

TEST_F(Progress, Playing_shows_one_line_that_ends_with_the_program) {
    Play("");
    ASSERT_TRUE(Wait_for_text("ended 0")) << Pane(false);
    const std::string pane = Pane(false);
    // The last state shown: the second measure (line 1, column 6), the length 2368 ticks.
    const std::size_t at = pane.find("Measure 2, line 1:6  0:0");
    ASSERT_NE(at, std::string::npos) << pane;
    EXPECT_NE(pane.find(" / 0:02.7\nended 0", at), std::string::npos) << pane;
    EXPECT_EQ(pane.find("Measure", at + 1), std::string::npos) << "more than one line:\n" << pane;
}

TEST_F(Progress, An_audio_export_shows_a_bar_after_a_second_only) {
    if (Gm_soundfont().empty()) GTEST_SKIP() << kGm_no_soundfont;
    Play("-o out.wav");
    ASSERT_TRUE(Wait_for_text("ended 0")) << Pane(false);
    EXPECT_NE(Pane(false).find("Rendering [####"), std::string::npos) << Pane(false);
    EXPECT_NE(Pane(false).find("] 100%\nended 0"), std::string::npos) << Pane(false);
    Play("-o out.wav", "virtual", "render");   // done within the second
    ASSERT_TRUE(Wait_for_text("ended 0")) << Pane(false);
    EXPECT_EQ(Pane(false).find("Rendering"), std::string::npos) << Pane(false);
}

}  // namespace
