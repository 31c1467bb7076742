// resolve_test.cpp: note resolution on measure records built by hand: tick base, durations,
// articulation, measure length, accidentals in time order, keys, shifts, transposition,
// velocities, the folded pitch and the saturated duration, and the stop test.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "platform/bios.h"
#include "tests/support/test_env.h"
#include "tools/measure_dump.h"

namespace {

// A compiled note word: degree, loudness and the accidental marks.
struct N {
    // Scale steps from middle C, seven to the octave. 16 is two octaves and two steps, 60 + 24 + 4
    // = 88; -16 is three octaves down and five steps up, 60 - 36 + 9 = 33.
    int degree = 0;
    // Velocity is eight times this, so the default prints as 64 and 15 as 120.
    int loudness = 8;
    // Marks can be combined in one note. On B in a key of one flat, two flats give 69, a flat with
    // a natural 70, and a flat with two sharps 73.
    int flats = 0, sharps = 0;
    bool natural = false;
    bool rest = false;
};
uint16_t Note_word(const N& n) {
    uint16_t w = 0;
    w = Set_field(w, kNoteLoudness, n.loudness);
    w = Set_field(w, kNoteRest, n.rest);
    w = Set_field(w, kNoteFlats, n.flats);
    w = Set_field(w, kNoteNatural, n.natural);
    w = Set_field(w, kNoteSharps, n.sharps);
    // The mask makes a negative degree a six-bit two's complement number: -1 is stored as 63 and
    // -16 as 48. Without it the sign bits would reach beyond the field.
    return Set_field(w, kNoteDegree, unsigned(n.degree) & 63);
}

// A compiled attribute word: note value, dots, triplet, articulation event and swap.
enum Event { none, half, quarter, gap, double_gap };
// The defaults describe a plain quarter note, so a test names just what differs from it.
struct A {
    int denominator = 4;
    int dots = 0;
    bool triplet = false;
    Event event = none;
    bool swap = false;
};
uint16_t Attr_word(const A& a) {
    uint16_t w = Set_field(0, kAttrDenominator, a.denominator);
    w = Set_field(w, kAttrDots, a.dots);
    w = Set_field(w, kAttrTriplet, a.triplet);
    w = Set_field(w, kAttrSwap, a.swap);
    // Each event has a bit of its own. As a.event holds one value, at most one of the four bits is
    // set, and none of them for an ordinary note or rest.
    w = Set_field(w, kAttrHalfSplit, a.event == half);
    w = Set_field(w, kAttrQuarterSplit, a.event == quarter);
    w = Set_field(w, kAttrGap, a.event == gap);
    return Set_field(w, kAttrDoubleGap, a.event == double_gap);
}
Note_entry Note(N n, A a = {}) { return {Note_word(n), Attr_word(a)}; }
Note_entry Rest(A a = {}) { return {Note_word({.rest = true}), Attr_word(a)}; }
// An articulation event is an entry of its own that follows the note it acts on. Resolution turns
// it into a rest whose ticks are taken from the entry before it: a quarter of 592 followed by half
// becomes 60/64/296 and r/296. With swap the note gets the shorter part, so quarter gives 148 and
// 444 instead of 444 and 148.
Note_entry Event_of(Event e, bool swap = false) {
    return {Note_word({.rest = true}), Attr_word({.event = e, .swap = swap})};
}

// One measure to build: the settings resolution reads, and the entries per instrument.
struct Measure_spec {
    int beat = 4, tempo = 192;
    // Kind 1 counts sharps and kind 0 flats: kind 1 with count 2 raises F and C, and kind 0 with
    // count 1 lowers B.
    int key_kind = 0, key_count = 0;
    std::vector<int> shift = {};   // instruments 1.. in order; missing ones 0
    // Counted in semitones, while shift counts scale steps. From C, a transposition of 2 gives 62
    // and a shift of 2 gives 64.
    int transposition = 0;
    // Option 1 keeps accidentals within their instrument. Option 2 hands them to the next measure
    // and must be set in the measure they come from.
    int options = 0;
    // At most eight lists are used. An empty one keeps its instrument number free, so a fourth
    // list still prints as I4 when the third is empty.
    std::vector<std::vector<Note_entry>> instruments;
};

// Allocates the measures as the compiler lays them out: one block each, the fixed fields
// then 4 bytes a note, instrument by instrument.
struct Built_list {
    MeasureRecord* head = nullptr;
    explicit Built_list(const std::vector<Measure_spec>& specs) {
        // link is the place where the next block's address goes, first head and then the next
        // field of the last block, so the first measure needs no special case.
        MeasureRecord** link = &head;
        for (const Measure_spec& s : specs) {
            size_t count = 0;
            for (auto& inst : s.instruments) count += inst.size();
            size_t size = sizeof(MeasureRecord) + 4 * count;
            // Zeroed memory matters here: next stays null and ends the list, length stays 0 until
            // resolution sets it, and instruments without a list keep a note count of 0.
            auto* m = static_cast<MeasureRecord*>(std::calloc(1, size));
            m->size = uint16_t(size);
            m->line = m->column = 1;
            m->beat = uint8_t(s.beat);
            m->tempo = uint8_t(s.tempo);
            m->key_kind = uint8_t(s.key_kind);
            m->key_count = uint8_t(s.key_count);
            for (size_t i = 0; i < s.shift.size() && i < 8; ++i) m->shift[i] = int8_t(s.shift[i]);
            m->transposition = int8_t(s.transposition);
            m->options = uint8_t(s.options);
            m->configuration = 10;
            Note_entry* out = Measure_notes(m);
            uint16_t start = 0;
            for (int i = 0; i < 8; ++i) {
                // Voice, channel and configuration just fill the record. Resolved cuts them from
                // the dump, so no expected text depends on them.
                m->voice[i] = 3;
                m->channel[i] = uint8_t(i);
                // Starts count 16-bit words, two for an entry, and not entries or bytes. Lists of
                // 2, 1, 0 and 1 entries start at 0, 4, 6 and 6, and the four unused instruments
                // get 8.
                m->note_start[i] = start;
                if (size_t(i) < s.instruments.size()) {
                    m->note_count[i] = uint8_t(s.instruments[i].size());
                    for (const Note_entry& e : s.instruments[i]) *out++ = e;
                    start = uint16_t(start + 2 * s.instruments[i].size());
                }
            }
            *link = m;
            link = &m->next;
        }
    }
    ~Built_list() {
        while (head) {
            // next has to be read before the block that holds it is freed.
            MeasureRecord* next = head->next;
            std::free(head);
            head = next;
        }
    }
};

// The dump with each measure line cut down to its length, which is all resolution sets there.
std::string Resolved(const MeasureRecord* head) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    Print_measures(out, head);
    // The stream must be closed before text and size are used, since open_memstream brings them up
    // to date on a flush or close. The buffer then belongs to the caller and is released with
    // free.
    std::fclose(out);
    std::string dump(text, size), result;
    std::free(text);
    size_t pos = 0;
    while (pos < dump.size()) {
        size_t end = dump.find('\n', pos);
        std::string line = dump.substr(pos, end - pos);
        // Steps over the newline, so the dump has to end its last line with one.
        pos = end + 1;
        if (line[0] == 'M') {
            size_t at = line.find(" length=");
            std::string kept(1, 'M');
            // Keeps the blank before length and stops at the next blank: "M line=1 col=1
            // length=592 beat=4" and what follows becomes "M length=592".
            kept.append(line, at, line.find(' ', at + 1) - at);
            line = std::move(kept);
        }
        result += line + "\n";
    }
    return result;
}

