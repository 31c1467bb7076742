// play_test.cpp: Play from cadnzmed end to end: the three checks of the cursor place, the
// play request in the hand-off area with the scratch score, the return from playing, and the
// whole loop through the launcher with the real compiler/player.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/handoff.h"
#include "platform/video.h"
#include "tests/editor/editor_fixture.h"
#include "tests/support/event_pipe.h"

namespace {

namespace fs = std::filesystem;

constexpr uint8_t kReserved = 0xA5;   // bytes 10 to 15, which Play never writes

std::vector<uint8_t> Handoff() { return std::vector<uint8_t>(Bios().handoff, Bios().handoff + 16); }

// A hand-off area with the given signature, line and position, the rest kReserved.
void Put_handoff(bool signature, uint16_t line, uint16_t position) {
    uint8_t* area = Bios().handoff;
    std::memset(area, kReserved, 16);
    if (signature) std::memcpy(area, kLaunchToken, kLaunchTokenLength);
    else std::memset(area, 0x11, kLaunchTokenLength);
    area[6] = uint8_t(line), area[7] = uint8_t(line >> 8);
    area[8] = uint8_t(position), area[9] = uint8_t(position >> 8);
}

class Play_test : public Editor_test {};

struct Refusal {
    const char* name;
    std::string line;
    std::vector<uint16_t> keys;   // from position 0 of line 1
    const char* message;
};

const Refusal kRefusals[] = {
    {"lower-case p", "p1 m2 r3", {}, "Cursor not on part, measure, or repeat."},
    {"lower-case m", "p1 m2 r3", {kKeyRight, kKeyRight, kKeyRight}, "Cursor not on part, measure, or repeat."},
    {"another letter", "Q0 M1", {}, "Cursor not on part, measure, or repeat."},
    {"beyond the end", "M1", {kKeyRight, kKeyRight, kKeyRight}, "Cursor not on part, measure, or repeat."},
    {"beginning marker", "M1", {kKeyUp}, "Cursor not on part, measure, or repeat."},
    {"end marker", "M1", {kShiftEnd}, "Cursor not on part, measure, or repeat."},
    {"in a comment", "Q0 / M1", {kKeyRight, kKeyRight, kKeyRight, kKeyRight, kKeyRight},
     "Cursor found in comment."},
};

TEST_F(Play_test, Each_check_refuses_with_its_message_and_changes_nothing) {
    for (const Refusal& c : kRefusals) {
        Write_file(scratch.file("T.CDZ"), c.line + "\n");
        Put_handoff(false, 7, 9);
        const std::vector<uint8_t> area = Handoff();
        auto run = Start("T.CDZ");
        for (uint16_t key : c.keys) run->Type(key);
        const std::string column = (run->Wait_idle(), Column_box(*run));
        Command(*run, "p");
        EXPECT_EQ(Message(*run), c.message) << c.name;
        EXPECT_EQ(run->Attr_at(23, 1), 0x4E) << c.name;
        run->Type(kKeyEnter);
        ASSERT_TRUE(run->Wait_idle());
        // Back in the edit mode, on the same place.
        EXPECT_EQ(Column_box(*run), column) << c.name;
        EXPECT_TRUE(Video().cursor_visible) << c.name;
        EXPECT_EQ(Handoff(), area) << c.name;
        Cancel(*run);
        EXPECT_FALSE(fs::exists(scratch.file("CADNZMED.CDZ"))) << c.name;
    }
}

// Line 65536 cannot be handed to the compiler/player (its line is 16 bits there): play from
// it is refused rather than started on the line whose number it wraps to.
TEST_F(Play_test, Play_beyond_the_handed_lines_is_refused) {
    std::string text;
    for (int i = 0; i < 65536; ++i) text += "M1\n";
    Write_file(scratch.file("LONG.CDZ"), text);
    Put_handoff(false, 7, 9);
    const std::vector<uint8_t> area = Handoff();
    auto run = Start("LONG.CDZ");
    run->Type(kShiftEnd);
    run->Type(kKeyUp);   // the last line, 65536
    Command(*run, "p");
    EXPECT_EQ(Message(*run), "Play cannot start beyond line 65535.");
    run->Type(kKeyEnter);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Handoff(), area);
    run->Type(kKeyUp);   // line 65535 is still handed over
    Command(*run, "p");
    ASSERT_TRUE(run->Wait_exit());
    EXPECT_EQ(Handoff()[6] | Handoff()[7] << 8, 65535);
}

