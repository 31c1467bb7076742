// fm.cpp: the FM chip: register decoding, phase steps, envelopes, the LFO and the eight
// algorithms. Each channel renders at the output rate or at two or four times it, in blocks
// with envelope gains ramped across a block; half-band filters bring the faster sums down.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "synth/synth.h"

namespace {

constexpr int kBlock_out = 32;               // output frames between envelope and LFO updates
constexpr int kBlock = 4 * kBlock_out;       // internal frames of a block, at most
constexpr int kSine_bits = 12;
constexpr int kSine_size = 1 << kSine_bits;  // one cycle of the sine table
constexpr float kSilent = 1023.0f;           // attenuation at and above which nothing sounds
constexpr double kEg_clock = kFm_native_rate / 3.0;   // envelope steps a second

// A modulator at full level moves its carrier's phase by 4 cycles (a 14-bit output, halved,
// added to a 10-bit phase); in sine-table entries:
constexpr float kModulation = 4.0f * kSine_size;
constexpr float kCarrier_peak = 0.25f;       // one carrier at full level: a quarter of the output

// Four lanes of floats or integers, each lane's arithmetic that of one scalar.
using Lanes_f = float __attribute__((vector_size(16)));
using Lanes_u = uint32_t __attribute__((vector_size(16)));
using Lanes_i = int32_t __attribute__((vector_size(16)));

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

// exp x by its Taylor series, exact to double rounding for |x| <= 1: for the tables below.
constexpr double Taylor_exp(double x) {
    double term = 1, sum = 1;
    for (int k = 1; k < 25; ++k) {
        term *= x / k;
        sum += term;
    }
    return sum;
}

// 2^(-k/64) for k = 0..63.
struct Exp2_tables {
    float step[64];
    constexpr Exp2_tables() : step() {
        for (int k = 0; k < 64; ++k) step[k] = float(Taylor_exp(-k * std::numbers::ln2 / 64));
    }
};
constexpr Exp2_tables kExp2;

// 2^(-x/64) in each lane (x in 64ths of an octave, as the chip's attenuation units are),
// without the library's exponential, whose last bits may differ from machine to machine:
// the whole 64ths from a table and the octaves as the float's exponent, times a cubic for the
// rest (below a 64th of an octave, where it is exact to a float's precision); 1 for x <= 0,
// 0 from 1023 on (96 dB down).
Lanes_f Exp2_down(Lanes_f x) {
    const Lanes_i audible = x < kSilent;
    x = std::bit_cast<Lanes_f>(std::bit_cast<Lanes_i>(x) & (x > 0.0f) & audible);
    const Lanes_i q = __builtin_convertvector(x, Lanes_i);
    const Lanes_f y = (x - __builtin_convertvector(q, Lanes_f)) * float(std::numbers::ln2 / 64);
    const Lanes_f rest = 1.0f - y * (1.0f - y * (0.5f - y * (1.0f / 6.0f)));
    const Lanes_u sixty_fourth = Lanes_u(q & 63);
    const Lanes_f step = {kExp2.step[sixty_fourth[0]], kExp2.step[sixty_fourth[1]], kExp2.step[sixty_fourth[2]],
                          kExp2.step[sixty_fourth[3]]};
    const Lanes_f octave = std::bit_cast<Lanes_f>((127 - (q >> 6)) << 23);   // 2^-floor(q / 64), exactly
    return std::bit_cast<Lanes_f>(std::bit_cast<Lanes_i>(step * octave * rest) & audible);
}

float Exp2_down(float x) { return Exp2_down(Lanes_f{x, 0, 0, 0})[0]; }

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
    const double rate = chip.output_rate * ch.factor;
    op.step = uint32_t(std::llround(hertz / rate * 4294967296.0) & 0xFFFFFFFF);

