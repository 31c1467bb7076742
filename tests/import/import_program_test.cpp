// import_program_test.cpp: cadnzimport end to end: the score on standard output or in a file,
// errors as FILE:LINE:COLUMN (ABC) or with the byte (MIDI) with status 1 and no file left,
// usage with status 2, a file of
// several tunes by --tune or a file for each, and the one line naming what was passed over.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "tests/support/child.h"
#include "tests/support/test_env.h"

namespace {

constexpr const char* kTwoTunes =
    "% two tunes of our own\n"
    "X:1\nT:First Light\nM:3/4\nL:1/4\nK:G\n!fermata!G A B|d3|]\n"
    "\n"
    "X:2\nT:Second Wind\nM:2/4\nL:1/8\nK:D\n\"D\"d2 A2|d4|]\n";

class Import_program : public Platform_test {
protected:
    Child_result Run(const std::vector<std::string>& args) {
        return Run_child("cadnzimport", args, {}, scratch.path);
    }
    bool Exists(const std::string& name) {
        return std::system(("test -e '" + scratch.file(name) + "'").c_str()) == 0;
    }
};

TEST_F(Import_program, Writes_the_chosen_tune_and_names_what_was_passed_over) {
    Write_file(scratch.file("two.abc"), kTwoTunes);
    Child_result r = Run({scratch.file("two.abc"), "--tune", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("/ Second Wind\n", 0), 0u) << r.out;
    EXPECT_EQ(r.err, scratch.file("two.abc") + " (Second Wind): passed over guitar chords (1)\n");

    r = Run({scratch.file("two.abc"), "--tune", "1", "-o", scratch.file("ONE.CDZ")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Read_file(scratch.file("ONE.CDZ")).rfind("/ First Light\n", 0), 0u);

    r = Run({scratch.file("two.abc"), "--tune", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, scratch.file("two.abc") + ": no tune with X:3\n");
}

// The composer of an ABC tune reaches the sheet music through the score's comment head.
TEST_F(Import_program, The_composer_of_a_tune_reaches_its_sheet_music) {
    Write_file(scratch.file("air.abc"), "X:1\nT:Evening Air\nC:Ann Lee\nC:arr. Bob Day\nM:3/4\nL:1/4\nK:G\nG A B|d3|]\n");
    Child_result r = Run({scratch.file("air.abc"), "-o", scratch.file("AIR.CDZ")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string score = Read_file(scratch.file("AIR.CDZ"));
    EXPECT_NE(score.find("\n/ Composer: Ann Lee; arr. Bob Day\n"), std::string::npos) << score;
    r = Run_child("cadnzplay", {"-o", scratch.file("air.musicxml"), scratch.file("AIR.CDZ")}, {}, runtime.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string xml = Read_file(scratch.file("air.musicxml"));
    EXPECT_NE(xml.find("<creator type=\"composer\">Ann Lee; arr. Bob Day</creator>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("Evening Air"), std::string::npos);
}

TEST_F(Import_program, Several_tunes_go_to_files_named_from_their_titles) {
    Write_file(scratch.file("two.abc"), kTwoTunes);
    Child_result r = Run({scratch.file("two.abc")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read_file(scratch.file("FIRSTLIG.CDZ")).rfind("/ First Light\n", 0), 0u);
    EXPECT_EQ(Read_file(scratch.file("SECONDWI.CDZ")).rfind("/ Second Wind\n", 0), 0u);
    EXPECT_EQ(Run({scratch.file("two.abc"), "-o", scratch.file("X.CDZ")}).status, 2);
}

constexpr const char* kThreeTunes =
    "X:1\nT:First Light\nM:3/4\nL:1/4\nK:G\nG A B|d3|]\n"
    "\n"
    "X:2\nT:Broken\nL:1/4\nK:G\nG A|B ? c|\n"
    "\n"
    "X:3\nT:Second Wind\nM:2/4\nL:1/8\nK:D\nd2 A2|d4|]\n";

TEST_F(Import_program, A_tune_that_cannot_be_read_stops_no_other) {
    Write_file(scratch.file("three.abc"), kThreeTunes);
    Child_result r = Run({scratch.file("three.abc")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "X:1 " + scratch.file("FIRSTLIG.CDZ") + "\n" +
                         scratch.file("three.abc") + ":12:7: unexpected character '?'\n"
                         "X:3 " + scratch.file("SECONDWI.CDZ") + "\n" +
                         scratch.file("three.abc") + ": 2 tunes written, 1 refused\n");
    EXPECT_EQ(Read_file(scratch.file("SECONDWI.CDZ")).rfind("/ Second Wind\n", 0), 0u);
    EXPECT_FALSE(Exists("BROKEN.CDZ"));

    // --tune reads the tune it names and nothing else.
    r = Run({scratch.file("three.abc"), "--tune", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("/ Second Wind\n", 0), 0u);
    r = Run({scratch.file("three.abc"), "--tune", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, scratch.file("three.abc") + ":12:7: unexpected character '?'\n");
}

TEST_F(Import_program, A_score_beside_the_tunes_is_never_written_over) {
    // One file of the tune's name is there, and two tunes share a title.
    Write_file(scratch.file("ballads.abc"), "X:1\nT:Ballad\nK:C\nC D|\n\nX:2\nT:Ballad\nK:C\nE F|\n");
    Write_file(scratch.file("BALLAD.CDZ"), "mine\n");
    Child_result r = Run({scratch.file("ballads.abc")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read_file(scratch.file("BALLAD.CDZ")), "mine\n");
    EXPECT_NE(r.err.find("X:1 " + scratch.file("BALLAD2.CDZ") + " (BALLAD.CDZ is taken)\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("X:2 " + scratch.file("BALLAD3.CDZ") + " (BALLAD.CDZ is taken)\n"), std::string::npos) << r.err;
    EXPECT_NE(Read_file(scratch.file("BALLAD3.CDZ")).find("from ballads.abc, X:2\n"), std::string::npos);

    // -o onto the file being read is refused, under any name for it.
    for (const std::string& out : {scratch.file("ballads.abc"), scratch.path + "/./ballads.abc"}) {
        r = Run({scratch.file("ballads.abc"), "--tune", "1", "-o", out});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "cadnzimport: -o " + out + " names the file being imported\n");
    }
    EXPECT_EQ(Read_file(scratch.file("ballads.abc")).rfind("X:1\n", 0), 0u);
}

TEST_F(Import_program, An_error_names_its_place_and_leaves_no_file) {
    Write_file(scratch.file("bad.abc"), "X:1\nT:t\nK:C\nC D E|\nF G % ok\nA ? B|\n");
    Child_result r = Run({scratch.file("bad.abc"), "-o", scratch.file("BAD.CDZ")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, scratch.file("bad.abc") + ":6:3: unexpected character '?'\n");
    EXPECT_FALSE(Exists("BAD.CDZ"));

    r = Run({scratch.file("missing.abc")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.abc: cannot read the file"), std::string::npos) << r.err;

    // A name is shown without a raw byte a terminal would act on.
    r = Run({scratch.file("mis\x1b[2Jsing\xff.abc")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, scratch.file("mis\\x1b[2Jsing\\xff.abc") +
                         ": cannot read the file: No such file or directory\n");
}

TEST_F(Import_program, A_replaced_score_keeps_its_mode_and_a_failed_write_leaves_nothing) {
    Write_file(scratch.file("two.abc"), kTwoTunes);
    Write_file(scratch.file("OLD.CDZ"), "old\n");
    ASSERT_EQ(chmod(scratch.file("OLD.CDZ").c_str(), 0640), 0);
    ASSERT_EQ(Run({scratch.file("two.abc"), "--tune", "1", "-o", scratch.file("OLD.CDZ")}).status, 0);
    struct stat st{};
    ASSERT_EQ(stat(scratch.file("OLD.CDZ").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(Read_file(scratch.file("OLD.CDZ")).rfind("/ First Light\n", 0), 0u);

    Child_result r = Run({scratch.file("two.abc"), "--tune", "1", "-o", scratch.file("no/such/DIR.CDZ")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(scratch.file("no/such/DIR.CDZ") + ": cannot write the score: No such file or directory\n"),
              std::string::npos) << r.err;
    // Nothing but the tune, the score and the child's output and error files.
    EXPECT_EQ(std::system(("test $(ls -A '" + scratch.path + "' | wc -l) -eq 4").c_str()), 0)
        << "left behind in " << scratch.path;
}

// A MIDI file is known by its header, its own or the RIFF wrapping of an RMID file, whatever
// its name; its errors name the byte from the start of the whole file.
TEST_F(Import_program, A_damaged_midi_file_names_the_byte) {
    // A header and the start of a track whose length runs past the end of the file.
    const std::string cut("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\1\0\0\x90", 23);
    const std::string riff = std::string("RIFF\x23\0\0\0RMIDdata\x17\0\0\0", 20) + cut;
    const struct {
        const char* name;
        std::string bytes;
        int byte;
    } cases[] = {{"cut.mid", cut, 22}, {"cut.rmi", riff, 42}, {"CUT", riff, 42}};
    for (const auto& c : cases) {
        Write_file(scratch.file(c.name), c.bytes);
        Child_result r = Run({scratch.file(c.name), "--grid", "1/8"});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, scratch.file(c.name) + ": a track longer than the file (at byte " +
                             std::to_string(c.byte) + ")\n");
    }
}

// Each usage error says what is wrong before the usage; --help is the usage on standard output.
TEST_F(Import_program, Usage_errors_give_status_2) {
    const struct {
        std::vector<std::string> args;
        const char* wrong;
    } cases[] = {
        {{}, "no file to import"},
        {{"a.abc", "b.abc"}, "one file at a time"},
        {{"a.abc", "--tune"}, "--tune needs the number N of a tune's X:N"},
        {{"a.abc", "--tune", "x"}, "--tune needs the number N of a tune's X:N"},
        {{"a.abc", "--frobnicate"}, "unknown option --frobnicate"},
        {{"a.mid", "--grid", "1/3"}, "--grid needs 1/4, 1/8, 1/16, 1/32 or 1/64"},
        {{"a.mid", "--grid", "16"}, "--grid needs 1/4, 1/8, 1/16, 1/32 or 1/64"},
        {{"a.mid", "--grid"}, "--grid needs 1/4, 1/8, 1/16, 1/32 or 1/64"},
        {{"a.abc", "-o"}, "-o needs a file name (- for standard output)"},
    };
    for (const auto& c : cases) {
        Child_result r = Run(c.args);
        EXPECT_EQ(r.status, 2) << c.wrong;
        EXPECT_EQ(r.err, std::string("cadnzimport: ") + c.wrong +
                             "\nusage: cadnzimport FILE.abc|FILE.mid [-o OUT.CDZ] [--tune N] [--grid 1/N]\n");
    }
    // --grid places a MIDI file's notes; an ABC tune's are where it writes them.
    Write_file(scratch.file("one.abc"), "X:1\nK:C\nC|\n");
    Child_result r = Run({scratch.file("one.abc"), "--grid", "1/8"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "cadnzimport: --grid is for MIDI files\nusage: cadnzimport FILE.abc|FILE.mid [-o OUT.CDZ] [--tune N] [--grid 1/N]\n");
    r = Run({"a.abc", "--frobnicate", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: cadnzimport", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

}  // namespace
