// abc_import_test.cpp: small ABC tunes of our own through the importer and cadnzplay, against
// the notes they must sound: lengths, broken rhythm, tuplets, ties, chords, octaves, keys and
// modes, accidentals in the bar, inline fields, repeats and endings, parts, voices; the score text
// where its form matters (parts played again, the upbeat, marks); errors with positions.
#include <gtest/gtest.h>

#include "tests/import/import_fixture.h"
#include "import/import.h"

namespace {

// Q:1/4=88 gives a whole note of 2304 ticks: an eighth is 288, a triplet eighth 192, and the
// short gap before a note struck again is 6.
constexpr const char* kHead = "X:1\nT:Case\nM:4/4\nL:1/8\nQ:1/4=88\n";
// The expected tables state full lengths even where a pitch is struck again: "C C" is written as
// 60@0+288 60@288+288, although the first note sounds 6 ticks less. Compare_notes is handed this
// value to account for that. It belongs to the tempo in kHead, so a change of Q: there changes
// both this and the ticks in the tables.
constexpr long kGap = 6;

// Runs one tune text through Abc_read and Score_write and returns the score. A refusal comes back
// in the same string, as "error line:column message" for the first entry only, so a caller that
// wants to tell the two apart looks for "error" at the very start. With several tunes in the text
// only the first is written.
std::string Import(const std::string& abc, Import_tune* first = nullptr) {
    std::vector<Import_tune> tunes;
    std::vector<Import_error> refused;
    if (!Abc_read(abc, &tunes, &refused)) {
        // Indexing here relies on Abc_read leaving at least one entry in the list whenever it
        // returns false.
        const Import_error& e = refused[0];
        return "error " + std::to_string(e.line) + ":" + std::to_string(e.column) + " " + e.message;
    }
    // The source name given here ends up in the score's comment head, where one of the tests below
    // expects it word for word.
    const std::string score = Score_write(tunes[0], "case.abc");
    // Filled on success alone: after a refusal the caller's tune keeps what it held, so a test
    // that looks at its notices or counts then fails on the comparison.
    if (first) *first = tunes[0];
    return score;
}

// One row: a tune body and the notes it must sound. Each note is written pitch@onset+length, with
// the pitch as a MIDI number (60 is the C written "C") and the times in ticks from the start of
// the tune. Notes are listed by onset, and those with the same onset from the highest pitch down,
// so [CEG] reads 67, 64, 60.
struct Sound_case {
    const char* name;
    // Since it is appended to the header lines, it may begin with further header fields before K:,
    // as the waltz row does with M:3/4.
    const char* body;   // after kHead: the K: line and the music
    const char* heard;
};

// The ticks follow from the eighth of 288. In "C>D" the first note gains half, 432, and the second
// keeps half, 144; in "G>>A" they become 504 and 72. "(3:2:4CDEF" puts four notes at two thirds,
// 192 each, and the G4 after them is back to its full 1152. The order A(BA)2 unfolds to A B A B A,
// and B plays its own repeat each time, so the second A starts at 2304 + 2 * 2304 = 6912.
const Sound_case kSounds[] = {
    {"lengths 2, /2, 3/2, /, // and 4", "K:C\nC2 D/2 E3/2 F/ G// A4|\n",
     "60@0+576 62@576+144 64@720+432 65@1152+144 67@1296+72 69@1368+1152"},
    {"three dots add 9/8 of the value: 15/8 is no single value, 17/8 is", "K:C\nC15 z|C17 z7|\n",
     "60@0+4320 60@4608+4896"},
    {"broken rhythm > < >> <<", "K:C\nC>D E<F G>>A B<<c|\n",
     "60@0+432 62@432+144 64@576+144 65@720+432 67@1152+504 69@1656+72 71@1728+72 72@1800+504"},
    {"triplets (3, two in the time of three (2, and (p:q:r", "K:C\n(3CDE F2 (2GA|(3:2:4CDEF G4|\n",
     "60@0+192 62@192+192 64@384+192 65@576+576 67@1152+432 69@1584+432 "
     "60@2016+192 62@2208+192 64@2400+192 65@2592+192 67@2784+1152"},
    {"ties join notes, over the bar line too, and carry the sharp", "K:C\nC2-C2 D4-|D2 ^F2-F2 z2|z6 ^F2-|F2 F2 z4|\n",
     "60@0+1152 62@1152+1728 66@2880+1152 66@6336+1152 65@7488+576"},
    {"the same pitch again is struck again", "K:C\nC C C2 D2 D2|\n",
     "60@0+288 60@288+288 60@576+576 62@1152+576 62@1728+576"},
    {"chords sound together, an instrument for each note; the length after the chord, else the first note's",
     "K:C\n[CEG]2 [DF]2 [C2E2G2]4|\n",
     "67@0+576 64@0+576 60@0+576 65@576+576 62@576+576 67@1152+1152 64@1152+1152 60@1152+1152"},
    {"octave marks", "K:C\nC,,2 C,2 C2 c2|c'2 c''2 B,,2 b2|\n",
     "36@0+576 48@576+576 60@1152+576 72@1728+576 84@2304+576 96@2880+576 47@3456+576 83@4032+576"},
    {"an accidental holds to the bar line, in every octave", "K:C\n^F F f =F F _B B b|F B4 z3|\n",
     "66@0+288 66@288+288 78@576+288 65@864+288 65@1152+288 70@1440+288 70@1728+288 82@2016+288 "
     "65@2304+288 71@2592+1152"},
    {"G major sharpens F", "K:G\nF8|\n", "66@0+2304"},
    {"A dorian has the F sharp of G major", "K:Ador\nF8|\n", "66@0+2304"},
    {"D mixolydian: F sharp, C natural", "K:Dmix\nF4 c4|\n", "66@0+1152 72@1152+1152"},
    {"B flat major", "K:Bb\nB4 E4|\n", "70@0+1152 63@1152+1152"},
    {"F sharp minor: three sharps", "K:F#m\nF2 C2 G4|\n", "66@0+576 61@576+576 68@1152+1152"},
    {"E flat mixolydian: four flats", "K:Ebmix\nB2 E2 A2 D2|\n", "70@0+576 63@576+576 68@1152+576 61@1728+576"},
    {"B phrygian: one sharp", "K:B Phrygian\nF8|\n", "66@0+2304"},
    {"explicit accidentals on their own with exp", "K:D exp ^c\nF4 c4|\n", "65@0+1152 73@1152+1152"},
    {"explicit accidentals added to a key", "K:C ^f _e\nF4 E4|\n", "66@0+1152 63@1152+1152"},
    {"the pipes' key", "K:HP\nF2 C2 G4|\n", "66@0+576 61@576+576 67@1152+1152"},
    {"seven flats", "K:Cb\nF4 C4|\n", "64@0+1152 59@1152+1152"},
    {"an inline key change holds from where it stands", "K:C\nC2 F2 [K:G] F2 G2|F8|\n",
     "60@0+576 65@576+576 66@1152+576 67@1728+576 66@2304+2304"},
    {"an inline unit length", "K:C\nC2 D2 [L:1/4] E F|\n", "60@0+576 62@576+576 64@1152+576 65@1728+576"},
    {"a key line in the body, a comment after a field", "M:3/4 % a waltz\nK:C % no sharps yet\nF6|\nK:D % two now\nF6|\n",
     "65@0+1728 66@1728+1728"},
    {"a repeat plays its bars twice", "K:C\n|:C2 D2 E2 F2:|G8|]\n",
     "60@0+576 62@576+576 64@1152+576 65@1728+576 60@2304+576 62@2880+576 64@3456+576 65@4032+576 67@4608+2304"},
    {"first and second endings", "K:C\n|:C4 D4|1 E8:|2 F8|]\n",
     "60@0+1152 62@1152+1152 64@2304+2304 60@4608+1152 62@5760+1152 65@6912+2304"},
    {"an ending for two passes and a third", "K:C\n|:C8|[1,2 D8:|[3 E8|]\n",
     "60@0+2304 62@2304+2304 60@4608+2304 62@6912+2304 60@9216+2304 64@11520+2304"},
    {":: ends one repeat and begins the next", "K:C\n|:C8::D8:|\n",
     "60@0+2304 60@2304+2304 62@4608+2304 62@6912+2304"},
    {"a repeat without its start goes back to the beginning", "K:C\nC8:|D8|]\n",
     "60@0+2304 60@2304+2304 62@4608+2304"},
    {"parts in the header's order, each with its own repeats", "P:A(BA)2\nK:C\nP:A\nC8|\nP:B\n|:D4 E4:|\n",
     "60@0+2304 62@2304+1152 64@3456+1152 62@4608+1152 64@5760+1152 60@6912+2304 "
     "62@9216+1152 64@10368+1152 62@11520+1152 64@12672+1152 60@13824+2304"},
    {"an inline tempo change holds from its bar on", "K:C\nC2 D2 E2 F2|[Q:1/4=44] G2 A2 B2 c2|\n",
     "60@0+576 62@576+576 64@1152+576 65@1728+576 67@2304+1152 69@3456+1152 71@4608+1152 72@5760+1152"},
    {"two voices that need one letter two ways at once keep their own accidentals",
     "K:C\nV:1\n^F4 F4|\nV:2\n=F,4 ^F,4|\n", "66@0+1152 53@0+1152 66@1152+1152 54@1152+1152"},
    {"voices sound together", "K:C\nV:1\nC4 E4|\nV:2\nC,8|\n", "60@0+1152 48@0+2304 64@1152+1152"},
    {"an overlay sounds over the bar from its start, with the key's accidentals, as abc2midi plays it",
     "K:C\n^F4 F4 & F4 F4|C2 D2 E2 F2 & A,8|G8|\n",
     "66@0+1152 65@0+1152 66@1152+1152 65@1152+1152 60@2304+576 57@2304+2304 62@2880+576 "
     "64@3456+576 65@4032+576 67@4608+2304"},
    {"the bar line comes after the longest pass, and only the first pass ties into the next bar",
     "K:C\nC2 & E8|C4 D4- & E2 F2 G4|D4 E4|\n",
     "64@0+2304 60@0+576 64@2304+576 60@2304+1152 65@2880+576 67@3456+1152 62@3456+2304 64@5760+1152"},
    {"rests and whole-bar rests keep their time", "K:C\nC2 z2 x2 D2|Z2|E8|\n",
     "60@0+576 62@1728+576 64@6912+2304"},
};

// Serves parameterized tests and one plain TEST_F. The plain one has no parameter, so it must not
// call GetParam(), which googletest stops with a failed check.
class Abc_sound : public Import_test, public ::testing::WithParamInterface<Sound_case> {};

// Runs once for each row of both tables, kSounds and kCollectionForms. The order matters: a
// refusal has to be caught before Play is given the text, and a failed run has to be caught before
// its notes are compared, or the message would speak of wrong notes instead of the real cause.
TEST_P(Abc_sound, Plays_the_notes_of_the_tune) {
    const std::string score = Import(std::string(kHead) + GetParam().body);
    // rfind with position 0 can match only at the start of the string, so the word "error" further
    // inside a score does not count.
    ASSERT_EQ(score.rfind("error", 0), std::string::npos) << score;
    const std::vector<Sounded> heard = Play(score);
    ASSERT_EQ(failure, "") << score;
    // An empty string means agreement; anything else is printed along with the score and the notes
    // heard.
    EXPECT_EQ(Compare_notes(GetParam().heard, heard, kGap), "") << score << Notes_text(heard);
}

// No name generator is given, so googletest numbers the tests by row: a row put in the middle
// shifts the numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Table, Abc_sound, ::testing::ValuesIn(kSounds));

// Checks that cutting a long bar into measures is not audible: no note may be lost, moved or
// struck twice at a cut.
TEST_F(Abc_sound, A_stretch_without_bar_lines_longer_than_a_measure_holds_is_written_as_several) {
    // 300 sixteenths and a note of 50 whole notes, with no bar line: one bar of the tune.
    std::string music;
    // C and D alternate so that no pitch follows itself. The pairs make 300 notes of 144 ticks,
    // 43200 in all, or 18.75 whole notes before the long one begins.
    for (int i = 0; i < 150; ++i) music += "C/D/";
    // M:none comes after the M:4/4 of kHead and replaces it, as the last M: of a header holds.
    // C400 is 400 eighths, which is 50 whole notes.
    const std::string score = Import(std::string(kHead) + "M:none\nK:C\n" + music + " C400|\n");
    const std::vector<Sounded> heard = Play(score);
    ASSERT_EQ(failure, "") << score;
    // 300 short notes and a single long one. If the pieces of the long note were struck again at
    // each measure instead of being tied, the count would be higher. The assertion also guards the
    // indexing below.
    ASSERT_EQ(heard.size(), 301u) << score;
    EXPECT_EQ(heard[299].onset, 299 * 144);
    EXPECT_EQ(heard[300].onset, 300 * 144);
    EXPECT_EQ(heard[300].length, 50 * 2304);
}

// ABC as collections write it, read as abc2midi reads it (the kHead above: L:1/8, an eighth
// of 288 ticks, a sixty-fourth of 36).
const Sound_case kCollectionForms[] = {
    {"a tie with a blank before its hyphen", "K:C\nE3 -E2 F3|[CE]2 -[CE]2 z4|\n",
     "64@0+1440 65@1440+864 64@2304+1152 60@2304+1152"},
    {"the old chord forms +GB+ and [+GB]", "K:C\n+GB+2 c2 [+GB]2 d2|\n",
     "71@0+576 67@0+576 72@576+576 71@1152+576 67@1152+576 74@1728+576"},
    {"a chord left open at a bar line and at the line's end", "K:C\nC2 [EG2|c4 [CE\nc4|\n",
     "60@0+576 67@576+288 64@576+288 72@864+1152 64@2016+288 60@2016+288 72@2304+1152"},
    {"M: given again in the header: the last holds", "M:2/4\nK:C\nC2 Z|C2|\n", "60@0+576 60@1728+576"},
    {"L: and Q: given again in the header", "L:1/4\nQ:1/4=44\nK:C\nC D|\n", "60@0+1152 62@1152+1152"},
    {"K: given again before the music", "K:C\nK:D\nF2 c2|\n", "66@0+576 73@576+576"},
    {"a key and a metre change at a line's start", "K:C\nF2 F2|\nK:G\nM:2/4\nF2 z2|Z|F2|\n",
     "65@0+576 65@576+576 66@1152+576 66@3456+576"},
    {"a trill alternates the note above and the note in sixty-fourths", "K:C\nTc z3 !trill!B/ z7/2|\n",
     "74@0+36 72@36+36 74@72+36 72@108+36 74@144+36 72@180+36 74@216+36 72@252+36 "
     "72@1152+36 71@1188+36 72@1224+36 71@1260+36"},
    {"a trill takes the key's note above and the whole tied length", "K:G\nTE-E z6|\n",
     "66@0+36 64@36+36 66@72+36 64@108+36 66@144+36 64@180+36 66@216+36 64@252+36 "
     "66@288+36 64@324+36 66@360+36 64@396+36 66@432+36 64@468+36 66@504+36 64@540+36"},
    {"a roll of three units turns round the note; others touch the note above",
     "K:C\n~c3 ~B2 z3|\n", "72@0+288 74@288+72 72@360+216 71@576+72 72@648+216 72@864+72 71@936+504"},
    {"a mordent and a turn are passed over", "K:C\nMc !turn!d z6|\n", "72@0+288 74@288+288"},
};

// The second table goes through the same test body under its own prefix. A worked row: with M:2/4
// given again, the whole-bar rest Z lasts 1152 ticks, so the C after "C2 Z" starts at 576 + 1152 =
// 1728; under the 4/4 of kHead it would start at 2880. In the roll row, c3 is 864 ticks, split 288
// + 72 + 216 + 72 + 216.
INSTANTIATE_TEST_SUITE_P(Collections, Abc_sound, ::testing::ValuesIn(kCollectionForms));

TEST(Abc_collection, Each_form_is_named_once_with_its_first_place) {
    Import_tune tune;
    Import("X:1\nT:t\nM:4/4\nM:3/4\nL:1/8\nK:C\nC3 -C3|D3 -D3|[CE|\n", &tune);
    // The order is not that of the source: the chord at column 15 comes before the tie at column
    // 4. The texts stand in the byte order of their characters, with the capital M first.
    EXPECT_EQ(tune.notices, (std::vector<std::string>{
                                "M: given again before the music at line 4, column 1, read as abc2midi reads it",
                                "a chord left open at a bar line at line 7, column 15, read as abc2midi reads it",
                                "a tie with a blank before its hyphen at line 7, column 4 and 1 more, read as abc2midi reads it"}));
}

// For tests that check the written score or the notices, or that play a score without a table row.
class Abc_score : public Import_test {};

// The A2 before the first bar line is a quarter in a 4/4 tune, which makes it the upbeat.
TEST_F(Abc_score, Repeats_are_parts_played_again_and_the_upbeat_is_measure_0) {
    const std::string score = Import(std::string(kHead) + "K:D\nA2|:d4 f4|1 e8:|2 d8|]\n");
    EXPECT_NE(score.find("M0\n"), std::string::npos) << score;
    // The line ends on both sides make the match a whole line, so R02 inside a longer one would
    // not satisfy it.
    EXPECT_NE(score.find("\nR02\n"), std::string::npos) << score;
    // Searching from both ends gives the same place only if the text does not occur twice: the
    // repeated bar must be played again by its part, not copied out.
    EXPECT_EQ(score.find("M1\n"), score.rfind("M1\n")) << "a bar written twice:\n" << score;
    EXPECT_NE(score.find("K2#"), std::string::npos) << score;
}

// The two G sharps need only one mark because an accidental holds to the bar line, while the F
// natural needs one because the key of D sharpens F.
TEST_F(Abc_score, Marks_only_where_the_key_and_the_bar_do_not_give_the_pitch) {
    // F sharp by the key; the first G sharp is marked, the second is not (and is struck again
    // after the short gap); the natural is.
    const std::string score = Import(std::string(kHead) + "K:D\nF2 ^G2 G2 =F2|\n");
    // Searched as one run, so the spacing counts too, and the beat letter Q must stand once for
    // all four quarters.
    EXPECT_NE(score.find("Q 3 4# ' 4 3%"), std::string::npos) << score;
}

// The tune is written out without kHead because the head must show its own number, title and
// metre, and the default tempo used when Q: is missing.
TEST_F(Abc_score, The_comment_head_names_the_tune_its_source_and_what_was_passed_over) {
    Import_tune tune;
    const std::string score = Import("X:7\nT:Our Own Jig\nM:6/8\nL:1/8\nK:G\n"
                                     "!fermata!G \"D7\"A {g}B (cd) e|\nw: la la la\n", &tune);
    // The kinds are listed in alphabetical order, not in the order met: the decoration comes first
    // in the music, but the lyrics line, last in the text, stands before the slurs.
    EXPECT_EQ(Dropped_summary(tune), "decorations (1), grace notes (1), guitar chords (1), lyrics lines (1), slurs (1)");
    // Comparing with 0 demands that the score begin with exactly these lines. The long list is
    // wrapped at a blank, here between "lyrics lines" and its count, and the continuation opens
    // with "/ " so that it remains a comment.
    EXPECT_EQ(score.rfind("/ Our Own Jig\n/ Imported by cadnzimport from case.abc, X:7\n"
                          "/ metre 6/8, key G major, tempo 1/4=120 (no Q:)\n"
                          "/ Passed over: decorations (1), grace notes (1), guitar chords (1), lyrics lines\n"
                          "/ (1), slurs (1)\n", 0),
              0u) << score;
}

TEST_F(Abc_score, The_file_header_gives_every_tune_its_defaults) {
    // L:1/4 and Q:1/4=88 for both tunes; the second sets its own unit.
    const std::string book = "% a book of two\nL:1/4\nQ:1/4=88\n\nX:1\nT:One\nK:C\nC D|\n\nX:2\nT:Two\nL:1/8\nK:C\nC D|\n";
    std::vector<Import_tune> tunes;
    std::vector<Import_error> refused;
    // The streamed message is evaluated only when the assertion fails, so refused[0] is not
    // touched while the list is empty.
    ASSERT_TRUE(Abc_read(book, &tunes, &refused)) << refused[0].message;
    ASSERT_EQ(tunes.size(), 2u);
    for (int t = 0; t < 2; ++t) {
        const std::vector<Sounded> heard = Play(Score_write(tunes[size_t(t)], "book.abc"));
        ASSERT_EQ(heard.size(), 2u) << failure;
        // The second note starts where the first ends, so its onset shows the unit length: a
        // quarter of 576 ticks by the file header, an eighth of 288 by the second tune's own L:.
        EXPECT_EQ(heard[1].onset, t == 0 ? 576 : 288) << t;
    }
    EXPECT_EQ(tunes[0].tempo_text, "1/4=88");
    // A byte order mark before the first line is no part of it.
    ASSERT_TRUE(Abc_read("\xEF\xBB\xBF" + book, &tunes, &refused)) << refused[0].message;
    // The same vector is passed again, so two tunes here also means that a second call replaces
    // the earlier result rather than adding to it.
    EXPECT_EQ(tunes.size(), 2u);
}

// Each mark stands on the first note of a pair and the second note has none, so equal velocities
// within a pair show that a dynamic holds until the next one.
TEST_F(Abc_score, Dynamics_set_the_loudness) {
    // !f! (velocity 105) and !pp! (45) as the nearest loudness levels, 13 and 6.
    const std::string score = Import(std::string(kHead) + "K:C\n!f!C2 D2 !pp!C2 D2|\n");
    const std::vector<Sounded> heard = Play(score);
    ASSERT_EQ(heard.size(), 4u) << failure << score;
    // Level 13 sounds as 13 * 8 = 104 and level 6 as 6 * 8 = 48, which are the multiples of 8
    // nearest to 105 and 45.
    EXPECT_EQ(heard[0].velocity, 104);
    EXPECT_EQ(heard[1].velocity, 104);
    EXPECT_EQ(heard[2].velocity, 48);
    EXPECT_EQ(heard[3].velocity, 48);
}

TEST_F(Abc_score, Notes_beyond_eight_instruments_are_left_out_with_a_notice) {
    // Six voices take an instrument each; the two left go to the first voice's chord of four,
    // whose lowest note finds none.
    std::string abc = std::string(kHead) + "K:C\nV:1\n[CEGc]8|\n";
    // Voices 2 to 6 hold one low C each. With the chord of four that makes nine notes at once, one
    // more than the eight instruments.
    for (int v = 2; v <= 6; ++v) abc += "V:" + std::to_string(v) + "\nC,8|\n";
    Import_tune tune;
    const std::string score = Import(abc, &tune);
    ASSERT_EQ(tune.notices.size(), 1u) << score;
    EXPECT_EQ(tune.notices[0], "1 notes left out: more notes at once than instruments");
    const std::vector<Sounded> heard = Play(score);
    ASSERT_EQ(failure, "") << score;
    // The chord's C, 60, is the one missing; the five 48s are the other voices. The text can be
    // compared exactly because each instrument strikes once and no gap shortens a note.
    EXPECT_EQ(Notes_text(heard), "72@0+2304 67@0+2304 64@0+2304 48@0+2304 48@0+2304 48@0+2304 48@0+2304 48@0+2304");
}

TEST_F(Abc_score, The_tempo_is_the_nearest_the_score_can_state) {
    struct Tempo_case {
        const char* q;
        long quarter;   // ticks of the first note, a quarter
    };
    // 1/4=120 asks for 424.6 ticks a quarter: 432 (a whole of 1728) is the nearest that a
    // multiple of 64 for the whole allows; 3/8=60 asks for 566.2: 560.
    for (const Tempo_case& c : {Tempo_case{"1/4=120", 432}, Tempo_case{"3/8=60", 560},
                                Tempo_case{"\"Allegro\" 1/2=60", 432}}) {
        // L:1/4 makes the first note a quarter, so the onset of D measures it directly. For
        // 1/4=120 the exact whole is about 1698 ticks, between 1664 and 1728; 1728 is nearer, and
        // a quarter of it is 432. The row 1/2=60 states the same speed in halves, with a quoted
        // word before it, and must give the same result.
        const std::string score = Import(std::string("X:1\nT:t\nM:4/4\nL:1/4\nQ:") + c.q + "\nK:C\nC D|\n");
        const std::vector<Sounded> heard = Play(score);
        ASSERT_EQ(heard.size(), 2u) << failure;
        EXPECT_EQ(heard[1].onset, c.quarter) << c.q << "\n" << score;
    }
}

// A complete tune text, not a body for kHead, and the refusal it must give. Lines and columns
// count from 1; 0:0 stands for a text with no tune in it. An unreadable field is reported at its
// value, so "M:4/x" gives column 3, just after the colon.
struct Error_case {
    const char* text;
    const char* where;   // "line:column message"
};

const Error_case kErrors[] = {
    {"X:1\nT:t\nK:H\nC|\n", "3:3 unknown key 'H'"},
    {"X:1\nT:t\nK:Dxyz\nC|\n", "3:3 unknown mode 'xyz' in the key"},
    {"X:1\nT:t\nC D E|\n", "3:1 music before the K: field that ends the header"},
    {"X:1\nK:C\nC D # E|\n", "3:5 unexpected character '#'"},
    {"X:1\nK:C\n>C D|\n", "3:1 '>' without a note before it"},
    {"X:1\nK:C\nC (1D E|\n", "3:3 a tuplet of 1 notes cannot be played"},
    {"X:1\nL:1/0\nK:C\nC|\n", "2:3 cannot read the unit note length '1/0'"},
    {"X:1\nK:C\nC !trill D|\n", "3:3 decoration not closed with '!'"},
    {"X:1\nM:4/x\nK:C\nC|\n", "2:3 cannot read the metre '4/x'"},
    {"X:1\nK:C\nC/0|\n", "3:3 a note length divided by 0"},
    {"T:no tune here\n", "0:0 no tune (no line beginning with X:)"},
    {"X:1\nM:99999999999/4\nK:C\nC|\n", "2:3 cannot read the metre '99999999999/4'"},
    {"X:1\nL:1/99999999999\nK:C\nC|\n", "2:3 cannot read the unit note length '1/99999999999'"},
    {"X:1\nQ:1/4=1e308\nK:C\nC|\n", "2:3 cannot read the tempo '1/4=1e308'"},
    {"X:1\nT:t\nK:C\n", "3:1 the tune has no notes"},
    {"X:1\nP:AC\nK:C\nP:A\nC|\n", "2:3 part C of the order is not in the tune"},
    {"X:1\nP:A(B\nK:C\nP:A\nC|\nP:B\nD|\n", "2:3 a '(' without its ')'"},
};

// Beyond what a score holds: refused with a message rather than written unplayable.
TEST(Abc_errors, A_tune_larger_than_a_score_is_refused) {
    std::string bars;
    // One bar more than the limit of 65535. At two characters a bar the line is 131072 long, so
    // the expected column 131073 lies just past its end: the excess is reported once the line has
    // been read.
    for (int i = 0; i < 65536; ++i) bars += "C|";
    std::string longest = "X:1\nL:16\nK:C\n";
    // With a unit of 16 whole notes, each C10000 lasts 160000 of them, and eight make 1280000,
    // above the million. The eight groups of seven characters give the expected column 56. The
    // unit 16 has to be readable for this case to reach the length check, while 32 is refused in
    // the next one.
    for (int i = 0; i < 8; ++i) longest += "C10000 ";
    const struct {
        std::string text;
        const char* where;
    } cases[] = {
        {"X:1\nL:1/4\nK:C\n" + bars + "\n", "4:131073 more than 65535 bars: more measures than a score holds"},
        {longest + "\n", "4:56 the tune is longer than a score can play (a million whole notes)"},
        {"X:1\nL:32\nK:C\nC|\n", "2:3 cannot read the unit note length '32'"},
    };
    for (const auto& c : cases) {
        std::vector<Import_tune> tunes;
        std::vector<Import_error> refused;
        // An assertion rather than an expectation, since refused[0] below exists only after a
        // refusal. The lists are new for each case, so no earlier error can be taken for this one.
        ASSERT_FALSE(Abc_read(c.text, &tunes, &refused));
        EXPECT_EQ(std::to_string(refused[0].line) + ":" + std::to_string(refused[0].column) + " " + refused[0].message, c.where);
    }
}

TEST(Abc_errors, Name_the_line_and_column) {
    for (const Error_case& c : kErrors) {
        std::vector<Import_tune> tunes;
        std::vector<Import_error> refused;
        ASSERT_FALSE(Abc_read(c.text, &tunes, &refused)) << c.text;
        // Exactly one error for a faulty tune: reading it must not go on to report consequences of
        // the first fault.
        ASSERT_EQ(refused.size(), 1u) << c.text;
        const Import_error& e = refused[0];
        // Position and wording are compared together as one string, so rewording a message in the
        // importer means changing its row in kErrors as well.
        EXPECT_EQ(std::to_string(e.line) + ":" + std::to_string(e.column) + " " + e.message, c.where) << c.text;
    }
}

}  // namespace