    const int key_scale = kc5 >> (3 - op.ks);
    const double clocks = kEg_clock / rate;   // envelope clocks per internal frame
    const int attack = Effective_rate(op.ar, key_scale);
    // Attack: the attenuation plus one shrinks by (1 - increment / 16) each clock; stored as
    // 64ths of an octave it falls by a frame, 0 for no attack, +inf for an attack that jumps
    // to full level.
    if (attack >= 62)
        op.rate[0] = INFINITY;
    else
        op.rate[0] = float(-64.0 * std::log2(1.0 - Eg_increment(attack) / 16.0) * clocks);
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
        } else if (op.rate[0] > 0.0f) {
            op.level = (op.level + 1.0f) * Exp2_down(op.rate[0] * float(frames)) - 1.0f;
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

// The operator's attenuation with its total level and the LFO's, kSilent when its envelope
// is silent.
float Attenuation(const Fm_operator& op, float am_units) {
    return op.level >= kSilent ? kSilent : op.level + float(op.tl) * 8.0f + (op.am ? am_units : 0.0f);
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
// the block's start and their change per frame, over n frames at its own rate. Operator
// indices 0..3 are operators 1..4.
struct Block_plan {
    Fm_channel* ch;
    int n;
    uint32_t step[4];
    float g0[4], dg[4];
    float feedback;             // sine-table entries per unit of op 1's two last outputs
};

// A look-up of four table entries, one a lane, the indices already within the table (unsigned,
// so that each goes into an address as it is).
Lanes_f Sine_lanes(Lanes_i index) {
    const Lanes_u at = Lanes_u(index);
    return Lanes_f{kSine.value[at[0]], kSine.value[at[1]], kSine.value[at[2]], kSine.value[at[3]]};
}

Lanes_f Load_lanes(const float* at) {
    Lanes_f v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// Operator 1 of every sounding channel, the plans in order of falling n, channel j in lane
// j % 4 of group j / 4: each output feeds the next through the feedback, so the channels
// (at every rate together) step side by side, each lane doing what one channel's own loop
// would. A channel whose n is reached keeps its state from there; its lane runs on unused,
// and a group whose channels are all done stops.
//
// The loop from one look-up to the next is kept short: the feedback's factor is a power of
// two, so the output as the feedback reads it (sine times gain times factor) is one
// multiplication of the sine, as exact as the output itself; the output before it is added
// to the phase's table index and kRound while the look-up is under way, so that adding the
// last output gives the index, rounded to the nearest entry, in the low bits of the sum.
void Run_operator_1(Block_plan* plan, int count, float (*o1)[kBlock]) {
    // 1.5 * 2^23: a float of magnitude up to 2^22 added to it is rounded to a whole number,
    // which its low bits then hold (two's complement, modulo the table).
    constexpr float kRound = 12582912.0f;
    Lanes_u phase[2] = {}, step[2] = {};
    // f1: the last output times the feedback's factor; rest: the one before times the factor,
    // plus the phase's index and kRound.
    Lanes_f gain[2] = {}, dg[2] = {}, f1[2] = {}, rest[2] = {}, fb[2] = {};
    for (int j = 0; j < count; ++j) {
        const Fm_channel& ch = *plan[j].ch;
        const int v = j / 4, lane = j % 4;
        phase[v][lane] = ch.op[0].phase_acc;
        step[v][lane] = plan[j].step[0];
        gain[v][lane] = plan[j].g0[0];
        dg[v][lane] = plan[j].dg[0];
        fb[v][lane] = plan[j].feedback;
        f1[v][lane] = ch.feedback_memory[0];
        rest[v][lane] = ch.feedback_memory[1];
    }
    auto phase_index = [&](int v) {
        return __builtin_convertvector(Lanes_i(phase[v] >> (32 - kSine_bits)), Lanes_f) + kRound;
    };
    for (int v = 0; v < 2; ++v) {
        f1[v] *= fb[v];
        rest[v] = phase_index(v) + rest[v] * fb[v];
    }
    auto frame = [&](int v, int i) {
        const Lanes_i index = std::bit_cast<Lanes_i>(f1[v] + rest[v]) & (kSine_size - 1);
        const Lanes_f sine = Sine_lanes(index);
        const Lanes_f o = sine * gain[v];
        phase[v] += step[v];
        rest[v] = phase_index(v) + f1[v];
        f1[v] = sine * (gain[v] * fb[v]);
        gain[v] += dg[v];
        for (int lane = 0; lane < 4; ++lane) o1[4 * v + lane][i] = o[lane];
    };
    int i = 0;
    for (int last = count - 1; last >= 0; --last) {
        const int n = plan[last].n;
        if (last >= 4)
            for (; i < n; ++i) {
                frame(0, i);
                frame(1, i);
            }
        else
            for (; i < n; ++i) frame(0, i);
        Fm_channel& ch = *plan[last].ch;
        const int v = last / 4, lane = last % 4;
        ch.op[0].phase_acc = phase[v][lane];
        // The channel's last two outputs, for the next block's feedback.
        ch.feedback_memory[1] = n >= 2 ? o1[last][n - 2] : ch.feedback_memory[0];
        ch.feedback_memory[0] = o1[last][n - 1];
    }
}

// Where a channel's carrier sum goes: added into the left and right frames at its rate, times
// the channel's gain on each side.
struct Channel_out {
    float* left;
    float* right;
    float l, r;
};

// One operator over a block: n frames of its sine at `phase` moved on by its modulators'
// sum (`Modulators` of them: none, a, or a + b), times its gain ramped from g0 by dg a frame,
// added to `base` when there is one (the carriers before it, in the order of their numbers).
// The frames go to `out`, or, for a channel's last carrier (`Mix`), into the channel's
// outputs. Every frame depends on nothing but its own index, the gain included (g0 + i dg,
// not a running sum), so four frames are worked out at once, one a lane; the frames past the
// last four, one at a time.
template <int Modulators, bool Base, bool Mix>
void Operator_frames(uint32_t& phase, uint32_t step, float g0, float dg, const float* a,
                     const float* b, const float* base, float* out, const Channel_out& to, int n) {
    const uint32_t p = phase;
    Lanes_u lane_phase = p + Lanes_u{0, 1, 2, 3} * step;
    Lanes_f lane_index = {0, 1, 2, 3};
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        Lanes_i index = Lanes_i(lane_phase >> (32 - kSine_bits));
        if constexpr (Modulators == 1) index += __builtin_convertvector(Load_lanes(a + i) * kModulation, Lanes_i);
        if constexpr (Modulators == 2)
            index += __builtin_convertvector((Load_lanes(a + i) + Load_lanes(b + i)) * kModulation, Lanes_i);
        Lanes_f o = Sine_lanes(index & (kSine_size - 1)) * (g0 + lane_index * dg);
        if constexpr (Base) o = Load_lanes(base + i) + o;
        if constexpr (Mix) {
            const Lanes_f left = Load_lanes(to.left + i) + o * to.l;
            const Lanes_f right = Load_lanes(to.right + i) + o * to.r;
            std::memcpy(to.left + i, &left, sizeof left);
            std::memcpy(to.right + i, &right, sizeof right);
        } else {
            std::memcpy(out + i, &o, sizeof o);
        }
        lane_phase += 4 * step;
        lane_index += 4.0f;
    }
    for (; i < n; ++i) {
        int index = int((p + uint32_t(i) * step) >> (32 - kSine_bits));
        if constexpr (Modulators == 1) index += int(a[i] * kModulation);
        if constexpr (Modulators == 2) index += int((a[i] + b[i]) * kModulation);
        float o = kSine.value[index & (kSine_size - 1)] * (g0 + float(i) * dg);
        if constexpr (Base) o = base[i] + o;
        if constexpr (Mix) {
            to.left[i] += o * to.l;
            to.right[i] += o * to.r;
        } else {
            out[i] = o;
        }
    }
    phase = p + uint32_t(n) * step;
}

// What feeds one of operators 2 to 4: its modulators' outputs (a, or a and b) and the
// carriers' sum it adds to.
struct Operator_inputs {
    const float* a = nullptr;
    const float* b = nullptr;
    const float* base = nullptr;
};

// Operator k (1 to 3 for operators 2 to 4) of a channel over its block, `Modulators` of the
// inputs' a and b modulating it, after the carriers in `base` when `Base`: into `out`, or, for
// the last carrier (`Mix`), into the channel's outputs.
template <int Modulators, bool Base, bool Mix = false>
void Operator_block(Fm_channel& ch, const Block_plan& plan, int k, Operator_inputs in, float* out,
                    const Channel_out& to, int n) {
    Operator_frames<Modulators, Base, Mix>(ch.op[k].phase_acc, plan.step[k], plan.g0[k], plan.dg[k], in.a, in.b,
                                           in.base, out, to, n);
}

// Operators 2 to 4 of one channel after operator 1's outputs `o1`, the carriers' sum (each
// carrier at full level 1, times the channel's gains) added into its outputs. Each operator
// runs over the whole block in turn, its modulators' outputs ready; a carrier after another
// adds its output to theirs.
template <int A>
void Run(Fm_channel& ch, const Block_plan& plan, const float* o1, const Channel_out& to, int n) {
    float o2[kBlock], o3[kBlock];
    // Operator 2, then 3, then 4, by algorithm.
    if constexpr (A == 0 || A == 3 || A == 4 || A == 5 || A == 6)
        Operator_block<1, false>(ch, plan, 1, {.a = o1}, o2, to, n);
    if constexpr (A == 1 || A == 2) Operator_block<0, false>(ch, plan, 1, {}, o2, to, n);
    if constexpr (A == 7) Operator_block<0, true>(ch, plan, 1, {.base = o1}, o2, to, n);
    if constexpr (A == 0 || A == 2) Operator_block<1, false>(ch, plan, 2, {.a = o2}, o3, to, n);
    if constexpr (A == 1) Operator_block<2, false>(ch, plan, 2, {.a = o1, .b = o2}, o3, to, n);
    if constexpr (A == 3 || A == 4) Operator_block<0, false>(ch, plan, 2, {}, o3, to, n);
    if constexpr (A == 5) Operator_block<1, true>(ch, plan, 2, {.a = o1, .base = o2}, o3, to, n);
    if constexpr (A == 6 || A == 7) Operator_block<0, true>(ch, plan, 2, {.base = o2}, o3, to, n);
    if constexpr (A == 0 || A == 1) Operator_block<1, false, true>(ch, plan, 3, {.a = o3}, nullptr, to, n);
    if constexpr (A == 2) Operator_block<2, false, true>(ch, plan, 3, {.a = o1, .b = o3}, nullptr, to, n);
    if constexpr (A == 3) Operator_block<2, false, true>(ch, plan, 3, {.a = o2, .b = o3}, nullptr, to, n);
    if constexpr (A == 4) Operator_block<1, true, true>(ch, plan, 3, {.a = o3, .base = o2}, nullptr, to, n);
    if constexpr (A == 5) Operator_block<1, true, true>(ch, plan, 3, {.a = o1, .base = o3}, nullptr, to, n);
    if constexpr (A == 6 || A == 7) Operator_block<0, true, true>(ch, plan, 3, {.base = o3}, nullptr, to, n);
}

using Run_block = void (*)(Fm_channel&, const Block_plan&, const float*, const Channel_out&, int);
constexpr Run_block kRun[8] = {Run<0>, Run<1>, Run<2>, Run<3>, Run<4>, Run<5>, Run<6>, Run<7>};

bool Sounding(const Fm_channel& ch) {
    for (const Fm_operator& op : ch.op)
        if (op.keyed || op.level < kSilent || op.gain > 0.0f) return true;
    return false;
}

// Where a block's channels go: those at the output rate, at twice and at four times it.
struct Block_targets {
    float* left[3];
    float* right[3];
};

// One block of every sounding channel, m output frames: the channels at `factor` times the
// output rate add factor m frames into the target of their rate; `am` and `pm` the LFO's
// values for the block. Returns the factors that sounded, one bit each (1, 2, 4).
int Render_block(Fm_chip& chip, float am, float pm, const Block_targets& to, int m) {
    Block_plan plan[kFm_channels];
    int count = 0, sounded = 0;
    float last_cents = 0.0f;
    double pm_factor = 1.0;
    for (int factor = 4; factor >= 1; factor /= 2)
        for (Fm_channel& ch : chip.channel) {
            if (ch.factor != factor || !Sounding(ch)) continue;
            sounded |= factor;
            Block_plan& p = plan[count++];
            p.ch = &ch;
            p.n = factor * m;
            const float am_units = am * float(chip.amd) / 127.0f * kAms_units[ch.ams];
            const float cents = pm * float(chip.pmd) / 127.0f * kPms_cents[ch.pms];
            // Channels of one sound share their swing: its factor is worked out once a block.
            if (cents != last_cents) {
                last_cents = cents;
                pm_factor = cents == 0.0f ? 1.0 : std::exp2(double(cents) / 1200.0);
            }
            // The four operators' gains at the block's end, worked out side by side.
            Lanes_f attenuation;
            for (int k = 0; k < kFm_operators; ++k) {
                Fm_operator& op = ch.op[k];
                p.step[k] = pm_factor == 1.0 ? op.step : uint32_t(double(op.step) * pm_factor);
                p.g0[k] = op.gain;
                Advance_envelope(op, p.n);
                attenuation[k] = Attenuation(op, am_units);
            }
            const Lanes_f gain = Exp2_down(attenuation), g0 = Load_lanes(p.g0);
            const Lanes_f dg = (gain - g0) / float(p.n);
            std::memcpy(p.dg, &dg, sizeof dg);
            for (int k = 0; k < kFm_operators; ++k) ch.op[k].gain = gain[k];
            // (last + previous) >> (10 - FB) in 10-bit phase units: FB 7 swings two cycles.
            p.feedback = ch.feedback ? float(kSine_size >> (7 - ch.feedback)) : 0.0f;
        }
    float o1[kFm_channels][kBlock];
    Run_operator_1(plan, count, o1);
    for (int j = 0; j < count; ++j) {
        Fm_channel& ch = *plan[j].ch;
        const int n = plan[j].n, rate = ch.factor == 4 ? 2 : ch.factor - 1;
        // A carrier at full level peaks at kCarrier_peak (a power of two: the same as scaling
        // the sum before the mix).
        const Channel_out out = {to.left[rate], to.right[rate], ch.left ? ch.mix_left * kCarrier_peak : 0.0f,
                                 ch.right ? ch.mix_right * kCarrier_peak : 0.0f};
        kRun[ch.algorithm](ch, plan[j], o1[j], out, n);
    }
    return sounded;
}

// A half-band filter halving the rate: a Kaiser-windowed sinc with `Taps` odd taps each side
// of its centre (the even ones zero but the centre, one half), so 4 Taps - 1 long; its output
// j is the input around frame 2 (j - Taps + 1): a delay of Taps - 1 output frames.
template <int Taps>
struct Half_band {
    static constexpr int kLength = 4 * Taps - 1;
    float tap[Taps];
    explicit Half_band(double beta) {
        auto bessel_i0 = [](double x) {
            double sum = 1, term = 1;
            for (int k = 1; k < 30; ++k) {
                term *= (x / (2 * k)) * (x / (2 * k));
                sum += term;
            }
            return sum;
        };
        double total = 0.5;
        for (int k = 0; k < Taps; ++k) {
            const int n = 2 * k + 1;
            const double r = double(n) / (2 * Taps);
            const double w = bessel_i0(beta * std::sqrt(1 - r * r)) / bessel_i0(beta);
            tap[k] = float(std::sin(std::numbers::pi * n / 2) / (std::numbers::pi * n) * w);
            total += 2 * double(tap[k]);
        }
        for (float& t : tap) t = float(double(t) / total);   // a constant passes at its level
    }
    // `x` holds kLength - 1 frames of history, then 2 n new ones; adds n output frames to
    // `out` and keeps the last frames as the next call's history. The odd frames (those the
    // odd taps meet) are taken apart first, so that the taps run over contiguous frames; four
    // outputs are summed at a time in lanes, each adding the centre, then the taps in order.
    // Four such groups run side by side: each group's sum waits on its last addition, so one
    // group alone would leave the adder idle between taps.
    void Run(float* x, float* out, int n) const {
        constexpr int kGroups = 4;
        float odd[(kLength - 1) / 2 + kFm_piece * 2];
        const int count = (kLength - 1) / 2 + n;
        for (int j = 0; j < count; ++j) odd[j] = x[2 * j + 1];
        auto load = [](const float* at) {
            Lanes_f v;
            std::memcpy(&v, at, sizeof v);
            return v;
        };
        auto start = [&](int i) {
            const Lanes_f centre = {x[2 * (i + Taps)], x[2 * (i + 1 + Taps)], x[2 * (i + 2 + Taps)],
                                    x[2 * (i + 3 + Taps)]};
            return load(out + i) + 0.5f * centre;
        };
        int i = 0;
        for (; i + 4 * kGroups <= n; i += 4 * kGroups) {
            Lanes_f sum[kGroups];
            for (int g = 0; g < kGroups; ++g) sum[g] = start(i + 4 * g);
            // Unrolled in full, the taps' loop would crowd the hotter loops out of the
            // processor's cache of decoded instructions.
#pragma GCC unroll 2
            for (int k = 0; k < Taps; ++k)
                for (int g = 0; g < kGroups; ++g) {
                    const int at = i + 4 * g;
                    sum[g] += tap[k] * (load(odd + at + Taps - 1 - k) + load(odd + at + Taps + k));
                }
            std::memcpy(out + i, sum, sizeof sum);
        }
        for (; i + 4 <= n; i += 4) {
            Lanes_f sum = start(i);
            for (int k = 0; k < Taps; ++k)
                sum += tap[k] * (load(odd + i + Taps - 1 - k) + load(odd + i + Taps + k));
            std::memcpy(out + i, &sum, sizeof sum);
        }
        for (; i < n; ++i) {
            float sum = out[i] + 0.5f * x[2 * (i + Taps)];
            for (int k = 0; k < Taps; ++k) sum += tap[k] * (odd[i + Taps - 1 - k] + odd[i + Taps + k]);
            out[i] = sum;
        }
        std::copy(x + 2 * n, x + 2 * n + kLength - 1, x);
    }
};

// Twice the output rate to the output rate: passes to 0.42 of the output rate within 0.01 dB
// and stops from 0.58 of it by 80 dB (docs/sound.md). Four times to twice: the band
// the second stage keeps passes flat, and what would fold into it (beyond 1.5 times the
// output rate) is stopped as far.
const Half_band<kFm_stage2_taps> kStage2(8.0);
const Half_band<kFm_stage1_taps> kStage1(8.0);

// Operators (bits 0-3 for 1-4) that modulate each operator, and the carriers, by algorithm.
constexpr uint8_t kModulated_by[8][4] = {
    {0, 1, 2, 4}, {0, 0, 3, 4}, {0, 0, 2, 5}, {0, 1, 0, 6},
    {0, 1, 0, 4}, {0, 1, 1, 1}, {0, 1, 0, 0}, {0, 0, 0, 0},
};
constexpr uint8_t kCarriers[8] = {8, 8, 8, 8, 10, 14, 14, 15};

// The rate a channel renders at, chosen when it is keyed, by how far its sound may reach:
// to 0.45 times the output rate, the output rate itself (nothing to fold back); to 0.9 times
// it, twice the output rate (there what lies beyond 1.5 times the output rate would fold
// back into the band heard; the bound below is loose, so the margins are wide); beyond, four
// times. The reach is bounded from the registers, envelopes at full level: an operator's
// instantaneous frequency is at most its own (in multiples of the note) plus, for each
// operator modulating it, that one's peak phase swing in radians times its instantaneous
// frequency; operator 1's feedback divides its own by one minus its swing (a swing of one or
// more has no bound: four times). A carrier's sidebands reach three times its fastest
// modulator's frequency beyond its own (a modulator swinging less than a hundredth of a
// radian makes none above -40 dB).
int Choose_factor(const Fm_chip& chip, const Fm_channel& ch) {
    double inst[4], swing[4], reach = 0;
    for (int k = 0; k < kFm_operators; ++k) {
        const Fm_operator& op = ch.op[k];
        const double multiple = (op.mul == 0 ? 0.5 : double(op.mul)) * std::exp2(kDt2_cents[op.dt2] / 1200.0);
        const double gain = std::exp2(-double(op.tl) * 8.0 / 64.0);
        swing[k] = 2 * std::numbers::pi * 4.0 * gain;   // a modulator at full level: 4 cycles
        inst[k] = multiple;
        if (k == 0 && ch.feedback) {
            const double fb = 2 * std::numbers::pi * std::exp2(double(ch.feedback) - 7.0) * 2.0 * gain;
            if (fb >= 1.0) return 4;
            inst[0] = multiple / (1.0 - fb);
        }
        double fastest = 0;
        for (int m = 0; m < k; ++m)
            if (kModulated_by[ch.algorithm][k] >> m & 1) {
                inst[k] += swing[m] * inst[m];
                if (swing[m] >= 0.01) fastest = std::max(fastest, inst[m]);
            }
        if (kCarriers[ch.algorithm] >> k & 1) reach = std::max(reach, inst[k] + 3.0 * fastest);
    }
    reach *= Fm_key_frequency(ch.key_code, ch.key_fraction);
    return reach <= 0.45 * chip.output_rate ? 1 : reach <= 0.9 * chip.output_rate ? 2 : 4;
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
        if (value & 0x78) {
            const int factor = Choose_factor(chip, ch);
            if (factor != ch.factor) {
                ch.factor = uint8_t(factor);
                Update_channel(chip, ch);
            }
        }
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
    constexpr int kHistory1 = kFm_stage1_length - 1, kHistory2 = kFm_stage2_length - 1;
    constexpr int kDelay = kFm_stage1_taps - 1;   // the first stage's, at twice the rate
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    for (int at = 0; at < frames; at += kFm_piece) {
        const int n = std::min(kFm_piece, frames - at);
        float* l4 = chip.wide_left + kHistory1;
        float* r4 = chip.wide_right + kHistory1;
        float* l2 = chip.internal_left + kHistory2;
        float* r2 = chip.internal_right + kHistory2;
        // The frames at four times the rate are cleared only for the first stage to read them:
        // while a channel sounds at that rate, and for the piece after.
        bool wide_now = chip.wide_last;
        for (const Fm_channel& ch : chip.channel) wide_now |= ch.factor == 4 && Sounding(ch);
        if (wide_now) {
            std::fill(l4, l4 + 4 * n, 0.0f);
            std::fill(r4, r4 + 4 * n, 0.0f);
        }
        // The channels at twice the rate go in behind the first stage's delay.
        std::copy(chip.delayed_left, chip.delayed_left + kDelay, l2);
        std::copy(chip.delayed_right, chip.delayed_right + kDelay, r2);
        // The channels at the output rate go in behind both stages' delay.
        float* l1 = chip.narrow_left + kFm_delay;
        float* r1 = chip.narrow_right + kFm_delay;
        std::fill(l1, l1 + n, 0.0f);
        std::fill(r1, r1 + n, 0.0f);
        std::fill(l2 + kDelay, l2 + kDelay + 2 * n, 0.0f);
        std::fill(r2 + kDelay, r2 + kDelay + 2 * n, 0.0f);
        bool wide = false, fast = false;
        for (int b = 0; b < n; b += kBlock_out) {
            const int m = std::min(kBlock_out, n - b);
            float am = 0.0f, pm = 0.0f;
            Lfo_values(chip, am, pm);
            Advance_lfo(chip, m);
            const Block_targets to = {{l1 + b, l2 + kDelay + 2 * b, l4 + 4 * b},
                                      {r1 + b, r2 + kDelay + 2 * b, r4 + 4 * b}};
            const int sounded = Render_block(chip, am, pm, to, m);
            wide |= (sounded & 4) != 0;
            fast |= (sounded & 2) != 0;
        }
        std::copy(l2 + 2 * n, l2 + 2 * n + kDelay, chip.delayed_left);
        std::copy(r2 + 2 * n, r2 + 2 * n + kDelay, chip.delayed_right);
        // The first stage runs while channels sound at four times the rate and one piece after,
        // until its history is silence again.
        if (wide || chip.wide_last) {
            kStage1.Run(chip.wide_left, l2, 2 * n);
            kStage1.Run(chip.wide_right, r2, 2 * n);
        }
        // The second likewise, while anything sounds above the output rate.
        fast |= wide || chip.wide_last;
        chip.wide_last = wide;
        if (fast || chip.fast_last) {
            kStage2.Run(chip.internal_left, left + at, n);
            kStage2.Run(chip.internal_right, right + at, n);
        }   // else its input and history are silence, and stay so
        chip.fast_last = fast;
        for (int i = 0; i < n; ++i) {
            left[at + i] += chip.narrow_left[i];
            right[at + i] += chip.narrow_right[i];
        }
        std::copy(chip.narrow_left + n, chip.narrow_left + n + kFm_delay, chip.narrow_left);
        std::copy(chip.narrow_right + n, chip.narrow_right + n + kFm_delay, chip.narrow_right);
    }
}

bool Fm_channel_sounding(const Fm_chip& chip, int channel) {
    for (const Fm_operator& op : chip.channel[channel & 7].op)
        if (op.level < kSilent) return true;
    return false;
}
