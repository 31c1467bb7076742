// screens_test.cpp: the editing screens end to end: the field maps of the configuration and
// voice screens field by field, every voice field unpacked and packed back with the bits no
// screen edits kept, the carrier flags from the algorithm, signed and sign-and-magnitude
// fields, and a J voice built from its partials.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "sound/sound.h"
#include "tests/voiced/voiced_fixture.h"

namespace {

std::string Bytes(const Voice& v) { return std::string(reinterpret_cast<const char*>(v.bytes), 64); }

// A voice with every byte set: a pattern, Algorithm 7, and Op1 holding a negative zero Detune.
Voice Patterned_voice() {
    Voice v;
    for (int i = 0; i < 64; ++i) v.bytes[i] = uint8_t(i * 37 + 11);
    Set_field(v, Vce_algorithm, 7);
    Set_field(v, Op_detune_magnitude(1), 0);
    Set_field(v, Op_detune_sign(1), 1);
    return v;
}

class Voiced_screens_test : public Voiced_test {
protected:
    // Moves from field `from` to field `to` (counted from 0) of the open form.
    static void To_field(Program_run& run, int from, int to) {
        for (int i = 0; i < to - from; ++i) {
            if (i % 30 == 29) run.Wait_idle();   // the keyboard ring holds 64 events
            run.Type(kKeyEnter);
        }
        run.Wait_idle();
    }
};

// Opened and left without an edit, a voice comes back unchanged but for the carrier flags
// and the negative zero Detune.
TEST_F(Voiced_screens_test, Voice_screen_keeps_every_bit_it_does_not_edit) {
    const Voice v = Patterned_voice();
    Put("PAT.VCE", v.bytes, 64);
    auto run = Start();
    for (int pass = 0; pass < 2; ++pass) {
        Open_cycle(*run, "m", "pat");
        EXPECT_EQ(Cells(*run, 9, 23, 1), "7") << run->Screen_dump();   // Algorithm
        run->Type(kCtrlEnter);
        Keys(*run, "x");
    }
    Voice expected = v;
    Set_carrier_flags(expected);
    for (int k = 1; k <= 4; ++k) Set_op_detune(expected, k, Op_detune(expected, k));
    ASSERT_EQ(Get_field(expected, Op_detune_sign(1)), 0u);
    EXPECT_EQ(File("PAT.VCE"), Bytes(expected));
    Exit(*run);
}

// The voice's name shows above the voice-wide fields; bytes that are no text (a J voice's
// partials) show as blanks.
TEST_F(Voiced_screens_test, Voice_screen_shows_the_voice_name) {
    Voice named = New_voice();
    std::memcpy(named.bytes, "Brass 1", 7);
    Voice j = New_J_voice();
    j.bytes[2] = 0x12;
    const struct {
        const char* file;
        const Voice& voice;
        const char* shown;
    } cases[] = {{"NAMED.VCE", named, "Brass 1"}, {"J.VCE", j, "CV     "}};
    auto run = Start();
    for (const auto& c : cases) {
        Put(c.file, c.voice.bytes, 64);
        Open_cycle(*run, "m", c.file);
        EXPECT_EQ(Cells(*run, 8, 3, 24), std::string("Voice Name..... ") + c.shown + " ")
            << run->Screen_dump();
        run->Type(kKeyEsc);
        Keys(*run, "c");
    }
    Exit(*run);
}

// Edits through the form: Algorithm 4 sets the carrier flags 0 1 0 1, Transpose -1 is byte
// 255 and shows as -1 again, Detune -2 is sign and magnitude, KLS Curve Type 2 is the high
// bit only, Operator Enable of Op4 is bit 3 of byte 11.
TEST_F(Voiced_screens_test, Voice_screen_packs_edited_fields) {
    Voice v = Patterned_voice();
    Put("ED.VCE", v.bytes, 64);
    auto run = Start();
    Open_cycle(*run, "m", "ed");
    // Fields 8 Algorithm, 10 Transpose, 14 Operator Enable of Op4; from 15 the operator
    // parameters four by four: Detune the 7th, KLS Curve Type the 13th.
    To_field(*run, 0, 8);
    Keys(*run, "4\r\r-1\r\r\r\r0\r");
    To_field(*run, 15, 15 + 6 * 4 + 1);
    Keys(*run, "-2\r");
    To_field(*run, 15 + 6 * 4 + 2, 15 + 12 * 4);
    Keys(*run, "2");
    run->Type(kCtrlEnter);
    run->Wait_idle();
    Keys(*run, "e");
    EXPECT_EQ(Cells(*run, 12, 20, 4), "  -1") << run->Screen_dump();
    EXPECT_EQ(Cells(*run, 19, 29, 2), "-2");
    run->Type(kKeyEsc);
    Keys(*run, "x");

    const Voice saved = [&] {
        Voice s;
        const std::string bytes = File("ED.VCE");
        std::copy(bytes.begin(), bytes.end(), s.bytes);
        return s;
    }();
    EXPECT_EQ(Get_field(saved, Vce_algorithm), 4u);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(Get_field(saved, Op_carrier(k)), kCarrier[4][k - 1]) << k;
    EXPECT_EQ(saved.bytes[15], 255);
    EXPECT_EQ(saved.bytes[11], v.bytes[11] & ~0x08);
    EXPECT_EQ(Op_detune(saved, 2), -2);
    EXPECT_EQ(Get_field(saved, Op_detune_sign(2)), 1u);
    EXPECT_EQ(Get_field(saved, Op_kls_high(1)), 1u);
    EXPECT_EQ(Get_field(saved, Op_kls_low(1)), 0u);
    for (int i = 48; i < 64; ++i) EXPECT_EQ(saved.bytes[i], v.bytes[i]) << i;
    Exit(*run);
}

// Partials 2, 5 and 7 with V = F: operators 1 to 3 take Multiple 2, 5, 7 and Total Level
// 30 - amplitude; Op4 keeps the template's Multiple 1 and Total Level 127. Reopened, the
// screen shows the digits again.
TEST_F(Voiced_screens_test, Partials_build_the_J_voice) {
    auto run = Start();
    Open_cycle(*run, "j", "part");
    EXPECT_EQ(Message(*run), "This will be a new voice file.");
    Keys(*run, "\r");
    Keys(*run, "0\r2\r0\r0\r5\r0\r7\r0\rf");
    run->Type(kCtrlEnter);
    Keys(*run, "x");
    Voice expected = New_J_voice();
    expected.bytes[2] = 0x02, expected.bytes[3] = 0x00, expected.bytes[4] = 0x50;
    expected.bytes[5] = 0x70, expected.bytes[6] = 0xF0;
    const int multiple[3] = {2, 5, 7}, level[3] = {28, 25, 23};
    for (int k = 1; k <= 3; ++k) {
        Set_field(expected, Op_multiple(k), multiple[k - 1]);
        Set_field(expected, Op_total_level(k), level[k - 1]);
    }
    EXPECT_EQ(File("PART.VCE"), Bytes(expected));

    Open_cycle(*run, "j", "part");
    EXPECT_EQ(Cells(*run, 14, 26, 29), "0 \xB3 2 \xB3 0 \xB3 0 \xB3 5 \xB3 0 \xB3 7 \xB3 0") << run->Screen_dump();
    EXPECT_EQ(Cells(*run, 14, 61, 1), "F");
    run->Type(kKeyEsc);
    Keys(*run, "c");
    Exit(*run);
}

// The low nibble of byte 6 is cleared; no partial leaves every operator as it was.
TEST_F(Voiced_screens_test, Partials_screen_clears_the_low_nibble_of_the_level_byte) {
    Voice v = New_J_voice();
    v.bytes[6] = 0x5A;
    v.bytes[16] = 0x11;
    Put("LOW.VCE", v.bytes, 64);
    auto run = Start();
    Open_cycle(*run, "j", "low");
    run->Type(kCtrlEnter);
    Keys(*run, "x");
    v.bytes[6] = 0x50;
    EXPECT_EQ(File("LOW.VCE"), Bytes(v));
    Exit(*run);
}

// Esc leaves each screen as Ctrl+Enter does: the value typed is in the file EXit writes. A
// value out of its range is refused on Esc too, and the form stays until it is mended.
TEST_F(Voiced_screens_test, Esc_leaves_a_screen_with_its_edits) {
    struct Case {
        const char* letter;
        const char* file;
        const char* refused;   // typed first and refused on Esc ("" for none)
        const char* typed;
        std::size_t byte;
        uint8_t mask, value;
    } cases[] = {
        {"c", "ESC.CFG", "200", "77", 9, 0xFF, 77},   // configuration Speed, 0..127
        {"m", "ESC.VCE", "", "200", 8, 0xFF, 200},    // voice LFO Speed, 0..255
        {"j", "ESCJ.VCE", "", "3", 2, 0xF0, 0x30},    // partial 1, the high nibble of byte 2
    };
    auto run = Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Open_cycle(*run, c.letter, c.file);
        Keys(*run, "\r");   // the new-file notice
        if (*c.refused) {
            Keys(*run, c.refused);
            run->Type(kKeyEsc);
            run->Wait_idle();
            EXPECT_NE(run->Screen_dump().find("Valid Range: 0 ~ 127"), std::string::npos)
                << run->Screen_dump();
            Keys(*run, "\r");
        }
        Keys(*run, c.typed);
        run->Type(kKeyEsc);
        Keys(*run, "x");
        const std::string saved = File(c.file);
        ASSERT_GT(saved.size(), c.byte);
        EXPECT_EQ(uint8_t(saved[c.byte]) & c.mask, c.value);
    }
    Exit(*run);
}

