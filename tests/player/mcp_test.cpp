// mcp_test.cpp: cadnzmcp as the launcher starts it, headless through the harness: the launch
// check, the messages of the environment rules, and a scoring error on the message line with
// its position written back into the hand-off area.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/handoff.h"
#include "platform/video.h"
#include "tests/support/event_pipe.h"
#include "tests/support/harness.h"
#include "tests/support/test_env.h"

namespace {

std::string Trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(' '), end = text.find_last_not_of(' ');
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}
// Columns first..last of a screen row, without the blanks around.
std::string Row_part(const Program_run& run, int row, int first, int last) {
    return Trimmed(run.Row_text(row).substr(first, last - first + 1));
}

using Env = std::vector<std::pair<std::string, std::string>>;

// As the launcher starts it: the launch token first.
Run_options From_launcher(const Env& env = {}) {
    Run_options options;
    options.env = env;
    options.launch_token = true;
    return options;
}

class Mcp_test : public Platform_test {
protected:
    // The children inherit the test's environment: none of the table's variables unless a
    // case sets them.
    void SetUp() override {
        Platform_test::SetUp();
        for (const char* name : {"MIDI-SYNTHESIZER", "MIDI-INTERFACE", "MIDI-PORT", "DEFAULT-MAP",
                                 "DEFAULT-VOICES", "MIDI_SYNTHESIZER", "MIDI_INTERFACE",
                                 "MIDI_PORT", "DEFAULT_MAP", "DEFAULT_VOICES"})
            unsetenv(name);
    }

    // A hand-off area with or without the signature, line 7 and column 2, reserved bytes 0xA5.
    static void Put_handoff(bool signature) {
        uint8_t* area = Bios().handoff;
        std::memset(area, 0xA5, 16);
        if (signature) std::memcpy(area, kLaunchToken, kLaunchTokenLength);
        else std::memset(area, 0x11, kLaunchTokenLength);
        area[6] = 7, area[7] = 0, area[8] = 2, area[9] = 0;
    }
    static std::vector<uint8_t> Handoff() {
        return std::vector<uint8_t>(Bios().handoff, Bios().handoff + 16);
    }

    // cadnzmcp on `score`, as the launcher starts it; waits for its message line and returns
    // the text (the attribute of its first cell in `attr`), then answers with Enter and
    // waits for the end.
    std::string Message(const std::string& score, const Env& env = {}, uint8_t* attr = nullptr) {
        Program_run run("cadnzmcp", {score}, From_launcher(env));
        if (!run.Wait_idle()) return "(no message)";
        std::string text = run.Message_text();
        if (attr) *attr = run.Attr_at(23, 1);
        run.Type(kKeyEnter);
        EXPECT_TRUE(run.Wait_exit());
        EXPECT_NE(run.Exit_code(), 0);
        EXPECT_EQ(Trimmed(run.Row_text(23)), "") << "windows left open";
        EXPECT_EQ(run.Output(), "");
        return text;
    }
};

// Started by hand, or with a wrong count or token: the screen, the hand-off area and the
// output streams stay as they were.
TEST_F(Mcp_test, Launch_check_touches_nothing) {
    const std::string token = kLaunchToken;
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {token},
        {token, "SCORE", "EXTRA"},
        {"SCORE", token},
        {token.substr(0, 5), "SCORE"},
        {token + "x", "SCORE"},
    };
    for (int r = 0; r < kScreenRows; ++r)
        for (int c = 0; c < kScreenCols; ++c) Video().cells[r][c] = Video_cell('a' + c % 26, 0x35);
    Video_changed();
    Put_handoff(true);
    const std::vector<uint8_t> area = Handoff();
    uint16_t before[kScreenRows][kScreenCols];
    std::memcpy(before, Video().cells, sizeof before);
    const uint32_t generation = Video().generation;
    const uint32_t beeps = Bios().beeps;

    for (const auto& args : wrong) {
        Program_run run("cadnzmcp", args);
        ASSERT_TRUE(run.Wait_exit()) << args.size() << " arguments";
        EXPECT_EQ(run.Output(), "") << args.size() << " arguments";
        EXPECT_EQ(std::memcmp(before, Video().cells, sizeof before), 0);
        EXPECT_EQ(Video().generation, generation);
        EXPECT_EQ(Handoff(), area);
        EXPECT_EQ(Bios().beeps, beeps);
    }
}

