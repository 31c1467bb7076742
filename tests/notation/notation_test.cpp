// notation_test.cpp: the written score of small scores: spelling, metre, tuplets, ties,
// parts and chords, repeats, titles, and the export's files and refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "link/link.h"
#include "tests/notation/notation_fixture.h"
#include "tests/support/child.h"

namespace {

struct Text_case {
    const char* score;
    const char* expected;
};

// Spelling follows the composer's letters and the key; an accidental is printed where the
// key or an earlier note of the bar on that letter and octave says otherwise.
TEST_F(Notation_test, SpellingByKeyAndAccidentals) {
    const Text_case cases[] = {
        {"K2# Q 3 3% 3 0", " F#4/4 F4!/4 F4/4 C#4/4"},
        {"K2# Q 3% $ H $ M Q 3 $ H $ M", " F4!/4 r/4 r/2 | F#4/4 r/4 r/2"},   // the bar line ends the natural
        {"K3& Q 2 6 5 2%", " Eb4/4 Bb4/4 Ab4/4 E4!/4"},
        {"Q 3# 4 3 A", " F#4!/4 G4/4 F#4/4 F#5!/4"},     // carried in every octave, printed again
        {"Q 4& 4 4% 4", " Gb4!/4 Gb4/4 G4!/4 G4/4"},
        {"Q 0## 0&& 1 1", " C##4!/4 Cbb4!/4 D4/4 D4/4"},
        {">1 Q 0 1 2 3", " C#4!/4 Eb4!/4 F4/4 F#4!/4"},   // transposed: spelled by the key
        {"K3& >1 Q 0 1 2 3", " Db4!/4 Eb4/4 E4!/4 Gb4!/4"},
    };
    for (const Text_case& c : cases) {
        const Written_score s = Build(c.score);
        EXPECT_EQ(c.expected, Voice_text(s).substr(0, std::string(c.expected).size())) << c.score;
    }
}

// The writers put the spelling into their own terms: MusicXML's step, alter and accidental,
// LilyPond's note names with their octave marks.
TEST_F(Notation_test, SpellingAsWritten) {
    const Written_score s = Build("K2# Q 3 3% 4# @ 1& *");
    const std::string xml = Musicxml_text(s);
    const Text_case expected[] = {
        {"F#4", "<pitch><step>F</step><alter>1</alter><octave>4</octave></pitch>"},
        {"F4 natural", "<pitch><step>F</step><octave>4</octave></pitch>\n        <duration>"},
        {"G#4", "<pitch><step>G</step><alter>1</alter><octave>4</octave></pitch>"},
        {"Bb3", "<pitch><step>B</step><alter>-1</alter><octave>3</octave></pitch>"},
    };
    for (const Text_case& c : expected) EXPECT_NE(std::string::npos, xml.find(c.expected)) << c.score << "\n" << xml;
    std::size_t accidentals = 0;
    for (std::size_t at = xml.find("<accidental>"); at != std::string::npos; at = xml.find("<accidental>", at + 1)) ++accidentals;
    EXPECT_EQ(3u, accidentals);   // the natural, the G sharp and the B flat, not the key's F sharp
    EXPECT_NE(std::string::npos, xml.find("<accidental>natural</accidental>"));
    EXPECT_NE(std::string::npos, Lilypond_text(s).find("\\key d \\major \\time 4/4 \\tempo 4 = 86 fis'4\\mf f'4 gis'4 bes4"));
}

TEST(Spelling, InKeyNaturalThenTheKeysSide) {
    struct Case {
        int pitch, fifths;
        const char* name;
    } cases[] = {
        {61, 0, "C#4"}, {63, 0, "Eb4"}, {70, 0, "Bb4"}, {66, 0, "F#4"}, {68, 0, "G#4"},
        {70, 2, "A#4"}, {65, 2, "F4"},  {66, -1, "Gb4"}, {71, -7, "Cb5"}, {59, 0, "B3"},
        {72, 7, "B#4"}, {64, -7, "Fb4"}, {61, -3, "Db4"},
    };
    for (const Case& c : cases) {
        const Spelled_pitch p = Spell_in_key(c.pitch, c.fifths);
        static constexpr const char* kAlter[5] = {"bb", "b", "", "#", "##"};
        const std::string name = std::string(1, "CDEFGAB"[p.step]) + kAlter[p.alter + 2] + std::to_string(p.octave);
        EXPECT_EQ(c.name, name) << c.pitch << " in " << c.fifths;
    }
}

// Metre from the measures' lengths and the grouping of the beats.
TEST_F(Notation_test, MetreFromLengthsAndGrouping) {
    const Text_case cases[] = {
        {"Q 1 2 M 3 4 M 5 6 M", "2/4 2/4 2/4"},
        {"Q 1 2 3 M 3 4 5 M", "3/4 3/4"},
        {"Q 1 2 3 4 M H 3 4 M", "4/4 4/4"},
        {"Q 1 I 2 Q 3 I 4 M Q. 1 2 M", "6/8 6/8"},          // quarter-eighth pairs
        {"I 1 2 3 4 5 6 M Q 1 2 3 M", "3/4 3/4"},            // quarters: beats of two eighths
        {"NI I 1 2 3 4 5 6 M 1 2 3 4 5 6 M", "6/8 6/8"},     // an eighth beat breaks the tie
        {"Q. 1 2 3 M 1 2 3 M", "9/8 9/8"},
        {"Q. 1 2 3 4 M 1 2 3 4 M", "12/8 12/8"},
        {"Q 1 2 3 4 4 M Q 1 2 3 4 M", "5/4 4/4"},
        {"Q 1 2 3 4 M 1 2 3 4 M 1 2 3 M 1 2 3 M 1 2 M", "4/4 4/4 3/4 3/4 2/4"},
        {"Q 5 M 1 2 3 M 1 2 3 M 1 2 M", "^3/4 3/4 3/4 3/4"},   // pickup, short last bar
        {"Q 1 2 3 4 5 6 7 1", "4/4 4/4"},                     // one long measure, cut in bars
        {"I 1 2 3 M", "3/8"},
        {"S 1 2 3 4 5 M", "5/16"},
    };
    for (const Text_case& c : cases) EXPECT_EQ(c.expected, Metres(Build(c.score))) << c.score;

    const Written_score change = Build("Q 1 2 3 4 M 1 2 3 4 M 1 2 3 M 1 2 3 M");
    ASSERT_EQ(4u, change.bars.size());
    EXPECT_TRUE(change.bars[0].time_shown);
    EXPECT_FALSE(change.bars[1].time_shown);
    EXPECT_TRUE(change.bars[2].time_shown);
    EXPECT_FALSE(change.bars[3].time_shown);
}

// Durations with dots, triplets as tuplets, ties where a note crosses a bar line and where
// no single value writes a length.
TEST_F(Notation_test, DurationsTupletsAndTies) {
    const Text_case cases[] = {
        {"Q. 0 I 1 H 2 M H.. 2 I 3 M", " C4/4. D4/8 E4/2 | E4/2.. F4/8"},
        {"I: 0 1 2 Q 3 H 4", " C4/83 D4/83 E4/83 F4/4 G4/2"},
        {"Q: 0 1 2 H 3", " C4/43 D4/43 E4/43 F4/2"},
        {"I: 0 S: 1 Q 2 H. 3", " C4/83 D4/163 E4/4 F4/2."},
        {"Q 0 1 2 H 3 Q 4 5 6", " C4/4 D4/4 E4/4 F4/4~ | F4/4 G4/4 A4/4 B4/4"},
        {"Q... 0 I 1 S 2 T 3 3", " C4/2~ C4/32 D4/8 E4/16 F4/32 F4/32"},   // three dots: 17/8
    };
    for (const Text_case& c : cases) {
        const Written_score s = Build(c.score);
        std::string text = Voice_text(s);
        // Bar separators of the dotted case's two measures come from its M.
        EXPECT_EQ(c.expected, text) << c.score;
    }
    const Written_score s = Build("I: 0 1 2 Q 3");
    const auto& notes = s.bars[0].parts[0][0].notes;
    EXPECT_TRUE(notes[0].tuplet_start);
    EXPECT_TRUE(notes[2].tuplet_stop);
    EXPECT_FALSE(notes[1].tuplet_start || notes[1].tuplet_stop);
    EXPECT_TRUE(s.notices.empty());
}

// A triplet that fills no beat is completed with rests, and named once.
TEST_F(Notation_test, TripletOffTheGridIsCompletedWithANotice) {
    const Written_score s = Build("Q 0 1 M I: 0 Q 1 M");
    EXPECT_EQ(" C4/4 D4/4 | C4/83 r/83 r/83 D4/4", Voice_text(s));
    ASSERT_EQ(1u, s.notices.size());
    EXPECT_NE(std::string::npos, s.notices[0].find("measure 2 (line 1, column 7)")) << s.notices[0];
    EXPECT_EQ("2/4 2/4", Metres(s));
}

// Parts by voice, named by it; instruments of one voice moving together as chords, others as
// voices of their own; a wide part on a grand staff; clefs by range.
TEST_F(Notation_test, PartsChordsAndStaves) {
    Written_score s = Build("JAN74 JBN33 V1 YA Q 0 1 V2 YB H @ 7 * M");
    ASSERT_EQ(2u, s.parts.size());
    EXPECT_EQ("Flute", s.parts[0].name);
    EXPECT_EQ(73, s.parts[0].program);
    EXPECT_EQ("Acoustic Bass", s.parts[1].name);
    EXPECT_EQ(Clef::treble, s.parts[0].clef[0]);
    EXPECT_EQ(Clef::bass, s.parts[1].clef[0]);
    EXPECT_EQ(" C3/2", Voice_text(s, 1));

    // An FB-01 synthesizer's voices go by their names in the bank, without a program.
    Link.fb01_messages = true;
    s = Build("YB Q 0 1 M");
    Link = Link_settings{};
    ASSERT_EQ(1u, s.parts.size());
    EXPECT_EQ("Cdz Vce", s.parts[0].name);
    EXPECT_EQ(-1, s.parts[0].program);
    EXPECT_EQ(std::string::npos, Musicxml_text(s).find("<midi-program>"));

    s = Build("V1 Q 0 1 V2 Q 2 3 V3 H 4 M");
    ASSERT_EQ(1u, s.parts.size());
    EXPECT_EQ(" C4+E4/4 D4+F4/4", Voice_text(s, 0, 0));
    EXPECT_EQ(" G4/2", Voice_text(s, 0, 1));

    s = Build("V1 Q 9 A B C V2 W @ E * M");
    ASSERT_EQ(1u, s.parts.size());
    EXPECT_EQ(2, s.parts[0].staves);
    ASSERT_EQ(2u, s.bars[0].parts[0].size());
    EXPECT_EQ(0, s.bars[0].parts[0][0].staff);
    EXPECT_EQ(1, s.bars[0].parts[0][1].staff);
    EXPECT_EQ(5, s.bars[0].parts[0][1].number);
}

// Loudness as dynamics where its class changes, tempo as a metronome mark.
TEST_F(Notation_test, DynamicsAndTempo) {
    const Written_score s = Build("=C0 L2 Q 0 0 LC 0 0 M 0 0 L8 0 0 M");
    std::vector<int> marks;
    for (const Written_bar& bar : s.bars)
        for (const Written_note& n : bar.parts[0][0].notes) marks.push_back(n.dynamic);
    EXPECT_EQ((std::vector<int>{0, -1, 5, -1, -1, -1, 3, -1}), marks);
    EXPECT_NEAR(86.07, s.bars[0].tempo, 0.01);
    EXPECT_EQ(0, s.bars[1].tempo);
}

// A part played again at once is written between repeat signs; played again after another
// passage with more to follow, with first and second endings; otherwise written out.
TEST_F(Notation_test, RepeatsFromThePartStructure) {
    Written_score s = Build("P01 Q 0 1 2 3 M 4 5 6 7 M R01 P02 W 0 M");
    ASSERT_EQ(3u, s.bars.size());
    EXPECT_TRUE(s.bars[0].repeat_forward);
    EXPECT_EQ(2, s.bars[1].repeat_backward);

    s = Build("P01 Q 0 1 2 3 M R01 R01 P02 W 0 M");
    ASSERT_EQ(2u, s.bars.size());
    EXPECT_EQ(3, s.bars[0].repeat_backward);

    s = Build("P01 Q 0 1 2 3 M P02 W 4 M R01 P03 W 7 M");
    ASSERT_EQ(3u, s.bars.size());
    EXPECT_TRUE(s.bars[0].repeat_forward);
    EXPECT_EQ(1, s.bars[1].ending);
    EXPECT_EQ(Ending_mark::start_stop, s.bars[1].ending_mark);
    EXPECT_EQ(2, s.bars[1].repeat_backward);
    EXPECT_EQ(2, s.bars[2].ending);

    // The second ending right after the repeat command, and two parts played again.
    s = Build("P01 Q 0 1 2 3 M P02 W 4 M R01 W 7 M");
    ASSERT_EQ(3u, s.bars.size());
    EXPECT_EQ(1, s.bars[1].ending);
    EXPECT_EQ(2, s.bars[2].ending);
    s = Build("P01 W 0 M P02 W 4 M R01 R02 W 7 M");
    ASSERT_EQ(3u, s.bars.size());
    EXPECT_TRUE(s.bars[0].repeat_forward);
    EXPECT_EQ(2, s.bars[1].repeat_backward);
    EXPECT_EQ(0, s.bars[1].ending);

    // Part 1 comes back after a repeat of part 2: written out.
    s = Build("P01 W 0 M P02 W 4 M R02 R01 W 7 M");
    ASSERT_EQ(4u, s.bars.size());
    EXPECT_TRUE(s.bars[1].repeat_forward);
    EXPECT_EQ(2, s.bars[1].repeat_backward);
    EXPECT_EQ(" C4/1 | G4/1 | C4/1 | C5/1", Voice_text(s));
}

TEST_F(Notation_test, TitleAndComposerFromTheCommentHead) {
    std::string title, composer;
    Write_file(scratch.file("A.CDZ"), "/ Title: Evening Song\n/ Composer: J. Smith\nQ 0 M\n");
    Score_head(scratch.file("A.CDZ"), &title, &composer);
    EXPECT_EQ("Evening Song", title);
    EXPECT_EQ("J. Smith", composer);
    Write_file(scratch.file("B.CDZ"), "/ The Kesh\n/ Imported by cadnzimport from kesh.abc, X:1\nQ 0 M\n");
    Score_head(scratch.file("B.CDZ"), &title, &composer);
    EXPECT_EQ("The Kesh", title);
    EXPECT_EQ("", composer);
    Write_file(scratch.file("WALTZ.CDZ"), "/ a waltz in three\nQ 0 M\n");
    Score_head(scratch.file("WALTZ.CDZ"), &title, &composer);
    EXPECT_EQ("WALTZ", title);
    // A byte that is no UTF-8 is read as Latin-1: the XML stays readable.
    Write_file(scratch.file("C.CDZ"), "/ Title: Caf\xe9 \xc3\xa9t\xc3\xa9\nQ 0 M\n");
    Score_head(scratch.file("C.CDZ"), &title, &composer);
    EXPECT_EQ("Caf\xc3\xa9 \xc3\xa9t\xc3\xa9", title);
}

// The container: a zip whose first member is the stored media type and whose manifest names
// the score.
TEST(Mxl, StoredZipWithManifest) {
    const std::vector<uint8_t> zip = Mxl_bytes("<score-partwise/>");
    const std::string bytes(zip.begin(), zip.end());
    ASSERT_GT(bytes.size(), 100u);
    EXPECT_EQ(std::string("PK\x03\x04", 4), bytes.substr(0, 4));
    EXPECT_EQ("mimetype", bytes.substr(30, 8));
    EXPECT_EQ("application/vnd.recordare.musicxml", bytes.substr(38, 34));
    EXPECT_NE(std::string::npos, bytes.find("META-INF/container.xml"));
    EXPECT_NE(std::string::npos, bytes.find("full-path=\"score.musicxml\""));
    EXPECT_EQ(std::string("PK\x05\x06", 4), bytes.substr(bytes.size() - 22, 4));
}

// cadnzplay -o by extension: files in place, a score that does not compile leaves none, PDF
// without lilypond names the package and writes nothing.
class Notation_program_test : public Notation_test {};

TEST_F(Notation_program_test, ExportsByExtensionAndRefusals) {
    Write_file(Score_path(), "K1# Q 0 1 2 3 M\n");
    for (const char* name : {"out.musicxml", "out.mxl", "out.ly"}) {
        const Child_result r = Run_child("cadnzplay", {"-o", scratch.file(name), Score_path()}, {}, runtime.path);
        EXPECT_EQ(0, r.status) << name << r.err;
        EXPECT_FALSE(Read_file(scratch.file(name)).empty()) << name;
    }
    EXPECT_NE(std::string::npos, Read_file(scratch.file("out.musicxml")).find("<fifths>1</fifths>"));
    EXPECT_NE(std::string::npos, Read_file(scratch.file("out.ly")).find("\\key g \\major"));

    Write_file(scratch.file("BAD.CDZ"), "Q 0 1 ?\n");
    Child_result r = Run_child("cadnzplay", {"-o", scratch.file("bad.musicxml"), scratch.file("BAD.CDZ")}, {}, runtime.path);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("Invalid character found")) << r.err;
    struct stat st{};
    EXPECT_NE(0, stat(scratch.file("bad.musicxml").c_str(), &st));