// ---- Field maps: every field of the configuration screen and of the voice screen, in form
// order, with where it shows and which bits of the record it holds, written out from the
// record layouts by hand (not taken from the record's own accessors), so that a field put at
// the wrong place, a pair of fields swapped or a mask too wide or too narrow shows.

enum class Bits {
    plain,         // (byte >> low) & mask
    whole_signed,  // the whole byte as a signed number (configuration fields, Transpose)
    detune,        // byte +3 of an operator: magnitude bits 4-5, sign bit 6
    kls_curve,     // bit 7 of operator byte +1 (high) and bit 7 of +3 (low); `byte` is +1
};

struct Mapped_field {
    std::string name;
    int row, col, width;   // in the work window (screen rows 8.., columns 1..)
    int byte, low, mask;
    Bits bits;
    int lo, hi;            // the range the screen accepts
};

int Value_of(const std::string& r, const Mapped_field& f) {
    const auto b = [&](int at) { return int(uint8_t(r[std::size_t(at)])); };
    switch (f.bits) {
        case Bits::plain: return (b(f.byte) >> f.low) & f.mask;
        case Bits::whole_signed: return int(int8_t(b(f.byte)));
        case Bits::detune: {
            const int magnitude = (b(f.byte) >> 4) & 3;
            return b(f.byte) & 0x40 ? -magnitude : magnitude;
        }
        case Bits::kls_curve: return 2 * (b(f.byte) >> 7) + (b(f.byte + 2) >> 7);
    }
    return 0;
}

