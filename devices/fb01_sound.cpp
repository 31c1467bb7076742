// fb01_sound.cpp: the module's sound: the configuration's eight instruments share the chip's
// eight channels, each note is one channel programmed from the instrument's voice record, and
// channel messages strike, bend, pan and release the notes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "devices/devices.h"
#include "devices/models.h"

namespace {

constexpr int kBreakKey = 60;      // key level scaling leaves C4 and the keys on its other side alone
constexpr int kGlideFrames = 64;   // portamento moves the pitch every so many frames
// The module's output level on the chip's sum: the examples' fullest score at -14.5 LUFS,
// level with the General MIDI synthesizer. One note of a voice at full level peaks near
// -3 dBFS; chords beyond that meet the limiter at the end of the mix.
constexpr float kOutput_gain = 2.8f;

unsigned Ins(const Fb01_model& m, int i, Field (*field)(int)) { return Get_field(m.current, field(i + 1)); }

// Velocity sensitivity of Total Level: VSTL x 4 x (127 - velocity) / 127 steps of 0.75 dB
// more attenuation (VSTL 7 at velocity 1: 28 steps, 21 dB).
int Velocity_tl(unsigned vstl, int velocity) {
    return int(std::lround(double(vstl) * 4.0 * (127 - velocity) / 127.0));
}
// Velocity sensitivity of Attack Rate: VSAR x 2 x (velocity - 64) / 64 rate steps.
int Velocity_ar(unsigned vsar, int velocity) {
    return int(std::lround(double(vsar) * 2.0 * (velocity - 64) / 64.0));
}
// Key level scaling by curve: 0 linear above C4, 1 exponential above C4, 2 linear below C4,
// 3 exponential below C4; depth 0..15 Total Level steps an octave from C4 (the exponential
// curves: depth x (2^octaves - 1)).
int Key_level_tl(unsigned curve, unsigned depth, int key) {
    const int distance = curve < 2 ? key - kBreakKey : kBreakKey - key;
    if (distance <= 0 || depth == 0) return 0;
    const double octaves = distance / 12.0;
    return int(std::lround(curve % 2 == 0 ? depth * octaves : depth * (std::exp2(octaves) - 1.0)));
}

// A silent module (the responder) keeps its notes but computes nothing for its chip: the
// routines below that only program the chip return at once for it.
void Write(Fb01_model& m, uint8_t reg, uint8_t value) {
    if (!m.silent) Fm_write(m.chip, reg, value);
}

// Output level and volume as squares of their fraction, pan as a balance with the centre at
// full level on both sides.
void Mix(Fb01_model& m, int c, int i) {
    if (m.silent) return;
    const Fb01_instrument& ins = m.instrument[i];
    const double level = Ins(m, i, Ins_output_level) / 127.0, volume = ins.volume / 127.0;
    const double gain = level * level * volume * volume;
    const double left = std::min(1.0, 2.0 * (127 - ins.pan) / 127.0), right = std::min(1.0, 2.0 * ins.pan / 127.0);
    Fm_set_mix(m.chip, c, float(gain * left), float(gain * right));
}

// The voice's registers on chip channel c for a note of `key` at `velocity`.
void Program(Fb01_model& m, int c, int i, int key, int velocity) {
    if (m.silent) return;
    const Voice& v = m.instrument[i].voice;
    const uint8_t pan_bits = uint8_t((v.bytes[12] & 0x80 ? 0x40 : 0) | (v.bytes[12] & 0x40 ? 0x80 : 0));
    Write(m, uint8_t(kFm_channel_control + c),
          uint8_t(pan_bits | Get_field(v, Vce_feedback) << 3 | Get_field(v, Vce_algorithm)));
    const bool lfo = Ins(m, i, Ins_lfo_enable) != 0;
    Write(m, uint8_t(kFm_modulation_sensitivity + c),
          lfo ? uint8_t(Get_field(v, Vce_pms) << 4 | Get_field(v, Vce_ams)) : 0);
    for (int k = 1; k <= kFm_operators; ++k) {
        const int detune = Op_detune(v, k);
        Write(m, Fm_operator_register(kFm_dt1_mul, c, k),
              uint8_t((detune < 0 ? 4 - detune : detune) << 4 | Get_field(v, Op_multiple(k))));
        const int tl = int(Get_field(v, Op_total_level(k))) + Velocity_tl(Get_field(v, Op_vstl(k)), velocity) +
                       Key_level_tl(Op_kls_curve(v, k), Get_field(v, Op_kls_depth(k)), key);
        Write(m, Fm_operator_register(kFm_total_level, c, k), uint8_t(std::min(127, tl)));
        const int ar = int(Get_field(v, Op_attack_rate(k)));
        const int attack = ar == 0 ? 0 : std::clamp(ar + Velocity_ar(Get_field(v, Op_vsar(k)), velocity), 1, 31);
        Write(m, Fm_operator_register(kFm_ks_ar, c, k), uint8_t(Get_field(v, Op_krs_depth(k)) << 6 | attack));
        Write(m, Fm_operator_register(kFm_am_d1r, c, k),
              uint8_t(Get_field(v, Op_carrier(k)) << 7 | Get_field(v, Op_decay1_rate(k))));
        Write(m, Fm_operator_register(kFm_dt2_d2r, c, k),
              uint8_t(Get_field(v, Op_inharmonic(k)) << 6 | Get_field(v, Op_decay2_rate(k))));
        Write(m, Fm_operator_register(kFm_d1l_rr, c, k),
              uint8_t(Get_field(v, Op_sustain_level(k)) << 4 | Get_field(v, Op_release_rate(k))));
    }
    Mix(m, c, i);
}

// The pitch a key sounds at on instrument i, in fractional MIDI notes: octave transpose,
// the voice's transpose, the instrument's detune (1/64 semitone a step) and the bend.
double Pitch(const Fb01_model& m, int i, int key) {
    const Fb01_instrument& ins = m.instrument[i];
    const int octave = std::min(4, int(Ins(m, i, Ins_octave))) - 2;
    const int transpose = Get_signed(ins.voice.bytes, Vce_transpose);
    const int detune = Get_signed(m.current.bytes, Ins_detune(i + 1));
    const double bend = ins.bend / 8192.0 * std::min(12u, Ins(m, i, Ins_bend_range));
    return key + 12 * octave + transpose + detune / 64.0 + bend;
}

void Set_pitch(Fb01_model& m, int c, double pitch) {
    if (m.silent) return;
    uint8_t code = 0, fraction = 0;
    Fm_note_to_key(pitch, code, fraction);
    Write(m, uint8_t(kFm_key_code + c), code);
    Write(m, uint8_t(kFm_key_fraction + c), fraction);
}

uint8_t Key_mask(const Voice& v) {
    uint8_t mask = 0;
    for (int k = 1; k <= kFm_operators; ++k) mask |= uint8_t(Get_field(v, Vce_op_enable(k)) << (k - 1));
    return mask;
}

void Key_off(Fb01_model& m, int c) {
    Write(m, kFm_key_on, uint8_t(c));
    m.note[c].keyed = m.note[c].sustained = false;
}

void Lfo(Fb01_model& m, unsigned speed, unsigned amd, unsigned pmd, unsigned wave) {
    Write(m, kFm_lfo_frequency, uint8_t(speed));
    Write(m, kFm_lfo_depth, uint8_t(amd & 0x7F));
    Write(m, kFm_lfo_depth, uint8_t(0x80 | (pmd & 0x7F)));
    Write(m, kFm_lfo_wave, uint8_t(wave & 3));
}

// The configuration's LFO: its speed 0..127 is half the chip's frequency register.
void Configuration_lfo(Fb01_model& m) {
    const Configuration& c = m.current;
    Lfo(m, std::min(255u, 2 * Get_field(c, Cfg_lfo_speed)), Get_field(c, Cfg_amd), Get_field(c, Cfg_pmd),
        Get_field(c, Cfg_lfo_wave));
}

// A voice with Load Mode set brings its LFO to the chip's one LFO.
void Load_voice_lfo(Fb01_model& m, const Voice& v) {
    if (Get_field(v, Vce_load_mode))
        Lfo(m, Get_field(v, Vce_lfo_speed), Get_field(v, Vce_amd), Get_field(v, Vce_pmd), Get_field(v, Vce_wave));
}

void Select_voice(Fb01_model& m, int i) {
    const unsigned bank = std::min(unsigned(kFb01Banks - 1), Ins(m, i, Ins_bank));
    const unsigned voice = Ins(m, i, Ins_voice) % 48;
    std::memcpy(m.instrument[i].voice.bytes, m.banks[bank] + kBankHeaderSize + kVoiceSize * voice, kVoiceSize);
    Load_voice_lfo(m, m.instrument[i].voice);
}

bool Listens(const Fb01_model& m, int i, int channel) {
    return m.instrument[i].notes > 0 && (Ins(m, i, Ins_channel) & 15) == unsigned(channel);
}

// The channel for a new note of instrument i: mono uses its one channel; poly a free one
// (the longest free), else the oldest sounding note of the instrument.
int Take_channel(const Fb01_model& m, int i) {
    const Fb01_instrument& ins = m.instrument[i];
    int best = ins.first_note;
    for (int c = ins.first_note; c < ins.first_note + ins.notes; ++c) {
        const Fb01_note& n = m.note[c], &b = m.note[best];
        const bool free = !n.keyed && !n.sustained, best_free = !b.keyed && !b.sustained;
        if ((free && !best_free) || (free == best_free && n.age < b.age)) best = c;
    }
    return best;
}

void Note_on(Fb01_model& m, int channel, int key, int velocity) {
    for (int i = 0; i < kFb01Instruments; ++i) {
        if (!Listens(m, i, channel) || key > int(Ins(m, i, Ins_key_high)) || key < int(Ins(m, i, Ins_key_low)))
            continue;
        Fb01_instrument& ins = m.instrument[i];
        const bool mono = Ins(m, i, Ins_mono) != 0;
        const int c = mono ? ins.first_note : Take_channel(m, i);
        Fb01_note& n = m.note[c];
        const bool legato = mono && n.keyed;
        const double pitch = Pitch(m, i, key);
        n.target = pitch;
        n.pitch = Ins(m, i, Ins_portamento) > 0 && ins.glide_from >= 0 ? ins.glide_from : pitch;
        ins.glide_from = pitch;
        n.instrument = int8_t(i);
        n.key = uint8_t(key);
        n.velocity = uint8_t(velocity);
        n.keyed = true;
        n.sustained = false;
        n.age = ++m.strikes;
        Set_pitch(m, c, n.pitch);
        if (legato) continue;
        Write(m, kFm_key_on, uint8_t(c));   // a stolen note ends before the new one strikes
        Program(m, c, i, key, velocity);
        if (Get_field(ins.voice, Vce_sync_mode)) {
            Write(m, kFm_test, 2);
            Write(m, kFm_test, 0);
        }
        Write(m, kFm_key_on, uint8_t(Key_mask(ins.voice) << 3 | c));
    }
}

void Note_off(Fb01_model& m, int channel, int key) {
    for (int c = 0; c < kFb01Notes; ++c) {
        Fb01_note& n = m.note[c];
        if (n.instrument < 0 || !n.keyed || n.key != key || !Listens(m, n.instrument, channel)) continue;
        if (m.instrument[n.instrument].sustain) {
            n.keyed = false;
            n.sustained = true;
        } else {
            Key_off(m, c);
        }
    }
}

// Every note of the instruments on `channel` (all: -1) released; sustained ones too.
void Release_all(Fb01_model& m, int channel) {
    for (int c = 0; c < kFb01Notes; ++c) {
        const Fb01_note& n = m.note[c];
        if (n.instrument >= 0 && (channel < 0 || Listens(m, n.instrument, channel))) Key_off(m, c);
    }
}

// Runs `act` on every sounding note of instrument i.
template <class Act>
void For_notes(Fb01_model& m, int i, Act act) {
    for (int c = 0; c < kFb01Notes; ++c)
        if (m.note[c].instrument == i && (m.note[c].keyed || m.note[c].sustained || Fm_channel_sounding(m.chip, c)))
            act(c, m.note[c]);
}

void Controller(Fb01_model& m, int channel, int number, int value) {
    for (int i = 0; i < kFb01Instruments; ++i) {
        if (!Listens(m, i, channel)) continue;
        Fb01_instrument& ins = m.instrument[i];
        switch (number) {
        case 7:
        case 10:
            (number == 7 ? ins.volume : ins.pan) = uint8_t(value);
            For_notes(m, i, [&](int c, Fb01_note&) { Mix(m, c, i); });
            break;
        case 64:
            ins.sustain = value >= 64;
            if (!ins.sustain)
                For_notes(m, i, [&](int c, Fb01_note& n) {
                    if (n.sustained) Key_off(m, c);
                });
            break;
        }
    }
    if (number == 120 || number == 123) Release_all(m, channel);
}

void Bend(Fb01_model& m, int channel, int value) {
    for (int i = 0; i < kFb01Instruments; ++i) {
        if (!Listens(m, i, channel)) continue;
        const int16_t before = m.instrument[i].bend;
        m.instrument[i].bend = int16_t(value - 8192);
        For_notes(m, i, [&](int c, Fb01_note& n) {
            const double shift = Pitch(m, i, n.key) - n.target;
            n.target += shift;
            n.pitch += shift;
            Set_pitch(m, c, n.pitch);
        });
        if (m.instrument[i].glide_from >= 0)
            m.instrument[i].glide_from += (m.instrument[i].bend - before) / 8192.0 * std::min(12u, Ins(m, i, Ins_bend_range));
    }
}

void Program_change(Fb01_model& m, int channel, int program) {
    for (int i = 0; i < kFb01Instruments; ++i) {
        if (!Listens(m, i, channel)) continue;
        Set_field(m.current, Ins_voice(i + 1), program % 48);
        Select_voice(m, i);
    }
}

// The instruments take their channels in order, as many as each asks while any are left.
void Allot(Fb01_model& m) {
    Release_all(m, -1);
    int next = 0;
    for (int i = 0; i < kFb01Instruments; ++i) {
        const int notes = std::min(int(Ins(m, i, Ins_notes)), kFb01Notes - next);
        m.instrument[i].first_note = uint8_t(next);
        m.instrument[i].notes = uint8_t(std::max(0, notes));
        next += std::max(0, notes);
    }
    for (Fb01_note& n : m.note) n.instrument = -1;
}

// Portamento: each gliding note moves toward its target at one octave per (time x 10 ms).
void Glide(Fb01_model& m, int frames) {
    for (int c = 0; c < kFb01Notes; ++c) {
        Fb01_note& n = m.note[c];
        if (n.instrument < 0 || n.pitch == n.target) continue;
        const unsigned time = Ins(m, n.instrument, Ins_portamento);
        const double step = time == 0 ? 1e9 : 12.0 / (time * 0.010) * frames / m.chip.output_rate;
        n.pitch = n.pitch < n.target ? std::min(n.target, n.pitch + step) : std::max(n.target, n.pitch - step);
        Set_pitch(m, c, n.pitch);
    }
}

}  // namespace

