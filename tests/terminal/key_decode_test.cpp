// key_decode_test.cpp: terminal bytes to BIOS key words, whole and split across reads.
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "tests/support/test_env.h"

namespace {

struct Case {
    const char* bytes;
    std::vector<uint16_t> words;
};

// What the terminals send, and the words the PC BIOS gives for the same keys.
const Case kCases[] = {
    // printable characters and their shifted forms
    {"e", {0x1265}},
    {"E", {0x1245}},
    {"x", {0x2D78}},
    {"1!", {0x0231, 0x0221}},
    {" ", {0x3920}},
    {"/?~`", {0x352F, 0x353F, 0x297E, 0x2960}},
    {"\\|", {0x2B5C, 0x2B7C}},
    // control bytes
    {"\r", {0x1C0D}},
    {"\n", {0x1C0A}},   // Ctrl+Enter
    {"\t", {0x0F09}},
    {"\x7f", {0x0E08}},
    {"\x08", {0x0E08}},
    {"\x01", {0x1E01}},
    {"\x03", {0x2E03}},   // Ctrl+C arrives as a key: the tty is raw
    {"\x1a", {0x2C1A}},
    {"\x1b[Z", {0x0F00}},   // Shift+Tab
    // Alt as ESC + key
    {"\x1bx", {0x2D00}},
    {"\x1bX", {0x2D00}},
    {"\x1b" "1", {0x7800}},
    {"\x1b=", {0x8300}},
    {"\x1b\r", {0x1C00}},
    {"\x1b\x7f", {0x0E00}},
    // xterm / tmux cursor and editing keys, normal and application mode
    {"\x1b[A\x1b[B\x1b[C\x1b[D", {0x4800, 0x5000, 0x4D00, 0x4B00}},
    {"\x1bOA\x1bOB\x1bOC\x1bOD", {0x4800, 0x5000, 0x4D00, 0x4B00}},
    {"\x1b[H\x1b[F\x1bOH\x1bOF", {0x4700, 0x4F00, 0x4700, 0x4F00}},
    {"\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {0x4700, 0x4F00, 0x4700, 0x4F00}},
    {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0x5200, 0x5300, 0x4900, 0x5100}},
    // modifiers in the CSI 1;m form
    {"\x1b[1;2A", {0x4838}},   // Shift+Up: the keypad digit
    {"\x1b[1;5H", {0x7700}},   // Ctrl+Home
    {"\x1b[1;5D\x1b[1;5C", {0x7300, 0x7400}},
    {"\x1b[1;3A", {0x9800}},
    {"\x1b[2;2~", {0x5230}},   // Shift+Ins
    {"\x1b[3;2~", {0x532E}},
    {"\x1b[5;5~\x1b[6;5~", {0x8400, 0x7600}},
    // function keys: xterm, with modifiers, rxvt, the Linux console
    {"\x1bOP\x1bOQ\x1bOR\x1bOS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
    {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~", {0x3F00, 0x4000, 0x4100, 0x4200}},
    {"\x1b[20~\x1b[21~\x1b[23~\x1b[24~", {0x4300, 0x4400, 0x8500, 0x8600}},
    {"\x1b[1;2P", {0x5400}},   // Shift+F1
    {"\x1b[1;5P", {0x5E00}},   // Ctrl+F1
    {"\x1b[1;3P", {0x6800}},   // Alt+F1
    {"\x1bO2P", {0x5400}},
    {"\x1b[15;2~\x1b[24;5~", {0x5800, 0x8A00}},
    {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
    {"\x1b[25~\x1b[34~", {0x5600, 0x5D00}},   // rxvt / console Shift+F3, Shift+F10
    {"\x1b[11^\x1b[2$", {0x5E00, 0x5230}},    // rxvt Ctrl+F1, Shift+Ins
    {"\x1b[a\x1bOd", {0x4838, 0x7300}},       // rxvt Shift+Up, Ctrl+Left
    {"\x1b\x1b[A", {0x9800}},                 // rxvt Alt+Up
    {"\x1b[[A\x1b[[E", {0x3B00, 0x3F00}},     // console F1, F5
    {"\x1b[G\x1b[E", {0x4C00, 0x4C00}},       // keypad centre
    {"\x1bOM\x1bOq", {0x1C0D, 0x0231}},       // application keypad Enter, 1
    // CSI u and modifyOtherKeys (which the terminal backend asks for): Ctrl+Enter, and Ctrl+J
    // that stands in for it, in both forms; the other keys that come apart from their plain
    // bytes only there
    {"\x1b[13;5u", {0x1C0A}},
    {"\x1b[27;5;13~", {0x1C0A}},
    {"\x1b[106;5u\x1b[27;5;106~", {0x1C0A, 0x1C0A}},
    {"\x1b[27;2;13~\x1b[27;3;13~", {0x1C0D, 0x1C00}},   // Shift+Enter is Enter; Alt+Enter
    {"\x1b[27;2;9~\x1b[27;5;9~", {0x0F00, 0x9400}},     // Shift+Tab, Ctrl+Tab
    {"\x1b[97;5u", {0x1E01}},
    {"\x1b[27;5;233~\x1b[233;3u\x1b[8364;5u", {0x0082}},   // Ctrl+e acute; Alt: none; no CP437
    // UTF-8 to CP437; characters that CP437 lacks are dropped
    {"\xc3\xa9", {0x0082}},                   // e acute
    {"\xc3\xbc\xc2\xa3", {0x0081, 0x009C}},   // u diaeresis, pound
    {"\xe2\x82\xac" "a", {0x1E61}},           // the euro sign is not in CP437
    {"\xe2\x94\x80", {0x00C4}},               // box light horizontal
    // unknown and broken sequences are dropped, and what follows still counts
    {"\x1b[99~a", {0x1E61}},
    {"\x1b[?1;2c" "a", {0x1E61}},             // a device attributes reply
    {"\x1b[I\x1b[O", {}},                     // focus reports
    {"\x1b[12;", {}},                         // cut off: dropped once final
    {"\x1b[1;2\x01", {0x1E01}},               // a control byte ends a broken sequence
    {"\x80\xff" "e", {0x1265}},               // stray bytes
    {"\xc3" "e", {0x1265}},                   // a lead byte without its continuation
    {"\x1b[", {0x1A00}},                      // Alt+[ typed alone
    {"\x1b", {0x011B}},                       // a lone Esc, once no more bytes came
    {"\x1b\x1b", {0x011B, 0x011B}},
};

std::vector<uint16_t> Words(const std::vector<Input_event>& events) {
    std::vector<uint16_t> w;
    for (const Input_event& ev : events) {
        EXPECT_EQ(ev.kind, Input_event::Kind::key);
        w.push_back(ev.key);
    }
    return w;
}

std::vector<Input_event> Decode_whole(const std::string& bytes) {
    std::vector<Input_event> out;
    auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_EQ(Decode_terminal_input(p, bytes.size(), true, out), bytes.size());
    return out;
}

// Feeds the bytes one at a time as separate reads, keeping what a read leaves over, the way
// the terminal thread does; the end is final (no more bytes came).
std::vector<Input_event> Decode_split(const std::string& bytes) {
    std::vector<Input_event> out;
    std::string pending;
    for (char c : bytes) {
        pending += c;
        auto* p = reinterpret_cast<const uint8_t*>(pending.data());
        pending.erase(0, Decode_terminal_input(p, pending.size(), false, out));
    }
    auto* p = reinterpret_cast<const uint8_t*>(pending.data());
    EXPECT_EQ(Decode_terminal_input(p, pending.size(), true, out), pending.size());
    return out;
}

std::string Show(const char* bytes) {
    std::string s;
    for (const char* c = bytes; *c; ++c) {
        char buf[8];
        snprintf(buf, sizeof buf, "%02X ", uint8_t(*c));
        s += buf;
    }
    return s;
}

// Key decoding needs Cp437_to_unicode of video memory, nothing shared.
TEST(Key_decode, table_whole_and_split) {
    for (const Case& c : kCases) {
        EXPECT_EQ(Words(Decode_whole(c.bytes)), c.words) << "bytes " << Show(c.bytes);
        EXPECT_EQ(Words(Decode_split(c.bytes)), c.words) << "split bytes " << Show(c.bytes);
    }
}

TEST(Key_decode, incomplete_sequences_wait_for_more) {
    const char* starts[] = {"\x1b", "\x1b[", "\x1b[1;", "\x1bO", "\x1b[[", "\x1b[<0;1", "\xe2\x94",
                            "\x1b\x1b"};
    for (const char* s : starts) {
        std::vector<Input_event> out;
        std::string bytes = std::string("a") + s;
        auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
        EXPECT_EQ(Decode_terminal_input(p, bytes.size(), false, out), 1u) << Show(s);
        EXPECT_EQ(Words(out), std::vector<uint16_t>{0x1E61}) << Show(s);
    }
}

TEST(Key_decode, long_garbage_is_dropped_without_a_crash) {
    std::string bytes = "\x1b[" + std::string(500, '1') + "A" + "e";
    EXPECT_EQ(Words(Decode_whole(bytes)), std::vector<uint16_t>{0x1265});
    std::string noise;
    for (int i = 0; i < 4096; ++i) noise += char((i * 7919) & 0xFF);
    Decode_whole(noise);
    Decode_split(noise);
}

TEST(Key_decode, mouse_reports) {
    struct Mouse_case {
        const char* bytes;
        uint8_t buttons, row, col;
    };
    const Mouse_case cases[] = {
        {"\x1b[<0;1;1M", 1, 0, 0},      // left pressed at the top left cell
        {"\x1b[<2;80;25M", 2, 24, 79},  // right
        {"\x1b[<1;10;5M", 4, 4, 9},     // middle
        {"\x1b[<32;11;5M", 1, 4, 10},   // moved with the left button held
        {"\x1b[<35;12;6M", 0, 5, 11},   // moved with no button
        {"\x1b[<0;11;5m", 0, 4, 10},    // released
        {"\x1b[M #!", 1, 0, 2},         // the old X10 form, offset by 32
    };
    for (const Mouse_case& c : cases) {
        std::vector<Input_event> out = Decode_split(c.bytes);
        ASSERT_EQ(out.size(), 1u) << Show(c.bytes);
        EXPECT_EQ(out[0].kind, Input_event::Kind::mouse) << Show(c.bytes);
        EXPECT_EQ(out[0].buttons, c.buttons) << Show(c.bytes);
        EXPECT_EQ(out[0].row, c.row) << Show(c.bytes);
        EXPECT_EQ(out[0].col, c.col) << Show(c.bytes);
    }
    // the wheel scrolls like the cursor keys
    EXPECT_EQ(Words(Decode_whole("\x1b[<64;5;5M\x1b[<65;5;5M")),
              (std::vector<uint16_t>{0x4800, 0x5000}));
}

// On the Linux console the modifiers come from the real shift state (0040:0017 bits).
TEST(Key_decode, console_keys_with_the_shift_state) {
    struct Console_case {
        uint16_t word;
        uint8_t flags;
        uint16_t expected;
    };
    const Console_case cases[] = {
        {0x4800, 0x00, 0x4800}, {0x4800, 0x02, 0x4838}, {0x4800, 0x01, 0x4838},
        {0x4700, 0x04, 0x7700}, {0x3B00, 0x08, 0x6800}, {0x3B00, 0x0C, 0x6800},
        {0x8500, 0x02, 0x5400},   // the console's Shift+F1 is F11
        {0x8600, 0x01, 0x5500}, {0x8500, 0x04, 0x8900},
        {0x1C0D, 0x04, 0x1C0A}, {0x0F09, 0x02, 0x0F00},
        {0x1265, 0x04, 0x1265},   // characters keep what the terminal made of them
        {0x5400, 0x02, 0x5400},   // already shifted
        {0x4C00, 0x08, 0x4C00},   // no Alt word for the keypad centre
    };
    for (const Console_case& c : cases)
        EXPECT_EQ(Console_key(c.word, c.flags), c.expected)
            << std::hex << c.word << " flags " << int(c.flags);
}

}  // namespace
