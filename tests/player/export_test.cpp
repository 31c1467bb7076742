// export_test.cpp: `cadnzplay -o FILE.mid` read back by an independent reader, Debian's
// midicsv: format 0 with one track, one file tick per player tick (division 1000, tempo
// 1177524 us a quarter), the notes at the ticks the event stream has them, the uploads as
// system-exclusive events at tick 0; and a file that cannot be written.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/resolve/child.h"
#include "tests/support/test_env.h"

namespace {

bool Have_midicsv() { return std::system("command -v midicsv >/dev/null 2>&1") == 0; }

// midicsv's text of `file`, the lines that start with the given record types only.
std::string Csv(const std::string& file, const std::string& dir) {
    const std::string out = dir + "/midi.csv";
    const std::string command = "midicsv '" + file + "' '" + out + "'";
    if (std::system(command.c_str()) != 0) return "(midicsv failed)";
    return Read_file(out);
}

std::string Lines_with(const std::string& csv, const std::string& what) {
    std::string kept;
    std::size_t at = 0;
    while (at < csv.size()) {
        std::size_t end = csv.find('\n', at);
        if (end == std::string::npos) end = csv.size();
        const std::string line = csv.substr(at, end - at);
        if (line.find(what) != std::string::npos) kept += line + "\n";
        at = end + 1;
    }
    return kept;
}

class Export_test : public Platform_test {
protected:
    void SetUp() override {
        Platform_test::SetUp();
        for (const char* name : {"MIDI-SYNTHESIZER", "MIDI-INTERFACE", "DEFAULT-MAP",
                                 "DEFAULT-VOICES", "CADNZ_CLOCK", "CADNZ_MIDI_OUT"})
            unsetenv(name);
        if (!Have_midicsv()) GTEST_SKIP() << "midicsv is not installed (Debian package midicsv)";
    }
    Child_result Export(const std::string& score, const std::string& file,
                        const Env_changes& env = {}) {
        Write_file(scratch.file("S.CDZ"), score);
        return Run_child("cadnzplay", {"-o", file, scratch.file("S.CDZ")}, env, scratch.path);
    }
};

TEST_F(Export_test, The_file_reads_back_with_the_notes_on_the_player_ticks) {
    const std::string file = scratch.file("two.mid");
    Child_result r = Export("V1 Q0 1 I$ V2 H4\n", file);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string csv = Csv(file, scratch.path);
    EXPECT_EQ(csv.rfind("0, 0, Header, 0, 1, 1000\n1, 0, Start_track\n1, 0, Tempo, 1177524\n", 0),
              0u)
        << csv;
    EXPECT_EQ(Lines_with(csv, "Note_"),
              "1, 150, Note_on_c, 0, 60, 64\n"
              "1, 150, Note_on_c, 1, 67, 64\n"
              "1, 742, Note_on_c, 0, 60, 0\n"
              "1, 742, Note_on_c, 0, 62, 64\n"
              "1, 1334, Note_on_c, 0, 62, 0\n"
              "1, 1334, Note_on_c, 1, 67, 0\n");
    EXPECT_EQ(Lines_with(csv, "Program_c").size(), 8 * std::string("1, 0, Program_c, 0, 0\n").size());
    EXPECT_NE(csv.find("1, 1630, Control_c, 7, 123, 0\n1, 1630, End_track\n"), std::string::npos);
}

TEST_F(Export_test, Fb01_uploads_are_system_exclusive_events_at_tick_0) {
    const std::string file = scratch.file("fb01.mid");
    Child_result r = Export("Q0\n", file, {{"MIDI-SYNTHESIZER", "FB-01"}});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string sysex = Lines_with(Csv(file, scratch.path), "System_exclusive");
    // Configuration upload (7 + 2 + 160 + 1 + F7), the bank upload, the selection.
    EXPECT_EQ(sysex.rfind("1, 0, System_exclusive, 170, 67, 117, 0, 0, 2, 10, 1, 32,", 0), 0u)
        << sysex.substr(0, 100);
    EXPECT_NE(sysex.find("\n1, 0, System_exclusive, 6362, 67, 117, 0, 0, 0, 0,"),
              std::string::npos);
    EXPECT_NE(sysex.find("\n1, 0, System_exclusive, 7, 67, 117, 0, 16, 34, 10, 247\n"),
              std::string::npos);
}

TEST_F(Export_test, A_file_that_cannot_be_written_fails_and_leaves_nothing) {
    const std::string file = scratch.file("no/such/dir.mid");
    Child_result r = Export("Q0\n", file);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write the output file.\n");
    EXPECT_NE(std::system(("test -e '" + file + "'").c_str()), 0);
}

}  // namespace
