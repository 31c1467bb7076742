// program_test.cpp: cadnzved end to end: the launch check, the environment, the main menu and
// the three edit cycles with their prompts, notices, Copy/File and the write on EXit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/handoff.h"
#include "platform/video.h"
#include "sound/sound.h"
#include "tests/voiced/voiced_fixture.h"

namespace {

std::string Bytes(const Configuration& c) { return std::string(reinterpret_cast<const char*>(c.bytes), 160); }
std::string Bytes(const Voice& v) { return std::string(reinterpret_cast<const char*>(v.bytes), 64); }

const char* const kMainBar = "Configuration    Voice/\"J\"    Voice/MIDI    EXit";

TEST_F(Voiced_test, Launch_check_shows_nothing) {
    const uint32_t generation = Video().generation;
    const std::string token = kLaunchToken;
    const std::vector<std::vector<std::string>> wrong = {{}, {"A"}, {token, "A"}, {token.substr(0, 5)}};
    for (const auto& args : wrong) {
        Program_run run("cadnzved", args, Run_options{scratch.path, {{"MIDI_SYNTHESIZER", "FB-01"}}});
        ASSERT_TRUE(run.Wait_exit());
        EXPECT_NE(run.Exit_code(), 0);
        EXPECT_EQ(run.Output(), "");
    }
    EXPECT_EQ(Video().generation, generation);
}

// The synthesizer and interface settings: the main menu, or the one message and the end. An
// invalid MIDI-INTERFACE is reported before an unsupported synthesizer; with MFC as the
// synthesizer the interface settings are not read; values are taken in either case. The
// refusal of a synthesizer ends with the setting that lifts it.
TEST_F(Voiced_test, Environment_decides_whether_the_editor_runs) {
    struct Case {
        Env env;
        int row;
        const char* shown;
    };
    const Case cases[] = {
        {{{"MIDI_SYNTHESIZER", "fb-01"}}, 6, kMainBar},
        {{{"MIDI_SYNTHESIZER", "Mfc"}, {"MIDI_INTERFACE", "bad"}}, 6, kMainBar},
        {{{"MIDI_SYNTHESIZER", "FB-01"}, {"MIDI_INTERFACE", "mfc"}}, 6, kMainBar},
        {{{"MIDI_SYNTHESIZER", "FB-01"}, {"MIDI_INTERFACE", "mpu"}, {"MIDI_PORT", "300"}}, 6, kMainBar},
        {{{"MIDI_SYNTHESIZER", "TX81Z"}, {"MIDI_INTERFACE", "SERIAL"}}, 14,
         "Specified MIDI-INTERFACE invalid."},
        {{{"MIDI_SYNTHESIZER", "TX81Z"}}, 13, "You have indicated that you are not using either an"},
        {{}, 18, "for other types of synthesizers."},
        {{{"MIDI_SYNTHESIZER", "GM"}}, 20, "Set MIDI-SYNTHESIZER to FB-01 or MFC to use it."},
    };
    for (const Case& c : cases) {
        auto run = Start(c.env);
        const std::size_t length = std::strlen(c.shown);
        const std::string shown = c.row == 6    ? Row(*run, 6).substr(3, length)
                                  : c.row == 14 ? Message(*run)
                                                : Cells(*run, c.row, 11, int(length));
        EXPECT_EQ(shown, c.shown) << run->Screen_dump();
        if (c.row == 6) {
            EXPECT_EQ(Cells(*run, 24, 26, 27), " Press the F1 key for help ");
            Exit(*run);
            continue;
        }
        if (c.row != 14) {
            EXPECT_NE(Row(*run, 12).find("[ Error ]"), std::string::npos);
        }
        EXPECT_GE(run->Beeps(), 1u);
        run->Type(kKeyEnter);
        ASSERT_TRUE(run->Wait_exit());
        EXPECT_EQ(Row(*run, 6), "") << "the main window is closed";
    }
}

// A new configuration file: the notice, the screen with the new record's values, an edit and
// the write on EXit; the prompt shows the name used last.
TEST_F(Voiced_test, New_configuration_is_edited_and_written_on_exit) {
    auto run = Start();
    Keys(*run, "c");
    EXPECT_EQ(Cells(*run, 14, 2, 17), "Filename: *.CFG  ");
    Answer_prompt(*run, "song");
    EXPECT_EQ(Message(*run), "This will be a new configuration file.");
    Keys(*run, "\r");
    EXPECT_EQ(Cells(*run, 10, 55, 3), "  0");   // Speed
    EXPECT_EQ(Cells(*run, 19, 36, 29), "1   1   1   1   1   1   1   1");
    EXPECT_EQ(Cells(*run, 20, 36, 29), "2   2   2   2   2   2   2   2");
    Keys(*run, "+5");
    run->Type(kCtrlEnter);
    Keys(*run, "x");
    Configuration expected = New_configuration();
    expected.bytes[9] = 5;
    EXPECT_EQ(File("SONG.CFG"), Bytes(expected));

    Keys(*run, "c");
    EXPECT_NE(Row(*run, 14).find("Filename: SONG.CFG "), std::string::npos);
    run->Type(kKeyEsc);
    run->Wait_idle();
    Exit(*run);
}

// Field texts convert as decimal numbers up to the first other character; a value out of range
// is refused with its message and the cursor stays in the field.
TEST_F(Voiced_test, Configuration_fields_convert_and_check_their_range) {
    auto run = Start();
    Open_cycle(*run, "c", "conv");
    Keys(*run, "\r");
    Keys(*run, "200\r");
    EXPECT_NE(run->Screen_dump().find("Valid Range: 0 ~ 127"), std::string::npos) << run->Screen_dump();
    Keys(*run, "\r");                          // the pop-up is gone, still in Speed
    Keys(*run, "5.9\r");                       // Speed 5
    Keys(*run, "3\r");                         // Wave Form 3
    Keys(*run, "1-2\r");                       // AMD 1
    Keys(*run, "   \r");                       // PMD blank: 0
    run->Type(kCtrlEnter);
    Keys(*run, "x");
    Configuration expected = New_configuration();
    expected.bytes[9] = 5, expected.bytes[12] = 3, expected.bytes[10] = 1, expected.bytes[11] = 0;
    EXPECT_EQ(File("CONV.CFG"), Bytes(expected));
    Exit(*run);
}

// An existing file: a byte of 200 shows as -56; leaving the form stores every field back
// unchanged, also bytes too wide for their field (shown cut off), bytes the screen does not
// show stay; Cancel writes nothing.
TEST_F(Voiced_test, Existing_configuration_round_trips_and_cancel_writes_nothing) {
    Configuration c = New_configuration();
    for (int i = 13; i < 32; ++i) c.bytes[i] = uint8_t(i * 7);
    c.bytes[Instrument_base(3) + 6] = 200;
    c.bytes[12] = 200;                           // Wave Form, one digit: "-"
    c.bytes[Instrument_base(1) + 7] = 12;        // Octave Transpose, one digit: "1"
    c.bytes[Instrument_base(5) + 11] = 130;      // Portamento Time, three digits: "-12"
    c.bytes[Instrument_base(3) + 8] = 0xA5;
    Put("OLD.CFG", c.bytes, 160);
    Put("KEEP.CFG", c.bytes, 100);   // shorter than a record

    auto run = Start();
    Open_cycle(*run, "c", "old.cfg");
    EXPECT_EQ(Cells(*run, 21, 42, 3), "-56") << run->Screen_dump();
    run->Type(kCtrlEnter);
    Keys(*run, "x");
    EXPECT_EQ(File("OLD.CFG"), Bytes(c));

    Open_cycle(*run, "c", "keep");
    run->Type(kKeyEsc);
    Keys(*run, "c");                           // Cancel
    EXPECT_EQ(File("KEEP.CFG"), Bytes(c).substr(0, 100));
    Exit(*run);
}

// Copy/File reads another file into the buffer and goes back to Edit; EXit writes the copy
// under the cycle's own name. A missing file is reported and the buffer stays.
TEST_F(Voiced_test, Copy_file_fills_the_buffer_for_the_cycles_name) {
    Configuration other = New_configuration();
    other.bytes[9] = 77;
    Put("OTHER.CFG", other.bytes, 160);
    Voice v = New_voice();
    v.bytes[8] = 99;
    Put("V.VCE", v.bytes, 64);

    auto run = Start();
    Open_cycle(*run, "c", "mine");
    Keys(*run, "\r");
    run->Type(kKeyEsc);
    Keys(*run, "f");
    EXPECT_NE(Row(*run, 14).find("Filename: *.CFG "), std::string::npos);
    Answer_prompt(*run, "missing");
    EXPECT_EQ(Message(*run), "Error: Configuration file not found.");
    Keys(*run, "\r");
    EXPECT_EQ(Cells(*run, 10, 55, 3), "  0") << "back in Edit, buffer unchanged";
    run->Type(kKeyEsc);
    Keys(*run, "f");
    Answer_prompt(*run, "other");
    EXPECT_EQ(Cells(*run, 10, 55, 3), " 77");
    run->Type(kKeyEsc);
    Keys(*run, "x");
    EXPECT_EQ(File("MINE.CFG"), Bytes(other));

    Open_cycle(*run, "m", "w");
    EXPECT_EQ(Message(*run), "This will be a new voice file.");
    Keys(*run, "\r");
    run->Type(kKeyEsc);
    Keys(*run, "f");
    EXPECT_NE(Row(*run, 14).find("Filename: *.VCE "), std::string::npos);
    Answer_prompt(*run, "missing");
    EXPECT_EQ(Message(*run), "Error: Voice file not found.");
    Keys(*run, "\r");
    EXPECT_EQ(Cells(*run, 9, 46, 3), "  0") << "back in Edit, buffer unchanged";
    run->Type(kKeyEsc);
    Keys(*run, "f");
    Answer_prompt(*run, "v.vce");
    EXPECT_EQ(Cells(*run, 9, 46, 3), " 99") << run->Screen_dump();
    run->Type(kKeyEsc);
    Keys(*run, "x");
    Set_carrier_flags(v);   // the voice screen stores them
    EXPECT_EQ(File("W.VCE"), Bytes(v));
    Exit(*run);
}

// A name of the full 64 characters without a "." : the file gets the extension, the name
// kept for the next prompt is the one typed (the extended one would not fit).
TEST_F(Voiced_test, Longest_name_gets_its_extension_in_the_file_only) {
    const std::string name(64, 'A');
    auto run = Start();
    Open_cycle(*run, "c", name);
    EXPECT_EQ(Message(*run), "This will be a new configuration file.");
    Keys(*run, "\r");
    run->Type(kKeyEsc);
    Keys(*run, "x");
    EXPECT_EQ(File(name + ".CFG"), Bytes(New_configuration()));
    Keys(*run, "c");
    EXPECT_EQ(Cells(*run, 14, 2, 74), "Filename: " + name) << run->Screen_dump();
    run->Type(kKeyEsc);
    run->Wait_idle();
    Exit(*run);
}

// A wildcard name without a match, the kit's pop-up, and the main menu again.
TEST_F(Voiced_test, Wildcard_without_match_returns_to_the_main_menu) {
    auto run = Start();
    Keys(*run, "m");
    run->Type(kKeyEnter);
    run->Wait_idle();
    EXPECT_NE(run->Screen_dump().find("No file was found to meet your selection criteria."),
              std::string::npos);
    Keys(*run, "\r");
    EXPECT_EQ(Row(*run, 6).substr(3, std::strlen(kMainBar)), kMainBar);
    Exit(*run);
}

// Voice/"J" takes only files marked "CV"; a new J voice is the template with the marker.
TEST_F(Voiced_test, Voice_J_refuses_a_file_without_the_marker) {
    Voice v = New_voice();
    Put("PLAIN.VCE", v.bytes, 64);
    auto run = Start();
    Open_cycle(*run, "j", "plain");
    EXPECT_EQ(Message(*run), "Error: Voice file not created at Voice/\"J\".");
    Keys(*run, "\r");
    EXPECT_EQ(Row(*run, 6).substr(3, 13), "Configuration");
    Keys(*run, "c");
    run->Type(kKeyEsc);
    run->Wait_idle();
    Keys(*run, "c");
    Answer_prompt(*run, "cfg");
    Keys(*run, "\r");
    run->Type(kKeyEsc);
    Keys(*run, "t");   // the voice of the refused file was not loaded
    EXPECT_EQ(Message(*run), "Error: No voice has been loaded.");
    Keys(*run, "\r");
    Keys(*run, "c");
    EXPECT_EQ(File("PLAIN.VCE"), Bytes(v));
    Exit(*run);
}

}  // namespace

