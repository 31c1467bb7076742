// measures_test.cpp: score texts and the measure records they compile to: notes and their
// marks, durations, articulation events, the settings and when they reach a record, parts,
// repeats, reiterations and comments; the scoring window's echo and the stop request.
#include <iterator>
#include <string>

#include "compiler/compiler.h"
#include "platform/bios.h"
#include "platform/video.h"
#include "tests/compiler/score_fixture.h"

namespace {

// One row of a table: a score, the text its measures must dump to, and a label for failures. A
// dump line starts with the line/column where the measure began, then the settings that differ
// from their defaults, then each used instrument with its notes as degree/duration.
struct Case {
    const char* what;
    // A std::string rather than a literal so that a row can hold a score built at run time, as
    // comment_256 is.
    std::string text;
    const char* dump;
};

class Measures : public Score_test {
protected:
    // N is deduced from the array, so a row can be added without keeping a count. Compile() hands
    // back a scoring error as text too, so a score that fails unexpectedly shows its message in
    // the comparison.
    template <size_t N>
    void Check(const Case (&cases)[N]) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // EXPECT, not ASSERT: a wrong row is reported and the rows after it still run.
            EXPECT_EQ(Compile(c.text), c.dump) << "score: " << c.text;
        }
    }
};

TEST_F(Measures, NotesAndTheirMarks) {
    // Accidentals are counted modulo 4: 4&&&& has gone round to zero flats and dumps as a plain
    // 4/4. In "1 V2 2 V1 &" the flat lands on the 1, since marks follow the current instrument and
    // not the order of the text. After an M the record starts at the M's own column, as in 1/11,
    // and instrument 1 is current again.
    const Case cases[] = {
        {"whole notes until a duration letter", "1 2 $", "M 1/1 | I1 1/1 2/1 $/1\n"},
        {"digits, letters in either case, G", "Q0 9 a F g", "M 1/1 | I1 0/4 9/4 10/4 15/4 16/4\n"},
        {"direction of the next note only, cleared by a rest", "Q-3 3 +3 -$3",
         "M 1/1 | I1 -3/4 3/4 3/4 $/4 3/4\n"},
        {"down mode, overridden by + only", "Q@3 +3 -3 3 *3",
         "M 1/1 | I1 -3/4 3/4 -3/4 -3/4 3/4\n"},
        {"swap mode ends down mode; @ ends swap mode", "Q@_3 @4 _5 *6",
         "M 1/1 | I1 3/4_ -4/4 5/4_ 6/4\n"},
        {"flats and sharps count to 3 and wrap; natural", "Q1&& 2### 3% 4&&&& 5#&%",
         "M 1/1 | I1 1&&/4 2###/4 3%/4 4/4 5&%#/4\n"},
        {"marks go to the current instrument's last entry", "1 V2 2 V1 &",
         "M 1/1 | I1 1&/1 | I2 2/1\n"},
        {"a mark after a rest marks the rest", "1$#", "M 1/1 | I1 1/1 $#/1\n"},
        {"loudness per instrument", "LF1 V2 L0 2 V1 3", "M 1/1 | I1 1LF/1 3LF/1 | I2 2L0/1\n"},
        {"instruments in order in the block, 1 again after M", "V8 1 V3 2 M 4",
         "M 1/1 | I3 2/1 | I8 1/1\nM 1/11 | I1 4/1\n"},
        {"blanks, tabs, CR LF and a lone CR between commands", "1\t2\r\n3 \r 4\f5\v6",
         "M 1/1 | I1 1/1 2/1 3/1 4/1 5/1 6/1\n"},
        {"degrees as far as G either way", "-G +G", "M 1/1 | I1 -16/1 16/1\n"},
    };
    Check(cases);
}

