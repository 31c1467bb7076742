// readers_test.cpp: the exports read by the notation programs themselves. MuseScore 3 opens
// each MusicXML export without a complaint and plays the notes `cadnzplay -o x.mid` plays;
// LilyPond compiles each .ly without an error or a warning and its MIDI has the same notes;
// musicxml2ly's conversion of the MusicXML compiles too. Each skips where its program is
// missing (tools/install-deps.sh installs them).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <cmath>
#include <map>

#include "tests/notation/notation_fixture.h"
#include "tests/support/child.h"

namespace {

bool Installed(const char* program) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/" + program;
        if (access(path.c_str(), X_OK) == 0) return true;
    }
    return false;
}

struct Heard {
    int pitch;
    double onset, length;   // quarter notes
};

// The notes of a Standard MIDI File in quarter notes of its own division.
std::vector<Heard> Notes_of_smf(const std::string& bytes) {
    std::vector<Heard> out;
    auto u = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };
    if (bytes.size() < 14 || bytes.compare(0, 4, "MThd") != 0) return out;
    const int division = int(u(12) << 8 | u(13));
    struct Raw {
        long on, off;
        int pitch;
    };
    std::vector<Raw> raw;
    std::size_t at = 8 + (u(4) << 24 | u(5) << 16 | u(6) << 8 | u(7));
    while (at + 8 <= bytes.size() && bytes.compare(at, 4, "MTrk") == 0) {
        const std::size_t len = u(at + 4) << 24 | u(at + 5) << 16 | u(at + 6) << 8 | u(at + 7);
        std::size_t p = at + 8;
        const std::size_t end = std::min(bytes.size(), p + len);
        long tick = 0;
        int status = 0;
        std::map<std::pair<int, int>, long> open;
        auto var = [&]() {
            long v = 0;
            for (int k = 0; k < 4 && p < end; ++k) {
                const unsigned b = u(p++);
                v = v << 7 | (b & 0x7F);
                if (!(b & 0x80)) break;
            }
            return v;
        };
        while (p < end) {
            tick += var();
            unsigned first = u(p);
            if (first == 0xFF) {   // a meta event: type, length, data
                p += 2;
                const long n = var();
                p += std::size_t(n);
                continue;
            }
            if (first == 0xF0 || first == 0xF7) {
                ++p;
                p += std::size_t(var());
                continue;
            }
            if (first & 0x80) {
                status = int(first);
                ++p;
            }
            const int kind = status & 0xF0, channel = status & 15;
            const int d1 = int(u(p++));
            const int d2 = kind == 0xC0 || kind == 0xD0 ? 0 : int(u(p++));
            if (kind == 0x90 && d2 > 0) {
                open[{channel, d1}] = tick;
            } else if (kind == 0x80 || kind == 0x90) {
                const auto o = open.find({channel, d1});
                if (o != open.end()) {
                    raw.push_back({o->second, tick, d1});
                    open.erase(o);
                }
            }
        }
        at = end;
    }
    for (const Raw& r : raw) out.push_back({r.pitch, double(r.on) / division, double(r.off - r.on) / division});
    // The player holds a pitch that is struck again at once (the repeated notes sound as one
    // long note), so notes of one pitch that follow without a gap are joined in both lists.
    std::sort(out.begin(), out.end(), [](const Heard& a, const Heard& b) {
        return a.pitch != b.pitch ? a.pitch < b.pitch : a.onset < b.onset;
    });
    std::vector<Heard> joined;
    for (const Heard& h : out) {
        if (!joined.empty() && joined.back().pitch == h.pitch &&
            std::fabs(joined.back().onset + joined.back().length - h.onset) < 1.0 / 32) {
            joined.back().length = h.onset + h.length - joined.back().onset;
            continue;
        }
        joined.push_back(h);
    }
    out = std::move(joined);
    // One note per pitch and moment: instruments in unison are one note of a chord on paper.
    std::sort(out.begin(), out.end(), [](const Heard& a, const Heard& b) {
        const long ta = std::lround(a.onset * 32), tb = std::lround(b.onset * 32);
        return ta != tb ? ta < tb : a.pitch < b.pitch;
    });
    out.erase(std::unique(out.begin(), out.end(),
                          [](const Heard& a, const Heard& b) {
                              return a.pitch == b.pitch && std::fabs(a.onset - b.onset) < 1.0 / 32;
                          }),
              out.end());
    // From the first note on.
    if (!out.empty()) {
        const double start = out.front().onset;
        for (Heard& h : out) h.onset -= start;
    }
    return out;
}

// The same notes: pitch, onset and length within a sixty-fourth of a whole note.
void Expect_same_notes(const std::vector<Heard>& expected, const std::vector<Heard>& actual, const std::string& what) {
    ASSERT_EQ(expected.size(), actual.size()) << what;
    ASSERT_FALSE(expected.empty()) << what;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(expected[k].pitch, actual[k].pitch) << what << " note " << k;
        EXPECT_NEAR(expected[k].onset, actual[k].onset, 1.0 / 16) << what << " note " << k;
        EXPECT_NEAR(expected[k].length, actual[k].length, 1.0 / 16) << what << " note " << k;
    }
}

