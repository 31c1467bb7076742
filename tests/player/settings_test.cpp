// settings_test.cpp: the link settings read from the environment, rule by rule.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "link/link.h"
#include "tests/support/test_env.h"

namespace {

// Runs Read_link_settings against a table of environments, checking either the refusal message or
// the values left in the global Link, then once more with its second argument false. Each case
// starts with these ten names unset, so nothing exported by the shell or set by the case before
// shows through. Both spellings of each name, with '-' and with '_', have to be listed for that to
// hold.
const char* const kNames[] = {"MIDI-SYNTHESIZER", "MIDI-INTERFACE", "MIDI-PORT", "DEFAULT-MAP",
                              "DEFAULT-VOICES",   "MIDI_SYNTHESIZER", "MIDI_INTERFACE",
                              "MIDI_PORT",        "DEFAULT_MAP",      "DEFAULT_VOICES"};

// The defaults are the result expected when nothing is set, so a row gives only what differs.
// Initialization is by position: a row that changes the port must also spell out fb01, card and
// interface. In a refused row the fields after message are not compared.
struct Settings_case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    const char* message;   // null: accepted
    bool fb01 = false, card = false;
    Interface interface = Interface::mpu401;
    uint16_t port = 0x330;
    // Needs at least eight entries, because the test indexes 0 to 7 without a bound check.
    std::vector<int> channels = {0, 1, 2, 3, 4, 5, 6, 7};
    // Holds one less than the number in the text, with 0 staying 0: ",5,,128,0," gives 4, 127, 0.
    std::vector<int> voices = {};   // A.. in order; the rest 0
};

// In the row of 26 voices, the trailing 999 and x would each be refused if they were read, so its
// acceptance shows that reading ends at Z.
const Settings_case kCases[] = {
    {"nothing set", {}, nullptr},
    {"MFC in lower case; the other variables are not read",
     {{"MIDI-SYNTHESIZER", "mfc"}, {"MIDI-INTERFACE", "bogus"}, {"DEFAULT-MAP", "x"}},
     nullptr, true, true, Interface::music_card},
    {"FB-01 does not read an invalid DEFAULT-MAP",
     {{"MIDI-SYNTHESIZER", "fb-01"}, {"DEFAULT-MAP", "XYZ"}, {"DEFAULT-VOICES", "x"}},
     nullptr, true},
    {"another synthesizer name is an ordinary MIDI synthesizer",
     {{"MIDI-SYNTHESIZER", "DX7"}, {"DEFAULT-MAP", "XYZ"}}, "Default Channel map invalid."},
    {"MPU without MIDI-PORT", {{"MIDI-INTERFACE", "MPU"}}, nullptr},
    {"MPU with a hexadecimal port",
     {{"MIDI-INTERFACE", "mpu"}, {"MIDI-PORT", "0x2f0"}},
     nullptr, false, false, Interface::mpu401, 0x2F0},
    {"a port that does not convert stays 330",
     {{"MIDI-INTERFACE", "MPU"}, {"MIDI-PORT", "zz"}}, nullptr},
    {"MIDI-PORT is read only with MPU",
     {{"MIDI-INTERFACE", "MFC"}, {"MIDI-PORT", "320"}},
     nullptr, false, false, Interface::music_card},
    {"an unknown interface", {{"MIDI-INTERFACE", "SERIAL"}}, "Specified MIDI-INTERFACE invalid."},
    {"channel map in lower case",
     {{"DEFAULT-MAP", "fedcba98"}},
     nullptr, false, false, Interface::mpu401, 0x330, {15, 14, 13, 12, 11, 10, 9, 8}},
    {"channel map of ten digits", {{"DEFAULT-MAP", "0123456789"}}, "Default Channel map invalid."},
    {"channel map of seven digits and G", {{"DEFAULT-MAP", "0123456G"}},
     "Default Channel map invalid."},
    {"voices 1,2,3",
     {{"DEFAULT-VOICES", "1,2,3"}},
     nullptr, false, false, Interface::mpu401, 0x330, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2}},
    {"empty fields are skipped; 128 is the last program; 0 keeps program 0",
     {{"DEFAULT-VOICES", ",5,,128,0,"}},
     nullptr, false, false, Interface::mpu401, 0x330, {0, 1, 2, 3, 4, 5, 6, 7}, {4, 127, 0}},
    {"a voice that is not all digits", {{"DEFAULT-VOICES", "1,x"}}, "Default voice invalid."},
    {"a voice above 128", {{"DEFAULT-VOICES", "129"}}, "Default voice invalid."},
    {"a signed voice", {{"DEFAULT-VOICES", "+5"}}, "Default voice invalid."},
    {"entries after the 26th are ignored",
     {{"DEFAULT-VOICES", "2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,"
                         "999,x"}},
     nullptr, false, false, Interface::mpu401, 0x330, {0, 1, 2, 3, 4, 5, 6, 7},
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
      26}},
    {"the '_' spelling of a name", {{"MIDI_SYNTHESIZER", "MFC"}},
     nullptr, true, true, Interface::music_card},
};

class Link_settings_test : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    // Clears again so that later tests in the same process do not inherit the last case's
    // variables.
    void TearDown() override { Clear(); }
    static void Clear() {
        for (const char* name : kNames) unsetenv(name);
    }
};

TEST_F(Link_settings_test, Follows_each_rule) {
    for (const Settings_case& c : kCases) {
        // SetUp runs once for the whole table, so each row has to clear what the row before it
        // set.
        Clear();
        for (auto& [name, value] : c.env) setenv(name, value, 1);
        // The placeholder makes a refusal that leaves the message untouched fail the comparison.
        const char* message = "unset";
        bool ok = Read_link_settings(&message);
        if (c.message) {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_STREQ(message, c.message) << c.name;
            continue;
        }
        ASSERT_TRUE(ok) << c.name << ": " << (message ? message : "");
        // Link is not reset between rows, so these checks also show that an accepted call puts
        // back the defaults: the row after port 0x2F0 expects 0x330 again.
        EXPECT_EQ(Link.fb01_messages, c.fb01) << c.name;
        EXPECT_EQ(Link.card_synthesizer, c.card) << c.name;
        EXPECT_EQ(Link.interface, c.interface) << c.name;
        EXPECT_EQ(Link.mpu_port, c.port) << c.name;
        for (int k = 0; k < 8; ++k) EXPECT_EQ(Link.channel_map[k], c.channels[k]) << c.name;
        for (int k = 0; k < 26; ++k) {
            // Voices past the end of the row's list must be 0: with {0, 1, 2}, D to Z are checked
            // against 0.
            int expected = size_t(k) < c.voices.size() ? c.voices[k] : 0;
            EXPECT_EQ(Link.voice_map[k], expected) << c.name << ", voice " << char('A' + k);
        }
    }
}

// The voice editor reads only the synthesizer, the interface and the port.
TEST_F(Link_settings_test, Without_maps_reads_only_the_link) {
    setenv("MIDI-INTERFACE", "MPU", 1);
    setenv("MIDI-PORT", "300", 1);
    // Either of these two values would be refused if the maps were read, so success below shows
    // that they were skipped.
    setenv("DEFAULT-MAP", "XYZ", 1);
    setenv("DEFAULT-VOICES", "x", 1);
    const char* message = nullptr;
    EXPECT_TRUE(Read_link_settings(&message, false));
    // The port text is hexadecimal even without 0x: "300" is 768 in decimal.
    EXPECT_EQ(Link.mpu_port, 0x300);
}

}  // namespace
