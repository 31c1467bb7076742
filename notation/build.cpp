// build.cpp: the measure list as written music: note values with dots and triplets, bars and
// their metre, parts by voice, chords, staves, spelling, ties, dynamics and repeats.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <map>
#include <numeric>
#include <string>

#include "notation/notation.h"
#include "player/play.h"
#include "platform/timer.h"
#include "tick/tick.h"

namespace {

constexpr int kRestNote = 128;
constexpr int kNatural[7] = {0, 2, 4, 5, 7, 9, 11};   // semitones above C of C D E F G A B

int Floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int Mod7(int s) { return ((s % 7) + 7) % 7; }

// The key signature of a measure: sharps > 0, flats < 0.
int Key_fifths(const MeasureRecord* m) { return m->key_kind ? int(m->key_count) : -int(m->key_count); }

// The accidental the key `fifths` (-7..7) gives each letter C..B: sharps on F C G D A E B,
// flats on B E A D G C F.
void Key_alterations(int fifths, int key[7]) {
    static constexpr int kSharpOrder[7] = {3, 0, 4, 1, 5, 2, 6}, kFlatOrder[7] = {6, 2, 5, 1, 4, 0, 3};
    std::fill(key, key + 7, 0);
    for (int k = 0; k < std::abs(fifths); ++k) {
        if (fifths > 0) key[kSharpOrder[k]] = 1;
        else key[kFlatOrder[k]] = -1;
    }
}

// The character of the score text at a line from 1 and a column from 1; 0 beyond it.
char Source_char(const std::string& text, int line, int column) {
    std::size_t at = 0;
    for (int l = 1; l < line; ++l) {
        at = text.find('\n', at);
        if (at == std::string::npos) return 0;
        ++at;
    }
    at += std::size_t(column - 1);
    if (column < 1 || at >= text.size() || text[at] == '\n') return 0;
    return char(std::toupper(static_cast<unsigned char>(text[at])));
}

// One entry of one instrument in one measure, the articulation events folded into the note
// before them.
struct Item {
    int64_t onset = 0, length = 0;   // sounding time from the measure's start
    int64_t written = 0;             // the written value (no triplet factor)
    int value = 4, dots = 0;         // as compiled
    bool tuplet = false, rest = false, staccato = false, filler = false;
    int loudness = 8;
    Spelled_pitch spelled;
    bool tuplet_start = false, tuplet_stop = false;
};

// A measure that sounds: its record as compiled and as resolved, and its items per instrument.
struct Record_view {
    const MeasureRecord* compiled;
    const MeasureRecord* resolved;
    std::vector<Item> items[8];
    int64_t length = 0;     // units, to the end of its longest instrument
    bool off_grid = false;  // triplets completed with rests
    int bars = 1;           // bars the measure is written as
    int first_bar = 0;      // its first bar in the score
};

// The length of each bar a measure is written as.
int64_t Bar_length(const Record_view& v) { return v.length / v.bars; }

// Written length of a note value 1..64 with dots, in units: each further dot adds half of
// what the dot before added (one dot 1/2, two 3/4, three 9/8 of the plain value).
int64_t Written_units(int value, int dots) {
    if (value <= 0) return 0;
    const int64_t base = kUnits / value;
    if (dots == 0) return base;
    int64_t ext = base / 2;
    for (int d = 1; d < dots; ++d) ext += ext / 2;
    return base + ext;
}

// The spelling the composer wrote: the scale step's letter with the accidental that sounds,
// unless a transposition moved the pitch off its letter or the accidental is beyond a double.
Spelled_pitch Spell_note(int step_index, int pitch, int transposition, int fifths) {
    const int letter = Mod7(step_index);
    const int octave = 4 + Floor_div(step_index, 7);
    const int natural = 12 * (octave + 1) + kNatural[letter];
    const int alter = pitch - transposition - natural;
    if (transposition == 0 && alter >= -2 && alter <= 2) return {letter, alter, octave, pitch, false};
    return Spell_in_key(pitch, fifths);
}

// The decomposition of a length into written values from the longest, each with up to two
// dots: (value, dots) pairs.
std::vector<std::pair<int, int>> Decompose(int64_t length) {
    std::vector<std::pair<int, int>> out;
    while (length > 0) {
        int value = 1;
        while (value < 1024 && kUnits / value > length) value *= 2;
        const int64_t base = kUnits / value;
        if (base > length) {   // below the shortest value: the rest goes to the last one
            if (out.empty()) out.push_back({1024, 0});
            break;
        }
        int dots = 0;
        if (value < 1024 && length >= base + base / 2 + base / 4 && value <= 256) dots = 2;
        else if (value < 1024 && length >= base + base / 2) dots = 1;
        out.push_back({value, dots});
        length -= Written_units(value, dots);
    }
    return out;
}

// Two compiled measures alike in every setting and note, as a repeat command copies one.
bool Same_record(const MeasureRecord* a, const MeasureRecord* b) {
    if (a->size != b->size || a->key_kind != b->key_kind || a->key_count != b->key_count ||
        a->transposition != b->transposition || a->beat != b->beat || a->tempo != b->tempo)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a->note_count[i] != b->note_count[i] || a->voice[i] != b->voice[i] || a->shift[i] != b->shift[i])
            return false;
    const std::size_t notes = (a->size - sizeof(MeasureRecord)) / sizeof(Note_entry);
    const Note_entry* na = Measure_notes(a);
    const Note_entry* nb = Measure_notes(b);
    for (std::size_t k = 0; k < notes; ++k)
        if (na[k].note != nb[k].note || na[k].attr != nb[k].attr) return false;
    return true;
}