struct Resolve_case {
    const char* name;
    std::vector<Measure_spec> measures;
    const char* expected;
};

// Defined ahead of kCases because objects in one file are initialized in order, and the table
// copies this entry while it is being built.
const Note_entry C = Note({.degree = 0});

// Some results are easy to misjudge. A dotted triplet quarter is 888 * 2 / 3 = 592. A whole note
// of 25344 ticks with four dots saturates, yet as a triplet it is exactly 45408, so the triplet is
// applied before the limit. Degree 16 shifted by 15 is 113; three sharps and transposition 15 make
// 131, which folds to 119. In the time order case, the natural in instrument 2 starts at tick
// 1184, together with instrument 1's second F, and lowers that note to 65 as well.
const Resolve_case kCases[] = {
    {"note values, dots and triplets at beat 4, tempo 192",
     {{.instruments = {{Note({}, {.denominator = 1}), Note({}, {.denominator = 2}), C,
                        Note({}, {.denominator = 8}), Note({}, {.denominator = 16}),
                        Note({}, {.denominator = 32}), Note({}, {.denominator = 64}),
                        Note({}, {.dots = 1}), Note({}, {.dots = 2}), Note({}, {.dots = 3}),
                        Note({}, {.triplet = true}), Note({}, {.dots = 1, .triplet = true}),
                        Rest({.denominator = 8})}}}},
     "M length=9163\n"
     "I1 60/64/2368 60/64/1184 60/64/592 60/64/296 60/64/148 60/64/74 60/64/37 60/64/888"
     " 60/64/1036 60/64/1258 60/64/394 60/64/592 r/296\n"},
    {"tick base of other beats and tempos, with their gap unit",
     {{.tempo = 128, .instruments = {{C, Event_of(gap)}}},
      {.beat = 32, .tempo = 255, .instruments = {{Note({}, {.denominator = 1}), Event_of(gap)}}},
      {.beat = 2, .tempo = 1, .instruments = {{Note({}, {.denominator = 1})}}}},
     "M length=384\nI1 60/64/380 r/4\n"
     "M length=25344\nI1 60/64/25278 r/66\n"
     "M length=0\nI1 60/64/0\n"},
    {"articulation events split the entry before them",
     {{.instruments = {{C, Event_of(half), C, Event_of(quarter), C, Event_of(gap), C,
                        Event_of(double_gap)}}}},
     "M length=2368\nI1 60/64/296 r/296 60/64/444 r/148 60/64/586 r/6 60/64/580 r/12\n"},
    {"the swap bit gives the note the shorter part",
     {{.instruments = {{C, Event_of(quarter, true), C, Event_of(gap, true), C,
                        Event_of(half, true)}}}},
     "M length=1776\nI1 60/64/148 r/444 60/64/6 r/586 60/64/296 r/296\n"},
    {"a gap longer than the entry before it takes all of it, never wraps",
     {{.instruments = {{C, Event_of(gap), Event_of(double_gap)}}}},
     "M length=592\nI1 60/64/586 r/0 r/6\n"},
    {"a duration above 65535 ticks saturates; a triplet that fits again is exact",
     {{.beat = 32, .tempo = 255,
       .instruments = {{Note({}, {.denominator = 1, .dots = 3}),
                        Note({}, {.denominator = 1, .dots = 4}),
                        Note({}, {.denominator = 1, .dots = 7}),
                        Note({}, {.denominator = 1, .dots = 4, .triplet = true})}}}},
     "M length=230334\nI1 60/64/53856 60/64/65535 60/64/65535 60/64/45408\n"},
    {"the measure length is the longest instrument",
     {{.instruments = {{C, C}, {Note({.degree = 4}, {.denominator = 1})}, {}, {C}}}},
     "M length=2368\nI1 60/64/592 60/64/592\nI2 67/64/2368\nI4 60/64/592\n"},
    {"scale steps, shifts, transposition and velocities",
     {{.shift = {0, -7, 2, 0}, .transposition = 0,
       .instruments = {{Note({.degree = 16}), Note({.degree = -16}), Note({.degree = -1}),
                        Note({.loudness = 15}), Note({.loudness = 0})},
                       {C},
                       {C},
                       {}}},
      {.transposition = 2, .instruments = {{C}}}},
     "M length=2960\nI1 88/64/592 33/64/592 59/64/592 60/120/592 60/0/592\nI2 48/64/592\n"
     "I3 64/64/592\nM length=592\nI1 62/64/592\n"},
    {"pitches outside the MIDI range are folded by octaves",
     {{.shift = {15, -15}, .transposition = 15,
       .instruments = {{Note({.degree = 16, .sharps = 3})}, {}}},
      {.shift = {0, -15}, .transposition = -15,
       .instruments = {{}, {Note({.degree = -16, .flats = 3})}}}},
     "M length=592\nI1 119/64/592\nM length=592\nI2 1/64/592\n"},
    {"key signatures, marks and their combinations",
     {{.key_kind = 1, .key_count = 2,
       .instruments = {{Note({.degree = 3}), C, Note({.degree = 3, .natural = true}),
                        Note({.degree = 10}), Note({.degree = -4})}}},
      {.key_kind = 1, .key_count = 2, .instruments = {{Note({.degree = 3})}}},
      {.key_count = 1,
       .instruments = {{Note({.degree = 6}), Note({.degree = 6, .natural = true}),
                        Note({.degree = 6, .flats = 2}),
                        Note({.degree = 6, .flats = 1, .natural = true}),
                        Note({.degree = 6, .sharps = 1, .natural = true}),
                        Note({.degree = 6, .flats = 1, .sharps = 2}), Note({.degree = 6})}}}},
     "M length=2960\nI1 66/64/592 61/64/592 65/64/592 77/64/592 53/64/592\n"
     "M length=592\nI1 66/64/592\n"
     "M length=4144\nI1 70/64/592 71/64/592 69/64/592 70/64/592 72/64/592 73/64/592"
     " 73/64/592\n"},
    {"an accidental acts for all instruments from the moment its note starts",
     {{.instruments = {{Note({.degree = 3, .sharps = 1}, {.denominator = 2}), Note({.degree = 3})},
                       {Note({.degree = 3}), Note({.degree = 3}),
                        Note({.degree = 3, .natural = true}), Note({.degree = 3})},
                       {Note({.degree = -4}, {.denominator = 8})}}}},
     "M length=2368\nI1 66/64/1184 65/64/592\nI2 66/64/592 66/64/592 65/64/592 65/64/592\n"
     "I3 54/64/296\n"},
    {"with option 1 accidentals stay with their instrument",
     {{.options = 1,
       .instruments = {{Note({.degree = 3, .sharps = 1}), Note({.degree = 3})},
                       {Note({.degree = 3}), Note({.degree = 3})}}}},
     "M length=1184\nI1 66/64/592 66/64/592\nI2 65/64/592 65/64/592\n"},
    {"with option 2 accidentals carry into the next measure only",
     {{.options = 2, .instruments = {{Note({.degree = 3, .sharps = 1})}}},
      {.instruments = {{Note({.degree = 3})}}},
      {.instruments = {{Note({.degree = 3})}}}},
     "M length=592\nI1 66/64/592\nM length=592\nI1 66/64/592\nM length=592\nI1 65/64/592\n"},
};