struct Env_case {
    const char* name;
    Env env;
    const char* message;
};

// An accepted environment lets the run go on to the score, which here is missing.
const char* const kScoreMissing = "1/0 Music file not found.";

const Env_case kEnvCases[] = {
    {"unknown interface", {{"MIDI_INTERFACE", "SERIAL"}}, "Specified MIDI-INTERFACE invalid."},
    // The outputs' line for standard error, without the list of choices that would not fit.
    {"unknown output", {{"CADNZ_MIDI_OUT", "speaker"}}, "CADNZ_MIDI_OUT invalid: \"speaker\"."},
    {"channel map of ten digits", {{"DEFAULT_MAP", "0123456789"}}, "Default Channel map invalid."},
    {"channel map with G", {{"DEFAULT_MAP", "0123456G"}}, "Default Channel map invalid."},
    {"voice not all digits", {{"DEFAULT_VOICES", "1,x"}}, "Default voice invalid."},
    {"voice above 128", {{"DEFAULT_VOICES", "129"}}, "Default voice invalid."},
    {"mfc in lower case ignores the interface",
     {{"MIDI_SYNTHESIZER", "mfc"}, {"MIDI_INTERFACE", "SERIAL"}}, kScoreMissing},
    {"FB-01 does not read DEFAULT-MAP",
     {{"MIDI_SYNTHESIZER", "FB-01"}, {"DEFAULT_MAP", "XYZ"}}, kScoreMissing},
    {"a voice list", {{"DEFAULT_VOICES", "1,2,3"}}, kScoreMissing},
    {"27 voices, the last ignored",
     {{"DEFAULT_VOICES", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,"
                         "999"}},
     kScoreMissing},
    {"MPU and its port", {{"MIDI_INTERFACE", "mpu"}, {"MIDI_PORT", "300"}}, kScoreMissing},
};

TEST_F(Mcp_test, Shows_each_environment_message_in_the_error_colour) {
    for (const Env_case& c : kEnvCases) {
        Put_handoff(false);
        const std::vector<uint8_t> area = Handoff();
        uint8_t attr = 0;
        EXPECT_EQ(Message(scratch.file("MISSING.CDZ"), c.env, &attr), c.message) << c.name;
        EXPECT_EQ(attr, 0x4E) << c.name;
        EXPECT_EQ(Handoff(), area) << c.name;
    }
}

// From the editor: the scoring window shows the score, the error is shown as line/column and
// text, and the hand-off area gets the line and the column as a character offset; the
// signature and the reserved bytes stay.
TEST_F(Mcp_test, Scoring_error_from_the_editor_writes_its_position_back) {
    Write_file(scratch.file("BAD.CDZ"), "Q0\n\nQ0 V9\n");
    Put_handoff(true);
    std::vector<uint8_t> expected = Handoff();
    expected[6] = 3, expected[8] = 4;

    Program_run run("cadnzmcp", {scratch.file("BAD")}, From_launcher());
    ASSERT_TRUE(run.Wait_idle());
    EXPECT_NE(run.Row_text(10).find("[ Scoring: BAD.CDZ ]"), std::string::npos)
        << run.Screen_dump();
    EXPECT_EQ(Row_part(run, 11, 7, 71), "Q0");
    EXPECT_EQ(Row_part(run, 13, 7, 71), "Q0 V9");
    EXPECT_EQ(run.Attr_at(11, 7), 0xF0);   // the score's text in the window's inner colour
    EXPECT_EQ(run.Message_text(), "3/5 Invalid voice specified.");
    EXPECT_EQ(run.Attr_at(23, 1), 0x4E);
    run.Type(kKeyEnter);
    ASSERT_TRUE(run.Wait_exit());
    EXPECT_NE(run.Exit_code(), 0);
    EXPECT_EQ(Handoff(), expected);
    EXPECT_EQ(Trimmed(run.Row_text(10)), "") << "the scoring window was left open";
    EXPECT_EQ(run.Output(), "");
}