TEST_F(Play_test, Play_leaves_the_request_and_the_scratch_score_and_ends) {
    struct Case {
        const char* name;
        std::vector<uint16_t> keys;   // from line 1, position 0
        uint16_t line, position;
    };
    const std::string long_line = std::string(83, '-') + "M3";   // the M at position 83
    const Case cases[] = {
        {"measure, a comment after it", {kKeyDown}, 2, 0},
        {"part", {kKeyDown, kKeyDown}, 3, 0},
        {"repeat", {kKeyDown, kKeyDown, kKeyRight, kKeyRight}, 3, 2},
        // Offset 78 and column 5.
        {"far right",
         {kKeyDown, kKeyDown, kKeyDown, kKeyTab, kKeyTab, kKeyTab, kKeyTab, kKeyTab, kKeyTab,
          kKeyTab, kKeyTab, kKeyTab, kKeyTab, kKeyRight, kKeyRight, kKeyRight},
         4, 83},
    };
    const std::string score = "Q0 1   \nM1 2 / x\nP R 4\n" + long_line + "\n";
    for (const Case& c : cases) {
        Write_file(scratch.file("T.CDZ"), score);
        Put_handoff(false, 0, 0);
        auto run = Start("T.CDZ");
        for (uint16_t key : c.keys) run->Type(key);
        Command(*run, "p");
        ASSERT_TRUE(run->Wait_exit()) << c.name;
        EXPECT_EQ(run->Exit_code(), 0);

        std::vector<uint8_t> expected(16, kReserved);
        std::memcpy(expected.data(), kLaunchToken, kLaunchTokenLength);
        expected[6] = uint8_t(c.line), expected[7] = 0;
        expected[8] = uint8_t(c.position), expected[9] = 0;
        EXPECT_EQ(Handoff(), expected) << c.name;
        EXPECT_EQ(Scratch_file("CADNZMED.CDZ"), "Q0 1\nM1 2 / x\nP R 4\n" + long_line + "\n") << c.name;
        EXPECT_EQ(Scratch_file("T.CDZ"), score) << c.name << ": the named score waits for EXit";
        EXPECT_EQ(Trimmed(run->Row_text(23)), "") << c.name << ": windows left open";
        fs::remove(scratch.file("CADNZMED.CDZ"));
    }
}

TEST_F(Play_test, The_return_loads_the_scratch_score_on_the_written_back_place) {
    const std::string far = std::string(83, '-') + "M2";
    const std::string scratch_score = "Q0\n" + far + "\nQ1\n";
    struct Case {
        const char* name;
        bool exit;   // EXit, else CaNcel
        std::string saved;
    };
    const Case cases[] = {{"EXit saves to the named score", true, scratch_score},
                          {"CaNcel leaves it", false, "old\n"}};
    for (const Case& c : cases) {
        Write_file(scratch.file("TUNE.CDZ"), "old\n");
        Write_file(scratch.file("CADNZMED.CDZ"), scratch_score);
        Put_handoff(true, 2, 83);
        auto run = Start("TUNE.CDZ");
        EXPECT_EQ(Handoff(), std::vector<uint8_t>(16, 0)) << c.name;
        EXPECT_FALSE(fs::exists(scratch.file("CADNZMED.CDZ"))) << c.name;
        EXPECT_EQ(Trimmed(run->Row_text(23).substr(15, 48)), "\x11 Editing: TUNE.CDZ \x10");
        EXPECT_EQ(Line_box(*run), "2") << c.name;
        EXPECT_EQ(Column_box(*run), "84") << c.name;
        EXPECT_EQ(Text_row(*run, 0).substr(0, 8), "-----M2 ") << c.name;   // offset 78
        EXPECT_EQ(Video().cursor_row, 8) << c.name;
        EXPECT_EQ(Video().cursor_col, 1 + 5) << c.name;
        if (c.exit) Exit(*run);
        else Cancel(*run);
        EXPECT_EQ(Scratch_file("TUNE.CDZ"), c.saved) << c.name;
        EXPECT_FALSE(fs::exists(scratch.file("CADNZMED.CDZ"))) << c.name;
    }
}

