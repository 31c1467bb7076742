// messages_test.cpp: every scoring error with the line and column it reports: the reader's
// errors, the commands' errors and unexpected ends of file, and the positions after blanks,
// newlines, push backs and replays.
#include <filesystem>
#include <iterator>
#include <string>

#include "compiler/compiler.h"
#include "tests/compiler/score_fixture.h"

namespace {

struct Case {
    std::string text;
    const char* expected;
};

class Messages : public Score_test {
protected:
    template <size_t N>
    void Check(const Case (&cases)[N]) {
        for (const Case& c : cases) EXPECT_EQ(Compile(c.text), c.expected) << "score: " << c.text;
    }
};

TEST_F(Messages, Reader) {
    const Case cases[] = {
        {"(" + std::string(128, '1') + "V2" + std::string(126, '2') + ")0",
         "1/258 More than 256 characters in reiteration."},
        {"(1/" + std::string(253, 'x') + "\n)0", "2/1 More than 256 characters in reiteration."},
        {"1 (2 (3)", "1/6 Embedded reiteration not allowed."},
        {"((", "1/2 Embedded reiteration not allowed."},
        {"L", "1/1 get_1_hex(): Unexpected EOF."},
        {"L \n ", "2/1 get_1_hex(): Unexpected EOF."},
        {"LG", "1/2 Hexadecimal value not found."},
        {"(1)", "1/3 get_1_hex(): Unexpected EOF."},
        {"(1)G", "1/4 Hexadecimal value not found."},
        {"12 / comment", "1/12 /: Unexpected EOF."},
        {"12\n34\n?", "3/1 Invalid character found, X'3F'."},
        {"12\r\n\t?", "2/2 Invalid character found, X'3F'."},
    };
    Check(cases);
}

TEST_F(Messages, MissingScoreFile) {
    Set_fatal_reporter(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_THROW(score_music(scratch.file("NONE.CDZ").c_str(), nullptr), Fatal_unwind);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "1/0 Music file not found.\n");
    // A directory under the score's name is no score either.
    std::filesystem::create_directory(scratch.file("DIR.CDZ"));
    testing::internal::CaptureStderr();
    EXPECT_THROW(score_music(scratch.file("DIR.CDZ").c_str(), nullptr), Fatal_unwind);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "1/0 Music file not found.\n");
}

// The reporter is given the position as numbers too (the hand-off area takes them).
uint32_t Reported_line, Reported_column;
void Keep_position(const char*, uint32_t line, uint32_t column) {
    Reported_line = line;
    Reported_column = column;
}

TEST_F(Messages, ReporterReceivesThePosition) {
    Set_fatal_reporter(Keep_position);
    Write_file(Score_path(), "12\n\t34 (\n(");
    EXPECT_THROW(score_music(Score_path().c_str(), nullptr), Fatal_unwind);
    EXPECT_EQ(Reported_line, 3);
    EXPECT_EQ(Reported_column, 1);
}

TEST_F(Messages, Commands) {
    const Case cases[] = {
        {std::string(256, '1'), "1/256 Measure exceeds note limit."},
        {"V2 " + std::string(255, '2') + " V1 1 V2 $", "1/268 Measure exceeds note limit."},
        {"P01 1 P02 2 P01", "1/15 Duplicate part number."},
        {"P01 P02 1 R01", "1/13 Repeated part not found."},
        {"1 R00", "1/5 Repeated part not found."},
        {"R05", "1/3 Repeated part not found."},
        {"V9", "1/2 Invalid voice specified."},
        {"v0", "1/2 Invalid voice specified."},
        {"VA", "1/2 Invalid voice specified."},
        {"Y1", "1/2 Voice specified not A-Z."},
        {"Y", "1/1 Y: Unexpected EOF."},
        {"!A", "1/2 Configuration specified not 0-9."},
        {"!", "1/1 !: Unexpected EOF."},
        {"O3", "1/2 Option specified invalid."},
        {"NW", "1/2 Time signature value not H, Q, I, S or T."},
        {"N\n", "2/0 time_signature(): Unexpected EOF."},
        {"K2$", "1/3 Expected & or # not found."},
        {"K2", "1/2 key_signature(): Unexpected EOF."},
        {"Z46", "1/3 Invalid value for Z."},
        {"Z3", "1/2 z(): Unexpected EOF."},
        {"U", "1/1 u(): Unexpected EOF."},
        {"U+", "1/2 get_1_hex(): Unexpected EOF."},
        {"P", "1/1 P: Unexpected EOF."},
        {"12M", "1/3 M: Unexpected EOF."},
        {"M12", "1/3 M: Unexpected EOF."},
        {"1?", "1/2 Invalid character found, X'3F'."},
        {"\xE9", "1/1 Invalid character found, X'E9'."},
        {std::string("1\0", 2), "1/2 Invalid character found, X'00'."},
        {"1 )1", "1/4 Invalid character found, X'00'."},   // nothing recorded yet
        {"j", "1/1 j()/1: Unexpected EOF."},
        {"1 {F0}", "1/4 Sysex: Unexpected character found."},
    };
    Check(cases);
}

// Values the tick base or the key signature table cannot serve, and marks or events with no
// entry of their instrument to act on.
TEST_F(Messages, RejectedValuesAndMarksWithoutANote) {
    const Case cases[] = {
        {"=00", "1/3 Tempo value 00 not allowed."},
        {"K8#", "1/2 Key signature count not 0-7."},
        {"KF&", "1/2 Key signature count not 0-7."},
        {"&", "1/1 Accidental with no note before it."},
        {"1 V2 #", "1/6 Accidental with no note before it."},
        {"1M %", "1/4 Accidental with no note before it."},
        {",", "1/1 Articulation with no note before it."},
        {"12 V2 '", "1/7 Articulation with no note before it."},
        {"1 M ;", "1/5 Articulation with no note before it."},
        {"1 P01 \"", "1/7 Articulation with no note before it."},
    };
    Check(cases);
}

// The reported position is that of the last character read: a character pushed back and read
// again is counted once, a newline pushed back takes its line with it; an error while a body
// is recorded points at its character, one during a replay at the count digit.
TEST_F(Messages, PositionsAfterPushBackAndReplay) {
    const Case cases[] = {
        {"Z3?", "1/3 Invalid character found, X'3F'."},
        {"UG", "1/2 Hexadecimal value not found."},
        {"P?", "1/2 Hexadecimal value not found."},
        {"P\n0G", "2/2 Hexadecimal value not found."},
        {"Z2\n?", "2/1 Invalid character found, X'3F'."},
        {"(" + std::string(255, '1') + ")1", "1/258 Measure exceeds note limit."},
        {"(1 V9)1", "1/5 Invalid voice specified."},
        {"(P01 1)1", "1/8 Duplicate part number."},
    };
    Check(cases);
}

// Positions beyond 16 bits are reported as they are: an error on line 70 002 names that line
// (the measure records and the hand-off area hold their 16 bits at 65535, never wrap).
TEST_F(Messages, PositionsBeyond65535AreReportedTrue) {
    const std::string lines(70001, '\n');
    EXPECT_EQ(Compile(lines + "Q0 V9\n"), "70002/5 Invalid voice specified.");
    EXPECT_EQ(Compile(lines + "M Q0\n").substr(0, 10), "M 65535/1 ");
    Set_fatal_reporter(Keep_position);
    Write_file(Score_path(), lines + "Q0 V9\n");
    EXPECT_THROW(score_music(Score_path().c_str(), nullptr), Fatal_unwind);
    EXPECT_EQ(Reported_line, 70002u);
    EXPECT_EQ(Reported_column, 5u);
}

}  // namespace