class Resolve_table : public Platform_test {};

TEST_F(Resolve_table, Resolves_each_case) {
    for (const Resolve_case& c : kCases) {
        Built_list list(c.measures);
        // Works on the records in place, so the list is built afresh for each case and dumped only
        // afterwards.
        resolve_measures(list.head);
        EXPECT_EQ(Resolved(list.head), c.expected) << c.name;
    }
}

// Holding both shift keys before a measure leaves it and the rest as compiled.
TEST_F(Resolve_table, Stop_request_leaves_the_remaining_measures) {
    Built_list list({{.instruments = {{C}}}, {.instruments = {{C}}}});
    // The two low bits of the BIOS keyboard flags are the right and left shift keys; both are set
    // here.
    Bios().keyboard_flags = 0x03;
    resolve_measures(list.head);
    Bios().keyboard_flags = 0;
    EXPECT_TRUE(Stop_requested);
    // Zero is what calloc left, and the attribute below still equals the compiled word, so the
    // measure was not touched.
    EXPECT_EQ(list.head->length, 0u);
    EXPECT_EQ(Measure_notes(list.head)[0].attr, C.attr);
    // The flag is global and stays set after a stop. It is cleared so that tests run later in this
    // process still resolve their measures.
    Stop_requested = false;
}

}  // namespace