TEST_F(Play_test, A_written_back_line_past_the_end_gives_the_end_marker_and_a_lost_scratch_score_the_named_one) {
    Write_file(scratch.file("CADNZMED.CDZ"), "M1\nM2\n");
    Put_handoff(true, 9, 0);
    auto run = Start("TUNE.CDZ");
    EXPECT_EQ(Text_row(*run, 0).substr(0, 5), "*****");
    EXPECT_EQ(Line_box(*run), "");
    Cancel(*run);

    Put_handoff(true, 1, 0);
    auto again = Start("TUNE.CDZ");
    EXPECT_EQ(Message(*again), "File not found. This will be a new file.");
    again->Type(kKeyEnter);
    ASSERT_TRUE(again->Wait_idle());
    EXPECT_EQ(Handoff(), std::vector<uint8_t>(16, 0));
    Cancel(*again);
    EXPECT_FALSE(fs::exists(scratch.file("TUNE.CDZ")));

    // The named score exists: it is read in the scratch score's place, on the written-back
    // line, and EXit does not empty it.
    Write_file(scratch.file("TUNE.CDZ"), "Q0\nM1\n");
    Put_handoff(true, 2, 1);
    auto named = Start("TUNE.CDZ");
    EXPECT_EQ(Line_box(*named), "2");
    EXPECT_EQ(Column_box(*named), "2");
    EXPECT_EQ(Text_row(*named, 0).substr(0, 3), "M1 ");
    EXPECT_EQ(Handoff(), std::vector<uint8_t>(16, 0));
    Exit(*named);
    EXPECT_EQ(Scratch_file("TUNE.CDZ"), "Q0\nM1\n");
    EXPECT_FALSE(fs::exists(scratch.file("CADNZMED.CDZ")));
}

TEST_F(Play_test, A_failed_scratch_save_withdraws_the_request) {
    // A directory in the scratch score's place: the text cannot be written there.
    fs::create_directory(scratch.file("CADNZMED.CDZ"));
    Write_file(scratch.file("T.CDZ"), "M1\n");
    Put_handoff(false, 0, 0);
    auto run = Start("T.CDZ");
    Command(*run, "p");
    EXPECT_EQ(Message(*run), "Unable to write CADNZMED.CDZ: Is a directory. The text is kept.");
    run->Type(kKeyEnter);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_TRUE(run->Running());
    EXPECT_EQ(std::memcmp(Bios().handoff, kLaunchToken, kLaunchTokenLength) == 0, false);
    // Back on the bar, where Play was chosen; EXit now saves to the named score.
    EXPECT_EQ(Mode_box(*run), "Menu bar: letter or Enter");
    run->Type_text("eR");
    Exit(*run);
    EXPECT_EQ(Scratch_file("T.CDZ"), "R1\n");
}

// ---- The loop through the launcher

class Loop_test : public Editor_test {
protected:
    void SetUp() override {
        Editor_test::SetUp();
        for (const char* name : {"MIDI-SYNTHESIZER", "MIDI-INTERFACE", "MIDI-PORT", "DEFAULT-MAP",
                                 "DEFAULT-VOICES", "MIDI_SYNTHESIZER", "MIDI_INTERFACE",
                                 "MIDI_PORT", "DEFAULT_MAP", "DEFAULT_VOICES", "COMSPEC"})
            unsetenv(name);
        Write_file(scratch.file("CADNZ.HLP"), "*I\r\n");   // the help set-up only looks for it
    }

    // cadnz in the scratch directory with the suite's programs beside it, at its menu; the
    // Music Editor on `name`. `env` goes to the launcher and its children.
    std::unique_ptr<Program_run> Edit_from_launcher(
        const std::string& name,
        std::vector<std::pair<std::string, std::string>> env = {{"CADNZ_CLOCK", "virtual"}}) {
        Run_options options;
        options.work_dir = scratch.path;
        options.env = std::move(env);
        options.env.emplace_back("PATH", CADNZ_BIN_DIR ":/usr/bin:/bin");
        auto run = std::make_unique<Program_run>(CADNZ_BIN_DIR "/cadnz", std::vector<std::string>{},
                                                 options);
        run->Wait_idle();
        run->Type_text("m");
        run->Wait_idle();
        Answer(*run, name, 64);
        run->Wait_idle();
        return run;
    }
    static bool At_launcher_menu(Program_run& run) {
        return run.Wait_idle() && run.Row_text(6).find(" Music Editor ") != std::string::npos;
    }
};

