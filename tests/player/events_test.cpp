// events_test.cpp: small scores played by `cadnzplay --events` in virtual time, against their
// exact event streams: the defaults, ties and re-strikes, program, pan and configuration
// changes, channel changes, notes ended short of the measure, empty measures and start
// positions; the FB-01 uploads and selection; scoring errors; the libraries a run loads and
// that it makes nothing on disk.
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/test_env.h"

namespace {

// The first measure's set-up on an ordinary synthesizer with the defaults: voice D on every
// channel from the voice map (all 0), pan pattern 0 (channels 0, 1, 5, 6 left).
#define SETUP_PROGRAMS "C0 00 C1 00 C2 00 C3 00 C4 00 C5 00 C6 00 C7 00"
#define SETUP_PAN_0 "B0 0A 00 B1 0A 00 B2 0A 7F B3 0A 7F B4 0A 7F B5 0A 00 B6 0A 00 B7 0A 7F"
#define SETUP "0 " SETUP_PROGRAMS " " SETUP_PAN_0 "\n"
// All Notes Off on the eight channels the defaults use, after the last note-offs.
#define ALL_OFF " B0 7B 00 B1 7B 00 B2 7B 00 B3 7B 00 B4 7B 00 B5 7B 00 B6 7B 00 B7 7B 00\n"

struct Events_case {
    const char* name;
    const char* score;
    std::vector<std::string> args;   // before the score
    Env_changes env;
    const char* expected;
};

const Events_case kCases[] = {
    {"defaults: set-up, the 150-tick pause, notes and a rest; the last note ends", "Q0 1 I$\n",
     {}, {},
     SETUP "150 90 3C 40\n742 3C 00 3E 40\n1334 3E 00\n1630" ALL_OFF},
    {"the same note word twice is one long note", "Q0 0 1\n", {}, {},
     SETUP "150 90 3C 40\n1334 3C 00 3E 40\n1926 3E 00" ALL_OFF},
    {"the same pitch louder is ended and struck again", "Q0 L4 0\n", {}, {},
     SETUP "150 90 3C 40\n742 3C 00 3C 20\n1334 3C 00" ALL_OFF},
    {"a note filling its measure is tied into the next one", "Q0 M U0 M Q0\n", {}, {},
     SETUP "150 90 3C 40\n1334 90 3C 00" ALL_OFF},
    {"after a program change the same note strikes again", "P01 YA Q0 M P02 YB Q0 M\n", {}, {},
     SETUP "150 90 3C 40\n742 C0 00 90 3C 00 3C 40\n1334 3C 00" ALL_OFF},
    {"after a pan change every instrument strikes again; running status forgotten",
     "Q0 M Z1 Q0\n", {}, {},
     SETUP "150 90 3C 40\n742 B0 0A 00 B1 0A 7F B2 0A 00 B3 0A 7F B4 0A 7F B5 0A 00 B6 0A 00"
           " B7 0A 7F 90 3C 00 3C 40\n1334 3C 00" ALL_OFF},
    {"an empty measure takes no time but sends its pan pattern", "Q0 M Z1 U0 M Q0\n", {}, {},
     SETUP "150 90 3C 40\n742 B0 0A 00 B1 0A 7F B2 0A 00 B3 0A 7F B4 0A 7F B5 0A 00 B6 0A 00"
           " B7 0A 7F 90 3C 00 3C 40\n1334 3C 00" ALL_OFF},
    {"a channel change ends the note on the old channel first", "P01 Q0 M P02 ~10234567 Q0 M\n",
     {}, {},
     SETUP "150 90 3C 40\n742 90 3C 00 91 3C 40\n1334 3C 00" ALL_OFF},
    {"an instrument short of the measure length ends its note; the longest keeps its own",
     "V1 Q0 V2 H4\n", {}, {},
     SETUP "150 90 3C 40 91 43 40\n742 90 3C 00\n1334 91 43 00" ALL_OFF},
    {"an instrument without notes in a measure ends its note at the measure start",
     "V1 Q0 V2 Q4 M V2 Q5\n", {}, {},
     SETUP "150 90 3C 40 91 43 40\n742 90 3C 00 91 43 00 45 40\n1334 45 00" ALL_OFF},
    {"a configuration change sends every program and pan again and pauses 150 ticks",
     "!1 Q0 M !2 Q1 M Q2\n", {}, {},
     SETUP "150 90 3C 40\n742 90 3C 00 3E 40\n1334 " SETUP_PROGRAMS " " SETUP_PAN_0
           "\n1484 90 3E 00 40 40\n2076 40 00" ALL_OFF},
    {"programs come from the voice map", "Q0\n", {}, {{"DEFAULT-VOICES", "1,2,3,9"}},
     "0 C0 08 C1 08 C2 08 C3 08 C4 08 C5 08 C6 08 C7 08 " SETUP_PAN_0
     "\n150 90 3C 40\n742 3C 00" ALL_OFF},
    {"interface commands of the card are not on the MIDI output", "Q0\n", {},
     {{"MIDI-INTERFACE", "MFC"}}, SETUP "150 90 3C 40\n742 3C 00" ALL_OFF},
    // Columns count from 1, as messages give them: 1:4 is the M itself.
    {"a start position skips the measures before it", "Q0 M Q1 M Q2\n", {"--from", "1:4"}, {},
     SETUP "150 90 3E 40\n742 90 3E 00 40 40\n1334 40 00" ALL_OFF},
    {"a start position between two measures plays from the later one", "Q0 M Q1 M Q2\n",
     {"--from", "1:5"}, {}, SETUP "150 90 40 40\n742 40 00" ALL_OFF},
    {"a start position copied from a stop report plays from that measure", "Q0 M Q1 M Q2\n",
     {"--from", "1:9"}, {}, SETUP "150 90 40 40\n742 40 00" ALL_OFF},
};

class Cadnzplay_events : public Platform_test {
protected:
    void SetUp() override {
        Platform_test::SetUp();
        for (const char* name : {"MIDI-SYNTHESIZER", "MIDI-INTERFACE", "MIDI-PORT", "DEFAULT-MAP",
                                 "DEFAULT-VOICES", "CADNZ_CLOCK", "CADNZ_MIDI_OUT"})
            unsetenv(name);
    }
    Child_result Play(const std::string& score, std::vector<std::string> args,
                      const Env_changes& env = {}) {
        const std::string path = scratch.file("score.cdz");
        Write_file(path, score);
        args.insert(args.begin(), "--events");
        args.push_back(path);
        Env_changes all = env;
        all.push_back({"CADNZ_RUNTIME_DIR", runtime.path.c_str()});
        return Run_child("cadnzplay", args, all, scratch.path);
    }
};

TEST_F(Cadnzplay_events, Prints_each_score_exactly) {
    for (const Events_case& c : kCases) {
        SCOPED_TRACE(c.name);
        Child_result r = Play(c.score, c.args, c.env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.err, "");
    }
}

// With FB-01 messages: configuration 10 uploaded and answered, then selected, and the programs
// are the voice letters' bank slots.
TEST_F(Cadnzplay_events, Uploads_and_selects_for_an_fb01) {
    Child_result r = Play("Q0\n", {}, {{"MIDI-SYNTHESIZER", "FB-01"}});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t first_end = r.out.find('\n');
    ASSERT_NE(first_end, std::string::npos);
    const std::string first = r.out.substr(0, first_end + 1), rest = r.out.substr(first_end + 1);
    EXPECT_EQ(first.rfind("0 F0 43 75 00 00 02 0A 01 20 ", 0), 0u) << first.substr(0, 60);
    // Then the bank: its header as a 32-byte nibble packet, 48 voices of 64 bytes.
    EXPECT_NE(first.find(" F7 F0 43 75 00 00 00 00 00 40 "), std::string::npos);
    const std::size_t bytes = (first.size() - 1) / 3;   // "0" and " XX" per byte
    EXPECT_EQ(bytes, (7 + 2 + 160 + 1 + 1) + (7 + 67 + 48 * (2 + 128 + 1) + 1) + 8 + 16 + 24);
    const std::string tail =
        " F7 F0 43 75 00 10 22 0A F7 C0 03 C1 03 C2 03 C3 03 C4 03 C5 03 C6 03 C7 03 " SETUP_PAN_0
        "\n";
    ASSERT_GE(first.size(), tail.size());
    EXPECT_EQ(first.substr(first.size() - tail.size()), tail);
    EXPECT_EQ(rest, "150 90 3C 40\n742 3C 00" ALL_OFF);
}

TEST_F(Cadnzplay_events, Scoring_errors) {
    Child_result r = Play("Q0 M", {});
    EXPECT_EQ(r.status, 1);
    const std::string path = scratch.file("score.cdz");
    EXPECT_EQ(r.err, path + ":1:4: M: Unexpected EOF.\n");
    EXPECT_EQ(r.out, "");
    // A fatal error after bytes were sent: the log ends its line, then the error is told.
    r = Play("{ >F0 43 75 00 F7 <F0 }\nQ 0 M\n", {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "0 F0 43 75 00 F7\n");
    EXPECT_EQ(r.err, path + ":1:21: Sysex: Synthesizer is not responding!\n");
}

// A run that writes a MIDI file or prints loads none of the MIDI port's, the terminal's or the
// sound's libraries: the dynamic loader names every library it looks for. A program linked
// whole has no loader to ask, and can load none.
TEST_F(Cadnzplay_events, Printing_and_writing_load_no_port_terminal_or_sound_library) {
    if (Linked_whole("cadnzplay")) GTEST_SKIP() << "cadnzplay is linked whole: it loads no library";
    const std::string path = scratch.file("score.cdz");
    Write_file(path, "Q0\n");
    const std::vector<std::vector<std::string>> runs = {
        {"--events", path}, {"--measures", path}, {"-o", scratch.file("s.mid"), path}};
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        Child_result r = Run_child("cadnzplay", args, {{"LD_DEBUG", "libs"}}, scratch.path);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find("libc.so"), std::string::npos);   // the loader did tell
        for (const char* library : {"librtmidi", "libasound", "libjack", "libncurses", "libtinfo",
                                    "librtaudio", "libfluidsynth", "libsndfile"})
            EXPECT_EQ(r.err.find(library), std::string::npos) << library;
    }
}