// Not from the editor: the same error leaves the hand-off area as it was. A score without
// errors runs to the end without waiting for a key and leaves no window behind.
TEST_F(Mcp_test, Without_the_signature_the_area_stays_and_a_good_score_ends) {
    Write_file(scratch.file("BAD.CDZ"), "Q0\n\nQ0 V9\n");
    Put_handoff(false);
    const std::vector<uint8_t> area = Handoff();
    EXPECT_EQ(Message(scratch.file("BAD.CDZ")), "3/5 Invalid voice specified.");
    EXPECT_EQ(Handoff(), area);

    Write_file(scratch.file("GOOD.CDZ"), "Q0 2 4 M 5 7\n");
    Program_run run("cadnzmcp", {scratch.file("GOOD")}, From_launcher({{"CADNZ_CLOCK", "virtual"}}));
    ASSERT_TRUE(run.Wait_exit());
    EXPECT_EQ(run.Exit_code(), 0);
    EXPECT_EQ(run.Output(), "");
    EXPECT_EQ(Handoff(), area);
    EXPECT_EQ(Trimmed(run.Row_text(23)), "");
    EXPECT_EQ(Trimmed(run.Row_text(10)), "");
}

// The score is played to the outputs CADNZ_MIDI_OUT names: here the event log beside the
// built-in responder, which answers the FB-01 uploads; the programs are the voice letters'
// bank slots and configuration 10 is selected.
TEST_F(Mcp_test, Plays_the_score_to_the_chosen_outputs) {
    Write_file(scratch.file("TWO.CDZ"), "Q0 1\n");
    const std::string log = scratch.file("events.log");
    Program_run run("cadnzmcp", {scratch.file("TWO")},
                    From_launcher({{"CADNZ_CLOCK", "virtual"},
                                   {"CADNZ_MIDI_OUT", "builtin,events:" + log},
                                   {"MIDI_SYNTHESIZER", "FB-01"}}));
    ASSERT_TRUE(run.Wait_exit());
    EXPECT_EQ(run.Exit_code(), 0) << run.Output();
    const std::string events = Read_file(log);
    const std::size_t second = events.find("\n150 ");
    ASSERT_NE(second, std::string::npos) << events.substr(0, 200);
    EXPECT_EQ(events.rfind("0 F0 43 75 00 00 02 0A", 0), 0u);
    EXPECT_NE(events.find(" F0 43 75 00 10 22 0A F7 C0 03 C1 03"), std::string::npos);
    EXPECT_EQ(events.substr(second + 1),
              "150 90 3C 40\n742 3C 00 3E 40\n1334 3E 00 B0 7B 00 B1 7B 00 B2 7B 00 B3 7B 00"
              " B4 7B 00 B5 7B 00 B6 7B 00 B7 7B 00\n");
}

// Both shift keys pressed while the third measure plays (in real time): the measure plays to
// its end, the report "Terminated at line 1, column 9" waits on the message line in 0xF1
// under the playing window's title, and its position goes into the hand-off area.
TEST_F(Mcp_test, Stop_request_while_playing_reports_the_measure) {
    // From the editor at line 1, column 3: the first measure is skipped.
    Write_file(scratch.file("STOP.CDZ"), "Q0 M Q1 M Q2 M Q3\n");
    Put_handoff(true);
    Bios().handoff[6] = 1, Bios().handoff[8] = 3;
    std::vector<uint8_t> expected = Handoff();
    expected[8] = 8;
    Event_pipe pipe(scratch.file("events"));
    Program_run run("cadnzmcp", {scratch.file("STOP")},
                    From_launcher({{"CADNZ_CLOCK", "real"},
                                   {"CADNZ_MIDI_OUT", "events:" + pipe.path()}}));
    ASSERT_TRUE(pipe.Read_until("40 40"));
    Bios().keyboard_flags.store(3);
    ASSERT_TRUE(run.Wait_idle());
    Bios().keyboard_flags.store(0);
    EXPECT_NE(run.Row_text(10).find("[ Playing: STOP.CDZ ]"), std::string::npos)
        << run.Screen_dump();
    // The report waits for a key and says so.
    EXPECT_EQ(Row_part(run, 23, 1, 78), "Terminated at line 1, column 9" + std::string(12, ' ') + "press a key");
    EXPECT_EQ(run.Attr_at(23, 1), 0xF1);
    // The playing window's bottom border follows the measures: the last one begun.
    EXPECT_NE(run.Row_text(19).find("\xCD[ Measure 3 of 4: line 1, column 9 ]\xCD"),
              std::string::npos)
        << run.Screen_dump();
    run.Type(kKeyEnter);
    ASSERT_TRUE(run.Wait_exit());
    EXPECT_TRUE(pipe.Read_to_end());
    EXPECT_EQ(Handoff(), expected);
    EXPECT_EQ(pipe.text().find("3C 40"), std::string::npos) << "the skipped measure played";
    EXPECT_EQ(pipe.text().find("41 40"), std::string::npos) << "the fourth measure played";
    const Loose_ends ends = Check_loose_ends(pipe.text());
    EXPECT_EQ(ends.sounding, "");
    EXPECT_EQ(ends.without_all_notes_off, "");
    EXPECT_EQ(Trimmed(run.Row_text(10)), "");
}

}  // namespace