    Write_file(scratch.file("EMPTY.CDZ"), "/ nothing but a comment\n");
    r = Run_child("cadnzplay", {"-o", scratch.file("empty.ly"), scratch.file("EMPTY.CDZ")}, {}, runtime.path);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("cadnzplay: the score has no notes to write\n", r.err);
    EXPECT_NE(0, stat(scratch.file("empty.ly").c_str(), &st));

    r = Run_child("cadnzplay", {"-o", scratch.file("out.pdf"), Score_path()}, {{"PATH", "/nonexistent"}}, runtime.path);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("cadnzplay: PDF output needs LilyPond: install the Debian package lilypond\n", r.err);
    EXPECT_NE(0, stat(scratch.file("out.pdf").c_str(), &st));
}

}  // namespace

namespace {

// A MIDI export carries the metre, key, tempo, title and instruments; cadnzimport gives the
// metre, key and title back.
TEST_F(Notation_program_test, MidiFilesCarryMetreKeyAndTitle) {
    Write_file(scratch.file("JIG.CDZ"), "/ Title: The Jig\nK2# Q 1 I 2 Q 3 I 4 M Q. 1 2 M Q 1 I 2 Q. 3 M\n");
    Child_result r = Run_child("cadnzplay", {"-o", scratch.file("jig.mid"), scratch.file("JIG.CDZ")}, {}, runtime.path);
    ASSERT_EQ(0, r.status) << r.err;
    r = Run_child("cadnzimport", {scratch.file("jig.mid"), "-o", scratch.file("BACK.CDZ")}, {}, runtime.path);
    ASSERT_EQ(0, r.status) << r.err;
    const std::string back = Read_file(scratch.file("BACK.CDZ"));
    EXPECT_EQ(0u, back.rfind("/ The Jig\n", 0)) << back;
    EXPECT_NE(std::string::npos, back.find("metre 6/8, key D major")) << back;

    // Metre changes where the measures change; a tempo change moves the file's quarter.
    if (access("/usr/bin/midicsv", X_OK) != 0) GTEST_SKIP() << "midicsv is not installed (Debian midicsv)";
    Write_file(scratch.file("CHANGE.CDZ"), "P01 Q 1 2 3 4 M 1 2 3 M P02 =60 Q 1 2 M\n");
    r = Run_child("cadnzplay", {"-o", scratch.file("change.mid"), scratch.file("CHANGE.CDZ")}, {}, runtime.path);
    ASSERT_EQ(0, r.status) << r.err;
    r = Run_child("/usr/bin/midicsv", {scratch.file("change.mid")}, {}, runtime.path);
    std::string meta;
    for (std::size_t at = 0; at < r.out.size();) {
        const std::size_t end = r.out.find('\n', at);
        const std::string line = r.out.substr(at, end - at);
        if (line.find("Tempo") != std::string::npos || line.find("Time_signature") != std::string::npos)
            meta += line + "\n";
        at = end + 1;
    }
    EXPECT_EQ("1, 0, Tempo, 697094\n1, 0, Time_signature, 4, 2, 24, 8\n"
              "1, 2368, Time_signature, 3, 2, 24, 8\n"
              "1, 4144, Tempo, 339127\n1, 4144, Time_signature, 2, 2, 24, 8\n",
              meta);
}

}  // namespace