void Fb01_use_configuration(Fb01_model& m, uint8_t n) {
    m.current = m.configurations[n & 0x7F];
    Allot(m);
    Configuration_lfo(m);
    for (int i = 0; i < kFb01Instruments; ++i) {
        Fb01_instrument& ins = m.instrument[i];
        const uint8_t first = ins.first_note, notes = ins.notes;
        ins = Fb01_instrument{};
        ins.first_note = first;
        ins.notes = notes;
        ins.pan = uint8_t(Ins(m, i, Ins_pan));
        Select_voice(m, i);
    }
}

void Fb01_instrument_parameter(Fb01_model& m, int i, int p, uint8_t value) {
    if (p >= 16) return;
    // Detune travels as 7-bit two's complement (-64..63) in the message's data byte.
    if (p == 6 && value & 0x40) value |= 0x80;
    m.current.bytes[Instrument_base(i + 1) + p] = value;
    switch (p) {
    case 0: Allot(m); break;                                   // number of notes
    case 4: case 5: Select_voice(m, i); break;                 // bank, voice
    case 9: m.instrument[i].pan = uint8_t(value & 0x7F); [[fallthrough]];
    case 8: For_notes(m, i, [&](int c, Fb01_note&) { Mix(m, c, i); }); break;
    default: break;
    }
}