// The entries of instrument `i` as note values, pitches from the resolved record, each
// articulation event folded into the note before it; onsets are left for the triplet pass.
void Read_entries(const MeasureRecord* c, const MeasureRecord* r, int i, std::vector<Item>* out) {
    const Note_entry* cn = Measure_notes(c) + c->note_start[i] / 2;
    const Note_entry* rn = Measure_notes(r) + r->note_start[i] / 2;
    const int fifths = Key_fifths(c);
    for (int k = 0; k < c->note_count[i]; ++k) {
        const uint16_t word = cn[k].note, attr = cn[k].attr;
        const bool event = Get_field(word, kNoteRest) &&
                           (Get_field(attr, kAttrHalfSplit) || Get_field(attr, kAttrQuarterSplit) ||
                            Get_field(attr, kAttrGap) || Get_field(attr, kAttrDoubleGap));
        if (event && !out->empty()) {
            // The event shortens the note it follows: a half split is written as staccato,
            // the smaller cuts as the note's plain value.
            if (Get_field(attr, kAttrHalfSplit)) out->back().staccato = true;
            continue;
        }
        Item it;
        it.value = int(Get_field(attr, kAttrDenominator));
        it.dots = int(Get_field(attr, kAttrDots));
        it.written = Written_units(it.value, it.dots);
        if (it.written == 0) continue;
        it.tuplet = Get_field(attr, kAttrTriplet);
        it.loudness = int(Get_field(word, kNoteLoudness));
        const int pitch = rn[k].note & 0xFF;
        it.rest = pitch == kRestNote || event;
        if (!it.rest)
            it.spelled = Spell_note(Note_degree(word) + c->shift[i], pitch, c->transposition, fifths);
        out->push_back(it);
    }
}

// Triplet groups: a run of triplet entries closes where its written values make three of a
// power-of-two value (the sum in 1/8192 of a whole divisible by three); a run left short is
// completed with rests, false then. Sets every item's onset and sounding length.
bool Group_triplets(std::vector<Item>* out) {
    bool exact = true;
    std::vector<Item> grouped;
    int64_t run = 0;   // written sum of the open group, in 1/8192 of a whole
    auto close_run = [&](bool complete) {
        if (run == 0) return;
        if (!complete) {
            exact = false;
            int64_t p = run & -run;   // the longest power of two dividing the sum
            const int need = int((3 - (run / p) % 3) % 3);
            p = std::max<int64_t>(p, 8);
            for (int n = 0; n < need; ++n) {
                Item fill;
                fill.rest = fill.tuplet = fill.filler = true;
                fill.value = int(8192 / p);
                fill.written = kUnits / fill.value;
                grouped.push_back(fill);
            }
        }
        grouped.back().tuplet_stop = true;
        run = 0;
    };
    for (Item& it : *out) {
        if (!it.tuplet) {
            close_run(false);
            grouped.push_back(it);
            continue;
        }
        it.tuplet_start = run == 0;
        run += it.written / 3;
        grouped.push_back(it);
        if (run % 3 == 0) close_run(true);
    }
    close_run(false);
    int64_t t = 0;
    for (Item& it : grouped) {
        it.onset = t;
        it.length = it.tuplet ? it.written * 2 / 3 : it.written;
        t += it.length;
    }
    *out = std::move(grouped);
    return exact;
}

// The items of one instrument: note values, articulation events folded in, triplets in
// groups that fill a beat. A group left short is completed with rests; false then.
bool Read_items(const MeasureRecord* c, const MeasureRecord* r, int i, std::vector<Item>* out) {
    Read_entries(c, r, i, out);
    return Group_triplets(out);
}

// Votes of a bar's notes on its metre: a note that starts off a quarter beat and runs over
// the next counts for beats of three eighths, one off a dotted-quarter beat running over
// the next for beats of two.
void Metre_votes(const std::vector<Item>& items, int64_t start, int64_t end, int* compound, int* simple) {
    const int64_t eighth = kUnits / 8;
    auto syncopated = [](int64_t onset, int64_t length, int64_t grid) {
        if (onset % grid == 0) return false;
        return (onset / grid + 1) * grid < onset + length;
    };
    for (const Item& it : items) {
        if (it.onset < start || it.onset >= end || it.tuplet) continue;
        const int64_t o = it.onset - start;
        if (syncopated(o, it.length, 2 * eighth)) ++*compound;
        if (syncopated(o, it.length, 3 * eighth)) ++*simple;
    }
}

// The bar of a score: its commonest measure length (the first measure's at a tie), or a
// whole note where that is a longer multiple of one.
int64_t Common_bar(const std::map<int64_t, int>& counts, int64_t first) {
    int64_t common = first;
    const auto at_first = counts.find(first);
    int best = at_first == counts.end() ? 0 : at_first->second;
    for (const auto& [len, n] : counts)
        if (n > best) best = n, common = len;
    if (common > kUnits * 3 / 2 && common % kUnits == 0) common = kUnits;
    return common;
}

using Metre_tally = std::map<int64_t, std::pair<int, int>>;   // per bar length: compound, simple votes

// Beats of three eighths for a bar `length` long: always for 9/8 and the like, where its
// notes say so (`votes`: per length, compound then simple) for 6/8 against 3/4, and on a tie
// where the beat unit of the part is the eighth.
bool Compound_metre(int64_t length, int beat, Metre_tally& votes) {
    const int64_t eighth = kUnits / 8;
    if (length % eighth) return false;
    const int64_t n8 = length / eighth;
    if (n8 % 3 != 0 || n8 < 6) return false;
    if (n8 % 2 == 1) return true;
    const auto [compound, simple] = votes[length];
    return compound > simple || (compound == simple && beat == 8);
}

// A note piece of one instrument in one bar, before voices are merged into chords.
struct Piece {
    Written_note note;
    int loudness = 8;
};