TEST_F(Measures, DurationsAndArticulation) {
    // An articulation sign adds an entry of its own behind the note, shown as a rest with the
    // current duration: "Q1," gives 1/4 and then $/4,. Dots add up across notes, so in "Q.1 1 .2"
    // the 2 has two dots, and the count wraps at eight.
    const Case cases[] = {
        {"note values", "W1 H1 Q1 I1 S1 T1 X1", "M 1/1 | I1 1/1 1/2 1/4 1/8 1/16 1/32 1/64\n"},
        {"dots stay until the next duration letter", "Q.1 1 .2 I3",
         "M 1/1 | I1 1/4. 1/4. 2/4.. 3/8\n"},
        {"eight dots wrap to none", "Q........1 .2", "M 1/1 | I1 1/4 2/4.\n"},
        {"triplets until the next duration letter", "Q:1 .2 I3",
         "M 1/1 | I1 1/4: 2/4.: 3/8\n"},
        {"the four events, each bit cleared after its event", "Q1, 2; 3' 4\" 5",
         "M 1/1 | I1 1/4 $/4, 2/4 $/4; 3/4 $/4' 4/4 $/4\" 5/4\n"},
        {"swap mode marks notes and events", "Q_1; *2", "M 1/1 | I1 1/4_ $/4;_ 2/4\n"},
        {"an event after a rest and after an event", "$, ,", "M 1/1 | I1 $/1 $/1, $/1,\n"},
        {"an event clears the direction", "1-,3", "M 1/1 | I1 1/1 $/1, 3/1\n"},
    };
    Check(cases);
}

TEST_F(Measures, SettingsReachRecordsWhenDefined) {
    // The rows separate settings by when they are taken. Voices, like beat and tempo, are taken at
    // the part's end: the YB of the first row never shows, because the later YC gives both
    // measures their C. Sound shifts, transposition and pan belong to the measure. A later key or
    // configuration waits one stored measure: in "K0& 1 M K2& M 2 M 3" the measure with K2& alone
    // is dropped, the 2 still has the old key and the 3 gets k2&. Arguments are hexadecimal while
    // the dump is decimal, so =40 shows as t64 and Z3A as z58.
    const Case cases[] = {
        {"voices per instrument; Y alone is content", "YB 1 V2 yz 2 M YC",
         "M 1/1 vCZDDDDDD | I1 1/1 | I2 2/1\nM 1/14 vCZDDDDDD\n"},
        {"U5 and U-5 lower, U+5 raises; U alone is content", "U5 1 V2 U-5 2 V3 U+5 M UF",
         "M 1/1 s-5,-5,5,0,0,0,0,0 | I1 1/1 | I2 2/1\nM 1/22 s-15,-5,5,0,0,0,0,0\n"},
        {"transposition down and up, per measure", "<3 1 M >A 2",
         "M 1/1 x-3 | I1 1/1\nM 1/6 x10 | I1 2/1\n"},
        {"first key at once, a later one from the next measure", "K2# 1 M K3& 2 M 3",
         "M 1/1 k2# | I1 1/1\nM 1/7 k2# | I1 2/1\nM 1/15 k3& | I1 3/1\n"},
        {"a pending key waits for a stored measure", "K0& 1 M K2& M 2 M 3",
         "M 1/1 | I1 1/1\nM 1/13 | I1 2/1\nM 1/17 k2& | I1 3/1\n"},
        {"the first key after a part start acts at once", "K1& 1 P03 1 M K2# 2",
         "M 1/1 k1& | I1 1/1\nM 1/7 k1& | I1 1/1\nM 1/13 k2# | I1 2/1\n"},
        {"first configuration at once, later ones pending", "!3 1 M !5 2 M 3",
         "M 1/1 c3 | I1 1/1\nM 1/6 c3 | I1 2/1\nM 1/13 c5 | I1 3/1\n"},
        {"pan: one digit before a blank, two digits, 5 and more alone", "Z3 1 M Z3A 2 M Z45 3 M Z55",
         "M 1/1 z3 | I1 1/1\nM 1/6 z58 | I1 2/1\nM 1/14 z69 | I1 3/1\nM 1/22 z5 | I1 5/1\n"},
        {"pan: the digit looked at again is the next command", "Z3\n1 Z2$",
         "M 1/1 z2 | I1 1/1 $/1\n"},
        {"options set bits; M clears bit 2; O0 clears both", "O1 O2 1 M 2 M O0 3",
         "M 1/1 o3 | I1 1/1\nM 1/9 o1 | I1 2/1\nM 1/13 | I1 3/1\n"},
        {"channel map; ~ alone is content", "~FEDCBA98", "M 1/1 chFEDCBA98\n"},
        {"a measure of settings alone is not stored", "1 M Z5 O1 <2 L3 !4 M 2",
         "M 1/1 | I1 1/1\nM 1/20 c4 z5 o1 x-2 | I1 2L3/1\n"},
        {"beat and tempo per part, as at the part's end", "NH 1 =40 M NT 2 P01 =80 3",
         "M 1/1 b32 t64 | I1 1/1\nM 1/10 b32 t64 | I1 2/1\nM 1/17 b32 t128 | I1 3/1\n"},
        {"N alone is content", "NI", "M 1/1 b8\n"},
        {"a measure label is skipped up to a blank, a tab or a newline",
         "1 M12 3 M7\t4 MA\n5", "M 1/1 | I1 1/1\nM 1/3 | I1 3/1\nM 1/9 | I1 4/1\nM 1/14 | I1 5/1\n"},
    };
    Check(cases);
}

