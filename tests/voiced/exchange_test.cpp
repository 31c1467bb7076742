// exchange_test.cpp: the voice editor's messages byte by byte against the scripted MPU-401:
// bank and voice selection, the voice request and every way its reply can fail, and the
// buffers sent before test play with their waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "devices/devices.h"
#include "link/link.h"
#include "tests/support/scripted.h"
#include "tests/support/test_env.h"
#include "tests/support/packets.h"
#include "voiced/voiced.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class Voiced_exchange_test : public Platform_test {
protected:
    Scripted_device dev;

    void SetUp() override {
        Platform_test::SetUp();
        Voiced_reset();
        Link = Link_settings{};
        Active_link = Link_state{};
        dev = Scripted_mpu(0x330);
        for (uint8_t c : {0xFF, 0x32, 0x3F}) dev.replies.push_back({0x331, c, 0, {0xFE}});
        Scripted_install(dev);
        ASSERT_EQ(Link_init(kVoiceEditorRebootWaits), nullptr);
        dev.log.clear();
        dev.replies.clear();
    }
    void TearDown() override {
        Scripted_remove(dev);
        Platform_test::TearDown();
    }
    // The synthesizer's answer once the `n`-th F7 has been sent.
    void Answer_after_end(int n, Bytes bytes) { dev.replies.push_back({0x330, 0xF7, n, std::move(bytes)}); }
    Bytes Sent() const {
        Bytes bytes;
        for (auto [port, value] : Scripted_writes(dev))
            if (port == 0x330) bytes.push_back(value);
        return bytes;
    }
};

const Bytes kReplyHeader = {0xF0, 0x43, 0x75, 0x00, 0x08, 0x00, 0x00};

Voice Preset() {
    Voice v = J_template();
    for (int i = 0; i < 7; ++i) v.bytes[i] = uint8_t("Pre3-01"[i]);
    v.bytes[50] = 0xE7;
    return v;
}

// Bank 3, voice 1: the two selections and the request, then the reply taken into the buffer.
TEST_F(Voiced_exchange_test, Copy_selects_requests_and_takes_the_voice) {
    const Voice preset = Preset();
    Answer_after_end(3, Join({{0x55, 0x7E}, kReplyHeader, Nibble_packet(preset.bytes, 64), {0xF7}}));
    EXPECT_EQ(Select_bank(3), nullptr);
    EXPECT_EQ(Sent(), (Bytes{0xF0, 0x43, 0x75, 0x00, 0x18, 0x04, 0x02, 0xF7}));
    bool checksum_ok = false;
    const char* message = nullptr;
    ASSERT_TRUE(Get_voice(1, &checksum_ok, &message)) << message;
    EXPECT_TRUE(checksum_ok);
    EXPECT_EQ(Sent(), (Bytes{0xF0, 0x43, 0x75, 0x00, 0x18, 0x04, 0x02, 0xF7,
                             0xF0, 0x43, 0x75, 0x00, 0x18, 0x05, 0x00, 0xF7,
                             0xF0, 0x43, 0x75, 0x00, 0x28, 0x00, 0x00, 0xF7}));
    EXPECT_EQ(Bytes(Voiced.voice.bytes, Voiced.voice.bytes + 64), Bytes(preset.bytes, preset.bytes + 64));
}

