// synth.h: a 4-operator FM sound chip of eight channels, clocked by its host. The host writes
// registers with Fm_write and asks for N output frames with Fm_render; the chip keeps no clock
// of its own and knows nothing of notes or messages. Pitches, detunes, envelope rates and the
// LFO are those of a chip run at the reference clock kFm_reference_clock (native rate clock/64),
// with every step computed for the rate a channel renders at (the output rate given to
// Fm_reset, or two or four times it for a channel whose sound reaches that far, filtered back
// down), so a key code sounds at the same frequency at any output rate and what lies above
// the output's band is removed instead of folding back. Rendering allocates nothing, takes no
// lock and never fails; register values are masked to their fields.
#pragma once
#include <cstdint>

constexpr double kFm_reference_clock = 3579545.0;                 // Hz
constexpr double kFm_native_rate = kFm_reference_clock / 64.0;    // 55,930.4 Hz
constexpr int kFm_channels = 8;
constexpr int kFm_operators = 4;

// Register map (channel c = 0..7, operator k = 1..4; operator k's registers are at the base
// + 8 (k - 1) + c, so operator blocks follow one another in the order of their numbers):
//   01        bit 1 LFO held in reset
//   08        key on: bits 0-2 channel, bit 2+k operator k keyed (bit 3 = op 1 .. bit 6 = op 4)
//   18        LFO frequency, 4.4: the LFO advances (16 + low nibble) << high nibble per
//             native sample, 2^30 a cycle
//   19        bit 7 = 0: AMD, bit 7 = 1: PMD, bits 0-6 the depth
//   1B        bits 0-1 LFO wave: 0 saw, 1 square, 2 triangle, 3 noise
//   20+c      bit 7 right on, bit 6 left on, bits 3-5 feedback of op 1, bits 0-2 algorithm
//   28+c      key code: bits 4-6 block (octave), bits 0-3 note (0-2, 4-6, 8-10, 12-14 used:
//             C#, D, D#, E, F, F#, G, G#, A, A#, B, C of the block)
//   30+c      key fraction: bits 2-7, 1/64 semitone
//   38+c      bits 4-6 PMS, bits 0-1 AMS
//   40+op     bits 4-6 DT1 (bit 6 the sign), bits 0-3 MUL (0 = one half)
//   60+op     bits 0-6 TL, 0.75 dB a step
//   80+op     bits 6-7 KS (rate scaling by key), bits 0-4 AR
//   A0+op     bit 7 AM enable, bits 0-4 D1R
//   C0+op     bits 6-7 DT2, bits 0-4 D2R
//   E0+op     bits 4-7 D1L (3 dB a step, 15 = 93 dB), bits 0-3 RR
constexpr uint8_t kFm_test = 0x01, kFm_key_on = 0x08, kFm_lfo_frequency = 0x18,
                  kFm_lfo_depth = 0x19, kFm_lfo_wave = 0x1B, kFm_channel_control = 0x20,
                  kFm_key_code = 0x28, kFm_key_fraction = 0x30, kFm_modulation_sensitivity = 0x38,
                  kFm_dt1_mul = 0x40, kFm_total_level = 0x60, kFm_ks_ar = 0x80,
                  kFm_am_d1r = 0xA0, kFm_dt2_d2r = 0xC0, kFm_d1l_rr = 0xE0;
constexpr uint8_t Fm_operator_register(uint8_t base, int channel, int op) {
    return uint8_t(base + 8 * (op - 1) + channel);
}

// Envelope phases.
enum class Fm_phase : uint8_t { attack, decay1, decay2, release };

// One operator: its fields as decoded from the registers, and its running state. Levels are
// attenuations in units of 96/1024 dB (a level of 1023 or more is silent).
struct Fm_operator {
    uint8_t dt1 = 0, mul = 0, tl = 0, ks = 0, ar = 0, am = 0, d1r = 0, dt2 = 0, d2r = 0,
            d1l = 0, rr = 0;
    bool keyed = false;
    Fm_phase phase = Fm_phase::release;
    float level = 1023.0f;           // envelope attenuation
    uint32_t phase_acc = 0;          // 2^32 a cycle
    uint32_t step = 0;               // phase step per output frame, LFO not applied
    float rate[4] = {};              // envelope step per frame of each phase at the channel's rate
                                     // (attack: 64ths of an octave the attenuation plus one falls)
    float gain = 0.0f;               // linear gain at the start of the current block
};