TEST_F(Measures, PartsAndRepeats) {
    // A repeat's copies carry the position of the R, not that of the measures they copy: R01 at
    // column 25 gives two records at 1/25, and the 4 after it starts a measure at 1/25 as well.
    // Their tempo is that of the part they are copied into, so =20 gives t32 although part 01
    // itself was stored with t64.
    const Case cases[] = {
        {"no M, P or R: one measure at 1/1", "1", "M 1/1 | I1 1/1\n"},
        {"empty score: no measures", " \n/ only a comment\n", ""},
        {"P and a blank: the anonymous part, the digits after it are notes", "1 P 23",
         "M 1/1 | I1 1/1\nM 1/3 | I1 2/1 3/1\n"},
        {"P at the end of a line takes its number from the next", "P\n01 1 R01",
         "M 1/1 | I1 1/1\nM 2/6 | I1 1/1\n"},
        {"part values at the part's end; copies take the repeating part's values",
         "P01 =40 1 M 2 P02 =60 3 R01 =20 4",
         "M 1/1 t64 | I1 1/1\nM 1/11 t64 | I1 2/1\nM 1/15 t96 | I1 3/1\n"
         "M 1/25 t32 | I1 1/1\nM 1/25 t32 | I1 2/1\nM 1/25 t32 | I1 4/1\n"},
        {"a part repeated three times, also after another part starts", "P05 YA 1 R05 R05 P06 R05",
         "M 1/1 vADDDDDDD | I1 1/1\nM 1/10 vADDDDDDD | I1 1/1\nM 1/14 vADDDDDDD | I1 1/1\n"
         "M 1/22 vADDDDDDD | I1 1/1\n"},
        {"copies keep their measure values and notes", "P01 K2# Z9 V2 Q.1 R01",
         "M 1/1 k2# z9 | I2 1/4.\nM 1/19 k2# z9 | I2 1/4.\n"},
        {"the anonymous part may be started again", "1 P 2 P 3",
         "M 1/1 | I1 1/1\nM 1/3 | I1 2/1\nM 1/7 | I1 3/1\n"},
        {"the channel map of a part's end", "P01 1 ~11111111 P02 2",
         "M 1/1 ch11111111 | I1 1/1\nM 1/17 ch11111111 | I1 2/1\n"},
    };
    Check(cases);
}

