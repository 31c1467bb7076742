// compiler.h: the score language. score_music reads a score file through the score reader and
// builds the list of measure records (one exactly sized block per measure: the fixed fields
// and 4 bytes a note); resolve_measures rewrites the notes in place into MIDI note numbers,
// velocities and tick durations. Every scoring error goes through Fatal_error (fatal/fatal.h),
// which reports the reader's line and column and unwinds to the program's recovery point; the
// stop test runs before every score command and every measure. The list is freed
// by the program's top level with Free_measures on every way out.
#pragma once
#include <cstddef>
#include <cstdint>

#include "fatal/fatal.h"
#include "sound/sound.h"

// A note as stored by the compiler (note word, attribute word), rewritten by resolution into
// velocity << 8 | MIDI note (128 for a rest) and the duration in ticks.
struct Note_entry {
    uint16_t note;
    uint16_t attr;
};

// Note word as compiled, from the lowest bit: loudness 4, rest 1, flats 2, natural 1,
// sharps 2, degree 6 (signed, -16..+16).
// Attribute word as compiled, from the lowest bit: swap 1, triplet 1, half split 1,
// quarter split 1, gap 1, double gap 1, dots 3, denominator 7.
struct Word_field {
    uint8_t low;     // lowest bit
    uint8_t width;   // bits
};
constexpr Word_field kNoteLoudness{0, 4}, kNoteRest{4, 1}, kNoteFlats{5, 2}, kNoteNatural{7, 1},
    kNoteSharps{8, 2}, kNoteDegree{10, 6};
constexpr Word_field kAttrSwap{0, 1}, kAttrTriplet{1, 1}, kAttrHalfSplit{2, 1},
    kAttrQuarterSplit{3, 1}, kAttrGap{4, 1}, kAttrDoubleGap{5, 1}, kAttrDots{6, 3},
    kAttrDenominator{9, 7};

constexpr unsigned Get_field(uint16_t word, Word_field f) {
    return (word >> f.low) & ((1u << f.width) - 1);
}
constexpr uint16_t Set_field(uint16_t word, Word_field f, unsigned value) {
    const unsigned mask = ((1u << f.width) - 1) << f.low;
    return static_cast<uint16_t>((word & ~mask) | ((value << f.low) & mask));
}
// The degree field read as the signed scale step it holds.
constexpr int Note_degree(uint16_t note) {
    const int raw = static_cast<int>(Get_field(note, kNoteDegree));
    return raw >= 32 ? raw - 64 : raw;
}

struct MeasureRecord {
    uint16_t size;            // bytes: sizeof(MeasureRecord) + 4 per note
    uint16_t line;            // of the M, P or R that began the measure (1 before any)
    uint16_t column;
    uint32_t length;          // measure length in ticks, set by resolve_measures
    uint8_t beat;             // beat unit of the part: 2, 4, 8, 16 or 32
    uint8_t tempo;            // tempo value of the part
    uint8_t key_kind;         // 0 flats, 1 sharps
    uint8_t key_count;
    int8_t shift[8];          // scale-step shift per instrument
    int8_t transposition;     // semitones
    uint8_t options;          // 1: accidentals stay with their instrument; 2: carry on
    uint8_t configuration;    // 0..9, or 10 for the built-in default configuration
    uint8_t pan_pattern;      // 0..69
    uint8_t voice[8];         // voice letter 0..25 per instrument
    uint8_t channel[8];       // MIDI channel 0..15 per instrument
    uint8_t note_count[8];
    uint16_t note_start[8];   // in 16-bit words from the first note word
    MeasureRecord* next;
};

// The notes follow the fixed fields in the same block.
inline Note_entry* Measure_notes(MeasureRecord* m) { return reinterpret_cast<Note_entry*>(m + 1); }
inline const Note_entry* Measure_notes(const MeasureRecord* m) {
    return reinterpret_cast<const Note_entry*>(m + 1);
}