struct Fm_channel {
    bool right = false, left = false;
    uint8_t feedback = 0, algorithm = 0, key_code = 0, key_fraction = 0, pms = 0, ams = 0;
    Fm_operator op[kFm_operators];
    float feedback_memory[2] = {};   // op 1's last two outputs
    float mix_left = 1.0f, mix_right = 1.0f;
    uint8_t factor = 2;              // renders at this many times the output rate
};

// Each channel renders at the output rate, or at two or four times it, by how far above the
// note its registers let its sound reach (chosen at key on: fm.cpp); half-band filters bring
// the faster ones down (four times to twice in a first stage, twice to once in the second),
// so what the modulation puts above the output's Nyquist frequency is filtered out instead of
// folding back. Every channel's sound comes out kFm_delay output frames after it is rendered.
constexpr int kFm_stage1_taps = 5, kFm_stage2_taps = 16;   // odd taps each side of the centre
constexpr int kFm_stage1_length = 4 * kFm_stage1_taps - 1, kFm_stage2_length = 4 * kFm_stage2_taps - 1;
constexpr int kFm_delay = (kFm_stage1_taps - 1) / 2 + kFm_stage2_taps - 1;   // 17
constexpr int kFm_piece = 128;                                               // output frames at a time

struct Fm_chip {
    double output_rate = 48000.0;
    // Each stage's input: its history, then the frames of the piece being rendered; and the
    // last frames at twice the rate, held back by the first stage's delay.
    float wide_left[kFm_stage1_length - 1 + 4 * kFm_piece] = {};
    float wide_right[kFm_stage1_length - 1 + 4 * kFm_piece] = {};
    float internal_left[kFm_stage2_length - 1 + 2 * kFm_piece] = {};
    float internal_right[kFm_stage2_length - 1 + 2 * kFm_piece] = {};
    float delayed_left[kFm_stage1_taps - 1] = {}, delayed_right[kFm_stage1_taps - 1] = {};
    float narrow_left[kFm_delay + kFm_piece] = {}, narrow_right[kFm_delay + kFm_piece] = {};
    bool wide_last = false;          // channels sounded at four times the rate in the last piece,
    bool fast_last = false;          // at two or four times
    Fm_channel channel[kFm_channels];
    uint8_t lfo_frequency = 0, amd = 0, pmd = 0, lfo_wave = 0;
    bool lfo_reset = false;
    uint32_t lfo_counter = 0;        // 2^30 a cycle, 8.22 fixed point in output frames
    uint32_t lfo_step = 0;           // per output frame
    uint32_t noise = 1;              // 17-bit shift register of the noise wave
    uint8_t noise_value = 0;
    uint8_t registers[256] = {};     // as last written
};

// Every register 0, all channels silent, steps computed for `output_rate` frames a second.
void Fm_reset(Fm_chip& chip, double output_rate);
void Fm_write(Fm_chip& chip, uint8_t reg, uint8_t value);
// Beyond the chip: a gain of each channel on the left and right output (1 and 1 at reset),
// for pan and volume without rewriting levels.
void Fm_set_mix(Fm_chip& chip, int channel, float left, float right);
// Writes `frames` frames. A carrier at TL 0 peaks at 0.25; the sum is not clipped (eight
// channels of four carriers reach 8): the mix after the chip keeps it in range.
void Fm_render(Fm_chip& chip, float* left, float* right, int frames);
// True while any operator of the channel still sounds (not released to silence).
bool Fm_channel_sounding(const Fm_chip& chip, int channel);

// The frequency in Hz of a key code and key fraction register value at the reference clock
// (A4 = block 4, note 10, fraction 0 = 440 Hz), and the key code and fraction register value
// nearest a fractional MIDI note number (69 = A4), clamped to the chip's range (C#0 to C8).
double Fm_key_frequency(uint8_t key_code, uint8_t key_fraction);
void Fm_note_to_key(double note, uint8_t& key_code, uint8_t& key_fraction);