// Scores with one feature each, in one tempo (that of the defaults).
const char* const kFeatureScores[] = {
    "K2# Q 3 3% 3 0 M 3 4 H 5 M",                        // key and accidentals
    "K3& I 1 2 3 4 5 6 7 8 M W 2 M",                     // flat key
    "Q 1 I 2 Q 3 I 4 M Q. 1 2 M",                        // 6/8
    "Q. 1 2 3 M 1 2 3 M",                                 // 9/8
    "Q 1 2 3 M 3 4 5 M Q 1 2 M",                          // 3/4, then 2/4
    "I: 0 1 2 Q 3 H 4 M Q: 0 1 2 H 3 M",                  // triplets
    "Q 0 1 2 H 3 Q 4 5 6",                                // a tie across the bar line
    "Q... 0 I 1 S 2 T 3 3 M",                             // three dots
    "V1 Q 0 1 2 3 V2 Q 4 5 6 7 V3 W 9 M",                 // chords and a second voice
    "V1 Q 9 A B C V2 W @ E * M V1 H 7 8 V2 H @ 7 3 * M",  // grand staff
    "L2 Q 0 1 LC 2 3 M L8 H 4 $ M",                       // dynamics, rests
    "Q 5 M 1 2 3 M 4 5 6 M 7 6 M",                        // pickup
    "P01 Q 0 1 2 3 M 4 5 6 7 M R01 P02 W 0 M",            // repeat
    "P01 Q 0 1 2 3 M P02 W 4 M R01 P03 W 7 M",            // endings
    "JAN74 JBN33 V1 YA Q 0 1 2 3 V2 YB H @ 7 3 * M",      // two instruments
    "P01 Q 0 1 2 3 M P02 W 4 M R01 W 7 M",                // endings, the second after R
    "P01 W 0 M P02 W 4 M R01 R02 W 7 M",                  // two parts repeated
    "P01 Q 0 1 2 3 M R01 R01 P02 W 0 M",                  // played three times
    "P01 Q 0 1 2 3 M P02 =60 Q 4 5 6 7 M NI =30 Q 0 H 1 M", // tempo changes
};

class Reader_test : public Notation_test {
protected:
    // Every score of the table, then the examples: (name, path).
    std::vector<std::pair<std::string, std::string>> Scores() {
        std::vector<std::pair<std::string, std::string>> out;
        int n = 0;
        for (const char* text : kFeatureScores) {
            const std::string name = "F" + std::to_string(++n);
            Write_file(scratch.file(name + ".CDZ"), std::string(text) + "\n");
            out.push_back({name, scratch.file(name + ".CDZ")});
        }
        for (const char* e : {"BALLAD", "DUET", "SCALE"})
            out.push_back({e, std::string(CADNZ_EXAMPLES_DIR) + "/" + e + ".CDZ"});
        return out;
    }
    std::string Export(const std::string& score, const std::string& name) {
        const std::string out = scratch.file(name);
        const Child_result r = Run_child("cadnzplay", {"-o", out, score}, {}, runtime.path);
        EXPECT_EQ(0, r.status) << name << ": " << r.err;
        return out;
    }
    // What cadnzplay -o x.mid plays, in quarter notes of the score: the file's own, its
    // quarter note being the music's through every change of tempo.
    std::vector<Heard> Played(const std::string& score, const std::string& name) {
        return Notes_of_smf(Read_file(Export(score, name + ".mid")));
    }
    // Every file a reader leaves (MuseScore's single-instance lock file in TMPDIR included)
    // lands in the private directory that the test removes.
    Env_changes Reader_env() {
        return {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", runtime.path.c_str()},
                {"HOME", runtime.path.c_str()}, {"TMPDIR", runtime.path.c_str()}};
    }

    // Opens `file` in MuseScore 3, which must not complain, and compares the MIDI file it
    // writes with what cadnzplay plays.
    void Check_in_musescore(const std::string& name, const std::string& score, const std::string& file) {
        const std::string mid = file + ".ms.mid";
        const Child_result r = Run_child("/usr/bin/mscore3", {"-o", mid, file}, Reader_env(), runtime.path);
        EXPECT_EQ(0, r.status) << file;
        for (const char* bad : {"Error", "error", "nvalid", "not found"}) {
            EXPECT_EQ(std::string::npos, r.out.find(bad)) << file << ": " << r.out;
            EXPECT_EQ(std::string::npos, r.err.find(bad)) << file << ": " << r.err;
        }
        Expect_same_notes(Played(score, name), Notes_of_smf(Read_file(mid)), file);
    }
};