namespace {

// A file that cannot be written is reported and the sub-menu comes back with the record, so
// that the edits are not lost; Cancel then leaves.
TEST_F(Voiced_test, Exit_that_cannot_write_keeps_the_sub_menu) {
    std::filesystem::create_directory(scratch.file("DIR.CFG"));
    auto run = Start();
    Open_cycle(*run, "c", "dir.cfg");
    EXPECT_EQ(Message(*run), "This will be a new configuration file.");
    Keys(*run, "\r");
    Keys(*run, "9");
    run->Type(kCtrlEnter);
    Keys(*run, "x");
    EXPECT_EQ(Message(*run), "Error: Configuration file DIR.CFG not written: Is a directory.");
    Keys(*run, "\r");
    Keys(*run, "e");
    EXPECT_EQ(Cells(*run, 10, 55, 3), "  9");
    run->Type(kKeyEsc);
    Keys(*run, "c");
    EXPECT_TRUE(std::filesystem::is_directory(scratch.file("DIR.CFG")));
    Exit(*run);
}

// An existing file that is read-only is not replaced on EXit: the failure is told, the file
// keeps its bytes and its mode, no temporary file stays behind, and the sub-menu comes back
// with the edited record.
TEST_F(Voiced_test, Exit_onto_a_read_only_file_keeps_the_file_and_the_edits) {
    const Voice v = New_voice();
    Put("RO.VCE", v.bytes, 64);
    std::filesystem::permissions(scratch.file("RO.VCE"), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::group_read |
                                                             std::filesystem::perms::others_read);
    auto run = Start();
    Open_cycle(*run, "m", "ro");
    Keys(*run, "9");   // LFO Speed
    run->Type(kCtrlEnter);
    Keys(*run, "x");
    const std::string message = Message(*run);
    EXPECT_EQ(message.rfind("Error: Voice file", 0), 0u) << message;
    EXPECT_NE(message.find("not written"), std::string::npos) << message;
    Keys(*run, "\r");
    Keys(*run, "e");
    EXPECT_EQ(Cells(*run, 9, 46, 3), "  9");
    run->Type(kKeyEsc);
    Keys(*run, "c");
    EXPECT_EQ(File("RO.VCE"), Bytes(v));
    EXPECT_EQ(std::filesystem::status(scratch.file("RO.VCE")).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                  std::filesystem::perms::others_read);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"RO.VCE"});
    Exit(*run);
}