void Store(std::string& r, const Mapped_field& f, int value) {
    auto& byte = reinterpret_cast<uint8_t&>(r[std::size_t(f.byte)]);
    switch (f.bits) {
        case Bits::plain:
            byte = uint8_t((byte & ~(f.mask << f.low)) | ((value & f.mask) << f.low));
            return;
        case Bits::whole_signed: byte = uint8_t(value); return;
        case Bits::detune:
            byte = uint8_t((byte & ~0x70) | (value < 0 ? 0x40 | -value << 4 : value << 4));
            return;
        case Bits::kls_curve: {
            auto& low = reinterpret_cast<uint8_t&>(r[std::size_t(f.byte + 2)]);
            byte = uint8_t((byte & 0x7F) | (value >> 1) << 7);
            low = uint8_t((low & 0x7F) | (value & 1) << 7);
            return;
        }
    }
}

// A value for the edit that differs from `now` in as many of the field's bits as its range
// allows.
int Other_value(const Mapped_field& f, int now) {
    switch (f.bits) {
        case Bits::plain: return now ^ f.mask;
        case Bits::whole_signed:
            if (f.lo == -128) return ~now;
            if (f.lo < 0) return now != f.lo ? f.lo : f.hi;
            return now != f.hi ? f.hi : f.lo;
        case Bits::detune:   // sign and magnitude: 0 <-> -3, 1 <-> -2, 2 <-> -1, 3 -> -3
            if (now == 0 || now == 3) return -3;
            if (now == -3) return 3;
            return now > 0 ? now - 3 : now + 3;
        case Bits::kls_curve: return now ^ 3;
    }
    return now;
}

