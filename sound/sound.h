// sound.h: the configuration record (160 bytes, one .CFG file) and the voice record (64 bytes,
// one .VCE file), byte images of what the synthesizer receives. Every field is read and stored
// through Get_field/Set_field by (byte, lowest bit, mask), so that a store changes only the
// field's own bits and every bit no screen edits survives. Reading a file fills only the bytes
// the file holds (at most the record's size) and leaves the rest of the buffer alone; writing
// goes through a temporary file moved onto the target, so a failed write leaves no partial file.
// The routines never report: they return false, a write with the system's reason in its
// optional `why`, and the caller shows its own message.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

constexpr std::size_t kConfigurationSize = 160;
constexpr std::size_t kVoiceSize = 64;
// A voice bank image as the synthesizer receives it: a 32-byte bank header, then 48 voice
// records (3104 bytes).
constexpr std::size_t kBankHeaderSize = 32;
constexpr std::size_t kBankSize = kBankHeaderSize + 48 * kVoiceSize;

struct Configuration {
    uint8_t bytes[kConfigurationSize];
};
struct Voice {
    uint8_t bytes[kVoiceSize];
};

// A bit field of one byte: value = (byte >> low_bit) & mask.
struct Field {
    uint8_t byte;
    uint8_t low_bit;
    uint8_t mask;
};

constexpr unsigned Get_field(const uint8_t* record, Field f) {
    return (record[f.byte] >> f.low_bit) & f.mask;
}
// Stores the low bits of `value` (so -1 in a whole-byte field stores 0xFF).
constexpr void Set_field(uint8_t* record, Field f, int value) {
    const unsigned bits = unsigned(f.mask) << f.low_bit;
    record[f.byte] = uint8_t((record[f.byte] & ~bits) | ((unsigned(value) & f.mask) << f.low_bit));
}
// A whole-byte field taken as 8-bit two's complement.
constexpr int Get_signed(const uint8_t* record, Field f) { return int8_t(record[f.byte]); }

constexpr unsigned Get_field(const Configuration& c, Field f) { return Get_field(c.bytes, f); }
constexpr unsigned Get_field(const Voice& v, Field f) { return Get_field(v.bytes, f); }
constexpr void Set_field(Configuration& c, Field f, int value) { Set_field(c.bytes, f, value); }
constexpr void Set_field(Voice& v, Field f, int value) { Set_field(v.bytes, f, value); }

// Configuration record:
//   0..7   name, 8 characters        8  (carried)
//   9      LFO Speed 0..127          10 Amplitude Modulation Depth 0..127
//   11     Pitch Modulation Depth    12 LFO Wave Form 0..3
//   13..31 (carried)
//   32 + 16 (n - 1): instrument n = 1..8, 16 bytes:
//     +0 (carried)  +1 channel of test play (carried)  +2..+5 (carried)
//     +6 Detune, signed -64..63  +7 Octave Transpose 0..4  +8, +9 (carried)
//     +10 LFO Enable Mode 0..1  +11 Portamento Time 0..127  +12..+15 (carried)
//   What the synthesizer reads in the bytes the screens carry: +0 number of notes 0..8,
//   +1 MIDI channel 0..15, +2 highest and +3 lowest key, +4 voice bank 0..6 (banks 1..7),
//   +5 voice number 0..47, +8 output level 0..127, +9 pan 0..127 (64 centre), +12 pitch
//   bend range 0..12 semitones, +13 mono (1) or poly (0).
// Every byte a screen shows is a whole byte, shown as a signed 8-bit number.
constexpr std::size_t kCfgName = 0, kCfgNameSize = 8;
constexpr Field Cfg_lfo_speed{9, 0, 0xFF};
constexpr Field Cfg_amd{10, 0, 0xFF};
constexpr Field Cfg_pmd{11, 0, 0xFF};
constexpr Field Cfg_lfo_wave{12, 0, 0xFF};
constexpr uint8_t Instrument_base(int n) { return uint8_t(32 + 16 * (n - 1)); }
constexpr Field Ins_channel(int n) { return {uint8_t(Instrument_base(n) + 1), 0, 0xFF}; }
constexpr Field Ins_detune(int n) { return {uint8_t(Instrument_base(n) + 6), 0, 0xFF}; }
constexpr Field Ins_octave(int n) { return {uint8_t(Instrument_base(n) + 7), 0, 0xFF}; }
constexpr Field Ins_lfo_enable(int n) { return {uint8_t(Instrument_base(n) + 10), 0, 0xFF}; }
constexpr Field Ins_portamento(int n) { return {uint8_t(Instrument_base(n) + 11), 0, 0xFF}; }
constexpr Field Ins_notes(int n) { return {Instrument_base(n), 0, 0xFF}; }
constexpr Field Ins_key_high(int n) { return {uint8_t(Instrument_base(n) + 2), 0, 0x7F}; }
constexpr Field Ins_key_low(int n) { return {uint8_t(Instrument_base(n) + 3), 0, 0x7F}; }
constexpr Field Ins_bank(int n) { return {uint8_t(Instrument_base(n) + 4), 0, 0xFF}; }
constexpr Field Ins_voice(int n) { return {uint8_t(Instrument_base(n) + 5), 0, 0xFF}; }
constexpr Field Ins_output_level(int n) { return {uint8_t(Instrument_base(n) + 8), 0, 0x7F}; }
constexpr Field Ins_pan(int n) { return {uint8_t(Instrument_base(n) + 9), 0, 0x7F}; }
constexpr Field Ins_bend_range(int n) { return {uint8_t(Instrument_base(n) + 12), 0, 0xFF}; }
constexpr Field Ins_mono(int n) { return {uint8_t(Instrument_base(n) + 13), 0, 1}; }