// What a program shows of a run, set like the fatal reporter (each may be null; by default
// nothing is shown): `scoring` when scoring begins, with the title "[ Scoring: NAME.EXT ]"
// (cadnzmcp opens its scoring window with it); `echo` with what of the score's first 8 lines
// fits that window (the first 64 characters of each, and the newlines of lines 1 to 7, so it
// never scrolls); `playing` when playing begins, with "[ Playing: NAME.EXT ]".
struct Score_display {
    void (*scoring)(const char* title) = nullptr;
    void (*echo)(char c) = nullptr;
    void (*playing)(const char* title) = nullptr;
};
extern Score_display Run_display;

// Compiles the score file `path` (a name as the platform resolves it; ".CDZ" already
// appended by the caller) into the measure list and returns its head (null for a score without
// measures). `channel_map` is the start value of the channel map (DEFAULT-MAP). Stops early,
// with the list built so far, when a stop request is seen.
MeasureRecord* score_music(const char* path, const uint8_t channel_map[8]);

// Resolves every measure of the list in place; skips the rest on a stop request.
void resolve_measures(MeasureRecord* head);
// Ticks of a whole note for beat unit b (`N`: 2..32) and tempo value t (`=`: 1..255): a whole
// note lasts b x t / 273 seconds and a tick 0.001177856301 s; the result is a multiple of 64.
// A tempo of 0 (refused by the compiler) gives no note any length. Inline, so that the
// importer, which writes tempos for it, needs no more of the compiler than this header.
inline uint16_t Whole_ticks(int beat, int tempo) {
    if (beat == 0 || tempo == 0) return 0;
    double ticks = (beat / (273.0 / tempo)) / 0.001177856301;
    if (ticks > 65535.0) ticks = 65535.0;
    return uint16_t(uint16_t(ticks) & ~0x3F);
}

// Releases every record of the list. Safe on null and on a partly built list.
void Free_measures();
MeasureRecord* Measure_list();   // the head of the list built by score_music

// ---- J records and System Exclusive messages ----
// The working voice bank: the synthesizer's bank image, a 32-byte bank header and 48 voice
// records of 64 bytes (slots 1..48). Voice letters A..Z are slots 1..26; slot 27 holds the
// template of voices built from partials. score_music sets it from the built-in default bank
// at the start of every run; J records change it from their place in the score on, and the
// player sends it in its state at the end of scoring. The voice map is Link.voice_map.
struct Voice_bank {
    uint8_t bytes[kBankSize];
};
extern const Voice_bank kDefaultBank;   // header "rom5    ", voices "Cdz Vce"
extern Voice_bank Working_bank;
inline uint8_t* Bank_slot(Voice_bank& bank, int slot) {   // slot 1..48
    return bank.bytes + kBankHeaderSize + 64 * (slot - 1);
}
inline const uint8_t* Bank_slot(const Voice_bank& bank, int slot) {
    return bank.bytes + kBankHeaderSize + 64 * (slot - 1);
}
constexpr int kTemplateSlot = 27;

// The J record, called after `J`: configurations (registers 0..9) sent at once with
// Put_configuration when the synthesizer takes FB-01 messages, voices (registers A..Z) into
// the working bank, voice numbers into the voice map, voices built from partials.
void j();
// The System Exclusive message, called after `{`: send parts (`>`) go out through Put_byte,
// expect parts (`<`) are compared with the bytes Get_byte takes; read up to and including `}`.
void Sysex();

// Voices from partials, shared with the voice editor. The level index of a partial of
// amplitude 0..15 under level factor 0..15 is floor(amplitude x q), q being V / 15 as a
// double and the product exact: floor(amplitude x V / 15), one less where the product is a
// positive multiple of 15 and V is 1, 2, 4, 5, 8, 9, 10 or 11. Total Level = 30 - index.
unsigned Partial_level_index(unsigned amplitude, unsigned level_factor);
// The first four non-zero amplitudes (harmonics 1..8 in order) set the Multiple (harmonic)
// and the Total Level of operators 1..4 of the 64-byte voice; every other bit stays.
void Apply_partials(uint8_t voice[64], const uint8_t amplitude[8], unsigned level_factor);
