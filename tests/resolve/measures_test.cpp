// measures_test.cpp: scores compiled and resolved by `cadnzplay --measures`, against their
// exact measure dump; its scoring errors and environment.
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/test_env.h"

namespace {

// The measure line's settings at their start values, after the length.
#define START_SETTINGS                                                                       \
    "beat=4 tempo=192 key=0& config=10 pan=0 transpose=0 options=0 shift=0,0,0,0,0,0,0,0" \
    " voice=D,D,D,D,D,D,D,D channel=0,1,2,3,4,5,6,7\n"

// One score and the whole dump it must give. Adjacent string literals join at compile time, so an
// expected text is its own head, then START_SETTINGS, which brings the line's newline, then the
// instrument lines. The space after the length has to stay, since the macro starts without one.
struct Measures_case {
    // Only labels a failure; the program under test does not see it.
    const char* name;
    // Tempo and pan are written in hexadecimal: =80 is dumped as tempo=128 and Z3A as pan=58. A
    // note value stays in force for the notes after it, across M too, which is why a bare 3 in a
    // second measure still lasts 592 ticks.
    const char* score;
    // An M line for each measure, then a line for each instrument with notes:
    // pitch/velocity/ticks, or r/ticks for a rest. The ticks of the longest instrument add up to
    // the length, as 592 + 592 + 296 = 1480 in the first case. A later measure's col is that of
    // its M.
    const char* expected;
};

// Two cases pin an order of calculation. In the saturation case the triplet is taken before the
// limit: 45408 is two thirds of 68112, whereas two thirds of a limited 65535 would be 43690. In
// the folding case, step G (16) plus shift 15 is step 31, pitch 113; three sharps make 116,
// transposing by 15 makes 131, and one octave down gives 119. In the case of accidentals in time
// order, the natural of instrument 2 at tick 1184 also reaches the note instrument 1 starts at
// that tick.
const Measures_case kCases[] = {
    {"notes and a rest at the start values", "Q0 1 I$",
     "M line=1 col=1 length=1480 " START_SETTINGS "I1 60/64/592 62/64/592 r/296\n"},
    {"note values", "W0 H0 Q0 I0 S0 T0 X0",
     "M line=1 col=1 length=4699 " START_SETTINGS
     "I1 60/64/2368 60/64/1184 60/64/592 60/64/296 60/64/148 60/64/74 60/64/37\n"},
    {"dots hold until the next note value; triplets", "Q.0 0 Q..0 Q...0 Q:0 Q.:0 I0",
     "M line=1 col=1 length=5352 " START_SETTINGS
     "I1 60/64/888 60/64/888 60/64/1036 60/64/1258 60/64/394 60/64/592 60/64/296\n"},
    {"the four articulation events, and swap", "Q0, Q0; Q0' Q0\" _Q0; *Q0",
     "M line=1 col=1 length=3552 " START_SETTINGS
     "I1 60/64/296 r/296 60/64/444 r/148 60/64/586 r/6 60/64/580 r/12 60/64/148 r/444"
     " 60/64/592\n"},
    {"a double gap after a gap takes what is left", "Q0'\"",
     "M line=1 col=1 length=592 " START_SETTINGS "I1 60/64/586 r/0 r/6\n"},
    {"beat and tempo give the tick base and the gap unit", "NI =80 Q0'",
     "M line=1 col=1 length=784 beat=8 tempo=128 key=0& config=10 pan=0 transpose=0 options=0"
     " shift=0,0,0,0,0,0,0,0 voice=D,D,D,D,D,D,D,D channel=0,1,2,3,4,5,6,7\n"
     "I1 60/64/776 r/8\n"},
    {"durations above 65535 ticks saturate", "NT =FF W....0 W....:0",
     "M line=1 col=1 length=110943 beat=32 tempo=255 key=0& config=10 pan=0 transpose=0"
     " options=0 shift=0,0,0,0,0,0,0,0 voice=D,D,D,D,D,D,D,D channel=0,1,2,3,4,5,6,7\n"
     "I1 60/64/65535 60/64/45408\n"},
    {"the longest instrument gives the length", "V1 Q0 0 V2 W4",
     "M line=1 col=1 length=2368 " START_SETTINGS "I1 60/64/592 60/64/592\nI2 67/64/2368\n"},
    {"a key signature holds for its measure's letters; a natural for the rest of it",
     "K2# Q3 0 3% A 3 M 3",
     "M line=1 col=1 length=2960 beat=4 tempo=192 key=2# config=10 pan=0 transpose=0 options=0"
     " shift=0,0,0,0,0,0,0,0 voice=D,D,D,D,D,D,D,D channel=0,1,2,3,4,5,6,7\n"
     "I1 66/64/592 61/64/592 65/64/592 77/64/592 65/64/592\n"
     "M line=1 col=17 length=592 beat=4 tempo=192 key=2# config=10 pan=0 transpose=0 options=0"
     " shift=0,0,0,0,0,0,0,0 voice=D,D,D,D,D,D,D,D channel=0,1,2,3,4,5,6,7\n"
     "I1 66/64/592\n"},
    {"flats, and marks combined", "K1& Q6 6% 6&& 6&% 6#% 6&## 6",
     "M line=1 col=1 length=4144 beat=4 tempo=192 key=1& config=10 pan=0 transpose=0 options=0"
     " shift=0,0,0,0,0,0,0,0 voice=D,D,D,D,D,D,D,D channel=0,1,2,3,4,5,6,7\n"
     "I1 70/64/592 71/64/592 69/64/592 70/64/592 72/64/592 73/64/592 73/64/592\n"},
    {"accidentals in time order across instruments", "V1 H3# Q3 V2 Q3 3 3% 3",
     "M line=1 col=1 length=2368 " START_SETTINGS
     "I1 66/64/1184 65/64/592\nI2 66/64/592 66/64/592 65/64/592 65/64/592\n"},
    {"option 1 keeps accidentals with their instrument", "V1 Q3# 3 V2 3 3 M O1 V1 3# 3 V2 3 3",
     "M line=1 col=1 length=1184 " START_SETTINGS
     "I1 66/64/592 66/64/592\nI2 66/64/592 66/64/592\n"
     "M line=1 col=17 length=1184 beat=4 tempo=192 key=0& config=10 pan=0 transpose=0"
     " options=1 shift=0,0,0,0,0,0,0,0 voice=D,D,D,D,D,D,D,D channel=0,1,2,3,4,5,6,7\n"
     "I1 66/64/592 66/64/592\nI2 65/64/592 65/64/592\n"},
    {"option 2 carries accidentals into the next measure only", "O2 Q3# M 3 M 3",
     "M line=1 col=1 length=592 beat=4 tempo=192 key=0& config=10 pan=0 transpose=0 options=2"
     " shift=0,0,0,0,0,0,0,0 voice=D,D,D,D,D,D,D,D channel=0,1,2,3,4,5,6,7\n"
     "I1 66/64/592\n"
     "M line=1 col=8 length=592 " START_SETTINGS "I1 66/64/592\n"
     "M line=1 col=12 length=592 " START_SETTINGS "I1 65/64/592\n"},
    {"diatonic shifts and the transposition", "V1 U+2 Q0 V2 U7 Q0 V3 Q0 >2",
     "M line=1 col=1 length=592 beat=4 tempo=192 key=0& config=10 pan=0 transpose=2 options=0"
     " shift=2,-7,0,0,0,0,0,0 voice=D,D,D,D,D,D,D,D channel=0,1,2,3,4,5,6,7\n"
     "I1 66/64/592\nI2 50/64/592\nI3 62/64/592\n"},
    {"the highest and lowest scale steps", "Q G -G",
     "M line=1 col=1 length=1184 " START_SETTINGS "I1 88/64/592 33/64/592\n"},
    {"pitches beyond the MIDI range fold by octaves", "U+F >F Q G### M U-F <F -G&&&",
     "M line=1 col=1 length=592 beat=4 tempo=192 key=0& config=10 pan=0 transpose=15"
     " options=0 shift=15,0,0,0,0,0,0,0 voice=D,D,D,D,D,D,D,D channel=0,1,2,3,4,5,6,7\n"
     "I1 119/64/592\n"
     "M line=1 col=15 length=592 beat=4 tempo=192 key=0& config=10 pan=0 transpose=-15"
     " options=0 shift=-15,0,0,0,0,0,0,0 voice=D,D,D,D,D,D,D,D channel=0,1,2,3,4,5,6,7\n"
     "I1 1/64/592\n"},
    {"loudness gives the velocity", "L0 Q0 LF 0 L8 0",
     "M line=1 col=1 length=1776 " START_SETTINGS "I1 60/0/592 60/120/592 60/64/592\n"},
    {"configuration, pan pattern, voice and channel", "!5 Z3A YA ~fedcba98 Q0",
     "M line=1 col=1 length=592 beat=4 tempo=192 key=0& config=5 pan=58 transpose=0 options=0"
     " shift=0,0,0,0,0,0,0,0 voice=A,D,D,D,D,D,D,D channel=15,14,13,12,11,10,9,8\n"
     "I1 60/64/592\n"},
    {"J records and an empty message store nothing in the measure", "Q0 JAN5 JBS8 4 0 0 0 0 0 0 F JCT1 {} 1",
     "M line=1 col=1 length=1184 " START_SETTINGS "I1 60/64/592 62/64/592\n"},
};

// Runs the player with the settings that could alter a dump or stop the run taken out of the
// environment, so that the exact texts do not depend on the shell the tests are started from.
class Cadnzplay_measures : public Platform_test {
protected:
    Child_result Cadnzplay(const std::vector<std::string>& args, const Env_changes& env = {}) {
        // Both spellings of each name, with hyphens and with underscores, are listed; a name added
        // to one group belongs in the other as well.
        Env_changes all = {{"MIDI-SYNTHESIZER", nullptr}, {"MIDI-INTERFACE", nullptr},
                           {"MIDI-PORT", nullptr},        {"DEFAULT-MAP", nullptr},
                           {"DEFAULT-VOICES", nullptr},   {"MIDI_SYNTHESIZER", nullptr},
                           {"MIDI_INTERFACE", nullptr},   {"MIDI_PORT", nullptr},
                           {"DEFAULT_MAP", nullptr},      {"DEFAULT_VOICES", nullptr}};
        // The caller's changes come after the removals, because a test may set a name that is also
        // in the list above, as DEFAULT_MAP below.
        all.insert(all.end(), env.begin(), env.end());
        return Run_child("cadnzplay", args, all, scratch.path);
    }
};

TEST_F(Cadnzplay_measures, Prints_each_score_exactly) {
    // The checks in the loop are EXPECTs, so a score that fails does not keep the later ones from
    // running.
    for (const Measures_case& c : kCases) {
        // The same file is overwritten for each case; the dump does not contain its name.
        Write_file(scratch.file("T.CDZ"), c.score);
        Child_result r = Cadnzplay({"--measures", scratch.file("T.CDZ")});
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, c.expected) << c.name;
    }
}