// The differing bytes of two records, "12: 05 -> 07", for the failure message.
std::string Differences(const std::string& expected, const std::string& actual) {
    if (expected.size() != actual.size()) return "size " + std::to_string(actual.size());
    std::string out;
    char line[48];
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (expected[i] != actual[i]) {
            std::snprintf(line, sizeof line, "%zu: %02X -> %02X; ", i, unsigned(uint8_t(expected[i])),
                          unsigned(uint8_t(actual[i])));
            out += line;
        }
    return out;
}

std::vector<Mapped_field> Configuration_map() {
    std::vector<Mapped_field> map = {
        {"Speed", 2, 54, 3, 9, 0, 0xFF, Bits::whole_signed, 0, 127},
        {"Wave Form", 3, 56, 1, 12, 0, 0xFF, Bits::whole_signed, 0, 3},
        {"Amplitude Modulation Depth", 4, 54, 3, 10, 0, 0xFF, Bits::whole_signed, 0, 127},
        {"Pitch Modulation Depth", 5, 54, 3, 11, 0, 0xFF, Bits::whole_signed, 0, 127},
    };
    struct Per_instrument {
        const char* name;
        int row, col, width, offset, lo, hi;
    };
    const Per_instrument rows[] = {
        {"LFO Enable Mode", 11, 35, 1, 10, 0, 1},
        {"Octave Transpose", 12, 35, 1, 7, 0, 4},
        {"Detune", 13, 33, 3, 6, -64, 63},
        {"Portamento Time", 14, 33, 3, 11, 0, 127},
    };
    for (const Per_instrument& p : rows)
        for (int n = 1; n <= 8; ++n)
            map.push_back({std::string(p.name) + " [" + std::to_string(n) + "]", p.row,
                           p.col + 4 * (n - 1), p.width, 32 + 16 * (n - 1) + p.offset, 0, 0xFF,
                           Bits::whole_signed, p.lo, p.hi});
    return map;
}

std::vector<Mapped_field> Voice_map() {
    std::vector<Mapped_field> map = {
        {"LFO Speed", 1, 45, 3, 8, 0, 0xFF, Bits::plain, 0, 255},
        {"Sync Mode", 2, 47, 1, 10, 7, 1, Bits::plain, 0, 1},
        {"Load Mode", 3, 47, 1, 9, 7, 1, Bits::plain, 0, 1},
        {"Wave Form", 4, 47, 1, 14, 5, 3, Bits::plain, 0, 3},
        {"AMD", 1, 71, 3, 9, 0, 0x7F, Bits::plain, 0, 127},
        {"AMS", 2, 73, 1, 13, 0, 3, Bits::plain, 0, 3},
        {"PMD", 3, 71, 3, 10, 0, 0x7F, Bits::plain, 0, 127},
        {"PMS", 4, 73, 1, 13, 4, 7, Bits::plain, 0, 7},
        {"Algorithm", 1, 22, 1, 12, 0, 7, Bits::plain, 0, 7},
        {"Feedback Level", 2, 22, 1, 12, 3, 7, Bits::plain, 0, 7},
        {"Transpose", 4, 19, 4, 15, 0, 0xFF, Bits::whole_signed, -128, 127},
        {"Operator Enable Op1", 7, 25, 1, 11, 6, 1, Bits::plain, 0, 1},
        {"Operator Enable Op2", 7, 29, 1, 11, 5, 1, Bits::plain, 0, 1},
        {"Operator Enable Op3", 7, 33, 1, 11, 4, 1, Bits::plain, 0, 1},
        {"Operator Enable Op4", 7, 37, 1, 11, 3, 1, Bits::plain, 0, 1},
    };
    struct Per_operator {
        const char* name;
        int row, col, width, offset, low, mask;
        Bits bits;
    };
    const Per_operator rows[] = {
        {"Total Level", 7, 61, 3, 0, 0, 0x7F, Bits::plain},
        {"Attack Rate", 8, 62, 2, 4, 0, 0x1F, Bits::plain},
        {"Multiple", 9, 24, 2, 3, 0, 0x0F, Bits::plain},
        {"Decay 1 Rate", 9, 62, 2, 5, 0, 0x1F, Bits::plain},
        {"Inharmonic", 10, 25, 1, 6, 6, 3, Bits::plain},
        {"Decay 2 Rate", 10, 62, 2, 6, 0, 0x1F, Bits::plain},
        {"Detune", 11, 24, 2, 3, 4, 7, Bits::detune},
        {"Sustain Level", 11, 62, 2, 7, 4, 0x0F, Bits::plain},
        {"Release Rate", 12, 62, 2, 7, 0, 0x0F, Bits::plain},
        {"KRS Depth", 13, 25, 1, 4, 6, 3, Bits::plain},
        {"KLS Depth", 14, 24, 2, 2, 4, 0x0F, Bits::plain},
        {"VSTL", 14, 63, 1, 1, 4, 7, Bits::plain},
        {"KLS Curve Type", 15, 25, 1, 1, 7, 1, Bits::kls_curve},
        {"VSAR", 15, 63, 1, 5, 5, 3, Bits::plain},
    };
    for (const Per_operator& p : rows)
        for (int k = 1; k <= 4; ++k)
            map.push_back({std::string(p.name) + " Op" + std::to_string(k), p.row,
                           p.col + 4 * (k - 1), p.width, 16 + 8 * (k - 1) + p.offset, p.low,
                           p.mask, p.bits, p.bits == Bits::detune ? -3 : 0,
                           p.bits == Bits::plain ? p.mask : 3});
    return map;
}