// A synthesizer that does not answer: the set-up's failure is shown and the editor runs on for
// its files; Copy/MFC gives up after the link's poll limit with the wait's name.
TEST_F(Voiced_test, Silent_synthesizer_is_reported_not_waited_for) {
    auto run = Start({{"MIDI_SYNTHESIZER", "FB-01"}, {"MIDI_INTERFACE", "MPU"}, {"MIDI_PORT", "50"}});
    EXPECT_EQ(Message(*run), "Put_byte(): MPU-401 not responding.");   // nothing at port 50
    Keys(*run, "\r");
    Open_cycle(*run, "m", "quiet");
    Keys(*run, "\r");
    run->Type(kKeyEsc);
    Keys(*run, "m");
    Keys(*run, "3\r");
    Keys(*run, "1\r");
    EXPECT_NE(Message(*run).find("not responding."), std::string::npos) << run->Screen_dump();
    Keys(*run, "\r");
    run->Type(kKeyEsc);
    Keys(*run, "x");
    Voice v = New_voice();
    Set_carrier_flags(v);
    EXPECT_EQ(File("QUIET.VCE"), Bytes(v));
    Exit(*run);
}

}  // namespace

namespace {

// F1 shows the help of the item or field under the cursor, from the help file on PATH.
TEST_F(Voiced_test, Help_key_shows_the_current_category) {
    const char* path = std::getenv("PATH");
    auto run = Start({{"MIDI_SYNTHESIZER", "FB-01"},
                      {"PATH", std::string(CADNZ_BIN_DIR) + ":" + (path ? path : "/usr/bin")}});
    struct Step {
        const char* keys;
        const char* title;
    };
    const Step steps[] = {{"", "CONFIGURATION"}, {"m", "VOICE FILE NAME"}};
    for (const Step& s : steps) {
        Keys(*run, s.keys);
        run->Type(kKeyF1);
        run->Wait_idle();
        EXPECT_NE(run->Screen_dump().find(s.title), std::string::npos) << run->Screen_dump();
        run->Type(kKeyEsc);
        run->Wait_idle();
    }
    run->Type(kKeyEsc);
    run->Wait_idle();
    Exit(*run);
}

}  // namespace

namespace {

// The launcher's Voice Editor item starts cadnzved with the launch token; its EXit returns
// to the launcher's menu.
TEST_F(Voiced_test, Started_from_the_launcher) {
    Run_options options;
    options.work_dir = scratch.path;
    options.env = {{"MIDI_SYNTHESIZER", "FB-01"},
                   {"CADNZ_CLOCK", "virtual"},
                   {"PATH", CADNZ_BIN_DIR ":/usr/bin:/bin"}};   // the help file, or a message
    Program_run run("cadnz", {}, options);
    ASSERT_TRUE(run.Wait_idle());
    const std::string launcher_menu = run.Row_text(6);
    Keys(run, "v");
    EXPECT_EQ(Row(run, 6).substr(3, std::strlen(kMainBar)), kMainBar) << run.Screen_dump();
    Keys(run, "x");
    EXPECT_EQ(run.Row_text(6), launcher_menu);
    run.Type_text("x");
    EXPECT_TRUE(run.Wait_exit());
}

}  // namespace
