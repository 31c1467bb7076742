// fm_test.cpp: the FM chip measured on its rendered output: pitch, partials, modulation,
// envelope times, the LFO and key on per operator.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synth/synth.h"
#include "tests/support/audio_analysis.h"

namespace {

// Envelope clocks a second at the reference clock: 3,579,545 Hz / 64 / 3.
constexpr double kEgHz = 3579545.0 / 192.0;

struct Op_setting {
    uint8_t mul = 1, tl = 127, ar = 31, d1r = 0, d1l = 0, rr = 15, dt1 = 0, dt2 = 0, am = 0, ks = 0;
};

class Fm : public ::testing::Test {
protected:
    Fm_chip chip;
    double rate = 48000;
    void SetUp() override { Fm_reset(chip, rate); }
    void Use_rate(double r) {
        rate = r;
        Fm_reset(chip, rate);
    }
    void Channel(int algorithm, int feedback = 0, int c = 0) {
        Fm_write(chip, uint8_t(kFm_channel_control + c), uint8_t(0xC0 | feedback << 3 | algorithm));
    }
    void Op(int k, Op_setting s, int c = 0) {
        Fm_write(chip, Fm_operator_register(kFm_dt1_mul, c, k), uint8_t(s.dt1 << 4 | s.mul));
        Fm_write(chip, Fm_operator_register(kFm_total_level, c, k), s.tl);
        Fm_write(chip, Fm_operator_register(kFm_ks_ar, c, k), uint8_t(s.ks << 6 | s.ar));
        Fm_write(chip, Fm_operator_register(kFm_am_d1r, c, k), uint8_t(s.am << 7 | s.d1r));
        Fm_write(chip, Fm_operator_register(kFm_dt2_d2r, c, k), uint8_t(s.dt2 << 6));
        Fm_write(chip, Fm_operator_register(kFm_d1l_rr, c, k), uint8_t(s.d1l << 4 | s.rr));
    }
    void Note(double note, int c = 0) {
        uint8_t code = 0, fraction = 0;
        Fm_note_to_key(note, code, fraction);
        Fm_write(chip, uint8_t(kFm_key_code + c), code);
        Fm_write(chip, uint8_t(kFm_key_fraction + c), fraction);
    }
    // `mask` bit k - 1 keys operator k.
    void Key(int mask, int c = 0) { Fm_write(chip, kFm_key_on, uint8_t(mask << 3 | c)); }
    std::vector<float> Render(double seconds) {
        const int frames = int(seconds * rate);
        std::vector<float> left(frames), right(frames);
        for (int at = 0; at < frames; at += 500) {   // in pieces, as a host renders
            const int n = std::min(500, frames - at);
            Fm_render(chip, left.data() + at, right.data() + at, n);
        }
        return left;
    }
    // One carrier (operator 1 of algorithm 7) at full level, keyed alone.
    std::vector<float> Sine_note(double note, Op_setting s, double seconds = 1.0) {
        Channel(7);
        s.tl = 0;
        Op(1, s);
        Note(note);
        Key(1);
        std::vector<float> x = Render(seconds);
        x.erase(x.begin(), x.begin() + long(0.01 * rate));
        return x;
    }
};

double Cents(double measured, double expected) { return 1200 * std::log2(measured / expected); }
double Note_hz(double note) { return 440 * std::exp2((note - 69) / 12); }

// A4 and A1 within a hundredth of a cent at 48 kHz, whether the channel renders at the output
// rate (a sine reaches no further) or at four times it (operator 1 at full feedback on
// algorithm 6 takes it there; operator 3, keyed alone, is the sine measured); the other notes
// and rates within a cent.
TEST_F(Fm, A_single_carrier_sounds_its_note_within_a_cent_at_every_output_rate) {
    struct Case { double rate, note, cents; } cases[] = {
        {48000, 69, 0.01}, {48000, 33, 0.01}, {44100, 69, 1}, {96000, 69, 1}, {22050, 69, 1},
        {48000, 60, 1}, {48000, 96.5, 1},
    };
    for (const Case& c : cases) {
        Use_rate(c.rate);
        const double f = Zero_crossing_frequency(Sine_note(c.note, {}), c.rate);
        EXPECT_NEAR(Cents(f, Note_hz(c.note)), 0, c.cents) << c.rate << " Hz, note " << c.note;
    }
    for (double note : {69.0, 33.0}) {
        Use_rate(48000);
        Channel(6, 7);
        Op(1, {.mul = 15, .tl = 0});
        Op(2, {.mul = 15, .tl = 0});
        Op(3, {.tl = 0});
        Note(note);
        Key(4);   // operator 3 alone sounds; the others set the rate
        EXPECT_EQ(chip.channel[0].factor, 4) << note;
        std::vector<float> x = Render(1.0);
        x.erase(x.begin(), x.begin() + 480);
        EXPECT_NEAR(Cents(Zero_crossing_frequency(x, rate), Note_hz(note)), 0, 0.01) << "at four times, note " << note;
    }
}

// A sine above half the output rate is filtered out, not folded back (nothing where it would
// fold to); one just below it passes at its level. Operator 3 of algorithm 6 is the sine; operator 1 at full feedback (not keyed)
// takes the channel to four times the output rate, else a sine above 21.6 kHz renders at twice.
TEST_F(Fm, A_sine_above_half_the_output_rate_is_filtered_out_not_folded_back) {
    struct Case { double note; uint8_t mul; bool four; int factor; double db; } cases[] = {
        {95, 10, false, 1, 0}, {95, 10, true, 4, 0},            // 19.8 kHz
        {96, 15, false, 2, -70}, {96, 15, true, 4, -70},        // 31.4 kHz
        {108, 10, false, 2, -70}, {108, 10, true, 4, -70},      // 41.9 kHz
    };
    // The level of what sounds at `hertz` (0: all of it), 0 dB a full sine.
    auto level_db = [&](double note, uint8_t mul, bool four, double hertz = 0) {
        Fm_reset(chip, rate);
        Channel(6, four ? 7 : 0);
        Op(1, {.mul = 15, .tl = uint8_t(four ? 0 : 127)});
        Op(2, {.tl = 127});
        Op(3, {.mul = mul, .tl = 0});
        Note(note);
        Key(4);
        std::vector<float> x = Render(0.5);
        x.erase(x.begin(), x.begin() + std::ptrdiff_t(x.size() / 4));
        const double amplitude = hertz ? Magnitude_near(x, rate, hertz) : Rms(x, 0, x.size()) * std::sqrt(2.0);
        return Decibels(amplitude / 0.25);
    };
    EXPECT_NEAR(level_db(72, 1, false), 0, 0.05);   // C5: 523 Hz at the output rate
    for (const Case& c : cases) {
        const double hertz = Note_hz(c.note) * c.mul;
        const double db = c.db == 0 ? level_db(c.note, c.mul, c.four) : level_db(c.note, c.mul, c.four, rate - hertz);
        EXPECT_EQ(chip.channel[0].factor, c.factor) << c.note << " x" << int(c.mul);
        if (c.db == 0)
            EXPECT_NEAR(db, 0, 0.1) << hertz << " Hz" << (c.four ? " at four times" : "");
        else
            EXPECT_LT(db, c.db) << hertz << " Hz" << (c.four ? " at four times" : "") << ", folded to " << rate - hertz;
    }
}

TEST_F(Fm, Multiple_and_dt2_scale_the_frequency_and_dt1_moves_it_a_little_either_way) {
    struct Case { uint8_t mul, dt2; double ratio; } cases[] = {
        {0, 0, 0.5}, {1, 0, 1}, {2, 0, 2}, {7, 0, 7}, {15, 0, 15},
        {1, 1, std::exp2(6.00 / 12)}, {1, 2, std::exp2(7.81 / 12)}, {1, 3, std::exp2(9.50 / 12)},
    };
    for (const Case& c : cases) {
        SetUp();
        Op_setting s;
        s.mul = c.mul;
        s.dt2 = c.dt2;
        const double f = Zero_crossing_frequency(Sine_note(57, s), rate);
        EXPECT_NEAR(Cents(f, Note_hz(57) * c.ratio), 0, 1) << int(c.mul) << " " << int(c.dt2);
    }
    double shifted[2];
    for (int i = 0; i < 2; ++i) {
        SetUp();
        Op_setting s;
        s.dt1 = i == 0 ? 3 : 7;
        shifted[i] = Zero_crossing_frequency(Sine_note(93, s), rate) - Note_hz(93);
    }
    EXPECT_GT(shifted[0], 0.3);
    EXPECT_NEAR(shifted[1], -shifted[0], 0.05);
}

TEST_F(Fm, Algorithm_7_with_four_carriers_shows_four_equal_partials) {
    Channel(7);
    for (int k = 1; k <= 4; ++k) Op(k, {.mul = uint8_t(k), .tl = 0});
    Note(57);
    Key(0xF);
    const std::vector<float> x = Render(1.0);
    for (int k = 1; k <= 4; ++k)
        EXPECT_NEAR(Magnitude_near(x, rate, k * 220.0), 0.25, 0.01) << "partial " << k;
    EXPECT_LT(Magnitude_near(x, rate, 5 * 220.0), 0.001);
}

TEST_F(Fm, Key_on_sounds_only_the_operators_its_mask_names) {
    Channel(7);
    for (int k = 1; k <= 4; ++k) Op(k, {.mul = uint8_t(k), .tl = 0});
    Note(57);
    Key(0b1010);   // operators 2 and 4
    const std::vector<float> x = Render(0.5);
    EXPECT_LT(Magnitude_near(x, rate, 220.0), 0.001);
    EXPECT_GT(Magnitude_near(x, rate, 440.0), 0.2);
    EXPECT_LT(Magnitude_near(x, rate, 660.0), 0.001);
    EXPECT_GT(Magnitude_near(x, rate, 880.0), 0.2);
}

// Algorithm 0: operators 1 to 3 modulate in a chain, operator 4 sounds. The sidebands of a
// 1:1 modulation lie on the harmonics.
TEST_F(Fm, A_modulator_at_Total_Level_127_leaves_a_sine_and_a_louder_one_adds_sidebands) {
    double last = 0;
    for (uint8_t tl : {127, 60, 48, 38}) {
        SetUp();
        Channel(0);
        for (int k = 1; k <= 2; ++k) Op(k, {.tl = 127});
        Op(3, {.tl = tl});
        Op(4, {.tl = 0});
        Note(57);
        Key(0xF);
        const std::vector<float> x = Render(0.5);
        double sidebands = 0;
        for (int h = 2; h <= 6; ++h) sidebands += Magnitude_near(x, rate, h * 220.0);
        if (tl == 127)
            EXPECT_LT(Decibels(sidebands / Magnitude_near(x, rate, 220.0)), -70);
        else
            EXPECT_GT(sidebands, 1.5 * last) << "TL " << int(tl);
        last = sidebands;
    }
}

// Above level 4 (a swing of a quarter cycle) the tone turns rough and noisy, as the chip does.
TEST_F(Fm, Feedback_adds_harmonics_to_operator_1_as_its_level_rises) {
    double last = 0;
    for (int feedback : {0, 1, 2, 3, 4}) {
        SetUp();
        Channel(7, feedback);
        Op(1, {.tl = 0});
        Note(57);
        Key(1);
        const std::vector<float> x = Render(0.5);
        double harmonics = 0;
        for (int h = 2; h <= 10; ++h) harmonics += std::pow(Magnitude_near(x, rate, h * 220.0), 2);
        harmonics /= std::pow(Magnitude_near(x, rate, 220.0), 2);
        if (feedback == 0)
            EXPECT_LT(harmonics, 1e-8);
        else
            EXPECT_GT(harmonics, 1.3 * last) << "feedback " << feedback;
        last = harmonics;
    }
}

// Each millisecond, the peak of the 3 ms around it (more than a period of A4), in decibels
// below a full carrier.
std::vector<double> Envelope_db(const std::vector<float>& x, double rate) {
    std::vector<double> db;
    const std::size_t ms = std::size_t(rate / 1000);
    for (std::size_t at = 0; at + 3 * ms <= x.size(); at += ms) {
        float peak = 0;
        for (std::size_t i = at; i < at + 3 * ms; ++i) peak = std::max(peak, std::fabs(x[i]));
        db.push_back(peak > 0 ? Decibels(peak / 0.25) : -200);
    }
    return db;
}
// Milliseconds until the envelope first reaches `db` (rising or falling as `rising` says).
double Ms_until(const std::vector<double>& env, double db, bool rising) {
    for (std::size_t i = 0; i < env.size(); ++i)
        if (rising ? env[i] >= db : env[i] <= db) return double(i) + 1.5;
    return 1e9;
}

// The documented rates: an effective rate R = 2 x rate (release 4 x rate + 2) + key code / 8
// at KS 0 moves the attenuation (1024 units = 96 dB) by (4 + R mod 4) x 2^(R div 4) / 2^14
// units per envelope clock; attack multiplies (attenuation + 1) by 1 - that / 16. Note 69
// (A4) has key code 18.
double Units_per_second(int effective) {
    return (4 + effective % 4) * std::exp2(effective / 4) / 16384 * kEgHz;
}

TEST_F(Fm, Attack_decay_and_release_take_the_documented_times_and_end_in_silence) {
    constexpr int kKeyScale = 18 >> 3;
    const double units_24db = 24 / (96.0 / 1024);
    double last_attack = 1e9, last_decay = 1e9, last_release = 1e9;
    for (uint8_t rate_value : {8, 11, 14}) {
        SetUp();
        const std::vector<double> env = Envelope_db(Sine_note(69, {.ar = rate_value}, 1.0), rate);
        const double inc = Units_per_second(2 * rate_value + kKeyScale) / kEgHz;
        const double attack_ms = std::log(1024 / 11.7) / -std::log1p(-inc / 16) / kEgHz * 1000;
        const double attack = Ms_until(env, -1.0, true) + 10;   // Sine_note drops 10 ms
        EXPECT_NEAR(attack, attack_ms, 0.05 * attack_ms + 1) << "AR " << int(rate_value);
        EXPECT_LT(attack, last_attack);
        last_attack = attack;
    }
    for (uint8_t rate_value : {11, 14, 17}) {
        SetUp();
        const std::vector<double> env = Envelope_db(Sine_note(69, {.d1r = rate_value, .d1l = 15}, 1.5), rate);
        const double decay_ms = units_24db / Units_per_second(2 * rate_value + kKeyScale) * 1000;
        const double decay = Ms_until(env, -24.0, false) + 10;
        EXPECT_NEAR(decay, decay_ms, 0.05 * decay_ms + 1) << "D1R " << int(rate_value);
        EXPECT_LT(decay, last_decay);
        last_decay = decay;
    }
    for (uint8_t rr : {5, 7, 9}) {
        SetUp();
        Sine_note(69, {.rr = rr}, 0.1);
        Key(0);
        const std::vector<float> x = Render(4.0);
        const double units = Units_per_second(4 * rr + 2 + kKeyScale);
        const double release_ms = units_24db / units * 1000;
        const double release = Ms_until(Envelope_db(x, rate), -24.0, false);
        EXPECT_NEAR(release, release_ms, 0.05 * release_ms + 1) << "RR " << int(rr);
        EXPECT_LT(release, last_release);
        last_release = release;
        const std::size_t silent_from = std::size_t((1024 / units + 0.002) * rate);
        ASSERT_LT(silent_from, x.size());
        EXPECT_EQ(Rms(x, silent_from, x.size()), 0.0) << "RR " << int(rr);
        EXPECT_FALSE(Fm_channel_sounding(chip, 0));
    }
}

// Total Level halves the gain every 8 steps (0.75 dB a step, nominally: 6.02 dB an octave),
// across the octaves of the gain's power of two and the 64ths within one, to a thousandth of
// a dB.
TEST_F(Fm, Total_level_attenuates_a_carrier_by_an_octave_every_8_steps) {
    auto level = [&](uint8_t tl) {
        Fm_reset(chip, rate);
        Channel(7);
        Op(1, {.tl = tl});
        Note(69);
        Key(1);
        const std::vector<float> x = Render(0.2);
        return Rms(x, size_t(0.05 * rate), x.size());
    };
    const double full = level(0);
    for (const uint8_t tl : {1, 7, 8, 9, 63, 100, 127})
        EXPECT_NEAR(Decibels(level(tl) / full), Decibels(std::exp2(-tl / 8.0)), 0.001) << "TL " << int(tl);
}

TEST_F(Fm, Decay_1_stops_at_the_sustain_level) {
    const std::vector<double> env = Envelope_db(Sine_note(69, {.d1r = 20, .d1l = 4}, 1.0), rate);
    EXPECT_NEAR(env.back(), -12.0, 0.3);   // 3 dB a step
}

// LFO square wave at register 0xA0: 16 << 10 per native sample, 0.85 Hz; the first half cycle
// swings up (pitch) or leaves the level (amplitude), the second down or attenuates.
TEST_F(Fm, The_lfo_swings_pitch_by_PMS_and_level_by_AMS) {
    Fm_write(chip, kFm_lfo_frequency, 0xA0);
    Fm_write(chip, kFm_lfo_wave, 1);
    Fm_write(chip, kFm_lfo_depth, 0x80 | 127);
    Fm_write(chip, kFm_lfo_depth, 127);
    Fm_write(chip, kFm_modulation_sensitivity, 7 << 4 | 1);   // 700 cents, 23.9 dB
    const std::vector<float> x = Sine_note(69, {.am = 1}, 1.2);
    const std::vector<float> up(x.begin() + 2000, x.begin() + 20000), down(x.begin() + 32000, x.begin() + 50000);
    EXPECT_NEAR(Cents(Zero_crossing_frequency(up, rate), 440), 700, 2);
    EXPECT_NEAR(Cents(Zero_crossing_frequency(down, rate), 440), -700, 2);
    EXPECT_NEAR(Decibels(Rms(down, 0, down.size()) / Rms(up, 0, up.size())), -255 * 96.0 / 1024, 0.5);
}

}  // namespace