// Without a sound device the compiler/player says so in one line on the message line in the
// notice colour, with the reason, and goes on at once: the score plays (in real time, the
// line watched while it does) and the program ends with no key pressed. The next run of the
// same session tells it no more.
TEST_F(Mcp_test, No_sound_device_is_a_notice_that_holds_nothing_up) {
    Write_file(scratch.file("GOOD.CDZ"), "Q0 M2\n");
    const std::string server = "cadnz-none-" + std::to_string(getpid());
    const Env env = {{"CADNZ_CLOCK", "real"},
                     {"CADNZ_AUDIO", "jack"},
                     {"JACK_DEFAULT_SERVER", server},
                     {"JACK_NO_START_SERVER", "1"}};
    // The advice that follows the reason does not fit: F1 shows the whole text.
    const std::string notice = "No sound device (JACK: no server): playing silently. F1: more";
    for (int run_number = 1; run_number <= 2; ++run_number) {
        SCOPED_TRACE(run_number);
        Program_run run("cadnzmcp", {scratch.file("GOOD")}, From_launcher(env));
        bool seen = false;
        uint8_t attr = 0;
        // Bounded: the score lasts about a second.
        for (int polls = 0; run.Running() && polls < 20 * kHarnessTimeoutMs; ++polls) {
            if (!seen && Row_part(run, 23, 1, 78) == notice) {
                seen = true;
                attr = run.Attr_at(23, 1);
            }
            usleep(50);
        }
        ASSERT_TRUE(run.Wait_exit());
        EXPECT_EQ(run.Exit_code(), 0);
        EXPECT_EQ(seen, run_number == 1);
        if (run_number == 1) {
            EXPECT_EQ(attr, 0x1F);
        }
        EXPECT_EQ(run.Beeps(), run_number == 1 ? 1u : 0u);
        EXPECT_EQ(run.Output(), "");
    }
}

// F1 while the shortened notice shows opens its whole text on rows 21 to 23, broken between
// words; it is still there above the stop report.
TEST_F(Mcp_test, F1_while_the_notice_shows_gives_its_whole_text) {
    Write_file(scratch.file("STOP.CDZ"), "Q0 M Q1 M Q2 M Q3\n");
    const std::string server = "cadnz-none-" + std::to_string(getpid());
    Event_pipe pipe(scratch.file("events"));
    Program_run run("cadnzmcp", {scratch.file("STOP")},
                    From_launcher({{"CADNZ_CLOCK", "real"},
                                   {"CADNZ_MIDI_OUT", "builtin,events:" + pipe.path()},
                                   {"CADNZ_AUDIO", "jack"},
                                   {"JACK_DEFAULT_SERVER", server},
                                   {"JACK_NO_START_SERVER", "1"}}));
    ASSERT_TRUE(pipe.Read_until("3C 40"));   // the first measure plays
    run.Type(kKeyF1);
    ASSERT_TRUE(pipe.Read_until("40 40"));   // the third has begun: its start took the key
    Bios().keyboard_flags.store(3);
    ASSERT_TRUE(run.Wait_idle());
    Bios().keyboard_flags.store(0);
    EXPECT_EQ(Row_part(run, 21, 1, 78),
              "No sound device (JACK: no server): playing silently. cadnzplay -o FILE.wav");
    EXPECT_EQ(Row_part(run, 22, 1, 78), "renders the music.");
    EXPECT_EQ(run.Attr_at(21, 1), 0x1F);
    EXPECT_EQ(run.Message_text(), "Terminated at line 1, column 9");
    run.Type(kKeyEnter);
    ASSERT_TRUE(run.Wait_exit());
    EXPECT_EQ(Trimmed(run.Row_text(21)), "");
}
