// export_test.cpp: `cadnzplay -o FILE.mid` read back by an independent reader, Debian's
// midicsv: format 0 with one track, one file tick per player tick (division 1000, tempo
// 1177524 us a quarter), the notes at the ticks the event stream has them, the uploads as
// system-exclusive events at tick 0; and what stands under the target's name: a file that
// cannot be written, one that must be kept, links, FIFOs and device nodes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child.h"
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

// The settings of the environment left out, so that the defaults hold.
class Export_base : public Platform_test {
protected:
    void SetUp() override {
        Platform_test::SetUp();
        for (const char* name : {"MIDI-SYNTHESIZER", "MIDI-INTERFACE", "DEFAULT-MAP",
                                 "DEFAULT-VOICES", "CADNZ_CLOCK", "CADNZ_MIDI_OUT"})
            unsetenv(name);
    }
};

class Export_test : public Export_base {
protected:
    void SetUp() override {
        Export_base::SetUp();
        if (!Have_midicsv()) GTEST_SKIP() << "midicsv is not installed (Debian package midicsv)";
    }
    Child_result Export(const std::string& score, const std::string& file,
                        const Env_changes& env = {}) {
        Write_file(scratch.file("S.CDZ"), score);
        return Run_child("cadnzplay", {"-o", file, scratch.file("S.CDZ")}, env, scratch.path);
    }
};

