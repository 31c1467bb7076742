// mcp_test.cpp: cadnzmcp as the launcher starts it, headless: the launch check, the messages
// of the environment rules, and a scoring error on the message line with its position
// written back into the hand-off area.
#include <sys/types.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/keyboard.h"
#include "platform/token.h"
#include "platform/video.h"
#include "tests/player/child.h"
#include "tests/support/test_env.h"

namespace {

constexpr int kIdleTimeoutMs = 20000;   // a guard against a hung child, not a timing

// Every variable of the environment table, removed unless a case sets it.
Env_changes Clean_env(const Env_changes& set) {
    Env_changes env;
    for (const char* name : {"MIDI-SYNTHESIZER", "MIDI-INTERFACE", "MIDI-PORT", "DEFAULT-MAP",
                             "DEFAULT-VOICES", "MIDI_SYNTHESIZER", "MIDI_INTERFACE", "MIDI_PORT",
                             "DEFAULT_MAP", "DEFAULT_VOICES"})
        env.push_back({name, nullptr});
    env.insert(env.end(), set.begin(), set.end());
    return env;
}

std::string Row_text(int row, int first = 0, int last = kScreenCols - 1) {
    std::string text;
    for (int c = first; c <= last; ++c) text.push_back(char(Video().cells[row][c] & 0xFF));
    size_t begin = text.find_first_not_of(' '), end = text.find_last_not_of(' ');
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}
uint8_t Attr_at(int row, int col) { return uint8_t(Video().cells[row][col] >> 8); }

class Mcp_test : public Platform_test {
protected:
    // A hand-off area with the signature, line 7 and column 2, reserved bytes 0xA5.
    static void Put_handoff(bool signature) {
        uint8_t* area = Bios().handoff;
        std::memset(area, 0xA5, 16);
        if (signature) std::memcpy(area, kLaunchToken, kLaunchTokenLength);
        else std::memset(area, 0x11, kLaunchTokenLength);
        area[6] = 7, area[7] = 0, area[8] = 2, area[9] = 0;
    }
    static std::vector<uint8_t> Handoff() {
        return std::vector<uint8_t>(Bios().handoff, Bios().handoff + 16);
    }

    pid_t Start_mcp(const std::string& score, const Env_changes& env = {}) {
        return Start_child("cadnzmcp", {kLaunchToken, score}, Clean_env(env),
                           scratch.file("mcp.out"), scratch.file("mcp.err"));
    }

    // Waits until cadnzmcp waits for a key (its message line is up), returns row 23's text,
    // then answers with Enter and returns the exit status through `status`.
    std::string Message_then_enter(pid_t pid, int* status, uint8_t* attr = nullptr) {
        EXPECT_TRUE(Kbd_wait_idle(kIdleTimeoutMs)) << "cadnzmcp shows no message";
        std::string text = Row_text(23, 1, 78);
        if (attr) *attr = Attr_at(23, 1);
        InputEvent enter{};
        enter.kind = InputEvent::Kind::key;
        enter.key = kKeyEnter;
        Kbd_push(enter);
        *status = Wait_child(pid);
        return text;
    }
};

// Started by hand, or with a wrong count or token: the screen, the hand-off area and the
// output streams stay as they were.
TEST_F(Mcp_test, Launch_check_touches_nothing) {
    const std::string token = kLaunchToken;
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {token},
        {token, "SCORE", "EXTRA"},
        {"SCORE", token},
        {token.substr(0, 5), "SCORE"},
        {token + "x", "SCORE"},
    };
    for (int r = 0; r < kScreenRows; ++r)
        for (int c = 0; c < kScreenCols; ++c) Video().cells[r][c] = Video_cell('a' + c % 26, 0x35);
    Video_changed();
    Put_handoff(true);
    const std::vector<uint8_t> area = Handoff();
    uint16_t before[kScreenRows][kScreenCols];
    std::memcpy(before, Video().cells, sizeof before);
    const uint32_t generation = Video().generation;
    const uint32_t beeps = Bios().beeps;

    for (const auto& args : wrong) {
        Child_result r = Run_child("cadnzmcp", args, Clean_env({}), scratch.path);
        EXPECT_EQ(r.out, "") << args.size() << " arguments";
        EXPECT_EQ(r.err, "") << args.size() << " arguments";
        EXPECT_EQ(std::memcmp(before, Video().cells, sizeof before), 0);
        EXPECT_EQ(Video().generation, generation);
        EXPECT_EQ(Handoff(), area);
        EXPECT_EQ(Bios().beeps, beeps);
    }
}

struct Env_case {
    const char* name;
    Env_changes env;
    const char* message;
};