// The pieces of one instrument's items within [start, end): notes cut at the bar line are
// tied, lengths no single value writes become tied values, and the end is filled with rests.
std::vector<Piece> Bar_pieces(const std::vector<Item>& items, int64_t start, int64_t end) {
    std::vector<Piece> out;
    int64_t at = start;
    auto emit = [&](const Item* it, int64_t from, int64_t to, bool tied_in, bool tied_out) {
        const bool whole = it && from == it->onset && to == it->onset + it->length &&
                           it->dots <= 2 && it->value >= 1;
        std::vector<std::pair<int, int>> values;
        if (whole) values = {{it->value, it->dots}};
        else values = Decompose(it && it->tuplet ? (to - from) * 3 / 2 : to - from);
        int64_t t = from;
        for (std::size_t v = 0; v < values.size(); ++v) {
            Piece p;
            Written_note& n = p.note;
            n.value = values[v].first;
            n.dots = values[v].second;
            n.onset = t - start;
            const int64_t written = Written_units(n.value, n.dots);
            n.length = it && it->tuplet ? written * 2 / 3 : written;
            if (v + 1 == values.size()) n.length = to - t;   // the last piece takes what is left
            t += n.length;
            n.rest = !it || it->rest;
            if (it) {
                n.tuplet = it->tuplet;
                n.tuplet_start = it->tuplet_start && v == 0 && from == it->onset;
                n.tuplet_stop = it->tuplet_stop && v + 1 == values.size() && to == it->onset + it->length;
                n.staccato = it->staccato && v + 1 == values.size();
                p.loudness = it->loudness;
                if (!n.rest) {
                    n.pitches.push_back(it->spelled);
                    n.tie_stop = tied_in || v > 0;
                    n.tie_start = tied_out || v + 1 < values.size();
                }
            }
            out.push_back(p);
        }
    };
    for (const Item& it : items) {
        const int64_t a = std::max(it.onset, start), b = std::min(it.onset + it.length, end);
        if (a >= b) continue;
        emit(&it, a, b, it.onset < start, it.onset + it.length > end);
        at = b;
    }
    if (at < end) emit(nullptr, at, end, false, false);
    return out;
}

// The rhythm of a piece list, for merging instruments that move together into chords.
bool Same_rhythm(const std::vector<Piece>& a, const std::vector<Piece>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const Written_note &x = a[k].note, &y = b[k].note;
        if (x.onset != y.onset || x.length != y.length || x.rest != y.rest || x.value != y.value ||
            x.dots != y.dots || x.tuplet != y.tuplet || x.tie_start != y.tie_start ||
            x.tie_stop != y.tie_stop || x.staccato != y.staccato)
            return false;
    }
    return true;
}

double Quarters_a_minute(int beat, int tempo) {
    const double whole = Whole_ticks(beat, tempo);
    if (whole == 0) return 0;
    return 4 * 60.0 / (whole * kTimerDivisor / kPitHz);
}

struct Voice_lane {
    int instrument;          // the lowest instrument in it
    std::vector<Piece> pieces;
    double mean_pitch;       // of its notes, 0 for rests only
};

// A measure the player plays, as the MIDI file's plan sees it.
struct Played_measure {
    uint32_t tick;        // where it starts, player ticks
    int64_t length;       // units, to the nearest sixty-fourth of a whole note
    const MeasureRecord* m;
    bool after_pause;     // a pause of the player's before it
};

// The measures that play, with the counts and metre votes of their lengths.
struct Played_music {
    std::vector<Played_measure> measures;
    std::map<int64_t, int> counts;
    Metre_tally votes;
};

// Player ticks in units of a whole note `whole` ticks long, to the nearest sixty-fourth: the
// resolved durations are whole ticks, so a triplet falls a tick short.
int64_t Grid_units(double ticks, double whole) {
    const int64_t grid = kUnits / 64;
    return int64_t(ticks * kUnits / whole / grid + 0.5) * grid;
}

// The notes of a resolved measure as items on the sixty-fourth grid, for the metre votes.
std::vector<Item> Resolved_items(const MeasureRecord* m, double whole) {
    std::vector<Item> items;
    for (int i = 0; i < 8; ++i) {
        const Note_entry* n = Measure_notes(m) + m->note_start[i] / 2;
        uint32_t at = 0;
        for (int k = 0; k < m->note_count[i]; ++k) {
            Item it;
            it.onset = Grid_units(at, whole);
            it.length = Grid_units(at + n[k].attr, whole) - it.onset;
            at += n[k].attr;
            if ((n[k].note & 0xFF) != kRestNote) items.push_back(it);
        }
    }
    return items;
}

// The measures from `first` on as the player plays them, its pause after a change of
// configuration included; each channel's instrument by the voice that first plays on it.
Played_music Played_measures(const MeasureRecord* first, const std::string voice_name[26], Smf_plan* plan) {
    Played_music music;
    uint32_t tick = 0;
    int configuration = -1;
    bool changed = false;
    bool named[16] = {};
    for (const MeasureRecord* m = first; m; m = m->next) {
        // The player pauses before the first notes after a change of configuration.
        if (m->configuration != configuration) changed = true;
        configuration = m->configuration;
        bool notes = false;
        for (uint8_t n : m->note_count) notes |= n != 0;
        if (!notes) continue;
        const bool pause = changed && !music.measures.empty();
        if (changed) tick += kConfigurationPause;
        changed = false;
        const double whole = Whole_ticks(m->beat, m->tempo);
        if (whole <= 0) continue;
        const int64_t length = Grid_units(m->length, whole);
        for (int i = 0; i < 8; ++i) {
            const int channel = m->channel[i] & 15;
            if (m->note_count[i] && !named[channel]) {
                named[channel] = true;
                plan->instruments.push_back({channel, voice_name[m->voice[i] % 26]});
            }
        }
        Metre_votes(Resolved_items(m, whole), 0, length, &music.votes[length].first, &music.votes[length].second);
        ++music.counts[length];
        music.measures.push_back({tick, length, m, pause});
        tick += m->length;
    }
    return music;
}