TEST_F(Loop_test, Play_on_a_measure_comes_back_to_it_and_exit_saves_the_edits) {
    Write_file(scratch.file("TUNE.CDZ"), "Q0 2 4\nM 5 7\nM 2 4\n");
    auto run = Edit_from_launcher("tune.cdz");
    ASSERT_NE(run->Row_text(23).find("Editing: TUNE.CDZ"), std::string::npos) << run->Screen_dump();
    // An edit before playing, then Play on the M of line 3 at position 0.
    run->Type({kKeyDown, kKeyRight, kKeyRight, kKeyRight, kKeyRight});
    run->Type_text("5");
    run->Type({kKeyDown, kKeyHome});
    Command(*run, "p");
    // cadnzmcp compiles and resolves the scratch score and ends; the editor is back.
    ASSERT_TRUE(run->Wait_idle());
    ASSERT_NE(run->Row_text(23).find("Editing: TUNE.CDZ"), std::string::npos) << run->Screen_dump();
    EXPECT_EQ(Line_box(*run), "3");
    EXPECT_EQ(Column_box(*run), "1");
    EXPECT_EQ(Trimmed(Text_row(*run, 0)), "M 2 4");
    EXPECT_EQ(Handoff(), std::vector<uint8_t>(16, 0));
    EXPECT_FALSE(fs::exists(scratch.file("CADNZMED.CDZ")));
    EXPECT_EQ(Scratch_file("TUNE.CDZ"), "Q0 2 4\nM 5 7\nM 2 4\n");

    Command(*run, "x");
    ASSERT_TRUE(At_launcher_menu(*run));
    EXPECT_EQ(Scratch_file("TUNE.CDZ"), "Q0 2 4\nM 5 5\nM 2 4\n");
    run->Type_text("x");
    ASSERT_TRUE(run->Wait_exit());
}

TEST_F(Loop_test, A_scoring_error_brings_the_cursor_to_its_place) {
    Write_file(scratch.file("TUNE.CDZ"), "Q0 2 4\nM 5 7\nM V9 2\n");
    auto run = Edit_from_launcher("TUNE");
    run->Type(kKeyDown);
    Command(*run, "p");
    // The compiler/player's message, then the editor on line 3 at the faulty character.
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(run->Message_text(), "3/4 Invalid voice specified.")
        << run->Screen_dump();
    run->Type(kKeyEnter);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Line_box(*run), "3");
    EXPECT_EQ(Column_box(*run), "4");
    EXPECT_EQ(Video().cursor_col, 1 + 3);
    EXPECT_EQ(Trimmed(Text_row(*run, 0)), "M V9 2");
    Command(*run, "n");
    ASSERT_TRUE(At_launcher_menu(*run));
    run->Type_text("x");
    ASSERT_TRUE(run->Wait_exit());
}

// Both shift keys held while the third measure plays (in real time): the compiler/player
// reports where it stopped and writes that back; the editor comes back there.
TEST_F(Loop_test, A_stopped_play_brings_the_cursor_to_where_it_stopped) {
    Write_file(scratch.file("TUNE.CDZ"), "Q0 M Q1 M Q2 M Q3\n");
    Event_pipe pipe(scratch.file("events"));
    auto run = Edit_from_launcher("TUNE.CDZ", {{"CADNZ_CLOCK", "real"},
                                               {"CADNZ_MIDI_OUT", "events:" + pipe.path()}});
    run->Type({kKeyRight, kKeyRight, kKeyRight});   // the first M
    Command(*run, "p");
    ASSERT_TRUE(pipe.Read_until("40 40"));
    Bios().keyboard_flags.store(3);
    ASSERT_TRUE(run->Wait_idle());
    Bios().keyboard_flags.store(0);
    EXPECT_EQ(run->Message_text(), "Terminated at line 1, column 9")
        << run->Screen_dump();
    run->Type(kKeyEnter);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_TRUE(pipe.Read_to_end());
    EXPECT_EQ(Line_box(*run), "1");
    EXPECT_EQ(Column_box(*run), "9");
    EXPECT_EQ(Handoff(), std::vector<uint8_t>(16, 0));
    Command(*run, "n");
    ASSERT_TRUE(At_launcher_menu(*run));
    run->Type_text("x");
    ASSERT_TRUE(run->Wait_exit());
}

}  // namespace