// An accepted environment lets the run go on to the score, which here is missing.
const char* const kScoreMissing = "1/0 Music file not found.";

const Env_case kEnvCases[] = {
    {"unknown interface", {{"MIDI_INTERFACE", "SERIAL"}}, "Specified MIDI-INTERFACE invalid."},
    {"channel map of ten digits", {{"DEFAULT_MAP", "0123456789"}}, "Default Channel map invalid."},
    {"channel map with G", {{"DEFAULT_MAP", "0123456G"}}, "Default Channel map invalid."},
    {"voice not all digits", {{"DEFAULT_VOICES", "1,x"}}, "Default voice invalid."},
    {"voice above 128", {{"DEFAULT_VOICES", "129"}}, "Default voice invalid."},
    {"mfc in lower case ignores the interface",
     {{"MIDI_SYNTHESIZER", "mfc"}, {"MIDI_INTERFACE", "SERIAL"}}, kScoreMissing},
    {"FB-01 does not read DEFAULT-MAP",
     {{"MIDI_SYNTHESIZER", "FB-01"}, {"DEFAULT_MAP", "XYZ"}}, kScoreMissing},
    {"a voice list", {{"DEFAULT_VOICES", "1,2,3"}}, kScoreMissing},
    {"27 voices, the last ignored",
     {{"DEFAULT_VOICES", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,"
                         "999"}},
     kScoreMissing},
    {"MPU and its port", {{"MIDI_INTERFACE", "mpu"}, {"MIDI_PORT", "300"}}, kScoreMissing},
};

TEST_F(Mcp_test, Shows_each_environment_message_in_the_error_colour) {
    for (const Env_case& c : kEnvCases) {
        Put_handoff(false);
        const std::vector<uint8_t> area = Handoff();
        int status = -1;
        uint8_t attr = 0;
        pid_t pid = Start_mcp(scratch.file("MISSING.CDZ"), c.env);
        EXPECT_EQ(Message_then_enter(pid, &status, &attr), c.message) << c.name;
        EXPECT_EQ(attr, 0x4E) << c.name;
        EXPECT_NE(status, 0) << c.name;
        EXPECT_EQ(Handoff(), area) << c.name;
        EXPECT_EQ(Row_text(23), "") << c.name << ": windows left open";
    }
}

// From the editor: the error is shown as line/column and text, and the hand-off area gets
// the line and the column as a character offset; the signature and the rest stay.
TEST_F(Mcp_test, Scoring_error_from_the_editor_writes_its_position_back) {
    Write_file(scratch.file("BAD.CDZ"), "Q0\n\nQ0 V9\n");
    Put_handoff(true);
    std::vector<uint8_t> expected = Handoff();
    expected[6] = 3, expected[8] = 4;

    int status = -1;
    uint8_t attr = 0;
    pid_t pid = Start_mcp(scratch.file("BAD"));
    EXPECT_TRUE(Kbd_wait_idle(kIdleTimeoutMs));
    EXPECT_NE(Row_text(10, 6, 72).find("[ Scoring: BAD.CDZ ]"), std::string::npos) << Row_text(10);
    EXPECT_EQ(Row_text(13, 7, 71), "Q0 V9");
    EXPECT_EQ(Message_then_enter(pid, &status, &attr), "3/5 Invalid voice specified.");
    EXPECT_EQ(attr, 0x4E);
    EXPECT_NE(status, 0);
    EXPECT_EQ(Handoff(), expected);
    EXPECT_EQ(Row_text(10), "") << "the scoring window was left open";
    EXPECT_EQ(Read_file(scratch.file("mcp.out")) + Read_file(scratch.file("mcp.err")), "");
}

// Not from the editor: the same error leaves the hand-off area as it was. A score without
// errors runs to the end without waiting for a key.
TEST_F(Mcp_test, Without_the_signature_the_area_stays_and_a_good_score_ends) {
    Write_file(scratch.file("BAD.CDZ"), "Q0\n\nQ0 V9\n");
    Put_handoff(false);
    const std::vector<uint8_t> area = Handoff();
    int status = -1;
    EXPECT_EQ(Message_then_enter(Start_mcp(scratch.file("BAD.CDZ")), &status),
              "3/5 Invalid voice specified.");
    EXPECT_EQ(Handoff(), area);

    Write_file(scratch.file("GOOD.CDZ"), "Q0 2 4 M 5 7\n");
    EXPECT_EQ(Wait_child(Start_mcp(scratch.file("GOOD"))), 0);
    EXPECT_EQ(Handoff(), area);
    EXPECT_EQ(Row_text(23), "");
    EXPECT_EQ(Row_text(10), "");
}

}  // namespace