// Replies that fail: a bad checksum still gives the voice; a synthesizer that stops answering
// leaves the buffer as it was and names the wait; an announced length beyond the record
// fills only the record; an odd count takes its last nibble alone as the low half of a byte
// and the end byte right after the checksum, the bytes it does not reach kept.
TEST_F(Voiced_exchange_test, Replies_that_fail) {
    const Voice preset = Preset();
    Bytes bad_sum = Nibble_packet(preset.bytes, 64);
    bad_sum.back() ^= 0x01;
    Bytes packet = Nibble_packet(preset.bytes, 64);
    Bytes too_long = {0x02, 0x00};
    for (int i = 0; i < 256; ++i) too_long.push_back(0x01);
    too_long.push_back(0x00);   // 256 nibbles of 1 sum to 256: checksum 0
    const Bytes odd = {0x00, 0x03, 0x05, 0x0A, 0x07, uint8_t((0 - 0x16) & 0x7F)};
    const Voice before = New_voice();
    const auto with = [&](std::initializer_list<std::pair<int, uint8_t>> bytes) {
        Voice v = before;
        for (auto [at, value] : bytes) v.bytes[at] = value;
        return v;
    };
    Voice eleven;
    std::fill(std::begin(eleven.bytes), std::end(eleven.bytes), uint8_t(0x11));
    struct Case {
        const char* what;
        Bytes reply;
        bool taken;
        bool checksum_ok;
        const char* message;
        Voice after;
    };
    const Case cases[] = {
        {"bad checksum", Join({kReplyHeader, bad_sum, {0xF7}}), true, false, nullptr, preset},
        {"silent", {}, false, false, "Get_voice(1): Synth not responding.", before},
        {"two zeros", {0xF0, 0x43, 0x75, 0x00, 0x08, 0x00}, false, false,
         "Get_voice(1): Synth not responding.", before},
        {"packet cut", Join({kReplyHeader, Bytes(packet.begin(), packet.begin() + 40)}), false,
         false, "Get_voice(2): Synth not responding.", before},
        {"no end", Join({kReplyHeader, packet}), false, false,
         "Get_voice(3): Synth not responding.", before},
        {"too long", Join({kReplyHeader, too_long, {0xF7}}), true, true, nullptr, eleven},
        {"odd count", Join({kReplyHeader, odd, {0xF7}}), true, true, nullptr,
         with({{0, 0xA5}, {1, 0x07}})},
    };
    for (const Case& c : cases) {
        Voiced.voice = before;
        dev.replies.clear();
        dev.input.clear();
        Answer_after_end(0, {});
        dev.replies.back().occurrence = 2;   // after the request's F7
        dev.replies.back().bytes = c.reply;
        bool checksum_ok = true;
        const char* message = nullptr;
        EXPECT_EQ(Get_voice(5, &checksum_ok, &message), c.taken) << c.what;
        if (c.taken) {
            EXPECT_EQ(checksum_ok, c.checksum_ok) << c.what;
        } else {
            EXPECT_STREQ(message, c.message) << c.what;
        }
        EXPECT_EQ(Bytes(Voiced.voice.bytes, Voiced.voice.bytes + 64),
                  Bytes(c.after.bytes, c.after.bytes + 64)) << c.what;
        dev.log.clear();
    }
}

// Before test play: the voice data, the fixed message, the configuration (the default one
// starts 01 20 "Cdz Cfg "), each waited for up to its F7, then Select_configuration 0.
TEST_F(Voiced_exchange_test, Buffers_sent_for_test_play) {
    Voiced.voice = Preset();
    for (int n = 1; n <= 3; ++n) Answer_after_end(n, {0xF7});
    const char* message = nullptr;
    ASSERT_TRUE(Send_buffers(&message)) << message;
    Bytes configuration = {0x01, 0x20};
    unsigned sum = 0;
    for (uint8_t b : Voiced.configuration.bytes) configuration.push_back(b), sum += b;
    configuration.push_back(uint8_t((0 - sum) & 0x7F));
    const Bytes expected = Join({{0xF0, 0x43, 0x75, 0x00, 0x08, 0x00, 0x00},
                                 Nibble_packet(Voiced.voice.bytes, 64),
                                 {0xF7, 0xF0, 0x43, 0x75, 0x00, 0x28, 0x40, 0x00, 0xF7},
                                 {0xF0, 0x43, 0x75, 0x00, 0x00, 0x02, 0x00},
                                 configuration,
                                 {0xF7, 0xF0, 0x43, 0x75, 0x00, 0x10, 0x22, 0x00, 0xF7}});
    EXPECT_EQ(Sent(), expected);
    EXPECT_EQ(std::string(expected.begin() + 147 + 9, expected.begin() + 147 + 17), "Cdz Cfg ");
}

// Each unanswered wait is named, and nothing after it is sent.
TEST_F(Voiced_exchange_test, Unanswered_sends_stop_at_their_wait) {
    for (int answered = 0; answered < 3; ++answered) {
        dev.replies.clear();
        dev.input.clear();
        dev.log.clear();
        for (int n = 1; n <= answered; ++n) Answer_after_end(n, {0xF7});
        const char* message = nullptr;
        EXPECT_FALSE(Send_buffers(&message));
        const std::string expected = "Send_buffers(" + std::to_string(answered + 1) + "): Synth not responding.";
        EXPECT_EQ(message, expected);
        const Bytes sent = Sent();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), uint8_t(0xF7)), answered + 1);
    }
}

}  // namespace