// Voice record (bits from 0, the least significant):
//   0..6  name, 7 characters (a J voice: "CV" and the partials, below)   7 (carried)
//   8     LFO Speed 0..255
//   9     bits 0-6 AMD, 7 Load Mode           10  bits 0-6 PMD, 7 Sync Mode
//   11    bit 6 Op1 enable, 5 Op2, 4 Op3, 3 Op4; 0-2, 7 carried
//   12    bits 0-2 Algorithm, 3-5 Feedback Level, 6-7 carried (set in new voices)
//   13    bits 0-1 AMS, 4-6 PMS; 2-3, 7 carried
//   14    bits 5-6 Wave Form; 0-4, 7 carried   15  Transpose, signed -128..127
//   16 + 8 (k - 1): operator k = 1..4, 8 bytes:
//     +0  bits 0-6 Total Level; 7 carried
//     +1  bits 4-6 VSTL, 7 KLS Curve Type high bit; 0-3 carried
//     +2  bits 4-7 KLS Depth; 0-3 carried
//     +3  bits 0-3 Multiple, 4-5 Detune magnitude, 6 Detune sign, 7 KLS Curve Type low bit
//     +4  bits 0-4 Attack Rate, 6-7 KRS Depth; 5 carried
//     +5  bits 0-4 Decay 1 Rate, 5-6 VSAR, 7 carrier flag (from the carrier table)
//     +6  bits 0-4 Decay 2 Rate, 6-7 Inharmonic; 5 carried
//     +7  bits 0-3 Release Rate, 4-7 Sustain Level
//   48..63 (carried)
constexpr std::size_t kVceName = 0, kVceNameSize = 7;
constexpr Field Vce_lfo_speed{8, 0, 0xFF};
constexpr Field Vce_amd{9, 0, 0x7F};
constexpr Field Vce_load_mode{9, 7, 1};
constexpr Field Vce_pmd{10, 0, 0x7F};
constexpr Field Vce_sync_mode{10, 7, 1};
constexpr Field Vce_op_enable(int k) { return {11, uint8_t(7 - k), 1}; }
constexpr Field Vce_algorithm{12, 0, 7};
constexpr Field Vce_feedback{12, 3, 7};
constexpr Field Vce_ams{13, 0, 3};
constexpr Field Vce_pms{13, 4, 7};
constexpr Field Vce_wave{14, 5, 3};
constexpr Field Vce_transpose{15, 0, 0xFF};

constexpr uint8_t Operator_base(int k) { return uint8_t(16 + 8 * (k - 1)); }
constexpr Field Op_total_level(int k) { return {Operator_base(k), 0, 0x7F}; }
constexpr Field Op_vstl(int k) { return {uint8_t(Operator_base(k) + 1), 4, 7}; }
constexpr Field Op_kls_high(int k) { return {uint8_t(Operator_base(k) + 1), 7, 1}; }
constexpr Field Op_kls_depth(int k) { return {uint8_t(Operator_base(k) + 2), 4, 0xF}; }
constexpr Field Op_multiple(int k) { return {uint8_t(Operator_base(k) + 3), 0, 0xF}; }
constexpr Field Op_detune_magnitude(int k) { return {uint8_t(Operator_base(k) + 3), 4, 3}; }
constexpr Field Op_detune_sign(int k) { return {uint8_t(Operator_base(k) + 3), 6, 1}; }
constexpr Field Op_kls_low(int k) { return {uint8_t(Operator_base(k) + 3), 7, 1}; }
constexpr Field Op_attack_rate(int k) { return {uint8_t(Operator_base(k) + 4), 0, 0x1F}; }
constexpr Field Op_krs_depth(int k) { return {uint8_t(Operator_base(k) + 4), 6, 3}; }
constexpr Field Op_decay1_rate(int k) { return {uint8_t(Operator_base(k) + 5), 0, 0x1F}; }
constexpr Field Op_vsar(int k) { return {uint8_t(Operator_base(k) + 5), 5, 3}; }
constexpr Field Op_carrier(int k) { return {uint8_t(Operator_base(k) + 5), 7, 1}; }
constexpr Field Op_decay2_rate(int k) { return {uint8_t(Operator_base(k) + 6), 0, 0x1F}; }
constexpr Field Op_inharmonic(int k) { return {uint8_t(Operator_base(k) + 6), 6, 3}; }
constexpr Field Op_release_rate(int k) { return {uint8_t(Operator_base(k) + 7), 0, 0xF}; }
constexpr Field Op_sustain_level(int k) { return {uint8_t(Operator_base(k) + 7), 4, 0xF}; }