// The plan's sections: the quarter note, metre and key of each measure where they change,
// the metre from the length as for the notation; the player's pause a bar of its own.
void Plan_sections(Played_music& music, Smf_plan* plan) {
    const std::vector<Played_measure>& measures = music.measures;
    const int64_t bar = Common_bar(music.counts, measures[0].length);
    for (std::size_t k = 0; k < measures.size(); ++k) {
        const MeasureRecord* m = measures[k].m;
        int64_t length = measures[k].length;
        if (length > bar && length % bar == 0) length = bar;   // several bars of the common metre
        Smf_section s;
        s.tick = measures[k].tick;
        s.quarter_ticks = uint16_t(Whole_ticks(m->beat, m->tempo) / 4);
        int beats, beat_type;
        Time_signature(length, Compound_metre(length, m->beat, music.votes), &beats, &beat_type);
        s.beats = uint8_t(beats);
        s.beat_type = uint8_t(beat_type);
        s.fifths = int8_t(std::clamp(Key_fifths(m), -7, 7));
        if (measures[k].after_pause) {
            // The pause is a bar of one quarter of its own, so that the bars after it fall
            // where the music has them.
            Smf_section gap = s;
            gap.tick = s.tick - kConfigurationPause;
            gap.quarter_ticks = kConfigurationPause;
            gap.beats = 1;
            gap.beat_type = 4;
            plan->sections.push_back(gap);
        }
        const Smf_section* last = plan->sections.empty() ? nullptr : &plan->sections.back();
        if (!last || measures[k].after_pause || last->quarter_ticks != s.quarter_ticks || last->beats != s.beats ||
            last->beat_type != s.beat_type || last->fifths != s.fifths)
            plan->sections.push_back(s);
    }
}

}  // namespace

void Notation_midi_plan(const MeasureRecord* first, const std::string& score_path, const std::string voice_name[26],
                        Smf_plan* plan) {
    *plan = Smf_plan{};
    std::string composer;
    Score_head(score_path, &plan->title, &composer);
    Played_music music = Played_measures(first, voice_name, plan);
    std::sort(plan->instruments.begin(), plan->instruments.end());
    if (!music.measures.empty()) Plan_sections(music, plan);
}

int Bar_number(const Written_score& score, std::size_t bar) {
    return int(bar) + (!score.bars.empty() && score.bars[0].pickup ? 0 : 1);
}

int Metronome_beats(const Written_bar& bar) {
    const double beat = bar.compound ? bar.tempo / 1.5 : bar.tempo;
    return int(beat + 0.5);
}

int Dynamic_of(int loudness) {
    static constexpr int kClass[16] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 5, 5};
    return kClass[std::clamp(loudness, 0, 15)];
}

Spelled_pitch Spell_in_key(int pitch, int fifths) {
    fifths = std::clamp(fifths, -7, 7);
    int key[7];
    Key_alterations(fifths, key);
    const int pc = ((pitch % 12) + 12) % 12;
    int best_letter = -1, best_alter = 0;
    auto consider = [&](int alter) {
        for (int l = 0; l < 7 && best_letter < 0; ++l)
            if (((kNatural[l] + alter) % 12 + 12) % 12 == pc) best_letter = l, best_alter = alter;
    };
    for (int l = 0; l < 7 && best_letter < 0; ++l)
        if (((kNatural[l] + key[l]) % 12 + 12) % 12 == pc) best_letter = l, best_alter = key[l];
    if (best_letter < 0) consider(0);
    if (best_letter < 0 && fifths == 0) {
        // C major: the accidentals a musician reaches for first.
        static constexpr int kLetter[12] = {0, 0, 1, 2, 2, 3, 3, 4, 4, 5, 6, 6};
        static constexpr int kAlter[12] = {0, 1, 0, -1, 0, 0, 1, 0, 1, 0, -1, 0};
        best_letter = kLetter[pc];
        best_alter = kAlter[pc];
    }
    if (best_letter < 0) consider(fifths > 0 ? 1 : -1);
    if (best_letter < 0) consider(fifths > 0 ? 2 : -2);
    Spelled_pitch s;
    s.step = best_letter;
    s.alter = best_alter;
    s.pitch = pitch;
    s.octave = Floor_div(pitch - best_alter - kNatural[best_letter], 12) - 1;
    return s;
}

void Time_signature(int64_t length, bool compound, int* beats, int* beat_type) {
    if (length <= 0) {
        *beats = 4;
        *beat_type = 4;
        return;
    }
    if (compound && length % (kUnits / 8) == 0) {
        *beats = int(length / (kUnits / 8));
        *beat_type = 8;
        return;
    }
    int d = 4;
    while (d < 1024 && (length * d) % kUnits != 0) d *= 2;
    *beats = int(std::max<int64_t>(1, length * d / kUnits));
    *beat_type = d;
}