TEST_F(Measures, ReiterationsAndComments) {
    // Exactly the longest body: "1/" is 2 characters, then 252 x, the newline and the closing ),
    // 256 in all. The opening ( is not counted.
    const std::string comment_256 = "(1/" + std::string(252, 'x') + "\n)0 2";
    // The first pass is played while the body is recorded, and the digit counts the replays after
    // it. That is why "(3)0 )1" gives two notes: one from recording, none for the 0, one for the
    // later )1. State is not restored between passes, so the dot in "Q(1.)2" piles up from none to
    // two. "(P01)1" may name its part twice because no measure was stored under it in between.
    const Case cases[] = {
        {"played n + 1 times", "(12)3", "M 1/1 | I1 1/1 2/1 1/1 2/1 1/1 2/1 1/1 2/1\n"},
        {"a count of 0 plays once", "(12)0 3", "M 1/1 | I1 1/1 2/1 3/1\n"},
        {"blanks in the body", "( 1 2 ) 1 3", "M 1/1 | I1 1/1 2/1 1/1 2/1 3/1\n"},
        {"settings act again on each pass", "Q(1.)2 I3", "M 1/1 | I1 1/4 1/4. 1/4.. 3/8\n"},
        {"a ) without ( replays the last body", "(3)0 )1", "M 1/1 | I1 3/1 3/1\n"},
        {"a measure end inside: replayed at the count digit", "(1 M )1 2",
         "M 1/1 | I1 1/1\nM 1/4 | I1 1/1\nM 1/7 | I1 2/1\n"},
        {"a comment inside is replayed as a comment", "(1 /x 9\n2)1",
         "M 1/1 | I1 1/1 2/1 1/1 2/1\n"},
        {"a body of 256 characters with its )", comment_256, "M 1/1 | I1 1/1 2/1\n"},
        {"Z looking ahead inside a body", "(Z3 1)1 Z2A", "M 1/1 z42 | I1 1/1 1/1\n"},
        {"U looking ahead inside a body", "(U5 1)1", "M 1/1 s-5,0,0,0,0,0,0,0 | I1 1/1 1/1\n"},
        {"P looking ahead inside a body", "(P01)1 1 R01", "M 1/6 | I1 1/1\nM 1/10 | I1 1/1\n"},
        {"P at the end of a line inside a body", "(1 P\n00)1 2",
         "M 1/1 | I1 1/1\nM 1/4 | I1 1/1\nM 2/4 | I1 2/1\n"},
        {"comment to the end of its line", "1 / 2 3 V9 (\n4 /\n/\n5",
         "M 1/1 | I1 1/1 4/1 5/1\n"},
        {"a measure label runs to the newline, / included", "1 M/x\n2",
         "M 1/1 | I1 1/1\nM 1/3 | I1 2/1\n"},
    };
    Check(cases);
}

TEST_F(Measures, NoteLimitPerInstrument) {
    // 255 entries is the most an instrument may have in a measure; filling two instruments shows
    // that the limit is counted for each one separately.
    const std::string text = std::string(255, '1') + " V2 " + std::string(255, '$');
    // Measure_list() is read only after this, since Compile() builds the list. An error text would
    // begin with a position instead of "M" and end the test here.
    ASSERT_EQ(Compile(text).substr(0, 12), "M 1/1 | I1 1");
    const MeasureRecord* m = Measure_list();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->note_count[0], 255);
    EXPECT_EQ(m->note_count[1], 255);
    // The start index advances by two for each of instrument 1's 255 notes, whereas the size below
    // grows by four bytes for each of the 510 notes.
    EXPECT_EQ(m->note_start[1], 510);
    EXPECT_EQ(m->size, sizeof(MeasureRecord) + 4 * 510);
    EXPECT_EQ(m->next, nullptr);
}

TEST_F(Measures, StartChannelMapComesFromTheCaller) {
    const uint8_t map[8] = {9, 9, 10, 11, 12, 13, 14, 15};
    // The caller's map holds for the first part, until ~ replaces it in the second. 01234567 is
    // the default map, so the dump leaves it out of the second record.
    EXPECT_EQ(Compile("1 P01 2 ~01234567", map),
              "M 1/1 ch99ABCDEF | I1 1/1\nM 1/3 | I1 2/1\n");
}

