// fm.cpp: the FM chip: register decoding, phase steps, envelopes, the LFO and the eight
// algorithms, rendered in blocks of kBlock frames with envelope gains ramped across a block.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "synth/synth.h"

namespace {

constexpr int kBlock = 32;                   // frames between envelope and LFO updates
constexpr int kSine_bits = 12;
constexpr int kSine_size = 1 << kSine_bits;  // one cycle of the sine table
constexpr float kSilent = 1023.0f;           // attenuation at and above which nothing sounds
constexpr double kEg_clock = kFm_native_rate / 3.0;   // envelope steps a second

// A modulator at full level moves its carrier's phase by 4 cycles (a 14-bit output, halved,
// added to a 10-bit phase); in sine-table entries:
constexpr float kModulation = 4.0f * kSine_size;
constexpr float kCarrier_peak = 0.25f;       // one carrier at full level: a quarter of the output

// sin x for |x| <= pi/2 by its Taylor series, exact to double rounding there: the table is
// made by the compiler, so no program computes 4096 sines at its start.
constexpr double Taylor_sine(double x) {
    double term = x, sum = x;
    for (int k = 1; k < 14; ++k) {
        term *= -x * x / double((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}

// One cycle sampled at the middle of each entry; the quarter-wave computed, the rest mirrored.
struct Sine_table {
    float value[kSine_size];
    constexpr Sine_table() : value() {
        constexpr int kQuarter = kSine_size / 4;
        for (int i = 0; i < kQuarter; ++i) {
            const float v = float(Taylor_sine(2.0 * std::numbers::pi * (i + 0.5) / kSine_size));
            value[i] = v;
            value[kSine_size / 2 - 1 - i] = v;
            value[kSine_size / 2 + i] = -v;
            value[kSine_size - 1 - i] = -v;
        }
    }
};
constexpr Sine_table kSine;

inline float Sine(uint32_t phase, float modulation) {
    return kSine.value[(int(phase >> (32 - kSine_bits)) + int(modulation)) & (kSine_size - 1)];
}

// DT1 = 1..3 adds at most 8, 16 or 22 units of 2^-20 cycles per native sample (at key code
// 31), halving every 8 key codes below; a negative DT1 subtracts the same.
double Dt1_hertz(uint8_t dt1, uint8_t key_code5) {
    static constexpr double kTop[4] = {0, 8, 16, 22};
    const unsigned magnitude = dt1 & 3;
    if (magnitude == 0) return 0.0;
    const double units = std::floor(kTop[magnitude] * std::exp2((key_code5 - 31) / 8.0) + 0.5);
    const double hertz = units * kFm_native_rate / double(1 << 20);
    return dt1 & 4 ? -hertz : hertz;
}

// DT2 raises the pitch by 0, 600, 781 or 950 cents.
constexpr double kDt2_cents[4] = {0, 600, 781, 950};
// PMS 0..7: the pitch swing in cents at full PMD; AMS 0..3: the attenuation at full AMD.
constexpr float kPms_cents[8] = {0, 5, 10, 20, 50, 100, 400, 700};
constexpr float kAms_units[4] = {0, 255, 510, 1020};

// Average envelope step per envelope clock of effective rate 0..63, in attenuation units:
// (4 + rate mod 4) << (rate / 4) over 2^14, at most 8.
double Eg_increment(int rate) {
    if (rate < 2) return 0.0;
    if (rate >= 60) return 8.0;
    return double(4 + (rate & 3)) * double(1 << (rate >> 2)) / 16384.0;
}

int Effective_rate(int raw, int key_scale) {
    return raw == 0 ? 0 : std::min(63, 2 * raw + key_scale);
}

uint8_t Key_code5(const Fm_channel& ch) { return uint8_t(ch.key_code >> 2 & 0x1F); }

// Recomputes the operator's phase step and envelope rates from its channel's pitch.
void Update_operator(const Fm_chip& chip, const Fm_channel& ch, Fm_operator& op) {
    const uint8_t kc5 = Key_code5(ch);
    const double semitones = kDt2_cents[op.dt2] / 100.0;
    const double base = Fm_key_frequency(ch.key_code, ch.key_fraction) * std::exp2(semitones / 12.0);
    const double multiple = op.mul == 0 ? 0.5 : double(op.mul);
    const double hertz = std::max(0.0, (base + Dt1_hertz(op.dt1, kc5)) * multiple);
    op.step = uint32_t(std::llround(hertz / chip.output_rate * 4294967296.0) & 0xFFFFFFFF);

    const int key_scale = kc5 >> (3 - op.ks);
    const double clocks = kEg_clock / chip.output_rate;   // envelope clocks per output frame
    const int attack = Effective_rate(op.ar, key_scale);
    // Attack: the attenuation plus one shrinks by (1 - increment / 16) each clock; stored as
    // the logarithm per frame, 0 for no attack, +inf for an attack that jumps to full level.
    if (attack >= 62)
        op.rate[0] = INFINITY;
    else
        op.rate[0] = float(std::log1p(-Eg_increment(attack) / 16.0) * clocks);
    op.rate[1] = float(Eg_increment(Effective_rate(op.d1r, key_scale)) * clocks);
    op.rate[2] = float(Eg_increment(Effective_rate(op.d2r, key_scale)) * clocks);
    op.rate[3] = float(Eg_increment(std::min(63, 4 * op.rr + 2 + key_scale)) * clocks);
}

void Update_channel(Fm_chip& chip, Fm_channel& ch) {
    for (Fm_operator& op : ch.op) Update_operator(chip, ch, op);
}

void Key(Fm_operator& op, bool on) {
    if (on == op.keyed) return;
    op.keyed = on;
    if (on) {
        op.phase = Fm_phase::attack;
        op.phase_acc = 0;
        if (std::isinf(op.rate[0])) op.level = 0.0f;
    } else {
        op.phase = Fm_phase::release;
    }
}

float Sustain_level(const Fm_operator& op) { return float((op.d1l == 15 ? 31 : op.d1l) << 5); }

// Moves the envelope on by `frames` frames, one phase change at most.
void Advance_envelope(Fm_operator& op, int frames) {
    switch (op.phase) {
    case Fm_phase::attack:
        if (std::isinf(op.rate[0]) || op.level <= 0.0f) {
            op.level = 0.0f;
        } else if (op.rate[0] < 0.0f) {
            op.level = (op.level + 1.0f) * std::exp(op.rate[0] * float(frames)) - 1.0f;
            if (op.level > 0.0f) return;
            op.level = 0.0f;
        } else {
            return;   // attack rate 0: the level stays
        }
        op.phase = Fm_phase::decay1;
        return;
    case Fm_phase::decay1: {
        const float sustain = Sustain_level(op);
        op.level += op.rate[1] * float(frames);
        if (op.level >= sustain) {
            op.level = sustain;
            op.phase = Fm_phase::decay2;
        }
        return;
    }
    case Fm_phase::decay2:
        op.level = std::min(kSilent, op.level + op.rate[2] * float(frames));
        return;
    case Fm_phase::release:
        op.level = std::min(kSilent, op.level + op.rate[3] * float(frames));
        return;
    }
}

float Gain(const Fm_operator& op, float am_units) {
    const float attenuation = op.level + float(op.tl) * 8.0f + (op.am ? am_units : 0.0f);
    return op.level >= kSilent || attenuation >= kSilent ? 0.0f : std::exp2(-attenuation / 64.0f);
}

// The LFO's value at its counter: unipolar 0..1 for amplitude, bipolar -1..1 for pitch.
void Lfo_values(const Fm_chip& chip, float& am, float& pm) {
    const int v = int(chip.lfo_counter >> 22 & 0xFF);
    switch (chip.lfo_wave) {
    case 0:   // saw: amplitude falls, pitch rises
        am = float(255 - v) / 255.0f;
        pm = float(v < 128 ? v : v - 256) / 128.0f;
        return;
    case 1:   // square: full level and raised pitch in the first half cycle
        am = v < 128 ? 0.0f : 1.0f;
        pm = v < 128 ? 1.0f : -1.0f;
        return;
    case 2: { // triangle
        const int t = v < 128 ? 255 - 2 * v : 2 * v - 256;
        am = float(t) / 255.0f;
        const int p = v < 64 ? v : v < 192 ? 128 - v : v - 256;
        pm = float(p) / 64.0f;
        return;
    }
    default:  // noise
        am = float(chip.noise_value) / 255.0f;
        pm = float(int(chip.noise_value) - 128) / 128.0f;
        return;
    }
}

void Advance_lfo(Fm_chip& chip, int frames) {
    if (chip.lfo_reset) return;
    const uint32_t before = chip.lfo_counter >> 22;
    chip.lfo_counter = (chip.lfo_counter + chip.lfo_step * uint32_t(frames)) & 0x3FFFFFFF;
    if (chip.lfo_counter >> 22 != before) {
        for (int i = 0; i < 8; ++i) {
            const uint32_t bit = (chip.noise ^ chip.noise >> 3) & 1;
            chip.noise = chip.noise >> 1 | bit << 16;
        }
        chip.noise_value = uint8_t(chip.noise);
    }
}

void Update_lfo_step(Fm_chip& chip) {
    const double per_native = double((16 + (chip.lfo_frequency & 15)) << (chip.lfo_frequency >> 4));
    chip.lfo_step = uint32_t(std::llround(per_native * kFm_native_rate / chip.output_rate));
}

// What one channel renders in the current block: its steps (the LFO applied), the gains at
// the block's start and their change per frame. Operator indices 0..3 are operators 1..4.
struct Block_plan {
    Fm_channel* ch;
    uint32_t step[4];
    float g0[4], dg[4];
    float feedback;             // sine-table entries per unit of op 1's two last outputs
};

// Operator 1 of every sounding channel: each output feeds the next through the feedback, so
// the channels are interleaved to keep the processor busy while each waits for its last.
void Run_operator_1(Block_plan* plan, int count, float (*o1)[kBlock], int n) {
    uint32_t phase[kFm_channels], step[kFm_channels];
    float gain[kFm_channels], dg[kFm_channels], f1[kFm_channels], f2[kFm_channels], fb[kFm_channels];
    for (int j = 0; j < count; ++j) {
        Fm_channel& ch = *plan[j].ch;
        phase[j] = ch.op[0].phase_acc;
        step[j] = plan[j].step[0];
        gain[j] = plan[j].g0[0];
        dg[j] = plan[j].dg[0];
        f1[j] = ch.feedback_memory[0];
        f2[j] = ch.feedback_memory[1];
        fb[j] = plan[j].feedback;
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < count; ++j) {
            const float o = Sine(phase[j], (f1[j] + f2[j]) * fb[j]) * gain[j];
            f2[j] = f1[j];
            f1[j] = o;
            o1[j][i] = o;
            phase[j] += step[j];
            gain[j] += dg[j];
        }
    }
    for (int j = 0; j < count; ++j) {
        Fm_channel& ch = *plan[j].ch;
        ch.op[0].phase_acc = phase[j];
        ch.feedback_memory[0] = f1[j];
        ch.feedback_memory[1] = f2[j];
    }
}

// Operators 2 to 4 of one channel after operator 1's outputs `o1`, the carriers' sum into
// `out`.
template <int A>
void Run(Fm_channel& ch, const Block_plan& plan, const float* o1, float* out, int n) {
    uint32_t p1 = ch.op[1].phase_acc, p2 = ch.op[2].phase_acc, p3 = ch.op[3].phase_acc;
    const uint32_t s1 = plan.step[1], s2 = plan.step[2], s3 = plan.step[3];
    float a1 = plan.g0[1], a2 = plan.g0[2], a3 = plan.g0[3];
    const float d1 = plan.dg[1], d2 = plan.dg[2], d3 = plan.dg[3];
    const float m = kModulation;
    for (int i = 0; i < n; ++i) {
        float o2, o3, o4, sum;
        if constexpr (A == 0) {
            o2 = Sine(p1, o1[i] * m) * a1;
            o3 = Sine(p2, o2 * m) * a2;
            sum = Sine(p3, o3 * m) * a3;
        } else if constexpr (A == 1) {
            o2 = Sine(p1, 0) * a1;
            o3 = Sine(p2, (o1[i] + o2) * m) * a2;
            sum = Sine(p3, o3 * m) * a3;
        } else if constexpr (A == 2) {
            o2 = Sine(p1, 0) * a1;
            o3 = Sine(p2, o2 * m) * a2;
            sum = Sine(p3, (o1[i] + o3) * m) * a3;
        } else if constexpr (A == 3) {
            o2 = Sine(p1, o1[i] * m) * a1;
            o3 = Sine(p2, 0) * a2;
            sum = Sine(p3, (o2 + o3) * m) * a3;
        } else if constexpr (A == 4) {
            o2 = Sine(p1, o1[i] * m) * a1;
            o3 = Sine(p2, 0) * a2;
            o4 = Sine(p3, o3 * m) * a3;
            sum = o2 + o4;
        } else if constexpr (A == 5) {
            o2 = Sine(p1, o1[i] * m) * a1;
            o3 = Sine(p2, o1[i] * m) * a2;
            o4 = Sine(p3, o1[i] * m) * a3;
            sum = o2 + o3 + o4;
        } else if constexpr (A == 6) {
            o2 = Sine(p1, o1[i] * m) * a1;
            o3 = Sine(p2, 0) * a2;
            o4 = Sine(p3, 0) * a3;
            sum = o2 + o3 + o4;
        } else {
            o2 = Sine(p1, 0) * a1;
            o3 = Sine(p2, 0) * a2;
            o4 = Sine(p3, 0) * a3;
            sum = o1[i] + o2 + o3 + o4;
        }
        out[i] = sum * kCarrier_peak;
        p1 += s1;
        p2 += s2;
        p3 += s3;
        a1 += d1;
        a2 += d2;
        a3 += d3;
    }
    ch.op[1].phase_acc = p1;
    ch.op[2].phase_acc = p2;
    ch.op[3].phase_acc = p3;
}

using Run_block = void (*)(Fm_channel&, const Block_plan&, const float*, float*, int);
constexpr Run_block kRun[8] = {Run<0>, Run<1>, Run<2>, Run<3>, Run<4>, Run<5>, Run<6>, Run<7>};

bool Sounding(const Fm_channel& ch) {
    for (const Fm_operator& op : ch.op)
        if (op.keyed || op.level < kSilent || op.gain > 0.0f) return true;
    return false;
}

void Render_block(Fm_chip& chip, float* left, float* right, int n) {
    float am = 0.0f, pm = 0.0f;
    Lfo_values(chip, am, pm);
    Advance_lfo(chip, n);
    Block_plan plan[kFm_channels];
    int count = 0;
    for (Fm_channel& ch : chip.channel) {
        if (!Sounding(ch)) continue;
        Block_plan& p = plan[count++];
        p.ch = &ch;
        const float am_units = am * float(chip.amd) / 127.0f * kAms_units[ch.ams];
        const float cents = pm * float(chip.pmd) / 127.0f * kPms_cents[ch.pms];
        const double pm_factor = cents == 0.0f ? 1.0 : std::exp2(double(cents) / 1200.0);
        for (int k = 0; k < kFm_operators; ++k) {
            Fm_operator& op = ch.op[k];
            p.step[k] = pm_factor == 1.0 ? op.step : uint32_t(double(op.step) * pm_factor);
            p.g0[k] = op.gain;
            Advance_envelope(op, n);
            op.gain = Gain(op, am_units);
            p.dg[k] = (op.gain - p.g0[k]) / float(n);
        }
        // (last + previous) >> (10 - FB) in 10-bit phase units: FB 7 swings two cycles.
        p.feedback = ch.feedback ? float(kSine_size) * std::exp2(float(ch.feedback) - 7.0f) : 0.0f;
    }
    float o1[kFm_channels][kBlock];
    Run_operator_1(plan, count, o1, n);
    for (int j = 0; j < count; ++j) {
        Fm_channel& ch = *plan[j].ch;
        float out[kBlock];
        kRun[ch.algorithm](ch, plan[j], o1[j], out, n);
        const float l = ch.left ? ch.mix_left : 0.0f, r = ch.right ? ch.mix_right : 0.0f;
        for (int i = 0; i < n; ++i) {
            left[i] += out[i] * l;
            right[i] += out[i] * r;
        }
    }
}

}  // namespace

double Fm_key_frequency(uint8_t key_code, uint8_t key_fraction) {
    const int block = key_code >> 4 & 7, code = key_code & 15;
    const double semitones = block * 12 + (code - code / 4) + (key_fraction >> 2) / 64.0;
    return 440.0 * std::exp2((semitones - 56.0) / 12.0);   // block 4, note A: 4 * 12 + 8
}

void Fm_note_to_key(double note, uint8_t& key_code, uint8_t& key_fraction) {
    // Semitones above C#0 (MIDI 13) in 64ths, the chip's range being 96 semitones.
    const long sixty_fourths = std::clamp(std::lround((note - 13.0) * 64.0), 0L, 96L * 64 - 1);
    const int semitone = int(sixty_fourths / 64), block = semitone / 12, index = semitone % 12;
    key_code = uint8_t(block << 4 | (index + index / 3));
    key_fraction = uint8_t((sixty_fourths % 64) << 2);
}

void Fm_reset(Fm_chip& chip, double output_rate) {
    chip = Fm_chip{};
    chip.output_rate = output_rate;
    for (Fm_channel& ch : chip.channel) Update_channel(chip, ch);
    Update_lfo_step(chip);
}

void Fm_write(Fm_chip& chip, uint8_t reg, uint8_t value) {
    chip.registers[reg] = value;
    if (reg >= kFm_dt1_mul) {
        const int slot = reg & 0x1F, c = slot & 7;
        Fm_channel& ch = chip.channel[c];
        Fm_operator& op = ch.op[slot >> 3];
        switch (reg & 0xE0) {
        case kFm_dt1_mul: op.dt1 = value >> 4 & 7; op.mul = value & 15; break;
        case kFm_total_level: op.tl = value & 0x7F; break;
        case kFm_ks_ar: op.ks = value >> 6; op.ar = value & 0x1F; break;
        case kFm_am_d1r: op.am = value >> 7; op.d1r = value & 0x1F; break;
        case kFm_dt2_d2r: op.dt2 = value >> 6; op.d2r = value & 0x1F; break;
        case kFm_d1l_rr: op.d1l = value >> 4; op.rr = value & 15; break;
        }
        Update_operator(chip, ch, op);
        return;
    }
    if (reg >= kFm_channel_control) {
        Fm_channel& ch = chip.channel[reg & 7];
        switch (reg & 0xF8) {
        case kFm_channel_control:
            ch.right = value & 0x80;
            ch.left = value & 0x40;
            ch.feedback = value >> 3 & 7;
            ch.algorithm = value & 7;
            return;
        case kFm_key_code: ch.key_code = value & 0x7F; break;
        case kFm_key_fraction: ch.key_fraction = value & 0xFC; break;
        case kFm_modulation_sensitivity: ch.pms = value >> 4 & 7; ch.ams = value & 3; return;
        }
        Update_channel(chip, ch);
        return;
    }
    switch (reg) {
    case kFm_test:
        chip.lfo_reset = value & 2;
        if (chip.lfo_reset) chip.lfo_counter = 0;
        return;
    case kFm_key_on: {
        Fm_channel& ch = chip.channel[value & 7];
        for (int k = 0; k < kFm_operators; ++k) Key(ch.op[k], value >> (3 + k) & 1);
        return;
    }
    case kFm_lfo_frequency:
        chip.lfo_frequency = value;
        Update_lfo_step(chip);
        return;
    case kFm_lfo_depth:
        (value & 0x80 ? chip.pmd : chip.amd) = value & 0x7F;
        return;
    case kFm_lfo_wave:
        chip.lfo_wave = value & 3;
        return;
    }
}

void Fm_set_mix(Fm_chip& chip, int channel, float left, float right) {
    chip.channel[channel & 7].mix_left = left;
    chip.channel[channel & 7].mix_right = right;
}

void Fm_render(Fm_chip& chip, float* left, float* right, int frames) {
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    for (int at = 0; at < frames; at += kBlock) {
        const int n = std::min(kBlock, frames - at);
        Render_block(chip, left + at, right + at, n);
    }
}

bool Fm_channel_sounding(const Fm_chip& chip, int channel) {
    for (const Fm_operator& op : chip.channel[channel & 7].op)
        if (op.level < kSilent) return true;
    return false;
}