// A score in one tempo: the file's quarter note is the music's (592 player ticks here), so a
// file tick is still a player tick; the player's pause before the first measure is left out,
// and the file opens with the title, the tempo, the metre found (5/8), the key and the names.
TEST_F(Export_test, The_file_reads_back_with_the_notes_on_the_player_ticks) {
    const std::string file = scratch.file("two.mid");
    Child_result r = Export("V1 Q0 1 I$ V2 H4\n", file);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string csv = Csv(file, scratch.path);
    EXPECT_EQ(csv.rfind("0, 0, Header, 0, 1, 592\n1, 0, Start_track\n1, 0, Title_t, \"S\"\n"
                        "1, 0, Tempo, 697094\n1, 0, Time_signature, 5, 3, 12, 8\n"
                        "1, 0, Key_signature, 0, \"major\"\n"
                        "1, 0, Channel_prefix, 0\n1, 0, Instrument_name_t, \"Acoustic Grand Piano\"\n"
                        "1, 0, Channel_prefix, 1\n1, 0, Instrument_name_t, \"Acoustic Grand Piano\"\n",
                        0),
              0u)
        << csv;
    EXPECT_EQ(Lines_with(csv, "Note_"),
              "1, 0, Note_on_c, 0, 60, 64\n"
              "1, 0, Note_on_c, 1, 67, 64\n"
              "1, 592, Note_on_c, 0, 60, 0\n"
              "1, 592, Note_on_c, 0, 62, 64\n"
              "1, 1184, Note_on_c, 0, 62, 0\n"
              "1, 1184, Note_on_c, 1, 67, 0\n");
    EXPECT_EQ(Lines_with(csv, "Program_c").size(), 8 * std::string("1, 0, Program_c, 0, 0\n").size());
    EXPECT_NE(csv.find("1, 1480, Control_c, 7, 123, 0\n1, 1480, End_track\n"), std::string::npos);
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

// The target's checks, which need no reader of the file.
class Export_target_test : public Export_base {
protected:
    void SetUp() override {
        Export_base::SetUp();
        Write_file(scratch.file("S.CDZ"), "Q0\n");
        Write_file(scratch.file("BAD.CDZ"), "Q0 V9\n");   // a scoring error after a note
    }
    Child_result Export(const std::string& score, const std::string& file,
                        const Env_changes& env = {}) {
        return Run_child("cadnzplay", {"-o", file, scratch.file(score)}, env, scratch.path);
    }
    static mode_t Mode(const std::string& path) {
        struct stat st{};
        return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(Export_target_test, A_file_that_cannot_be_written_fails_and_leaves_nothing) {
    const std::string file = scratch.file("no/such/dir.mid");
    Child_result r = Export("S.CDZ", file);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write " + file + ": No such file or directory.\n");
    EXPECT_NE(std::system(("test -e '" + file + "'").c_str()), 0);
}

// A failed export opens no output: the file already under the name stays as it was, and so
// does an event log's.
TEST_F(Export_target_test, A_scoring_error_keeps_an_existing_file) {
    Write_file(scratch.file("OLD.mid"), "old");
    Child_result r = Export("BAD.CDZ", scratch.file("OLD.mid"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, scratch.file("BAD.CDZ") + ":1:5: Invalid voice specified.\n");
    EXPECT_EQ(Read_file(scratch.file("OLD.mid")), "old");
    Write_file(scratch.file("OLD.log"), "old");
    const std::string events = "events:" + scratch.file("OLD.log");
    r = Run_child("cadnzplay", {scratch.file("BAD.CDZ")},
                  {{"CADNZ_MIDI_OUT", events.c_str()}, {"CADNZ_CLOCK", "virtual"}}, scratch.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Read_file(scratch.file("OLD.log")), "old");
}

// A link planted at a guessable temporary name is never followed; a replaced file keeps its
// mode; a link under the target's name is refused, and neither it nor its file changes.
TEST_F(Export_target_test, The_target_keeps_its_mode_its_links_and_its_neighbours) {
    Write_file(scratch.file("victim"), "precious");
    std::filesystem::create_symlink(scratch.file("victim"), scratch.file("OUT.mid.tmp"));
    Write_file(scratch.file("OUT.mid"), "old");
    chmod(scratch.file("OUT.mid").c_str(), 0600);
    Child_result r = Export("S.CDZ", scratch.file("OUT.mid"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read_file(scratch.file("victim")), "precious");
    EXPECT_EQ(Read_file(scratch.file("OUT.mid")).substr(0, 4), "MThd");
    EXPECT_EQ(Mode(scratch.file("OUT.mid")) & 07777, 0600u);

    // A link under the target's name is refused: the file it names is not touched.
    std::filesystem::create_symlink("OUT.mid", scratch.file("LINK.mid"));
    const std::string exported = Read_file(scratch.file("OUT.mid"));
    r = Export("S.CDZ", scratch.file("LINK.mid"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("LINK.mid"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(scratch.file("LINK.mid")));
    EXPECT_EQ(Read_file(scratch.file("OUT.mid")), exported);
    EXPECT_EQ(Names(), (std::vector<std::string>{"BAD.CDZ", "LINK.mid", "OUT.mid", "OUT.mid.tmp",
                                                 "S.CDZ", "child.err", "child.out", "victim"}));
}

// A FIFO is fed and a device node is never replaced by a regular file.
TEST_F(Export_target_test, Fifo_and_device_targets_stay_what_they_are) {
    mkfifo(scratch.file("fifo.mid").c_str(), 0600);
    const int reader = open(scratch.file("fifo.mid").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Child_result r = Export("S.CDZ", scratch.file("fifo.mid"));
    EXPECT_EQ(r.status, 0) << r.err;
    char head[4] = {};
    EXPECT_EQ(read(reader, head, 4), 4);
    EXPECT_EQ(std::string(head, 4), "MThd");
    close(reader);
    EXPECT_TRUE(S_ISFIFO(Mode(scratch.file("fifo.mid"))));
    if (geteuid() != 0) GTEST_SKIP() << "making a device node needs the superuser";
    // The null and the full device of Linux (character devices 1:3 and 1:7).
    ASSERT_EQ(mknod(scratch.file("null.mid").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(mknod(scratch.file("full.mid").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    EXPECT_EQ(Export("S.CDZ", scratch.file("null.mid")).status, 0);
    r = Export("S.CDZ", scratch.file("full.mid"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write " + scratch.file("full.mid") + ": No space left on device.\n");
    EXPECT_TRUE(S_ISCHR(Mode(scratch.file("null.mid"))));
    EXPECT_TRUE(S_ISCHR(Mode(scratch.file("full.mid"))));
}

}  // namespace