void Fb01_voice_changed(Fb01_model& m, int i) {
    Load_voice_lfo(m, m.instrument[i].voice);
    For_notes(m, i, [&](int c, Fb01_note& n) { Program(m, c, i, n.key, n.velocity); });
}

void Fb01_channel_message(Fb01_model& m, uint8_t status, const uint8_t* data) {
    const int channel = status & 15;
    switch (status & 0xF0) {
    case 0x80: Note_off(m, channel, data[0]); break;
    case 0x90: data[1] ? Note_on(m, channel, data[0], data[1]) : Note_off(m, channel, data[0]); break;
    case 0xB0: Controller(m, channel, data[0], data[1]); break;
    case 0xC0: Program_change(m, channel, data[0]); break;
    case 0xE0: Bend(m, channel, data[0] | data[1] << 7); break;
    default: break;
    }
}

void Fb01_sound_copy(Fb01_model& to, const Fb01_model& from, double output_rate) {
    to = from;
    to.answer = nullptr;
    to.keeps_state = false;
    to.silent = false;
    Fm_reset(to.chip, output_rate);
    for (Fb01_note& n : to.note) n = Fb01_note{};
    Configuration_lfo(to);
    for (Fb01_instrument& ins : to.instrument) Load_voice_lfo(to, ins.voice);
}

void Fb01_render(Fb01_model& m, float* left, float* right, int frames) {
    for (int at = 0; at < frames; at += kGlideFrames) {
        const int n = std::min(kGlideFrames, frames - at);
        Glide(m, n);
        Fm_render(m.chip, left + at, right + at, n);
    }
    for (int i = 0; i < frames; ++i) left[i] *= kOutput_gain, right[i] *= kOutput_gain;
}