// Carrier flags (bit 7 of operator byte +5) by algorithm, Op1 to Op4.
constexpr int kCarriers[8][4] = {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1},
                                 {0, 1, 0, 1}, {0, 1, 1, 1}, {0, 1, 1, 1}, {0, 1, 1, 1}};
void Carriers_from_algorithm(std::string& r) {
    const int algorithm = uint8_t(r[12]) & 7;
    for (int k = 1; k <= 4; ++k) {
        auto& byte = reinterpret_cast<uint8_t&>(r[std::size_t(16 + 8 * (k - 1) + 5)]);
        byte = uint8_t((byte & 0x7F) | kCarriers[algorithm][k - 1] << 7);
    }
}

// A text the screen writes beside its fields, in work-window coordinates.
struct Label {
    int row, col;
    const char* text;
};

const Label kConfigurationLabels[] = {
    {1, 30, " L F O Node Parameters "},
    {2, 26, "Speed......................"},
    {3, 26, "Wave Form.................."},
    {4, 26, "Amplitude Modulation Depth."},
    {5, 26, "Pitch Modulation Depth....."},
    {8, 44, "Instrument"},
    {9, 43, " Parameters "},
    {10, 33, "[1] [2] [3] [4] [5] [6] [7] [8]"},
    {11, 15, "LFO Enable Mode.."},
    {12, 15, "Octave Transpose."},
    {13, 15, "Detune..........."},
    {14, 15, "Portamento Time.."},
};

const Label kVoiceLabels[] = {
    {1, 2, "Algorithm......."},       {2, 2, "Feedback Level.."},
    {4, 2, "Transpose......."},       {0, 39, " L F O Voice Parameters "},
    {1, 28, "Speed..........."},      {2, 28, "Sync Mode......."},
    {3, 28, "Load Mode......."},      {4, 28, "Wave Form......."},
    {1, 54, "AMD............."},      {2, 54, "AMS............."},
    {3, 54, "PMD............."},      {4, 54, "PMS............."},
    {6, 23, "Op1 Op2 Op3 Op4"},       {6, 61, "Op1 Op2 Op3 Op4"},
    {7, 2, "Operator Enable....."},   {9, 2, "Multiple............"},
    {10, 2, "Inharmonic.........."},  {11, 2, "Detune.............."},
    {13, 2, "KRS Depth..........."},  {14, 2, "KLS Depth..........."},
    {15, 2, "KLS Curve Type......"},  {7, 41, "Total Level........."},
    {8, 41, "Attack Rate........."},  {9, 41, "Decay 1 Rate........"},
    {10, 41, "Decay 2 Rate........"}, {11, 41, "Sustain Level......."},
    {12, 41, "Release Rate........"}, {14, 41, "VSTL................"},
    {15, 41, "VSAR................"},
};

