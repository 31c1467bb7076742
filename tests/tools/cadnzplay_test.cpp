// cadnzplay_test.cpp: cadnzplay's command line: --help and --version, each usage error told
// by name before the usage, a start position with nothing after it, a full standard output,
// a synthesizer memory that cannot be saved, and the program linked whole without its full
// image.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/test_env.h"

namespace {

constexpr const char* kUsageStart = "usage: cadnzplay [--measures";

struct Usage_case {
    std::vector<std::string> args;   // "T" stands for a score that compiles
    const char* complaint;           // the first line on standard error
};

const Usage_case kUsageErrors[] = {
    {{}, "cadnzplay: no score given"},
    {{"--measures"}, "cadnzplay: no score given"},
    {{"T", "T"}, "cadnzplay: one score at a time"},
    {{"--measures", "--bogus", "T"}, "cadnzplay: unknown option --bogus"},
    {{"-x", "T"}, "cadnzplay: unknown option -x"},
    {{"--\x1b[2J\xff", "T"}, "cadnzplay: unknown option --\\x1b[2J\\xff"},
    {{"--events", "--measures", "T"},
     "cadnzplay: one of --measures, --events, -o and --ports at a time"},
    {{"-o", "a.mid", "--events", "T"},
     "cadnzplay: one of --measures, --events, -o and --ports at a time"},
    {{"-o"}, "cadnzplay: -o needs a file name"},
    {{"-o", "a.mp3", "T"}, "cadnzplay: -o needs a file name ending in .mid, .wav, .flac, .musicxml, .mxl, .ly, .pdf or .png"},
    {{"--rate", "44100", "T"}, "cadnzplay: --rate goes with -o FILE.wav or FILE.flac"},
    {{"-o", "a.musicxml", "--from", "2:0", "T"}, "cadnzplay: --from does not go with sheet music"},
    {{"-o", "a.ly", "--rate", "44100", "T"}, "cadnzplay: --rate goes with -o FILE.wav or FILE.flac"},
    {{"-o", "a.wav", "--rate", "7", "T"}, "cadnzplay: --rate needs a number from 8000 to 192000"},
    {{"--from", "0:1", "T"}, "cadnzplay: --from needs LINE:COL, LINE 1 or more"},
    {{"--from", "3", "T"}, "cadnzplay: --from needs LINE:COL, LINE 1 or more"},
    {{"--from", "1:2:3", "T"}, "cadnzplay: --from needs LINE:COL, LINE 1 or more"},
    {{"--from", "70000:0", "T"}, "cadnzplay: --from needs LINE:COL, LINE 1 or more"},
    {{"T", "--from"}, "cadnzplay: --from needs LINE:COL, LINE 1 or more"},
    {{"--from", "1:0", "--from", "2:0", "T"}, "cadnzplay: --from given twice"},
    {{"--ports", "T"}, "cadnzplay: --ports takes no score"},
    {{"--ports", "--from", "1:0"}, "cadnzplay: --ports takes no --from"},
};

class Cadnzplay_command_line : public Platform_test {
protected:
    void SetUp() override {
        Platform_test::SetUp();
        Write_file(scratch.file("T.CDZ"), "Q0 1 M\nQ2 3 M\n");
    }
    Child_result Run(std::vector<std::string> args) {
        for (std::string& a : args)
            if (a == "T") a = scratch.file("T.CDZ");
        return Run_child("cadnzplay", args, {}, scratch.path);
    }
};

TEST_F(Cadnzplay_command_line, Each_usage_error_is_named_before_the_usage) {
    for (const Usage_case& c : kUsageErrors) {
        const Child_result r = Run(c.args);
        EXPECT_EQ(r.status, 2) << c.complaint;
        EXPECT_EQ(r.err, std::string(c.complaint) + "\n" + r.err.substr(r.err.find('\n') + 1));
        EXPECT_EQ(r.err.substr(r.err.find('\n') + 1).rfind(kUsageStart, 0), 0u)
            << c.complaint << ":\n" << r.err;
        EXPECT_EQ(r.out, "") << c.complaint;
    }
}

// --help and --version answer on standard output with status 0, whatever else is given.
TEST_F(Cadnzplay_command_line, Help_and_version_go_to_standard_output) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"--bogus", "--help"}, {"T", "T", "--help"}}) {
        const Child_result r = Run(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.out.rfind(kUsageStart, 0), 0u) << r.out;
        EXPECT_NE(r.out.find("--from LINE:COL  start at the measure at that position"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
    const Child_result r = Run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("cadnzplay (Cadenz) ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(r.err, "");
}

// With an FB-01 the configuration upload goes out before the player looks for the start, so a
// start past the last measure still sets the synthesizer up, and then says nothing is left.
TEST_F(Cadnzplay_command_line, A_start_after_the_last_measure_still_uploads_the_configuration) {
    for (const char* from : {"9:1", "2:1"}) {
        const Child_result r = Run_child("cadnzplay", {"--events", "--from", from, scratch.file("T.CDZ")},
                                         {{"MIDI-SYNTHESIZER", "FB-01"}}, scratch.path);
        EXPECT_EQ(r.status, 1) << from;
        EXPECT_EQ(r.err, std::string("Nothing left to play from line ") + from[0] + ", column 1.\n");
        EXPECT_EQ(r.out.rfind("0 F0 43 75 00 00 02 0A", 0), 0u) << r.out.substr(0, 80);
        EXPECT_EQ(r.out.find(" 90 "), std::string::npos);   // no note
    }
}

// A start past the last measure says so instead of playing nothing in silence; a start at
// the last measure still plays it. A measure's position is where the one before it ended: its
// M, at line 1, column 6, counted from 1.
TEST_F(Cadnzplay_command_line, A_start_after_the_last_measure_leaves_nothing_to_play) {
    for (const char* from : {"1:7", "2:0", "2:1", "9:1"}) {
        const Child_result r = Run({"--events", "--from", from, "T"});
        EXPECT_EQ(r.status, 1) << from;
        const std::string at(from);
        EXPECT_EQ(r.err, "Nothing left to play from line " + at.substr(0, 1) + ", column " +
                             at.substr(2) + ".\n");
        EXPECT_EQ(r.out, "");
    }
    const Child_result r = Run({"--events", "--from", "1:6", "T"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" 90 40 40"), std::string::npos) << r.out;   // E, the second measure
    EXPECT_EQ(r.out.find(" 90 3C 40"), std::string::npos) << r.out;   // C, the first
}

// Standard output on a full disk: the reason on standard error, status 1.
TEST_F(Cadnzplay_command_line, A_full_standard_output_says_why) {
    struct Case {
        const char* mode;
        const char* line;
    };
    for (const Case& c : {Case{"--events", "Cannot write the event log: No space left on device.\n"},
                          Case{"--measures", "Cannot write standard output: No space left on device.\n"}}) {
        const pid_t pid = Start_child("cadnzplay", {c.mode, scratch.file("T.CDZ")}, {}, "/dev/full",
                                      scratch.file("err"));
        EXPECT_EQ(Wait_child(pid), 1) << c.mode;
        EXPECT_EQ(Read_file(scratch.file("err")), c.line);
    }
}

// The synthesizer's memory on a read-only file system (a tmpfs mounted read-only in a
// namespace of the test's own): the export is made, and the lost save is one line that
// names the file and the reason, however many uploads fail.
TEST_F(Cadnzplay_command_line, A_memory_that_cannot_be_saved_is_told_once_on_standard_error) {
    const std::string state = scratch.file("state");
    ASSERT_TRUE(std::filesystem::create_directory(state));
    Write_file(scratch.file("UP.CDZ"), "V1 Q0 1 I$ V2 H4\n");   // uploads a configuration and a bank
    // The shell passes on no name with a '-' in it: env sets the synthesizer's.
    const std::string script = "mount -t tmpfs -o ro tmpfs '" + state +
                               "' 2>/dev/null || exit 77; exec env MIDI-SYNTHESIZER=FB-01 \"$0\" -o '" +
                               scratch.file("a.mid") + "' '" + scratch.file("UP.CDZ") + "'";
    const Child_result r = Run_child(
        "/usr/bin/unshare", {"-rm", "sh", "-c", script, std::string(CADNZ_BIN_DIR) + "/cadnzplay"},
        {{"XDG_STATE_HOME", state.c_str()}}, scratch.path);
    if (r.status == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Cannot save " + state + "/cadnz/fb01.state: Read-only file system.\n");
    EXPECT_TRUE(std::filesystem::exists(scratch.file("a.mid")));
}

// The program linked whole writes MIDI files and prints by itself; what needs a shared
// library it hands to its full image, and without that image each such run is one line and
// status 1, leaving no file.
TEST_F(Cadnzplay_command_line, Without_its_full_image_a_run_needing_a_library_is_one_line) {
    if (!Linked_whole("cadnzplay")) GTEST_SKIP() << "cadnzplay is one image in this build";
    const std::string bin = scratch.file("bin"), alone = bin + "/cadnzplay";
    std::filesystem::create_directory(bin);
    std::filesystem::copy_file(std::string(CADNZ_BIN_DIR) + "/cadnzplay", alone);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"T"}, {"--ports"}, {"-o", scratch.file("a.wav"), "T"}}) {
        std::vector<std::string> with = args;
        for (std::string& a : with)
            if (a == "T") a = scratch.file("T.CDZ");
        const Child_result r = Run_child(alone, with, {}, scratch.path);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err.rfind("cadnzplay: cannot start " + bin + "/", 0), 0u) << r.err;
        const std::string tail = "/cadnzplay: No such file or directory\n";
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), tail.size())), tail) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(scratch.file("a.wav")));
    const Child_result r = Run_child(alone, {"-o", scratch.file("a.mid"), scratch.file("T.CDZ")}, {}, scratch.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(scratch.file("a.mid")));
}

}  // namespace
