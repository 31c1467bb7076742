// dialogue_test.cpp: Copy/MFC and test play run in the test's own process, so that the screen
// is seen at moments no key wait of the program marks: the message line while it waits for
// its key (a hot key copies the screen then), and the note mark while its note sounds (a sink
// on the MIDI output copies it when the note's status byte goes out). Keys are queued ahead
// in the kit's queue, exactly as many as the dialogue takes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "devices/devices.h"
#include "link/link.h"
#include "platform/bios.h"
#include "platform/keyboard.h"
#include "platform/timer.h"
#include "platform/video.h"
#include "tests/support/scripted.h"
#include "tests/support/test_env.h"
#include "tests/support/packets.h"
#include "tick/tick.h"
#include "ui/kit.h"
#include "voiced/voiced.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Screen = std::array<uint16_t, kScreenRows * kScreenCols>;

constexpr uint16_t kPeekKey = 0x4400;   // F10: not a key of any of these dialogues
constexpr uint16_t kKeyE = 0x1265;      // what Copy/MFC and test play queue for " Edit "

std::vector<Screen> peeks;
void Peek() {
    Screen s;
    std::memcpy(s.data(), Video().cells, sizeof Video().cells);
    peeks.push_back(s);
}

uint8_t Char(const Screen& s, int row, int col) { return uint8_t(s[std::size_t(row * kScreenCols + col)]); }
uint8_t Attr(const Screen& s, int row, int col) { return uint8_t(s[std::size_t(row * kScreenCols + col)] >> 8); }
std::string Text(const Screen& s, int row, int col, int length) {
    std::string t;
    for (int i = 0; i < length; ++i) t += char(Char(s, row, col + i));
    return t;
}

// The typed text's key words, queued for the kit's key reader.
void Queue_text(const std::string& text) {
    std::vector<Input_event> events;
    Decode_terminal_input(reinterpret_cast<const uint8_t*>(text.data()), text.size(), true, events);
    for (const Input_event& ev : events) Queue_key(ev.key);
}

class Voiced_dialogue_test : public Platform_test {
protected:
    Scripted_device dev;
    bool scripted = false;

    void SetUp() override {
        Platform_test::SetUp();
        Voiced_reset();
        Link = Link_settings{};
        Active_link = Link_state{};
        Timer_select_clock(Clock_kind::virtual_time);
        Kit_init();
        Set_hot_key(kPeekKey, Peek);
        peeks.clear();
    }
    void TearDown() override {
        Remove_hot_key(kPeekKey);
        Close_all_windows();
        while (Key_waiting()) Read_key();
        if (scripted) Scripted_remove(dev);
        Devices_remove();
        Platform_test::TearDown();
    }
    // An MPU-401 that answers only what the test scripts.
    void Use_scripted() {
        dev = Scripted_mpu(0x330);
        for (uint8_t c : {0xFF, 0x32, 0x3F}) dev.replies.push_back({0x331, c, 0, {0xFE}});
        Scripted_install(dev);
        scripted = true;
        ASSERT_EQ(Link_init(kVoiceEditorRebootWaits), nullptr);
        dev.log.clear();
        dev.replies.clear();
    }
    Bytes Sent() const {
        Bytes bytes;
        for (auto [port, value] : Scripted_writes(dev))
            if (port == 0x330) bytes.push_back(value);
        return bytes;
    }
};

Voice Preset() {
    Voice v = New_voice();
    for (int i = 0; i < 7; ++i) v.bytes[i] = uint8_t("Pre3-01"[i]);
    v.bytes[20] = 0x5A;
    return v;
}

// A reply whose checksum is wrong: the voice is taken and loaded all the same, and the user
// reads "Packet A checksum invalid." on the error message line; then back to " Edit ".
TEST_F(Voiced_dialogue_test, Bad_checksum_is_told_on_the_error_message_line) {
    Use_scripted();
    const Voice preset = Preset();
    Bytes reply = {0xF0, 0x43, 0x75, 0x00, 0x08, 0x00, 0x00};
    const Bytes packet = Nibble_packet(preset.bytes, 64);
    reply.insert(reply.end(), packet.begin(), packet.end());
    reply.back() ^= 0x01;
    reply.push_back(0xF7);
    dev.replies.push_back({0x330, 0xF7, 3, reply});   // after the request, the third message

    Queue_text("3\r1\r");
    Queue_key(kPeekKey);
    Queue_key(kKeyEnter);   // the message line's key
    Copy_from_synthesizer();

    ASSERT_EQ(peeks.size(), 1u);
    const Screen& shown = peeks[0];
    const std::string text = "Packet A checksum invalid.";
    const int col = 2 + (76 - int(text.size())) / 2;
    EXPECT_EQ(Text(shown, 14, col, int(text.size())), text);
    EXPECT_EQ(Attr(shown, 14, col), 0x4E);
    EXPECT_EQ(Char(shown, 13, 1), 0xDA) << "the message line's box";
    EXPECT_EQ(std::memcmp(Voiced.voice.bytes, preset.bytes, 64), 0);
    EXPECT_TRUE(Voiced.voice_loaded);
    ASSERT_TRUE(Key_waiting());
    EXPECT_EQ(Read_key(), kKeyE);
}