// Detune -3..3 in sign and magnitude; zero is always stored with the sign clear.
constexpr int Op_detune(const Voice& v, int k) {
    const int magnitude = int(Get_field(v, Op_detune_magnitude(k)));
    return Get_field(v, Op_detune_sign(k)) ? -magnitude : magnitude;
}
constexpr void Set_op_detune(Voice& v, int k, int detune) {
    Set_field(v, Op_detune_sign(k), detune < 0 ? 1 : 0);
    Set_field(v, Op_detune_magnitude(k), detune < 0 ? -detune : detune);
}
// KLS Curve Type 0..3 = 2 x high bit + low bit.
unsigned Op_kls_curve(const Voice& v, int k);
void Set_op_kls_curve(Voice& v, int k, unsigned curve);

// Carrier flag per algorithm (rows) and operator 1..4 (columns).
constexpr uint8_t kCarrier[8][4] = {
    {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1},
    {0, 1, 0, 1}, {0, 1, 1, 1}, {0, 1, 1, 1}, {0, 1, 1, 1},
};
// Sets the carrier flag of all four operators from the table for the voice's Algorithm.
constexpr void Set_carrier_flags(Voice& v) {
    const unsigned algorithm = Get_field(v, Vce_algorithm);
    for (int k = 1; k <= 4; ++k) Set_field(v, Op_carrier(k), kCarrier[algorithm][k - 1]);
}

// J voice: bytes 0-1 "CV"; partial amplitude j = 1..8 in bytes 2-5, the odd partial in the
// high nibble; the level factor V in the high nibble of byte 6, its low nibble 0.
constexpr Field Partial_amplitude(int j) {
    return {uint8_t(2 + (j - 1) / 2), uint8_t(j % 2 ? 4 : 0), 0xF};
}
constexpr Field Level_factor{6, 4, 0xF};
constexpr Field Level_factor_low{6, 0, 0xF};
bool Is_J_voice(const Voice& v);

// Newly created records.
Configuration New_configuration();   // "Cdz Cfg ", the default set-up of the eight instruments
Voice J_template();                  // "Cdz Vce", Algorithm 7, four silent operators
Voice New_J_voice();                 // the template with "CV" and bytes 2-7 zero
// Voice/MIDI: zeros, "Cdz Vce", byte 12 = C0 (constant, for voices made by the compiler).
constexpr Voice New_voice() {
    Voice v{};
    constexpr char kName[] = "Cdz Vce";
    for (std::size_t i = 0; i < kVceNameSize; ++i) v.bytes[kVceName + i] = uint8_t(kName[i]);
    v.bytes[12] = 0xC0;
    return v;
}

// `name` with `extension` (".CFG") appended when its last path component holds no '.'.
std::string With_default_extension(const std::string& name, const char* extension);
// True when the last path component of `name` holds a '.'.
bool Has_extension(const std::string& name);

// Reads at most `size` bytes from the start of the file (found case-blind) into `dest`; bytes
// the file does not hold keep their value. Returns the number of bytes read, -1 when the file
// cannot be opened or read (a directory among them).
long Read_record(const std::string& name, uint8_t* dest, std::size_t size);
bool Read_configuration(const std::string& name, Configuration& c);
bool Read_voice(const std::string& name, Voice& v);
// Writes exactly `size` bytes through the staged writer (an existing file of that name found
// case-blind); false (the target untouched, the reason in `why` when given) when anything
// fails.
bool Write_record(const std::string& name, const uint8_t* data, std::size_t size,
                  std::string* why = nullptr);
bool Write_configuration(const std::string& name, const Configuration& c);
bool Write_voice(const std::string& name, const Voice& v);