// The display gets the scoring title and, of ten lines of 73 characters, the first 64 of lines
// 1 to 8 with the newlines of lines 1 to 7; a character read again after a look-ahead (the
// blank after Z2) is echoed once.
TEST_F(Measures, DisplayGetsTheTitleAndTheFirstLines) {
    // Static so that the lambdas below can reach them without a capture; cleared first because
    // statics keep their contents if the test runs again in the same process.
    static std::string title, echo;
    title.clear();
    echo.clear();
    Run_display = Score_display{[](const char* t) { title = t; }, [](char c) { echo += c; }, nullptr};
    std::string text, expected;
    for (int line = 1; line <= 10; ++line) {
        std::string row(70, '1');
        row[0] = 'V';
        row[1] = char('0' + (line % 8) + 1);
        row[2] = 'Z';
        row[3] = '2';
        row[4] = ' ';
        // Columns 64 and 65 get digits unlike the 1s around them, so a cut one character early or
        // late changes the echo.
        row[63] = '2';
        row[64] = '3';
        text += row + "M \n";
        if (line <= 8) expected += row.substr(0, 64) + (line < 8 ? "\n" : "");
    }
    const std::string measures = Compile(text);
    // Reset before the assertions, because a failing ASSERT leaves the test at once and later
    // tests would still write to these strings.
    Run_display = Score_display{};
    ASSERT_EQ(measures.substr(0, 6), "M 1/1 ");
    EXPECT_EQ(title, "[ Scoring: SCORE.CDZ ]");
    EXPECT_EQ(echo, expected);
}

TEST_F(Measures, StopRequestEndsScoringBeforeTheNextCommand) {
    Bios().keyboard_flags = 0x03;   // both shift keys held
    EXPECT_EQ(Compile("1 2 M 3"), "");
    EXPECT_TRUE(Stop_requested);
    // The keys must be up before the second half, or its empty result could come from them and not
    // from the latch.
    Bios().keyboard_flags = 0;

    // Esc typed while no program read keys: seen once by the stop test, then gone.
    Stop_requested = false;
    Bios().stop_latch = 1;
    EXPECT_EQ(Compile("1 2 M 3"), "");
    EXPECT_TRUE(Stop_requested);
    EXPECT_EQ(Bios().stop_latch, 0);
    Stop_requested = false;
    // The same score compiles in full once nothing asks for a stop, so the two empty results above
    // were due to the stop requests.
    EXPECT_EQ(Compile("1 2 M 3"), "M 1/1 | I1 1/1 2/1\nM 1/5 | I1 3/1\n");
    EXPECT_FALSE(Stop_requested);
}

// A part holds at most 65535 measures (the part table counts them in 16 bits): the measure
// that would be the 65536th is a scoring error at its M, where a wrapped count would have
// left the part's measures without their beat and tempo.
TEST_F(Measures, PartOfMoreThan65535MeasuresIsAnError) {
    std::string line;   // 256 measures of one note, each M with an empty label
    // The blank after each M ends its empty label; without it the next 1 would be read as part of
    // the label.
    for (int i = 0; i < 256; ++i) line += "1M ";
    std::string text;
    for (int i = 0; i < 255; ++i) text += line + "\n";
    EXPECT_EQ(Compile(text + line + "\n"), "256/767 Part exceeds 65535 measures.");
    // One measure fewer is a part of 65535 measures, each with the part's tempo.
    ASSERT_EQ(Compile("=64\n" + text + line.substr(3)).substr(0, 2), "M ");
    unsigned count = 0;
    const MeasureRecord* last = nullptr;
    for (const MeasureRecord* m = Measure_list(); m; m = m->next, ++count) last = m;
    EXPECT_EQ(count, 65535u);
    ASSERT_NE(last, nullptr);
    // The score's =64 is read as hexadecimal, 100 in decimal. Checking the last record shows that
    // the part's values reached the far end of the list.
    EXPECT_EQ(last->tempo, 0x64);
    EXPECT_EQ(last->beat, 4);
}

}  // namespace
