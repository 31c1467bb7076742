// resolve.cpp: note resolution. Rewrites every compiled note entry in place into MIDI note,
// velocity and duration in ticks, and sets each measure's length, after scoring and before
// playing.
#include <cstdint>

#include "compiler/compiler.h"

namespace {

// The compiled words' fields, read through the compiler's accessors.
int Loudness(uint16_t w) { return int(Get_field(w, kNoteLoudness)); }
bool Is_rest(uint16_t w) { return Get_field(w, kNoteRest); }
int Flats(uint16_t w) { return int(Get_field(w, kNoteFlats)); }
bool Natural(uint16_t w) { return Get_field(w, kNoteNatural); }
int Sharps(uint16_t w) { return int(Get_field(w, kNoteSharps)); }
bool Swap(uint16_t a) { return Get_field(a, kAttrSwap); }
bool Triplet(uint16_t a) { return Get_field(a, kAttrTriplet); }
bool Half_split(uint16_t a) { return Get_field(a, kAttrHalfSplit); }
bool Quarter_split(uint16_t a) { return Get_field(a, kAttrQuarterSplit); }
bool Gap(uint16_t a) { return Get_field(a, kAttrGap); }
bool Double_gap(uint16_t a) { return Get_field(a, kAttrDoubleGap); }
int Dots(uint16_t a) { return int(Get_field(a, kAttrDots)); }
int Denominator(uint16_t a) { return int(Get_field(a, kAttrDenominator)); }

constexpr uint16_t kRestNote = 128;      // note byte of a rest after resolution
constexpr uint32_t kMaxDuration = 65535; // a duration word saturates here, never wraps

// C major within one octave: semitones above C of the letters C D E F G A B.
constexpr int kScaleSteps[7] = {0, 2, 4, 5, 7, 9, 11};

// Key signature table: accidental of the letters C D E F G A B, per key kind (0 flats,
// 1 sharps) and count 0..7. Flats fall on B E A D G C F in that order, sharps on F C G D A E B.
constexpr int8_t kKeySignature[2][8][7] = {
    {
        {0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, -1},
        {0, 0, -1, 0, 0, 0, -1},
        {0, 0, -1, 0, 0, -1, -1},
        {0, -1, -1, 0, 0, -1, -1},
        {0, -1, -1, 0, -1, -1, -1},
        {-1, -1, -1, 0, -1, -1, -1},
        {-1, -1, -1, -1, -1, -1, -1},
    },
    {
        {0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 1, 0, 0, 0},
        {1, 0, 0, 1, 0, 0, 0},
        {1, 0, 0, 1, 1, 0, 0},
        {1, 1, 0, 1, 1, 0, 0},
        {1, 1, 0, 1, 1, 1, 0},
        {1, 1, 1, 1, 1, 1, 0},
        {1, 1, 1, 1, 1, 1, 1},
    },
};

// Velocity per loudness 0..15.
constexpr uint8_t kVelocity[16] = {0, 8, 16, 24, 32, 40, 48, 56,
                                   64, 72, 80, 88, 96, 104, 112, 120};

// The scale table: letter 0..6 (0 = C) and C major MIDI note of each signed scale step.
// Middle C is step 0 and seven steps make an octave, so step -35 is 0 and step 39 is 127.
// Degrees (-32..31 in the field) plus shifts (-128..127) reach -160..158; notes beyond the
// MIDI range are folded afterwards.
constexpr int kLowestStep = -160, kHighestStep = 160;
struct Scale_step {
    int8_t letter;
    int16_t note;
};
constexpr auto kScale = [] {
    struct {
        Scale_step at[kHighestStep - kLowestStep + 1];
    } table{};
    for (int k = kLowestStep; k <= kHighestStep; ++k) {
        int letter = ((k % 7) + 7) % 7;
        table.at[k - kLowestStep] = {int8_t(letter),
                                     int16_t(60 + 12 * ((k - letter) / 7) + kScaleSteps[letter])};
    }
    return table;
}();
const Scale_step& Scale(int step) { return kScale.at[step - kLowestStep]; }

// A pitch outside the MIDI range would be read as a status byte (or, at 128, as a rest):
// folded by octaves into 0..127.
int Fold_pitch(int pitch) {
    while (pitch < 0) pitch += 12;
    while (pitch > 127) pitch -= 12;
    return pitch;
}

// Pass state: the accidental in effect per instrument and letter, and whether the next
// measure starts from the table as this one leaves it.
struct Resolve_state {
    int8_t accidental[8][7];
    bool carry;
};

// Duration of a note value: the plain value; its dots, whose addition starts at half the
// plain value and grows by half of itself for each further dot (1/2, 3/4, 9/8 of the value);
// the triplet's two thirds. Wider than 16 bits until the end, then saturated.
uint16_t Note_ticks(uint16_t whole, uint16_t attr) {
    int denominator = Denominator(attr);
    uint32_t d = denominator ? whole / uint32_t(denominator) : 0;
    if (Dots(attr) > 0) {
        uint32_t ext = uint32_t(d * 0.5);
        for (int i = 1; i < Dots(attr); ++i) ext += uint32_t(ext * 0.5);
        d += ext;
    }
    if (Triplet(attr)) d = (2 * d) / 3;
    return uint16_t(d > kMaxDuration ? kMaxDuration : d);
}

// Durations of one instrument's entries: note values, then the articulation events, which
// take their length from the entry before them.
void Resolve_durations(Note_entry* notes, int count, uint16_t whole, uint16_t unit) {
    for (int k = 0; k < count; ++k) {
        Note_entry& e = notes[k];
        uint16_t a = e.attr;
        e.attr = Note_ticks(whole, a);
        if (!Is_rest(e.note) || k == 0) continue;   // the compiler refuses a first event
        uint16_t& prev = notes[k - 1].attr;
        uint16_t d;
        if (Half_split(a)) {
            d = prev / 2;
            prev = d;
        } else if (Quarter_split(a) || Gap(a) || Double_gap(a)) {
            d = Quarter_split(a) ? prev / 4 : Gap(a) ? unit : uint16_t(2 * unit);
            // A gap longer than the entry it cuts (after another gap, or a very short note)
            // takes all of it rather than wrapping the entry's length.
            if (d > prev) d = prev;
            prev = uint16_t(prev - d);
        } else {
            continue;   // a plain rest
        }
        e.attr = d;
        if (Swap(a)) {
            e.attr = prev;
            prev = d;
        }
    }
}

// The accidental a note's marks set for its letter; `current` when it has none.
int8_t Marked_accidental(uint16_t w, int8_t current) {
    int flats = Flats(w), sharps = Sharps(w);
    if (Natural(w) && flats) return int8_t(-flats);
    if (Natural(w) && sharps) return int8_t(sharps);
    int8_t value = current;
    if (Natural(w)) value = 0;
    if (flats) value = int8_t(-flats);
    if (sharps) value = int8_t(sharps);
    return value;
}

void Resolve_measure(MeasureRecord* m, Resolve_state& s) {
    uint16_t whole = Whole_ticks(m->beat, m->tempo);
    uint16_t unit = uint16_t((whole / 128) / 3);
    Note_entry* notes = Measure_notes(m);

    uint32_t length = 0;
    for (int i = 0; i < 8; ++i) {
        Note_entry* first = notes + m->note_start[i] / 2;
        Resolve_durations(first, m->note_count[i], whole, unit);
        uint32_t sum = 0;
        for (int k = 0; k < m->note_count[i]; ++k) sum += first[k].attr;
        if (sum > length) length = sum;
    }
    m->length = length;

    if (!s.carry) {
        int kind = m->key_kind ? 1 : 0;
        int count = m->key_count > 7 ? 7 : m->key_count;   // the compiler refuses 8..15
        for (auto& row : s.accidental)
            for (int l = 0; l < 7; ++l) row[l] = kKeySignature[kind][count][l];
    }
    s.carry = m->options & 2;
    bool own_accidentals = m->options & 1;

    // Pitches in time order across instruments, so that an accidental acts from the moment
    // its note starts, also on notes of other instruments that start at the same moment.
    uint32_t time[8] = {};
    int left[8];
    Note_entry* next[8];
    for (int i = 0; i < 8; ++i) {
        left[i] = m->note_count[i];
        next[i] = notes + m->note_start[i] / 2;
    }
    for (;;) {
        bool any = false;
        uint32_t t_min = 0;
        for (int i = 0; i < 8; ++i)
            if (left[i] && (!any || time[i] < t_min)) {
                t_min = time[i];
                any = true;
            }
        if (!any) break;
        bool due[8];
        for (int i = 0; i < 8; ++i) due[i] = left[i] && time[i] == t_min;

        for (int i = 0; i < 8; ++i) {
            if (!due[i] || Is_rest(next[i]->note)) continue;
            uint16_t w = next[i]->note;
            int letter = Scale(Note_degree(w) + m->shift[i]).letter;
            int8_t value = Marked_accidental(w, s.accidental[i][letter]);
            s.accidental[i][letter] = value;
            if (!own_accidentals)
                for (auto& row : s.accidental) row[letter] = value;
        }
        for (int i = 0; i < 8; ++i) {
            if (!due[i]) continue;
            Note_entry& e = *next[i];
            if (Is_rest(e.note)) {
                e.note = kRestNote;
            } else {
                const Scale_step& step = Scale(Note_degree(e.note) + m->shift[i]);
                int pitch = step.note + s.accidental[i][step.letter] + m->transposition;
                e.note = uint16_t(Fold_pitch(pitch) | (kVelocity[Loudness(e.note)] << 8));
            }
            time[i] += e.attr;
            --left[i];
            ++next[i];
        }
    }
}

}  // namespace

void resolve_measures(MeasureRecord* head) {
    Resolve_state state{};
    Bios_data& bios = Bios();
    for (MeasureRecord* m = head; m; m = m->next) {
        if (Stop_test(bios)) return;
        Resolve_measure(m, state);
    }
}
