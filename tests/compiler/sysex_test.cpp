// sysex_test.cpp: System Exclusive messages in scores: the bytes sent exactly as written, the
// answers compared byte by byte against the scripted device, and every error with its
// position.
#include <gtest/gtest.h>

#include <string>

#include "compiler/compiler.h"
#include "tests/support/synth_fixture.h"
#include "tests/support/scripted.h"

namespace {

using System_exclusive = Synth_test;

struct Send_case {
    const char* score;
    const char* sent;   // in hexadecimal
    const char* dump;
};

TEST_F(System_exclusive, SendParts) {
    const Send_case cases[] = {
        {"{>F0 43 75 00 F7}", "F0437500F7", ""},
        {"{>F04375}", "F04375", ""},
        {"{}", "", ""},
        {"{ }", "", ""},
        // Blanks and line breaks between the digits of a byte, lower case, characters passed over.
        {"{ > f\n0 4\t3 > 7 5 xyz! 01\n}", "F0437501", ""},
        // The brackets are not sent, and what follows is read as commands again.
        {"1 {>90 3C 7F} 2", "903C7F", "M 1/1 | I1 1/1 2/1\n"},
        {"{>F0}{>F7}", "F0F7", ""},
        // A message inside a reiteration goes out on every pass, its digits read again alike.
        {"({>01 0 2})1", "01020102", ""},
    };
    for (const Send_case& c : cases) {
        Use_scripted_mpu();
        EXPECT_EQ(Compile(c.score), c.dump) << c.score;
        EXPECT_EQ(Hex(Sent()), c.sent) << c.score;
        Scripted_remove(dev);
        scripted = false;
    }
}

struct Expect_case {
    const char* score;
    Bytes answers;
    const char* result;
    const char* sent;
};

TEST_F(System_exclusive, ExpectParts) {
    const Expect_case cases[] = {
        {"{<F0}", {0xF0}, "", ""},
        // 7D is compared like any other byte and does not end the message.
        {"{<F0 7D 02 >01}", {0xF0, 0x7D, 0x02}, "", "01"},
        // Each answer is taken when its byte has been read, before the next byte goes out.
        {"{>F0 01 <60 >02 <F7 >F7}", {0x60, 0xF7}, "", "F00102F7"},
        {"{<F0 < > 1 2 }", {0xF0}, "", "12"},
        {"{<F0}", {0xF1}, "1/4 Sysex: Expected X'F0' from synth, received X'F1'.", ""},
        {"{>01 <02 0\n3>04}", {0x02, 0x00}, "2/1 Sysex: Expected X'03' from synth, received X'00'.", "01"},
        {"{<F0 F7}", {0xF0}, "1/7 Sysex: Synthesizer is not responding!", ""},
        {"{>F0<F7}", {}, "1/7 Sysex: Synthesizer is not responding!", "F0"},
    };
    for (const Expect_case& c : cases) {
        Use_scripted_mpu();
        Scripted_queue(dev, c.answers);
        EXPECT_EQ(Compile(c.score), c.result) << c.score;
        EXPECT_EQ(Hex(Sent()), c.sent) << c.score;
        Scripted_remove(dev);
        scripted = false;
    }
}

// On the card the bytes are command words for the synthesizer (high byte 0).
TEST_F(System_exclusive, BytesOnTheCard) {
    dev = Scripted_card();
    dev.replies = {{kCardDataOut, 0xE5, 0, {0xE5}}, {kCardDataOut, 0xE2, 0, {0xE2}}};
    Scripted_install(dev);
    scripted = true;
    Link.interface = Interface::music_card;
    ASSERT_EQ(MFC_init(), nullptr);
    dev.log.clear();
    Scripted_queue(dev, {0x7F});
    EXPECT_EQ(Compile("{>F0 10 <7F >F7}"), "");
    std::vector<uint16_t> words;
    uint8_t high = 0xFF;
    for (auto [port, value] : Scripted_writes(dev)) {
        if (port == kCardHigh) high = value;
        if (port == kCardDataOut) words.push_back(uint16_t(high << 8 | value));
    }
    EXPECT_EQ(words, (std::vector<uint16_t>{0x00F0, 0x0010, 0x00F7}));
}

struct Error_case {
    const char* score;
    const char* expected;
};

// Without a synthesizer set up: every answer times out at once.
TEST_F(System_exclusive, Errors) {
    const Error_case cases[] = {
        {"{", "1/1 Sysex: Unexpected EOF."},
        {"{ \n ", "2/1 Sysex: Unexpected EOF."},
        {"{>", "1/2 Sysex: Unexpected EOF."},
        {"{>F0 43", "1/7 Sysex: Unexpected EOF."},
        // Between the two digits of a byte the end of the file is met by get_1_hex.
        {"{>F", "1/3 get_1_hex(): Unexpected EOF."},
        {"{>F0 7\n", "2/0 get_1_hex(): Unexpected EOF."},
        {"{<", "1/2 Sysex: Unexpected EOF."},
        {"{>F0 {", "1/6 Sysex: Embedded sysex message."},
        {"{{", "1/2 Sysex: Embedded sysex message."},
        {"{F0}", "1/2 Sysex: Unexpected character found."},
        {"1 {\n M}", "2/2 Sysex: Unexpected character found."},
        {"{>FG}", "1/4 Hexadecimal value not found."},
        {"{>0}", "1/4 Hexadecimal value not found."},
        {"{>1 Z2}", "1/5 Hexadecimal value not found."},
        {"{<F0}", "1/4 Sysex: Synthesizer is not responding!"},
        {"{<F}", "1/4 Hexadecimal value not found."},
        {"{>F0}}", "1/6 Invalid character found, X'7D'."},
    };
    for (const Error_case& c : cases) EXPECT_EQ(Compile(c.score), c.expected) << c.score;
}

}  // namespace
