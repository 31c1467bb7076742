// screens_test.cpp: the voice screen and the partials screen end to end: every field unpacked
// and packed back with the bits no screen edits kept, the carrier flags from the algorithm,
// signed and sign-and-magnitude fields, and a J voice built from its partials.
#include <gtest/gtest.h>

#include <string>

#include "platform/keyboard.h"
#include "sound/sound.h"
#include "tests/voiced/voiced_fixture.h"

namespace {

std::string Bytes(const Voice& v) { return std::string(reinterpret_cast<const char*>(v.bytes), 64); }

// A voice with every byte set: a pattern, Algorithm 7, and Op1 holding a negative zero Detune.
Voice Patterned_voice() {
    Voice v;
    for (int i = 0; i < 64; ++i) v.bytes[i] = uint8_t(i * 37 + 11);
    set_field(v, Vce_algorithm, 7);
    set_field(v, Op_detune_magnitude(1), 0);
    set_field(v, Op_detune_sign(1), 1);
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
    ASSERT_EQ(get_field(expected, Op_detune_sign(1)), 0u);
    EXPECT_EQ(File("PAT.VCE"), Bytes(expected));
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
    EXPECT_EQ(get_field(saved, Vce_algorithm), 4u);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(get_field(saved, Op_carrier(k)), kCarrier[4][k - 1]) << k;
    EXPECT_EQ(saved.bytes[15], 255);
    EXPECT_EQ(saved.bytes[11], v.bytes[11] & ~0x08);
    EXPECT_EQ(Op_detune(saved, 2), -2);
    EXPECT_EQ(get_field(saved, Op_detune_sign(2)), 1u);
    EXPECT_EQ(get_field(saved, Op_kls_high(1)), 1u);
    EXPECT_EQ(get_field(saved, Op_kls_low(1)), 0u);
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
        set_field(expected, Op_multiple(k), multiple[k - 1]);
        set_field(expected, Op_total_level(k), level[k - 1]);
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

}  // namespace