// Without a runtime directory of the user's, the run keeps its low memory to itself and makes
// nothing on disk: neither the temporary directory nor the user's runtime base sees an entry
// made, not even for a while.
TEST_F(Cadnzplay_events, Without_a_runtime_directory_nothing_is_made_on_disk) {
    const std::string path = scratch.file("score.cdz"), tmp = scratch.file("tmp"),
                      xdg = scratch.file("xdg");
    Write_file(path, "Q0\n");
    std::filesystem::create_directory(tmp);
    std::filesystem::create_directory(xdg);
    std::filesystem::permissions(xdg, std::filesystem::perms::owner_all);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, tmp.c_str(), IN_CREATE), 0);
    ASSERT_GE(inotify_add_watch(watch, xdg.c_str(), IN_CREATE), 0);
    Child_result r = Run_child(
        "cadnzplay", {"--events", path},
        {{"CADNZ_RUNTIME_DIR", nullptr}, {"TMPDIR", tmp.c_str()}, {"XDG_RUNTIME_DIR", xdg.c_str()}},
        scratch.path);
    char events[4096];
    const ssize_t made = read(watch, events, sizeof events);
    close(watch);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, SETUP "150 90 3C 40\n742 3C 00" ALL_OFF);
    EXPECT_LE(made, 0) << "an entry was made";
}

}  // namespace