TEST_F(Reader_test, MuseScoreOpensEachMusicXmlAndPlaysTheSameNotes) {
    if (!Installed("mscore3")) GTEST_SKIP() << "MuseScore 3 (mscore3, Debian musescore3) is not installed";
    for (const auto& [name, score] : Scores()) Check_in_musescore(name, score, Export(score, name + ".musicxml"));
}

TEST_F(Reader_test, MuseScoreOpensTheCompressedContainer) {
    if (!Installed("mscore3")) GTEST_SKIP() << "MuseScore 3 (mscore3, Debian musescore3) is not installed";
    for (const auto& [name, score] : Scores())
        if (name[0] != 'F' || name == "F13") Check_in_musescore(name, score, Export(score, name + ".mxl"));
}

// LilyPond starts slowly: every source of a test goes to one run of it.
TEST_F(Reader_test, LilyPondCompilesEachSourceCleanlyWithTheSameNotes) {
    if (!Installed("lilypond")) GTEST_SKIP() << "LilyPond (lilypond) is not installed";
    // Several sources to one run: lilypond in the scratch directory, its outputs beside them.
    std::vector<std::string> args = {"-C", scratch.path, "/usr/bin/lilypond", "-l", "WARNING"};
    const auto scores = Scores();
    for (const auto& [name, score] : scores) {
        // The source with a MIDI block beside the printed score.
        const Written_score s = Build(Read_file(score));
        const std::string ly = scratch.file(name + ".ly");
        Write_file(ly, Lilypond_text(s, true));
        args.push_back(ly);
        // The program's own .ly is the same music without the MIDI block.
        const std::string own = Read_file(Export(score, name + ".out.ly")), built = Lilypond_text(s);
        EXPECT_EQ(built.substr(built.find("music = <<")), own.substr(own.find("music = <<"))) << name;
    }
    const Child_result r = Run_child("/usr/bin/env", args, {}, scratch.path);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out + r.err);
    for (const auto& [name, score] : scores)
        Expect_same_notes(Played(score, name), Notes_of_smf(Read_file(scratch.file(name + ".midi"))), name + ".ly");
}

TEST_F(Reader_test, MusicXmlThroughMusicxml2lyCompiles) {
    if (!Installed("musicxml2ly") || !Installed("lilypond"))
        GTEST_SKIP() << "musicxml2ly and lilypond (Debian lilypond) are not installed";
    std::vector<std::string> args = {"-C", scratch.path, "/usr/bin/lilypond", "-s"};
    const auto scores = Scores();
    for (const auto& [name, score] : scores) {
        const std::string xml = Export(score, name + ".musicxml");
        const std::string ly = scratch.file(name + ".x.ly");
        const Child_result r = Run_child("/usr/bin/musicxml2ly", {"-o", ly, xml}, {}, scratch.path);
        EXPECT_EQ(0, r.status) << name << ": " << r.err;
        args.push_back(ly);
    }
    const Child_result r = Run_child("/usr/bin/env", args, {}, scratch.path);
    EXPECT_EQ(0, r.status) << r.err;
    for (const auto& [name, score] : scores) {
        struct stat st{};
        EXPECT_EQ(0, stat(scratch.file(name + ".x.pdf").c_str(), &st)) << name;
    }
}

TEST_F(Reader_test, PdfAndPngThroughLilyPond) {
    if (!Installed("lilypond")) GTEST_SKIP() << "LilyPond (lilypond) is not installed";
    const std::string score = std::string(CADNZ_EXAMPLES_DIR) + "/BALLAD.CDZ";
    EXPECT_EQ("%PDF", Read_file(Export(score, "ballad.pdf")).substr(0, 4));
    EXPECT_EQ("\x89PNG", Read_file(Export(score, "ballad.png")).substr(0, 4));
}

// A signal while lilypond prints ends both, and leaves neither the file nor lilypond's
// private directory.
TEST_F(Reader_test, ASignalWhileLilyPondPrintsLeavesNothing) {
    if (!Installed("lilypond")) GTEST_SKIP() << "LilyPond (lilypond) is not installed";
    const std::string tmp = scratch.file("tmp");
    ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
    const std::string pdf = scratch.file("stopped.pdf");
    const pid_t pid = Start_child("cadnzplay", {"-o", pdf, std::string(CADNZ_EXAMPLES_DIR) + "/BALLAD.CDZ"},
                                  {{"TMPDIR", tmp.c_str()}}, scratch.file("out"), scratch.file("err"));
    // Bounded: lilypond's directory appears once the source is written.
    bool started = false;
    for (int k = 0; k < 2000 && !started; ++k) {
        started = !std::filesystem::is_empty(tmp);
        if (!started) usleep(5000);
    }
    ASSERT_TRUE(started);
    kill(pid, SIGTERM);
    EXPECT_EQ(128 + SIGTERM, Wait_child(pid));
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    struct stat st{};
    EXPECT_NE(0, stat(pdf.c_str(), &st));
    EXPECT_EQ("cadnzplay: Stopped.\n", Read_file(scratch.file("err")));
}

}  // namespace