class Field_map_test : public Voiced_test {
protected:
    // Edits each field of `map` in turn through the screen of cycle `letter` on `file`: the
    // form shows its labels and every field's value at its place, Enter and Up reach the field in form
    // order, the field refuses a value above its range, and EXit writes a record in which
    // exactly that field's bits changed.
    template <std::size_t N>
    void Walk(const char* letter, const std::string& file, std::string record,
              const std::vector<Mapped_field>& map, const Label (&labels)[N], bool voice) {
        Put(file, reinterpret_cast<const uint8_t*>(record.data()), record.size());
        auto run = Start();
        const int count = int(map.size());
        // Once more after the last edit, to see it shown.
        for (int i = 0; i <= count; ++i) {
            const Mapped_field& f = map[std::size_t(std::min(i, count - 1))];
            Open_cycle(*run, letter, file);
            std::string misplaced;
            if (i == 0)
                for (const Label& l : labels)
                    if (Cells(*run, 8 + l.row, 1 + l.col, int(std::strlen(l.text))) != l.text)
                        misplaced += std::string("label \"") + l.text + "\"; ";
            for (const Mapped_field& shown : map) {
                char text[16];
                std::snprintf(text, sizeof text, "%*d", shown.width, Value_of(record, shown));
                const std::string cells = Cells(*run, 8 + shown.row, 1 + shown.col, shown.width);
                if (cells != text) misplaced += shown.name + " \"" + cells + "\" not \"" + text + "\"; ";
            }
            EXPECT_EQ(misplaced, "") << (i < count ? "before editing " : "after editing ") << f.name;
            if (i == count) {
                run->Type(kKeyEsc);
                Keys(*run, "c");
                break;
            }

            // Enter goes forward, Up backward (from the first field to the last).
            const bool forward = i <= count / 2;
            const int steps = forward ? i : count - i;
            for (int s = 0; s < steps; ++s) {
                if (s % 30 == 29) run->Wait_idle();   // the keyboard ring holds 64 events
                run->Type(forward ? kKeyEnter : kKeyUp);
            }
            run->Wait_idle();
            EXPECT_EQ(run->Attr_at(8 + f.row, 1 + f.col), 0xF1) << f.name << " is not field " << i
                                                                << "\n" << run->Screen_dump();

            // One past the top of its range is refused, and the cursor stays in the field.
            run->Type_text(std::to_string(f.hi + 1));
            run->Type(kKeyEnter);
            run->Wait_idle();
            const std::string range = "Valid Range: " + std::to_string(f.lo) + " ~ " + std::to_string(f.hi);
            EXPECT_NE(run->Screen_dump().find(range), std::string::npos) << f.name << ": " << range;
            Keys(*run, "\r");

            const int value = Other_value(f, Value_of(record, f));
            ASSERT_TRUE(value >= f.lo && value <= f.hi) << f.name;
            run->Type_text(std::to_string(value));
            run->Type(kCtrlEnter);
            Keys(*run, "x");
            Store(record, f, value);
            if (voice) Carriers_from_algorithm(record);
            const std::string written = File(file);
            EXPECT_EQ(Differences(record, written), "") << f.name << " set to " << value;
            record = written;   // one misplaced field does not fail every later one
        }
        Exit(*run);
    }
};

// Every byte a pattern; each shown field holds a value of its range that no neighbour repeats.
TEST_F(Field_map_test, Configuration_screen_fields_hold_their_own_bytes) {
    const std::vector<Mapped_field> map = Configuration_map();
    ASSERT_EQ(map.size(), 36u);
    std::string record(160, '\0');
    for (int i = 0; i < 160; ++i) record[std::size_t(i)] = char(i * 37 + 11);
    for (std::size_t j = 0; j < map.size(); ++j) {
        const Mapped_field& f = map[j];
        Store(record, f, f.lo + int(j * 7 + 3) % (f.hi - f.lo + 1));
    }
    Walk("c", "MAP.CFG", record, map, kConfigurationLabels, false);
}

// Every byte a pattern, with the carrier flags of its algorithm and no negative zero Detune,
// which the screen would store as they are anyway.
TEST_F(Field_map_test, Voice_screen_fields_hold_their_own_bits) {
    const std::vector<Mapped_field> map = Voice_map();
    ASSERT_EQ(map.size(), 71u);
    std::string record(64, '\0');
    for (int i = 0; i < 64; ++i) record[std::size_t(i)] = char(i * 53 + 29);
    for (int k = 1; k <= 4; ++k) {
        auto& byte = reinterpret_cast<uint8_t&>(record[std::size_t(16 + 8 * (k - 1) + 3)]);
        if ((byte & 0x30) == 0) byte &= uint8_t(~0x40);
    }
    Carriers_from_algorithm(record);
    Walk("m", "MAP.VCE", record, map, kVoiceLabels, true);
}

}  // namespace