namespace {

// The measures that sound, as items per instrument, each with its compiled and resolved record.
std::vector<Record_view> Sounding_measures(const Notation_input& input) {
    std::vector<Record_view> records;
    const MeasureRecord* r = input.resolved;
    for (const std::vector<uint8_t>& block : input.compiled) {
        if (!r) break;
        Record_view v;
        v.compiled = reinterpret_cast<const MeasureRecord*>(block.data());
        v.resolved = r;
        r = r->next;
        for (int i = 0; i < 8; ++i) {
            if (!Read_items(v.compiled, v.resolved, i, &v.items[i])) v.off_grid = true;
            if (!v.items[i].empty())
                v.length = std::max(v.length, v.items[i].back().onset + v.items[i].back().length);
        }
        if (v.length > 0) records.push_back(std::move(v));
    }
    return records;
}

// Repeat signs and endings per measure, as found in the copies the repeat commands made.
struct Repeat_marks {
    std::vector<bool> skipped;             // a copy the repeat signs stand for: no bar of its own
    std::vector<int> times;                // at the last measure of a repeated passage
    std::vector<bool> forward;             // a forward repeat sign before the measure
    std::vector<int> ending;               // 1 or 2 within an ending; 0 elsewhere
    std::vector<Ending_mark> ending_mark;
    std::vector<int> repeat_of;            // first measure of the repeated passage a copy ends
};

// A measure copied by a repeat command: its position in the score text is the command's R.
bool From_repeat(const Record_view& v, const std::string& source) {
    return Source_char(source, v.compiled->line, v.compiled->column) == 'R';
}

// Two measures from one place of the score text: copies made by one repeat command.
bool Same_place(const Record_view& a, const Record_view& b) {
    return a.compiled->line == b.compiled->line && a.compiled->column == b.compiled->column;
}

// The `n` measures from `a` the same as the `n` from `b`.
bool Same_run(const std::vector<Record_view>& records, std::size_t a, std::size_t b, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        if (!Same_record(records[a + k].compiled, records[b + k].compiled)) return false;
    return true;
}

// No repeat marks in measures [a, b).
bool Unmarked(const Repeat_marks& marks, std::size_t a, std::size_t b) {
    for (std::size_t k = a; k < b; ++k)
        if (marks.skipped[k] || marks.times[k] || marks.forward[k] || marks.ending[k]) return false;
    return true;
}

// The `n` copies at `*p` after a repeat of the same passage: one more time through it.
bool Repeat_once_more(const std::vector<Record_view>& records, std::size_t* p, std::size_t n, Repeat_marks* marks) {
    const std::size_t at = *p;
    if (!marks->skipped[at - 1] || marks->repeat_of[at - 1] < 0) return false;
    const std::size_t q = std::size_t(marks->repeat_of[at - 1]);
    if (at - 1 < q + n || !marks->times[q + n - 1] || !Same_run(records, q, at, n)) return false;
    ++marks->times[q + n - 1];
    for (std::size_t k = at; k < at + n; ++k) marks->skipped[k] = true, marks->repeat_of[k] = int(q);
    *p += n;
    return true;
}

// The passage just before `*p`, played again by this copy and perhaps by the copies that
// follow it (P01 X P02 Y R01 R02 is X Y twice): at least `n` measures long.
bool Repeat_passage_before(const std::vector<Record_view>& records, const std::string& source, std::size_t* p,
                           std::size_t n, Repeat_marks* marks) {
    const std::size_t at = *p;
    for (std::size_t length = n; length <= at; ++length) {
        bool copies = at + length <= records.size();
        for (std::size_t k = at; copies && k < at + length; ++k) copies = From_repeat(records[k], source);
        if (!copies || !Same_run(records, at - length, at, length) || !Unmarked(*marks, at - length, at)) continue;
        marks->forward[at - length] = true;
        marks->times[at - 1] = 2;
        for (std::size_t k = at; k < at + length; ++k) marks->skipped[k] = true, marks->repeat_of[k] = int(at - length);
        *p += length;
        return true;
    }
    return false;
}

// The `n` copies at `*p` of an earlier passage X after a passage Y, with measures Z after
// them: X Y(ending 1) Z(ending 2), Z as long as Y at the most.
bool Repeat_with_endings(const std::vector<Record_view>& records, const std::string& source, std::size_t* p,
                         std::size_t n, Repeat_marks* marks) {
    const std::size_t at = *p, n_rec = records.size();
    for (std::size_t q = 0; q + n < at; ++q) {
        const std::size_t m = at - (q + n);   // the first ending
        if (!Same_run(records, q, at, n) || !Unmarked(*marks, q, at) || at + n >= n_rec) continue;
        const std::size_t z = std::min(m, n_rec - (at + n));
        // The second ending is written music: the measure after the copies begins at their
        // repeat command too, a copy made by another one does not.
        const bool other_copy = From_repeat(records[at + n], source) && !Same_place(records[at + n], records[at]);
        if (!Unmarked(*marks, at + n, at + n + z) || other_copy) continue;
        std::vector<Ending_mark>& mark = marks->ending_mark;
        marks->forward[q] = true;
        for (std::size_t k = q + n; k < at; ++k) marks->ending[k] = 1;
        mark[q + n] = Ending_mark::start;
        mark[at - 1] = mark[at - 1] == Ending_mark::start ? Ending_mark::start_stop : Ending_mark::stop;
        marks->times[at - 1] = 2;
        for (std::size_t k = at; k < at + n; ++k) marks->skipped[k] = true;
        for (std::size_t k = at + n; k < at + n + z; ++k) marks->ending[k] = 2;
        mark[at + n] = Ending_mark::start;
        mark[at + n + z - 1] = z == 1 ? Ending_mark::start_stop : Ending_mark::stop;
        *p += n + z;
        return true;
    }
    return false;
}

// Plain repeats: a run of measures copied by a repeat command that equals the measures just
// before it is written once between repeat signs; one that equals an earlier passage X after
// a passage Y, with measures after it, becomes X Y(ending 1) Z(ending 2). The longest run of
// one command's copies is tried first.
Repeat_marks Find_repeats(const std::vector<Record_view>& records, const std::string& source) {
    const std::size_t n_rec = records.size();
    Repeat_marks marks;
    marks.skipped.assign(n_rec, false);
    marks.times.assign(n_rec, 0);
    marks.forward.assign(n_rec, false);
    marks.ending.assign(n_rec, 0);
    marks.ending_mark.assign(n_rec, Ending_mark::none);
    marks.repeat_of.assign(n_rec, -1);
    std::size_t p = 1;
    while (p < n_rec) {
        if (!From_repeat(records[p], source)) {
            ++p;
            continue;
        }
        std::size_t run = 1;
        while (p + run < n_rec && Same_place(records[p + run], records[p])) ++run;
        bool done = false;
        for (std::size_t n = run; n >= 1 && !done; --n) {
            if (n > p) continue;
            done = Repeat_once_more(records, &p, n, &marks) || Repeat_passage_before(records, source, &p, n, &marks) ||
                   Repeat_with_endings(records, source, &p, n, &marks);
        }
        if (!done) p += 1;
    }
    return marks;
}

// The metre: the commonest measure length is the bar; measures of several bars' length are
// cut into bars (never through a triplet), a long common length into bars of a whole note.
void Cut_bars(const std::vector<bool>& skipped, std::vector<Record_view>* records) {
    std::map<int64_t, int> counts;
    for (std::size_t k = 0; k < records->size(); ++k)
        if (!skipped[k]) ++counts[(*records)[k].length];
    const int64_t bar = Common_bar(counts, (*records)[0].length);
    for (Record_view& v : *records) {
        if (v.length > bar && v.length % bar == 0) {
            bool crossing = false;
            for (const auto& items : v.items)
                for (const Item& it : items)
                    if (it.tuplet && (it.onset / bar) != ((it.onset + it.length - 1) / bar)) crossing = true;
            if (!crossing) v.bars = int(v.length / bar);
        }
    }
}

using Part_of_letter = std::array<int, 26>;   // the part of each voice letter, -1 for one not played

int Part_of(const Part_of_letter& part_of, const Record_view& v, int instrument) {
    return part_of[v.compiled->voice[instrument] % 26];
}

// The parts: one per voice letter that plays, in the order of the instruments, named by the
// voice and on the channel of the instrument that first plays it.
Part_of_letter Find_parts(const std::vector<Record_view>& records, const Notation_input& input,
                          std::vector<Written_part>* parts) {
    Part_of_letter part_of;
    part_of.fill(-1);
    for (int i = 0; i < 8; ++i)
        for (const Record_view& v : records)
            if (!v.items[i].empty()) {
                const int letter = v.compiled->voice[i] % 26;
                if (part_of[letter] < 0) {
                    part_of[letter] = int(parts->size());
                    Written_part part;
                    part.name = input.voice_name[letter];
                    part.program = input.voice_program[letter];
                    part.channel = v.resolved->channel[i] & 15;
                    parts->push_back(part);
                }
            }
    return part_of;
}

// Range per part: a wide one takes a grand staff, a narrow one the clef of its middle.
void Choose_staves(const std::vector<Record_view>& records, const Part_of_letter& part_of,
                   std::vector<Written_part>* parts) {
    const std::size_t n_parts = parts->size();
    std::vector<int> low(n_parts, 127), high(n_parts, 0);
    std::vector<double> sum(n_parts, 0);
    std::vector<int> count(n_parts, 0);
    for (const Record_view& v : records)
        for (int i = 0; i < 8; ++i)
            for (const Item& it : v.items[i]) {
                if (it.rest) continue;
                const int p = Part_of(part_of, v, i);
                low[p] = std::min(low[p], it.spelled.pitch);
                high[p] = std::max(high[p], it.spelled.pitch);
                sum[p] += it.spelled.pitch;
                ++count[p];
            }
    for (std::size_t p = 0; p < n_parts; ++p) {
        Written_part& part = (*parts)[p];
        if (count[p] && low[p] < 55 && high[p] > 64 && high[p] - low[p] >= 19) {
            part.staves = 2;
            part.voices[1] = 1;
        } else {
            part.clef[0] = count[p] && sum[p] / count[p] < 59 ? Clef::bass : Clef::treble;
        }
    }
}

// The votes of every bar's notes on its metre, by bar length.
Metre_tally Count_metre_votes(const std::vector<Record_view>& records, const std::vector<bool>& skipped) {
    Metre_tally votes;
    for (std::size_t k = 0; k < records.size(); ++k) {
        if (skipped[k]) continue;
        const Record_view& v = records[k];
        const int64_t each = Bar_length(v);
        for (int b = 0; b < v.bars; ++b)
            for (const auto& items : v.items)
                Metre_votes(items, b * each, (b + 1) * each, &votes[each].first, &votes[each].second);
    }
    return votes;
}

// What the bars written so far have put in force: a bar shows a tempo, key or time signature
// only where it changes.
struct Bar_run {
    double tempo = 0;
    int fifths = 99;   // none yet
    int beats = 0, beat_type = 0;
};

// The key signature and tempo of a bar of measure `c`, each shown where it changes.
void Set_key_and_tempo(const MeasureRecord* c, Bar_run* run, Written_bar* wb) {
    wb->fifths = std::clamp(Key_fifths(c), -7, 7);
    wb->key_shown = wb->fifths != run->fifths;
    run->fifths = wb->fifths;
    const double t = Quarters_a_minute(c->beat, c->tempo);
    if (t > 0 && std::abs(t - run->tempo) > 0.005) wb->tempo = run->tempo = t;
}

// The length whose metre bar `b` of measure `k` is written in: a short first bar is a pickup
// in the metre of the next, a short last bar after a pickup completes it (0: the metre in
// force stays); any other bar its own length.
int64_t Metre_length(const std::vector<Record_view>& records, const std::vector<bool>& skipped, std::size_t k,
                     int b, const std::vector<Written_bar>& bars, Written_bar* wb) {
    const std::size_t n_rec = records.size();
    const Record_view& v = records[k];
    const int64_t each = Bar_length(v);
    std::size_t next = k + 1;
    while (next < n_rec && skipped[next]) ++next;
    const bool last = next >= n_rec && b + 1 == v.bars;
    int64_t metre_length = each;
    if (bars.empty() && v.bars == 1 && next < n_rec) {
        const int64_t following = Bar_length(records[next]);
        if (each < following) {
            wb->pickup = true;
            metre_length = following;
        }
    }
    const bool had_pickup = !bars.empty() && bars[0].pickup;
    if (last && had_pickup && bars.size() > 1 && each < bars.back().length) metre_length = 0;
    return metre_length;
}

// The time signature of a bar from the length its metre is written in, shown where it changes.
void Set_metre(int64_t metre_length, int beat, const std::vector<Written_bar>& bars, Metre_tally& votes,
               Bar_run* run, Written_bar* wb) {
    if (metre_length) {
        const bool compound = Compound_metre(metre_length, beat, votes);
        int nb, nt;
        Time_signature(metre_length, compound, &nb, &nt);
        wb->compound = compound;
        wb->time_shown = nb != run->beats || nt != run->beat_type;
        run->beats = nb;
        run->beat_type = nt;
    } else if (!bars.empty()) {
        wb->compound = bars.back().compound;
    }
    wb->beats = run->beats;
    wb->beat_type = run->beat_type;
}

// The repeat signs and ending brackets of bar `b` of measure `k`, `bars` bars long: the
// measure's marks at its start go to its first bar, those at its end to its last.
void Set_repeat_signs(const Repeat_marks& marks, std::size_t k, int b, int bars, Written_bar* wb) {
    const Ending_mark mark = marks.ending_mark[k];
    const bool starts = b == 0 && Ending_opens(mark);
    const bool stops = b + 1 == bars && Ending_closes(mark);
    wb->ending = marks.ending[k];
    wb->ending_mark = starts && stops ? Ending_mark::start_stop
                      : starts        ? Ending_mark::start
                      : stops         ? Ending_mark::stop
                                      : Ending_mark::none;
    wb->repeat_forward = b == 0 && marks.forward[k];
    if (b + 1 == bars) wb->repeat_backward = marks.times[k];
}

// The pitches of `pieces` added to a lane of the same rhythm as chord notes, lowest first;
// each piece as loud as its loudest instrument.
void Merge_chords(const std::vector<Piece>& pieces, Voice_lane* lane) {
    for (std::size_t n = 0; n < pieces.size(); ++n) {
        auto& into = lane->pieces[n].note.pitches;
        for (const Spelled_pitch& s : pieces[n].note.pitches) {
            bool present = false;
            for (const Spelled_pitch& t2 : into) present |= t2.pitch == s.pitch;
            if (!present) into.push_back(s);
        }
        std::sort(into.begin(), into.end(),
                  [](const Spelled_pitch& x, const Spelled_pitch& y) { return x.pitch < y.pitch; });
        lane->pieces[n].loudness = std::max(lane->pieces[n].loudness, pieces[n].loudness);
    }
}

// Each part's instruments in bar `b` of a measure as lanes, those moving together as chords.
std::vector<std::vector<Voice_lane>> Voice_lanes(const Record_view& v, int b, const Part_of_letter& part_of,
                                                 std::size_t n_parts) {
    const int64_t each = Bar_length(v);
    std::vector<std::vector<Voice_lane>> lanes(n_parts);
    for (int i = 0; i < 8; ++i) {
        if (v.items[i].empty()) continue;
        const int p = Part_of(part_of, v, i);
        std::vector<Piece> pieces = Bar_pieces(v.items[i], b * each, (b + 1) * each);
        bool merged = false;
        for (Voice_lane& lane : lanes[p])
            if (Same_rhythm(lane.pieces, pieces)) {
                Merge_chords(pieces, &lane);
                merged = true;
                break;
            }
        if (!merged) lanes[p].push_back({i, std::move(pieces), 0});
    }
    return lanes;
}

// A part's lanes in a bar `length` units long as its voices: on a grand staff those below
// middle C on the lower staff, numbered 1.. on the upper and 5.. on the lower; a staff
// without a voice takes a bar rest. The part keeps the most voices seen on each staff.
void Place_voices(std::vector<Voice_lane>& lanes, int64_t length, Written_part* part,
                  std::vector<Written_voice>* voices) {
    int per_staff[2] = {0, 0};
    for (Voice_lane& lane : lanes) {
        double s = 0;
        int n = 0;
        for (const Piece& pc : lane.pieces)
            for (const Spelled_pitch& sp : pc.note.pitches) s += sp.pitch, ++n;
        lane.mean_pitch = n ? s / n : 0;
        Written_voice wv;
        wv.staff = part->staves == 2 && n && lane.mean_pitch < 60 ? 1 : 0;
        if (part->staves == 2 && !n) wv.staff = per_staff[0] ? 1 : 0;
        wv.number = ++per_staff[wv.staff] + (wv.staff ? 4 : 0);
        for (Piece& pc : lane.pieces) {
            pc.note.dynamic = pc.loudness;   // a loudness until the dynamics pass
            wv.notes.push_back(pc.note);
        }
        voices->push_back(std::move(wv));
    }
    for (int s = 0; s < part->staves; ++s) {
        if (per_staff[s] == 0) {
            Written_voice rest;
            rest.staff = s;
            rest.number = 1 + (s ? 4 : 0);
            Written_note n;
            n.rest = n.bar_rest = true;
            n.length = length;
            n.value = 1;
            rest.notes.push_back(n);
            voices->push_back(rest);
            per_staff[s] = 1;
        }
        part->voices[s] = std::max(part->voices[s], per_staff[s]);
    }
    std::stable_sort(voices->begin(), voices->end(),
                     [](const Written_voice& x, const Written_voice& y) { return x.number < y.number; });
}

// The voices of every part in bar `b` of a measure.
void Write_voices(const Record_view& v, int b, const Part_of_letter& part_of, std::vector<Written_part>* parts,
                  Written_bar* wb) {
    const std::size_t n_parts = parts->size();
    wb->parts.resize(n_parts);
    std::vector<std::vector<Voice_lane>> lanes = Voice_lanes(v, b, part_of, n_parts);
    for (std::size_t p = 0; p < n_parts; ++p) Place_voices(lanes[p], wb->length, &(*parts)[p], &wb->parts[p]);
}

// The bars of every measure the repeat signs do not write, in order, with a notice for each
// measure whose triplets were completed with rests.
void Write_bars(std::vector<Record_view>* records, const Repeat_marks& marks, const Part_of_letter& part_of,
                Metre_tally& votes, Written_score* score) {
    Bar_run run;
    for (std::size_t k = 0; k < records->size(); ++k) {
        if (marks.skipped[k]) continue;
        Record_view& v = (*records)[k];
        v.first_bar = int(score->bars.size());
        for (int b = 0; b < v.bars; ++b) {
            Written_bar wb;
            wb.length = Bar_length(v);
            wb.line = v.compiled->line;
            wb.column = v.compiled->column;
            Set_key_and_tempo(v.compiled, &run, &wb);
            const int64_t metre_length = Metre_length(*records, marks.skipped, k, b, score->bars, &wb);
            Set_metre(metre_length, v.compiled->beat, score->bars, votes, &run, &wb);
            Set_repeat_signs(marks, k, b, v.bars, &wb);
            Write_voices(v, b, part_of, &score->parts, &wb);
            score->bars.push_back(std::move(wb));
        }
        if (v.off_grid) {
            score->notices.push_back("measure " + std::to_string(Bar_number(*score, std::size_t(v.first_bar))) +
                                     " (line " + std::to_string(v.compiled->line) + ", column " +
                                     std::to_string(v.compiled->column) +
                                     "): triplets that fill no beat, completed with rests");
        }
    }
}

// A note of a part's bar with the staff of its voice.
struct Staff_note {
    Written_note* note;
    int staff;
};

// The notes of a part's voices in a bar in time order; notes of one moment stay in the
// order of their voices.
std::vector<Staff_note> Notes_in_time(std::vector<Written_voice>* voices) {
    std::vector<Staff_note> order;
    for (Written_voice& wv : *voices)
        for (Written_note& n : wv.notes) order.push_back({&n, wv.staff});
    std::stable_sort(order.begin(), order.end(),
                     [](const Staff_note& a, const Staff_note& b) { return a.note->onset < b.note->onset; });
    return order;
}

// Accidentals as printed: per staff and bar, a note shows one where its alteration differs
// from what the key or an earlier note of the bar on the same letter and octave gave.
void Mark_accidentals(const std::vector<Staff_note>& order, int fifths) {
    int key[7];
    Key_alterations(fifths, key);
    std::map<std::pair<int, int>, int> state[2];   // (letter, octave) -> alteration
    for (const Staff_note& ref : order) {
        Written_note& n = *ref.note;
        for (Spelled_pitch& s : n.pitches) {
            const auto at = std::make_pair(s.step, s.octave);
            const auto found = state[ref.staff].find(at);
            const int current = found == state[ref.staff].end() ? key[s.step] : found->second;
            if (n.tie_stop) continue;
            s.shown = s.alter != current;
            state[ref.staff][at] = s.alter;
        }
    }
}

// The loudness held in `dynamic` becomes a mark where the class changes, on each staff by
// itself, at the first sounding note of the moment; `level` holds the class in force on each
// staff from bar to bar.
void Mark_dynamics(const std::vector<Staff_note>& order, std::array<int, 2>* level) {
    for (int staff = 0; staff < 2; ++staff) {
        std::vector<Written_note*> on_staff;
        std::vector<int> loud;
        for (const Staff_note& ref : order) {
            if (ref.staff != staff) continue;
            Written_note& n = *ref.note;
            on_staff.push_back(&n);
            loud.push_back(n.rest || n.tie_stop ? -1 : n.dynamic);
            n.dynamic = -1;
        }
        int& current = (*level)[std::size_t(staff)];
        for (std::size_t k = 0; k < on_staff.size();) {
            std::size_t end = k;
            int loudest = -1;
            while (end < on_staff.size() && on_staff[end]->onset == on_staff[k]->onset)
                loudest = std::max(loudest, loud[end++]);
            if (loudest >= 0 && Dynamic_of(loudest) != current) {
                current = Dynamic_of(loudest);
                for (std::size_t j = k; j < end; ++j)
                    if (loud[j] >= 0) {
                        on_staff[j]->dynamic = current;
                        break;
                    }
            }
            k = end;
        }
    }
}

// The accidentals and dynamics of every bar of every part.
void Mark_accidentals_and_dynamics(Written_score* score) {
    std::vector<std::array<int, 2>> level(score->parts.size(), {-1, -1});   // per part and staff
    for (Written_bar& wb : score->bars)
        for (std::size_t p = 0; p < score->parts.size(); ++p) {
            const std::vector<Staff_note> order = Notes_in_time(&wb.parts[p]);
            Mark_accidentals(order, wb.fifths);
            Mark_dynamics(order, &level[p]);
        }
}

}  // namespace

Written_score Notation_build(const Notation_input& input) {
    Written_score score;
    score.title = input.title;
    score.composer = input.composer;
    std::vector<Record_view> records = Sounding_measures(input);
    if (records.empty()) return score;
    const Repeat_marks marks = Find_repeats(records, input.source);
    Cut_bars(marks.skipped, &records);
    const Part_of_letter part_of = Find_parts(records, input, &score.parts);
    Choose_staves(records, part_of, &score.parts);
    Metre_tally votes = Count_metre_votes(records, marks.skipped);
    Write_bars(&records, marks, part_of, votes, &score);
    Mark_accidentals_and_dynamics(&score);
    return score;
}