// Esc in the Voice Number field: the bank selection has gone out, nothing after it; the voice
// buffer and the loaded flag stay; back to " Edit ".
TEST_F(Voiced_dialogue_test, Esc_in_the_voice_number_sends_only_the_bank) {
    Use_scripted();
    Voiced.voice = Preset();
    Queue_text("5\r");
    Queue_key(kKeyEsc);
    Copy_from_synthesizer();
    EXPECT_EQ(Sent(), (Bytes{0xF0, 0x43, 0x75, 0x00, 0x18, 0x04, 0x04, 0xF7}));
    const Voice preset = Preset();
    EXPECT_EQ(std::memcmp(Voiced.voice.bytes, preset.bytes, 64), 0);
    EXPECT_FALSE(Voiced.voice_loaded);
    ASSERT_TRUE(Key_waiting());
    EXPECT_EQ(Read_key(), kKeyE);
}

// Each note-on and note-off status byte going out, with the screen at that moment.
struct Note_moment {
    uint8_t status;
    Screen screen;
};
std::vector<Note_moment> moments;
void Note_byte(void*, uint8_t b) {
    if ((b & 0xF0) != 0x90) return;
    Note_moment m{b, {}};
    std::memcpy(m.screen.data(), Video().cells, sizeof Video().cells);
    moments.push_back(m);
}

// The octave picture (test window on screen rows 8 to 23, columns 1 to 78), and the note mark
// on a white and on a black key while its note sounds, blank again afterwards; the BIOS
// clock keeps going while the notes are timed.
TEST_F(Voiced_dialogue_test, Octave_picture_and_note_marks) {
    Devices_install(Link);
    ASSERT_EQ(Link_init(kVoiceEditorRebootWaits), nullptr);
    Start_fast_timer();
    moments.clear();
    int sink = 0;
    ASSERT_TRUE(Midi_out_add(Midi_sink{Note_byte, &sink}));
    Voiced.voice = New_voice();
    Voiced.voice_loaded = true;

    Queue_key(kPeekKey);    // the picture before any note
    Queue_text("paw");
    Queue_key(kKeyEsc);     // ends Play
    Queue_key(kPeekKey);    // the picture after the notes
    Queue_text("x");
    const uint32_t bios_ticks = Bios().tick_count.load();
    Test_play();
    Stop_fast_timer();
    // The two notes of 50 x 10 ticks: the BIOS clock went on through every 46th tick.
    EXPECT_EQ(Bios().tick_count.load() - bios_ticks, 1000u / 46u);
    Midi_out_remove(&sink);

    ASSERT_EQ(peeks.size(), 2u);
    const auto at = [](const Screen& s, int row, int col) {   // window cell -> screen cell
        return std::pair<uint8_t, uint8_t>{Char(s, 8 + row, 1 + col), Attr(s, 8 + row, 1 + col)};
    };
    using Cell = std::pair<uint8_t, uint8_t>;
    const Screen& before = peeks[0];
    // The frame's corners and a white key's inside, black on white.
    EXPECT_EQ(at(before, 2, 3).first, 0xDA);
    EXPECT_EQ(at(before, 14, 73).first, 0xD9);
    EXPECT_EQ(at(before, 13, 6), (Cell{' ', 0x70}));
    // The lines between white keys: 13 rows from row 2, where no black key covers them.
    for (int row = 3; row <= 13; ++row) EXPECT_EQ(at(before, row, 33).first, 0xB3) << row;
    for (int col : {13, 23, 43, 53, 63}) EXPECT_EQ(at(before, 12, col).first, 0xB3) << col;
    // The black keys: solid blocks on rows 3 to 10, five columns wide, black.
    for (int left : {11, 21, 41, 51, 61}) {
        for (const auto& [row, col] : {std::pair{3, left}, {10, left + 4}, {6, left + 2}}) {
            EXPECT_EQ(at(before, row, col).first, 0xDB) << row << "," << col;
            EXPECT_EQ(at(before, row, col).second & 0x0F, 0x00) << row << "," << col;
        }
        EXPECT_NE(at(before, 11, left).first, 0xDB) << left;
        EXPECT_NE(at(before, 3, left - 1).first, 0xDB) << left;
    }
    // The key letters: white on black on the black keys, black on white on the white keys.
    const char black_letters[] = "WEUIO";
    const int black_cols[] = {13, 23, 43, 53, 63};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(at(before, 7, black_cols[i]), (Cell{uint8_t(black_letters[i]), 0x07})) << black_letters[i];
    const char white_letters[] = "ASDFJKL";
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(at(before, 12, 8 + 10 * i), (Cell{uint8_t(white_letters[i]), 0x70})) << white_letters[i];

    // A (white key, mark at 11, 8) and W (black key, mark at 6, 13): the note symbol while the
    // note sounds, green on white and yellow on black.
    ASSERT_EQ(moments.size(), 4u);
    const Cell white_mark{0x0D, 0x72}, black_mark{0x0D, 0x0E};
    EXPECT_EQ(at(moments[0].screen, 11, 8), white_mark) << "note on";
    EXPECT_EQ(at(moments[1].screen, 11, 8), white_mark) << "note off";
    EXPECT_EQ(at(moments[2].screen, 6, 13), black_mark) << "note on";
    EXPECT_EQ(at(moments[3].screen, 6, 13), black_mark) << "note off";
    EXPECT_EQ(at(moments[2].screen, 11, 8), (Cell{' ', 0x77})) << "the first mark is gone";
    EXPECT_EQ(at(before, 11, 8), (Cell{' ', 0x70}));
    EXPECT_EQ(at(peeks[1], 11, 8), (Cell{' ', 0x77}));
    EXPECT_EQ(at(peeks[1], 6, 13), (Cell{' ', 0x00}));
    ASSERT_TRUE(Key_waiting());
    EXPECT_EQ(Read_key(), kKeyE);
}

}  // namespace