// The name without an extension gets ".CDZ"; DEFAULT-MAP is read unless the synthesizer
// takes the FB-01 messages.
TEST_F(Cadnzplay_measures, Reads_the_name_and_environment_as_the_player_does) {
    Write_file(scratch.file("TUNE.CDZ"), "Q0");
    // Starts at the voices so that the match covers the channel list up to the line's end, leaving
    // the length and the other settings to the exact cases above.
    const std::string tail = " voice=D,D,D,D,D,D,D,D channel=";
    // The map is read digit by digit from instrument 1 on: 76543210 gives channels
    // 7,6,5,4,3,2,1,0.
    Child_result r = Cadnzplay({"--measures", scratch.file("TUNE")}, {{"DEFAULT_MAP", "76543210"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(tail + "7,6,5,4,3,2,1,0\n"), std::string::npos) << r.out;

    // XYZ is no list of channel digits, so status 0 together with the start channels 0 to 7 shows
    // that the map had no effect here.
    r = Cadnzplay({"--measures", scratch.file("TUNE")},
                  {{"MIDI_SYNTHESIZER", "FB-01"}, {"DEFAULT_MAP", "XYZ"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(tail + "0,1,2,3,4,5,6,7\n"), std::string::npos) << r.out;

    // An invalid interface ends the run even when only a dump is asked for. It is set under the
    // underscore name, while the message gives the hyphen one.
    r = Cadnzplay({"--measures", scratch.file("TUNE")}, {{"MIDI_INTERFACE", "XYZ"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Specified MIDI-INTERFACE invalid.\n");
    EXPECT_EQ(r.out, "");
}

// Errors in the form editors jump to, FILE:LINE:COLUMN: text, with the file found for the
// name given; the column is left out where the compiler's is 0 (right after a line end), the
// place altogether for a file that cannot be read.
TEST_F(Cadnzplay_measures, Scoring_errors_go_to_standard_error_with_status_1) {
    // The column counts from 1 and points at the offending character: in " V9 0" the space is 1, V
    // is 2 and 9 is 3, hence 2:3.
    Write_file(scratch.file("BAD.CDZ"), "Q0\n V9 0\n");
    Write_file(scratch.file("HEX.CDZ"), "Q0\nJ3*\n");
    // The members are std::string because the paths are put together at run time from the scratch
    // directory. The lower-case "bad" must find BAD.CDZ, and the message then names the file
    // found, not the name given.
    const struct {
        std::string name;
        std::string err;
    } cases[] = {
        {scratch.file("BAD.CDZ"), scratch.file("BAD.CDZ") + ":2:3: Invalid voice specified.\n"},
        {scratch.file("bad"), scratch.file("BAD.CDZ") + ":2:3: Invalid voice specified.\n"},
        {scratch.file("HEX"), scratch.file("HEX.CDZ") + ":3: Hexadecimal value not found.\n"},
        {scratch.file("MISSING"), scratch.file("MISSING.CDZ") + ": Music file not found.\n"},
    };
    for (const auto& c : cases) {
        Child_result r = Cadnzplay({"--measures", c.name});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.err);
        // The valid Q0 ahead of each scoring error must not leave part of a dump on standard
        // output.
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
