// score_write.cpp: an Import_tune written as score text: voices spread over the eight
// instruments (one a note sounding at once), the bars as measures of one line each with the
// notes of every instrument, lengths as note values with dots and triplets (a longer note as
// values of one pitch in a row, which sound as one), marks only where the key signature and
// the marks before them in the measure do not already give the pitch, repeats as parts
// played again, and the tempo as the nearest beat unit and tempo value.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compiler/compiler.h"
#include "import/import.h"
#include "platform/timer.h"

namespace {

constexpr int kInstruments = 8;
constexpr int64_t kGrid = kWhole / 192;   // the finest step every length can be written on
constexpr int kNoMark = 99;               // a note written without an accidental

// A note value: denominator 1..64 (W H Q I S T X), dots 0..3, triplet.
struct Value {
    int denominator_index;   // 0 for W .. 6 for X
    int dots;
    bool triplet;
    int64_t units;
};

std::vector<Value> Make_values() {
    std::vector<Value> values;
    for (int triplet = 0; triplet < 2; ++triplet)
        for (int d = 0; d < 7; ++d)
            for (int dots = 0; dots < 4; ++dots) {
                // The compiler's dots: the first adds half the value, each further one half
                // of what the dots add so far (1/2, 3/4, 9/8 of the plain value).
                const int64_t u = kWhole >> d;
                int64_t add = dots ? u / 2 : 0;
                for (int k = 1; k < dots; ++k) add += add / 2;
                int64_t total = u + add;
                if (triplet) total = total * 2 / 3;
                values.push_back({d, dots, triplet != 0, total});
            }
    // Longest first; at one length the plain value before the triplet.
    std::stable_sort(values.begin(), values.end(),
                     [](const Value& a, const Value& b) { return a.units > b.units; });
    return values;
}
const std::vector<Value>& Values() {
    static const std::vector<Value> values = Make_values();
    return values;
}

// The value of exactly `units`, none longer than `longest`; nullptr when there is none.
const Value* Single_value(int64_t units, int64_t longest) {
    if (units > longest) return nullptr;
    for (const Value& v : Values())
        if (v.units == units && !(v.triplet && v.dots > 0)) return &v;
    for (const Value& v : Values())
        if (v.units == units) return &v;
    return nullptr;
}

bool Writable(int64_t units, int64_t longest) {
    return units == 0 || Single_value(units, longest) || (units % kGrid == 0 && units >= 2 * kGrid);
}

// Note values no longer than `longest` that add up to `units`: one where one value fits,
// else the longest plain or dotted values first. False when no sum gives it exactly.
bool Decompose(int64_t units, int64_t longest, std::vector<Value>* out) {
    out->clear();
    while (units > 0) {
        if (const Value* v = Single_value(units, longest)) {
            out->push_back(*v);
            return true;
        }
        const Value* pick = nullptr;
        for (int pass = 0; pass < 2 && !pick; ++pass)
            for (const Value& v : Values()) {
                if (v.units > units || v.units > longest || (pass == 0 && v.triplet)) continue;
                if (Writable(units - v.units, longest)) {
                    pick = &v;
                    break;
                }
            }
        if (!pick) return false;
        out->push_back(*pick);
        units -= pick->units;
        if (out->size() > 100000) return false;
    }
    return true;
}

// ---- tempo ----

struct Tempo {
    int beat = 4;     // N: 2, 4, 8, 16, 32
    int value = 192;  // =: 1..255
    uint16_t whole = 0;
};

// The beat unit and tempo value whose whole note in ticks comes nearest to `whole_seconds`,
// and the nearest whose whole note is a multiple of 192 ticks (so that every triplet value is
// a whole number of ticks).
struct Tempo_choice {
    Tempo best, best_exact;
    double best_error = 1e9, best_exact_error = 1e9;
};
Tempo_choice Tempo_choices(double whole_seconds) {
    const double target = whole_seconds / kTick_seconds;
    Tempo_choice c;
    Tempo& best = c.best;
    Tempo& best_exact = c.best_exact;
    double& best_error = c.best_error;
    double& best_exact_error = c.best_exact_error;
    for (int beat : {4, 8, 2, 16, 32}) {
        for (int value = 1; value <= 255; ++value) {
            const uint16_t whole = Whole_ticks(beat, value);
            if (whole == 0) continue;
            const double error = std::fabs(whole - target) / target;
            if (error < best_error - 1e-12) {
                best_error = error;
                best = {beat, value, whole};
            }
            if (whole % 192 == 0 && error < best_exact_error - 1e-12) {
                best_exact_error = error;
                best_exact = {beat, value, whole};
            }
        }
    }
    return c;
}

// The tempo written: with triplets in the music, the one of a multiple of 192 ticks when it is
// at most 3 % further off than the nearest.
Tempo Choose_tempo(const Tempo_choice& c, bool triplets) {
    if (triplets && c.best_exact.whole && c.best_exact_error <= c.best_error + 0.03) return c.best_exact;
    return c.best;
}

// ---- lanes: one instrument each, one note at a time ----

struct Lane {
    int voice = 0;
    std::vector<Import_note> notes;   // one at a time: each ends before the next begins
};

// The lanes a voice's notes take: at each onset the highest note takes the first free lane.
// Only their count is kept.
size_t Lanes_needed(const Import_voice& voice) {
    std::vector<int64_t> ends;   // where each lane's last note ends
    for (const Import_note& n : voice.notes) {
        auto open_lane = std::find_if(ends.begin(), ends.end(), [&](int64_t e) { return e <= n.onset; });
        if (open_lane != ends.end()) *open_lane = n.onset + n.length;
        else if (ends.size() < size_t(kInstruments)) ends.push_back(n.onset + n.length);
    }
    return ends.size();
}

// Spreads a voice's notes over at most `limit` lanes, as Lanes_needed counts them; a note
// that finds no lane free is left out and counted.
std::vector<std::vector<Import_note>> Spread(const Import_voice& voice, size_t limit, int* left_out) {
    std::vector<std::vector<Import_note>> lanes;
    for (const Import_note& n : voice.notes) {
        auto open_lane = std::find_if(lanes.begin(), lanes.end(), [&](const std::vector<Import_note>& lane) {
            return lane.back().onset + lane.back().length <= n.onset;
        });
        if (open_lane != lanes.end()) open_lane->push_back(n);
        else if (lanes.size() < limit) lanes.push_back({n});
        else ++*left_out;
    }
    return lanes;
}

// ---- one bar of one lane ----

struct Piece {
    int64_t start = 0, length = 0;   // in the bar, as written
    bool rest = true;
    bool starts = true;              // begins its note (rather than going on over a bar line)
    bool gap_after = false;          // strike the next note of the same pitch again
    int step = 0, alter = 0, pitch = 0, loudness = 8;
    int mark = kNoMark;              // the accidental written after the note: its alteration
};
using Bar_lanes = std::vector<std::vector<Piece>>;   // a bar's pieces, lane by lane

Piece Rest_piece(int64_t start, int64_t length) {
    Piece p;
    p.start = start;
    p.length = length;
    return p;
}

// Text for a comment line: a line end or another control character (a MIDI file's track
// name may hold any bytes) would end the comment and leave the rest to be read as commands.
std::string Comment_text(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

// A command letter and its number: "M12", "V3". (Built by appending: GCC 12 at -O3 takes
// a literal plus a string for an overlapping copy.)
std::string Lettered(char letter, const std::string& number) {
    std::string t(1, letter);
    t += number;
    return t;
}

int Loudness_of(int velocity) { return std::clamp((velocity + 4) / 8, 1, 15); }

std::string Hex2(int value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

constexpr char kDegreeDigits[] = "0123456789ABCDEFG";
constexpr char kValueLetters[] = "WHQISTX";
constexpr char kBeatLetter[33] = {0, 0, 'H', 0, 'Q', 0, 0, 0, 'I', 0, 0, 0, 0, 0, 0, 0,
                                   'S', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'T'};

// A measure holds at most 255 entries an instrument; a bar is cut into measures of at most
// this many notes an instrument, or this many whole notes, before its pieces are made.
constexpr int kNotesPerMeasure = 100;
constexpr int64_t kLongestMeasure = 16 * kWhole;
// A part holds at most 65535 measures; a longer run of bars starts a new part.
constexpr size_t kMeasuresPerPart = 65535;
// The widest score line: what the editor shows of a line.
constexpr size_t kLineWidth = 80;

// A comment line of at most the editor's width, cut where it would pass it (never inside a
// UTF-8 letter): the sheet-music export reads a title or a composer from one line.
std::string One_line(std::string line) {
    if (line.size() > kLineWidth) {
        size_t cut = kLineWidth;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line.resize(cut);
    }
    return line + "\n";
}

// The first and last piece of a lane in a bar, for the gaps between bars.
struct Edge {
    bool sounding = false, starts = false;
    int pitch = 0, loudness = 0;
};

// Lengths as note values, remembered: the same lengths come back in every bar.
struct Value_cache {
    int64_t longest = INT64_MAX;   // no value longer (its ticks must fit a 16-bit duration)
    std::unordered_map<int64_t, std::vector<Value>> known;
    const std::vector<Value>* Of(int64_t units) {
        auto it = known.find(units);
        if (it == known.end()) {
            std::vector<Value> values;
            if (!Decompose(units, longest, &values)) values.clear();
            it = known.emplace(units, std::move(values)).first;
        }
        return it->second.empty() && units > 0 ? nullptr : &it->second;
    }
    std::unordered_map<int64_t, bool> writable;
    bool Writable_length(int64_t units) {
        auto it = writable.find(units);
        if (it == writable.end()) it = writable.emplace(units, Writable(units, longest)).first;
        return it->second;
    }
};

struct Writer {
    Import_tune& tune;
    std::vector<Lane> lanes;
    // Per lane and bar: the index of the lane's first note that ends after the bar's start.
    std::vector<std::vector<size_t>> first_note;
    // Per bar and lane, at [bar * lanes + lane]: one list for all bars, not one a bar.
    std::vector<Edge> first_edge, last_edge;
    std::vector<bool> gap_at_end;
    std::vector<int> shift;   // per lane, as it stands while writing
    std::vector<int> loudness;
    bool options_own = false;   // accidentals stay with their instrument (O1)
    bool triplets = false;      // some piece needs a triplet value
    int rounded = 0, out_of_range = 0, too_short = 0;
    Value_cache values;
    // The writer's place in the compiler's state: the note value and the down mode.
    Value value{0, 0, false, kWhole};
    std::string text;

    explicit Writer(Import_tune& t) : tune(t) {}

    std::vector<size_t> voice_lanes;   // the lanes each voice needs, by Lanes_needed

    // One instrument for each voice first, in order; then more for the chords, in turn.
    std::vector<size_t> Share_instruments() {
        std::vector<size_t> need;
        for (const Import_voice& v : tune.voices) {
            voice_lanes.push_back(Lanes_needed(v));
            need.push_back(std::max<size_t>(1, voice_lanes.back()));
        }
        std::vector<size_t> given(need.size(), 0);
        size_t left = kInstruments;
        for (size_t v = 0; v < need.size() && left; ++v) {
            given[v] = 1;
            --left;
        }
        for (bool more = true; more && left;) {
            more = false;
            for (size_t v = 0; v < need.size() && left; ++v)
                if (given[v] && given[v] < need[v]) {
                    ++given[v];
                    --left;
                    more = true;
                }
        }
        return given;
    }

    void Make_lanes() {
        const std::vector<size_t> given = Share_instruments();
        int left_out = 0;
        for (size_t v = 0; v < tune.voices.size(); ++v) {
            if (!given[v]) {
                const std::string& name = tune.voices[v].name;
                tune.notices.push_back((name.empty() ? "voice " + std::to_string(v + 1) : name) +
                                       " left out: all eight instruments are taken");
                continue;
            }
            Lane lane;
            lane.voice = int(v);
            if (given[v] == 1 && voice_lanes[v] == 1) {
                lane.notes = std::move(tune.voices[v].notes);   // a line of single notes as it is
                lanes.push_back(std::move(lane));
                continue;
            }
            for (auto& lane_notes : Spread(tune.voices[v], given[v], &left_out)) {
                lane.notes = std::move(lane_notes);
                lanes.push_back(std::move(lane));
            }
        }
        if (left_out)
            tune.notices.push_back(std::to_string(left_out) +
                                   " notes left out: more notes at once than instruments");
        if (lanes.empty()) lanes.push_back(Lane{});
    }

    // ---- bars cut to what a measure holds ----

    // Where bar b is cut so that no measure holds more than kNotesPerMeasure notes of one
    // lane or kLongestMeasure of time: the cuts on the 1/192 grid from the bar's start.
    // The lists are kept from bar to bar for their room.
    std::vector<size_t> cut_at_note;
    std::vector<int64_t> cuts;
    std::vector<int> cut_count;
    const std::vector<int64_t>& Cuts(const Import_bar& bar, std::vector<size_t>& next) {
        const int64_t end = bar.start + bar.length;
        for (size_t l = 0; l < lanes.size(); ++l) {
            const std::vector<Import_note>& notes = lanes[l].notes;
            while (next[l] < notes.size() && notes[next[l]].onset + notes[next[l]].length <= bar.start) ++next[l];
        }
        // The onsets in the bar, lane by lane in time order, merged as they are walked.
        std::vector<size_t>& at = cut_at_note;
        at = next;
        auto next_onset = [&](size_t* lane) {
            int64_t best = INT64_MAX;
            for (size_t l = 0; l < lanes.size(); ++l) {
                const std::vector<Import_note>& notes = lanes[l].notes;
                while (at[l] < notes.size() && notes[at[l]].onset <= bar.start) ++at[l];
                if (at[l] < notes.size() && notes[at[l]].onset < end && notes[at[l]].onset < best) {
                    best = notes[at[l]].onset;
                    *lane = l;
                }
            }
            if (best != INT64_MAX) ++at[*lane];
            return best;
        };
        cuts.clear();
        std::vector<int>& count = cut_count;
        count.assign(lanes.size(), 0);
        int64_t last = bar.start;
        auto cut_at = [&](int64_t t) {
            const int64_t on_grid = bar.start + (t - bar.start) / kGrid * kGrid;
            if (on_grid - last < 2 * kGrid || end - on_grid < 2 * kGrid) return false;
            cuts.push_back(on_grid);
            last = on_grid;
            std::fill(count.begin(), count.end(), 0);
            return true;
        };
        size_t l = 0;
        for (int64_t t = next_onset(&l); t != INT64_MAX; t = next_onset(&l)) {
            while (t - last > kLongestMeasure && cut_at(last + kLongestMeasure)) {}
            if (++count[l] > kNotesPerMeasure) {
                cut_at(t);
                count[l] = 1;
            }
        }
        while (end - last > kLongestMeasure && cut_at(last + kLongestMeasure)) {}
        return cuts;
    }

    // Every bar too full for one measure cut into several with the same label; the order of
    // play takes them all wherever it took the one. One pass over the bars and the notes.
    void Cut_long_bars() {
        std::vector<size_t> next(lanes.size(), 0);
        std::vector<Import_bar> bars;
        bars.reserve(tune.bars.size());
        std::vector<size_t> first_of(tune.bars.size() + 1);
        for (size_t b = 0; b < tune.bars.size(); ++b) {
            const Import_bar& bar = tune.bars[b];
            first_of[b] = bars.size();
            int64_t from = bar.start;
            for (int64_t cut : Cuts(bar, next)) {
                Import_bar piece = bar;
                piece.start = from;
                piece.length = cut - from;
                bars.push_back(piece);
                from = cut;
            }
            Import_bar rest = bar;
            rest.start = from;
            rest.length = bar.start + bar.length - from;
            bars.push_back(rest);
        }
        first_of[tune.bars.size()] = bars.size();
        if (bars.size() == tune.bars.size()) return;
        std::vector<int> order;
        order.reserve(tune.play_order.size());
        for (int o : tune.play_order)
            for (size_t b = first_of[size_t(o)]; b < first_of[size_t(o) + 1]; ++b) order.push_back(int(b));
        tune.bars = std::move(bars);
        tune.play_order = std::move(order);
    }

    // Bar b as two bars of half its length (on the grid), the second with the same label,
    // for a bar whose note values still need more entries than a measure holds.
    void Split_bar(size_t b) {
        Import_bar second = tune.bars[b];
        const int64_t half = tune.bars[b].length / 2 / kGrid * kGrid;
        tune.bars[b].length = half;
        second.start += half;
        second.length -= half;
        tune.bars.insert(tune.bars.begin() + std::ptrdiff_t(b) + 1, second);
        std::vector<int> order;
        for (int o : tune.play_order) {
            order.push_back(o > int(b) ? o + 1 : o);
            if (o == int(b)) order.push_back(o + 1);
        }
        tune.play_order = order;
        Find_first_notes();
    }

    void Find_first_notes() {
        first_note.assign(lanes.size(), std::vector<size_t>(tune.bars.size(), 0));
        for (size_t l = 0; l < lanes.size(); ++l) {
            const std::vector<Import_note>& notes = lanes[l].notes;
            size_t next = 0;
            for (size_t b = 0; b < tune.bars.size(); ++b) {
                while (next < notes.size() && notes[next].onset + notes[next].length <= tune.bars[b].start) ++next;
                first_note[l][b] = next;
            }
        }
    }

    // ---- the pieces of a bar ----

    // Bar b's pieces of every lane, on the written grid: rests between notes, a note cut at
    // the bar lines, the first lane filled with rests so that a bar of rests keeps its time.
    // `survey`: the first pass, which counts what the grid moved.
    // The vectors are kept from bar to bar for their room.
    Bar_lanes& Pieces(size_t b, bool survey) {
        Bar_lanes& out = bar_pieces;
        out.resize(lanes.size());
        const Import_bar& bar = tune.bars[b];
        const int64_t end = bar.start + bar.length;
        for (size_t l = 0; l < lanes.size(); ++l) {
            const std::vector<Import_note>& notes = lanes[l].notes;
            std::vector<Piece>& exact = exact_pieces;
            exact.clear();
            out[l].clear();
            int64_t at = bar.start;
            for (size_t k = first_note[l][b]; k < notes.size() && notes[k].onset < end; ++k) {
                const Import_note& n = notes[k];
                const int64_t from = std::max(n.onset, bar.start);
                const int64_t to = std::min(n.onset + n.length, end);
                if (from > at) exact.push_back(Rest_piece(at - bar.start, from - at));
                Piece p;
                p.start = from - bar.start;
                p.length = to - from;
                p.rest = false;
                p.starts = n.onset >= bar.start;
                p.step = n.step;
                p.alter = n.alter;
                p.pitch = n.pitch;
                p.loudness = Loudness_of(n.velocity);
                exact.push_back(p);
                at = to;
            }
            if (exact.empty() && l != 0) continue;
            if (at < end) exact.push_back(Rest_piece(at - bar.start, end - at));
            On_grid(exact, survey, &out[l]);
        }
        return out;
    }

    // Pieces whose lengths no note values give are moved onto the grid of 1/192 whole; one
    // too short for it joins the piece before.
    void On_grid(const std::vector<Piece>& exact, bool survey, std::vector<Piece>* into) {
        std::vector<Piece>& out = *into;
        int64_t written = 0;
        for (const Piece& e : exact) {
            Piece p = e;
            const int64_t end = p.start + p.length;
            int64_t new_end = end;
            if (!values.Writable_length(end - written)) {
                new_end = (end + kGrid / 2) / kGrid * kGrid;
                rounded += survey;
            }
            if (new_end - written < 2 * kGrid && !values.Writable_length(new_end - written)) {
                if (!out.empty()) {
                    too_short += survey;
                    continue;
                }
                new_end = written + 2 * kGrid;
            }
            p.start = written;
            p.length = new_end - written;
            if (p.length <= 0) continue;
            out.push_back(p);
            written = new_end;
        }
    }

    // The most entries an instrument of the bar needs: its note values and short gaps.
    size_t Entries(const Bar_lanes& bar) {
        size_t most = 0;
        for (const auto& lane : bar) {
            size_t n = 0;
            for (const Piece& p : lane)
                if (const std::vector<Value>* v = values.Of(p.length)) n += v->size() + 1;
            most = std::max(most, n);
        }
        return most;
    }

    static Edge Edge_of(const Piece& p) { return {!p.rest, p.starts, p.pitch, p.loudness}; }

    // The first pass over the bars: each bar's pieces made once to learn what the writing
    // needs (cuts where a bar still needs more entries than a measure holds, the edges for the
    // gaps between bars, triplets, whether the accidentals can be shared), then dropped, so
    // that only one bar's pieces are held at a time.
    void Survey() {
        Find_first_notes();
        bool agree = true;
        first_edge.clear();
        last_edge.clear();
        for (size_t b = 0; b < tune.bars.size();) {
            Bar_lanes& bar = Pieces(b, true);
            if (Entries(bar) > 250 && tune.bars[b].length >= 4 * kGrid) {
                Split_bar(b);
                continue;
            }
            first_edge.resize(first_edge.size() + lanes.size());
            last_edge.resize(last_edge.size() + lanes.size());
            for (size_t l = 0; l < lanes.size(); ++l) {
                if (bar[l].empty()) continue;
                first_edge[b * lanes.size() + l] = Edge_of(bar[l].front());
                last_edge[b * lanes.size() + l] = Edge_of(bar[l].back());
                for (const Piece& p : bar[l])
                    if (p.start % (kWhole / 64) != 0 || p.length % (kWhole / 64) != 0) triplets = true;
            }
            // One lane plays one note at a time: its notes never need one letter two ways.
            if (lanes.size() > 1) agree = Mark_accidentals(bar, b) && agree;
            ++b;
        }
        options_own = !agree;
        Mark_gaps_between_bars();
    }

    // A note followed at once by the same pitch at the same loudness would sound on as one:
    // a short gap (the ' event) lets the second be struck again. Between bars: wherever the
    // order of play lets a bar follow.
    void Mark_gaps_between_bars() {
        const size_t n = lanes.size();
        gap_at_end.assign(tune.bars.size() * n, false);
        auto same = [](const Edge& a, const Edge& b) {
            return a.sounding && b.sounding && b.starts && a.pitch == b.pitch && a.loudness == b.loudness;
        };
        for (size_t k = 0; k + 1 < tune.play_order.size(); ++k) {
            const size_t b = size_t(tune.play_order[k]), s = size_t(tune.play_order[k + 1]);
            for (size_t l = 0; l < lanes.size(); ++l)
                if (same(last_edge[b * n + l], first_edge[s * n + l])) gap_at_end[b * n + l] = true;
        }
    }

    void Mark_gaps_in_bar(Bar_lanes& bar, size_t b) {
        for (size_t l = 0; l < bar.size(); ++l) {
            std::vector<Piece>& ps = bar[l];
            for (size_t i = 0; i + 1 < ps.size(); ++i)
                if (!ps[i].rest && !ps[i + 1].rest && ps[i + 1].starts && ps[i].pitch == ps[i + 1].pitch &&
                    ps[i].loudness == ps[i + 1].loudness)
                    ps[i].gap_after = true;
            if (!ps.empty() && gap_at_end[b * bar.size() + l]) ps.back().gap_after = true;
        }
    }

    // The accidentals of bar b, as the compiler will read them: the table starts from the key
    // at each measure; at one moment every mark of every instrument is taken before any pitch;
    // a mark holds for its letter in every octave. False when two notes at one moment need
    // one letter two ways (then each instrument keeps its own marks, O1).
    bool Mark_accidentals(Bar_lanes& bar, size_t b) {
        bool agree = true;
        int key_alter[7];
        Key_alters(std::clamp(tune.bars[b].key, -7, 7), key_alter);
        const size_t tables = options_own ? lanes.size() : 1;
        std::array<std::array<int, 7>, kInstruments> table;
        for (size_t t = 0; t < tables; ++t) std::copy(key_alter, key_alter + 7, table[t].begin());
        moments.clear();
        for (size_t l = 0; l < bar.size(); ++l)
            for (size_t i = 0; i < bar[l].size(); ++i)
                if (!bar[l][i].rest) moments.push_back({bar[l][i].start, l, i});
        auto by_start = [](const Moment& a, const Moment& c) { return a.start < c.start; };
        if (!std::is_sorted(moments.begin(), moments.end(), by_start)) std::stable_sort(moments.begin(), moments.end(), by_start);
        // What the notes of one moment want of each table's letters (kNoMark: nothing yet).
        std::array<std::array<int, 7>, kInstruments> wanted;
        for (size_t g = 0; g < moments.size();) {
            size_t h = g;
            while (h < moments.size() && moments[h].start == moments[g].start) ++h;
            for (size_t t = 0; t < tables; ++t) wanted[t].fill(kNoMark);
            for (size_t k = g; k < h; ++k) {
                Piece& p = bar[moments[k].lane][moments[k].index];
                const size_t t = options_own ? moments[k].lane : 0;
                const size_t letter = size_t(((p.step % 7) + 7) % 7);
                if (wanted[t][letter] == kNoMark) wanted[t][letter] = p.alter;
                else if (wanted[t][letter] != p.alter) agree = false;
                p.mark = table[t][letter] != p.alter ? p.alter : kNoMark;
            }
            for (size_t t = 0; t < tables; ++t)
                for (size_t letter = 0; letter < 7; ++letter)
                    if (wanted[t][letter] != kNoMark) table[t][letter] = wanted[t][letter];
            g = h;
        }
        return agree;
    }
    struct Moment {
        int64_t start;
        size_t lane, index;
    };
    std::vector<Moment> moments;   // the notes of a bar in time order, kept for its room
    Bar_lanes bar_pieces;               // the bar whose pieces are made, kept for its room
    std::vector<Piece> exact_pieces;

    // The scale-step shift of each lane for a bar, kept from bar to bar while the notes fit
    // the written range -16..+16, else moved by octaves; notes beyond every shift are left out.
    void Choose_shift(std::vector<Piece>& lane, size_t l) {
        int lo = 1000, hi = -1000;
        for (const Piece& p : lane)
            if (!p.rest) {
                lo = std::min(lo, p.step);
                hi = std::max(hi, p.step);
            }
        if (lo > hi) return;
        int& s = shift[l];
        if (lo - s >= -16 && hi - s <= 16) return;
        int best = s, best_cost = 1 << 30;
        for (int c = -15; c <= 15; ++c) {
            if (lo - c < -16 || hi - c > 16) continue;
            const int cost = (c % 7 == 0 ? 0 : 100) + std::abs(c - s);
            if (cost < best_cost) {
                best_cost = cost;
                best = c;
            }
        }
        // Wider than any shift can hold: centred, and what stays outside is left out.
        if (best_cost == (1 << 30)) best = std::clamp((lo + hi) / 2, -15, 15);
        s = best;
        for (Piece& p : lane)
            if (!p.rest && (p.step - s < -16 || p.step - s > 16)) {
                p.rest = true;
                ++out_of_range;
            }
    }

    // ---- the text of a measure ----

    // Tokens go straight into the text, a blank between two; a token that would take the
    // line past the editor's width begins the next line.
    size_t line_start = 0;   // where the measure's current line begins in `text`
    void Begin_line() { line_start = text.size(); }
    void Token(std::string_view token) {
        const size_t used = text.size() - line_start;
        if (used > 0 && used + 1 + token.size() > kLineWidth) {
            text += '\n';
            line_start = text.size();
        } else if (used > 0) {
            text += ' ';
        }
        text += token;
    }
    void Lettered_token(char letter, long number) {
        char t[24];
        t[0] = letter;
        const char* end = std::to_chars(t + 1, t + sizeof t, number).ptr;
        Token(std::string_view(t, size_t(end - t)));
    }

    void Value_token(const Value& v) {
        char t[6];
        size_t n = 0;
        t[n++] = kValueLetters[v.denominator_index];
        for (int d = 0; d < v.dots; ++d) t[n++] = '.';
        if (v.triplet) t[n++] = ':';
        Token(std::string_view(t, n));
    }

    // A scale step as the lane's shift and the down mode give it, with its accidental.
    void Degree_token(const Piece& p, size_t l, bool down, bool with_mark) {
        std::string& t = token_room;
        t.clear();
        const int degree = p.step - shift[l];
        if (degree < 0 && !down) t += '-';
        if (degree > 0 && down) t += '+';
        t += kDegreeDigits[std::abs(degree)];
        if (with_mark && p.mark != kNoMark) {
            if (p.mark == 0) t += '%';
            else t.append(size_t(std::abs(p.mark)), p.mark < 0 ? '&' : '#');
        }
        Token(t);
    }
    std::string token_room;

    // The tokens of one lane in one bar.
    void Lane_tokens(std::vector<Piece>& lane, size_t l) {
        const int before = shift[l];
        Choose_shift(lane, l);
        if (shift[l] != before) {
            if (shift[l] == 0) Token("U0");
            else Token((shift[l] > 0 ? "U+" : "U-") + std::to_string(std::abs(shift[l])));
        }
        int negatives = 0, positives = 0;
        for (const Piece& p : lane)
            if (!p.rest) (p.step - shift[l] < 0 ? negatives : positives) += 1;
        const bool down = negatives >= 2 && negatives > positives;
        if (down) Token("@");
        for (const Piece& p : lane) {
            const std::vector<Value>* vs = values.Of(p.length);
            if (!vs) continue;   // On_grid has made every length writable
            if (!p.rest && p.loudness != loudness[l]) {
                const char t[2] = {'L', "0123456789ABCDEF"[p.loudness]};
                Token(std::string_view(t, 2));
                loudness[l] = p.loudness;
            }
            for (size_t k = 0; k < vs->size(); ++k) {
                const Value& v = (*vs)[k];
                if (v.denominator_index != value.denominator_index || v.dots != value.dots || v.triplet != value.triplet) {
                    Value_token(v);
                    value = v;
                }
                if (p.rest) Token("$");
                else Degree_token(p, l, down, k == 0);
            }
            if (p.gap_after && !p.rest) Token("'");
        }
        if (down) Token("*");
    }

    std::string Key_text(int sharps) {
        sharps = std::clamp(sharps, -7, 7);
        return Lettered('K', std::to_string(std::abs(sharps))) + (sharps < 0 ? "&" : "#");
    }

    // ---- parts ----

    struct Part_settings {
        Tempo tempo;
        std::vector<int> letters;   // voice letter per lane, -1 for none
        bool operator==(const Part_settings& o) const {
            return tempo.beat == o.tempo.beat && tempo.value == o.tempo.value && letters == o.letters;
        }
    };

    std::vector<int> program_letters;   // MIDI program -> letter index
    std::vector<int> letter_programs;

    int Letter_of_program(int program) {
        if (program < 0) return -1;
        if (program_letters.empty()) program_letters.assign(128, -1);
        if (program_letters[size_t(program)] < 0 && letter_programs.size() < 26) {
            program_letters[size_t(program)] = int(letter_programs.size());
            letter_programs.push_back(program);
        }
        return program_letters[size_t(program)];
    }

    std::string Settings_text(const Part_settings& s) {
        std::string t = "N";
        t += kBeatLetter[s.tempo.beat];
        t += " =" + Hex2(s.tempo.value);
        return t;
    }

    static void Put(std::string* line, const std::string& token) {
        if (!line->empty() && line->back() != ' ') *line += ' ';
        *line += token;
    }

    std::string Voices_text(const Part_settings& s) {
        std::string t;
        for (size_t l = 0; l < s.letters.size(); ++l)
            if (s.letters[l] >= 0) {
                if (lanes.size() > 1) Put(&t, Lettered('V', std::to_string(l + 1)));
                Put(&t, "Y" + std::string(1, char('A' + s.letters[l])));
            }
        return t;
    }

    // The tempos searched once each: the slowest and every bar's are most often one.
    std::map<double, Tempo_choice> tempo_choices;
    const Tempo_choice& Tempo_choices_of(double whole_seconds) {
        auto it = tempo_choices.find(whole_seconds);
        if (it == tempo_choices.end()) it = tempo_choices.emplace(whole_seconds, Tempo_choices(whole_seconds)).first;
        return it->second;
    }

    // No value so long that its ticks at the slowest tempo of the tune pass 65535.
    void Limit_values() {
        double slowest_seconds = 0;
        for (const Import_bar& bar : tune.bars) slowest_seconds = std::max(slowest_seconds, bar.whole_seconds);
        uint16_t slowest = 0;
        for (bool t : {false, true}) slowest = std::max(slowest, Choose_tempo(Tempo_choices_of(slowest_seconds), t).whole);
        if (slowest) values.longest = int64_t(65535.0 * double(kWhole) / slowest);
    }

    // The settings of each bar: its tempo, and each lane's voice letter from the programs in
    // force (each voice's program changes walked once).
    std::vector<Part_settings> Settings() {
        const size_t bars = tune.bars.size();
        std::vector<Part_settings> settings(bars);
        std::map<double, Tempo> tempo_of;
        std::vector<size_t> next(tune.voices.size(), 0);
        std::vector<int> program(tune.voices.size(), -1);
        for (size_t b = 0; b < bars; ++b) {
            const double s = tune.bars[b].whole_seconds;
            if (!tempo_of.count(s)) tempo_of[s] = Choose_tempo(Tempo_choices_of(s), triplets);
            settings[b].tempo = tempo_of[s];
            for (size_t v = 0; v < tune.voices.size(); ++v) {
                const auto& changes = tune.voices[v].programs;
                while (next[v] < changes.size() && changes[next[v]].first <= int(b)) program[v] = changes[next[v]++].second;
            }
            for (const Lane& lane : lanes)
                settings[b].letters.push_back(Letter_of_program(program[size_t(lane.voice)]));
        }
        return settings;
    }

    // A new part wherever the order of play jumps, wherever the tempo or an instrument's
    // program changes, and after as many measures as a part holds.
    std::vector<bool> Part_starts(const std::vector<Part_settings>& settings) {
        const size_t bars = tune.bars.size();
        std::vector<bool> part_start(bars + 1, false);
        part_start[0] = part_start[bars] = true;
        const std::vector<int>& order = tune.play_order;
        for (size_t k = 0; k + 1 < order.size(); ++k)
            if (order[k + 1] != order[k] + 1) {
                part_start[size_t(order[k] + 1)] = true;
                part_start[size_t(order[k + 1])] = true;
            }
        if (!order.empty()) part_start[size_t(order[0])] = true;
        for (size_t b = 1; b < bars; ++b)
            if (!(settings[b] == settings[b - 1])) part_start[b] = true;
        for (size_t b = 0, run = 0; b < bars; ++b, ++run) {
            if (part_start[b]) run = 0;
            if (run == kMeasuresPerPart) {
                part_start[b] = true;
                run = 0;
            }
        }
        return part_start;
    }

    std::string Write() {
        Make_lanes();
        // The lanes hold the notes now; the voices keep their names, channels and programs.
        for (Import_voice& v : tune.voices) std::vector<Import_note>().swap(v.notes);
        Cut_long_bars();
        Limit_values();
        Survey();
        shift.assign(lanes.size(), 0);
        loudness.assign(lanes.size(), 8);
        const std::vector<Part_settings> settings = Settings();
        const std::vector<bool> part_start = Part_starts(settings);
        Head();
        Write_parts(settings, part_start);
        Notices();
        return text;
    }

    // The parts in the order of play: each stretch of bars written once as a part, a part
    // played again as R, or written out again once 255 part numbers are taken.
    void Write_parts(const std::vector<Part_settings>& settings, const std::vector<bool>& part_start) {
        const size_t bars = tune.bars.size();
        const std::vector<int>& order = tune.play_order;
        std::vector<int> part_of(bars, -1);
        int parts = 0;
        Part_settings current;
        bool have_current = false;
        for (size_t k = 0; k < order.size();) {
            const size_t first = size_t(order[k]);
            size_t last = first + 1;
            while (!part_start[last]) ++last;
            if (part_of[first] >= 0) {
                text += Lettered('R', Hex2(part_of[first])) + "\n";
                const Part_settings& s = settings[first];
                if (!(s == current)) {
                    // The copies take the settings in force when their part ends.
                    const std::string v = Voices_text(s);
                    text += Settings_text(s) + (v.empty() ? "\n" : " " + v + "\n");
                    current = s;
                }
            } else {
                const int p = parts < 255 ? ++parts : 0;   // 0: more parts than numbers
                if (p)
                    for (size_t b = first; b < last; ++b) part_of[b] = p;
                Write_part(p, first, last, settings[first], have_current ? &current : nullptr);
                current = settings[first];
                have_current = true;
            }
            // Move on through the order by the bars of this part.
            size_t covered = 0;
            while (k < order.size() && covered < last - first && size_t(order[k]) == first + covered) {
                ++k;
                ++covered;
            }
            if (covered == 0) ++k;
        }
    }

    std::string Part_head(int number, size_t first, const Part_settings& s, const Part_settings* before) {
        std::string head = number ? Lettered('P', Hex2(number)) : "P ";
        // The beat and tempo stay in force from part to part: written where they change. The
        // key is written at every part, where it holds from the part's first measure.
        if (!before || before->tempo.beat != s.tempo.beat || before->tempo.value != s.tempo.value)
            head += " " + Settings_text(s);
        head += " " + Key_text(tune.bars[first].key);
        if (before) return head;
        if (options_own) head += " O1";
        // The channel map, where a voice's channel is not its instrument's own.
        std::string map;
        bool moved = false;
        for (size_t l = 0; l < kInstruments; ++l) {
            const int c = l < lanes.size() && tune.voices[size_t(lanes[l].voice)].channel >= 0
                              ? tune.voices[size_t(lanes[l].voice)].channel
                              : int(l);
            map += "0123456789ABCDEF"[c];
            moved = moved || c != int(l);
        }
        if (moved) head += " ~" + map;
        return head;
    }

    void Write_part(int number, size_t first, size_t last, const Part_settings& s, const Part_settings* before) {
        text += Part_head(number, first, s, before) + "\n";
        const std::string voices = Voices_text(s);
        if (!voices.empty() && (!before || !(before->letters == s.letters))) text += voices + "\n";
        for (size_t b = first; b < last; ++b) Write_bar(b, b + 1 < last);
    }

    // One measure: every lane's tokens, as many lines as keep each within the editor's width.
    void Write_bar(size_t b, bool more_in_part) {
        Bar_lanes& bar = Pieces(b, false);
        Mark_gaps_in_bar(bar, b);
        Mark_accidentals(bar, b);
        Begin_line();
        for (size_t l = 0; l < lanes.size(); ++l) {
            if (bar[l].empty()) continue;
            if (lanes.size() > 1) Lettered_token('V', long(l + 1));
            Lane_tokens(bar[l], l);
        }
        // A key that changes in the middle of a part is written in the bar before, so that it
        // holds from the next measure on.
        if (more_in_part && tune.bars[b + 1].key != tune.bars[b].key) Token(Key_text(tune.bars[b + 1].key));
        Lettered_token('M', tune.bars[b].number);
        text += '\n';
    }

    void Head() {
        // The title on one line: the comment head goes in after it.
        text += One_line("/ " + (tune.title.empty() ? std::string("(no title)") : Comment_text(tune.title)));
    }

    // "instruments 1-3 voice 1, 4 voice 2": which instruments play which voice, where there
    // is more than one of either.
    std::string Instruments_text() const {
        if (lanes.size() < 2) return "";
        std::string t;
        for (size_t l = 0; l < lanes.size();) {
            size_t m = l;
            while (m + 1 < lanes.size() && lanes[m + 1].voice == lanes[l].voice) ++m;
            const std::string& name = tune.voices[size_t(lanes[l].voice)].name;
            t += (t.empty() ? "" : ", ") + std::to_string(l + 1) + (m > l ? "-" + std::to_string(m + 1) : "") + " " +
                 (name.empty() ? "the tune" : name);
            l = m + 1;
        }
        return "instruments " + t;
    }

    void Notices() {
        if (rounded)
            tune.notices.push_back(std::to_string(rounded) +
                                   " lengths no note value gives, written to the nearest 1/192 of a whole note");
        if (too_short) tune.notices.push_back(std::to_string(too_short) + " notes too short to write, joined to the one before");
        if (out_of_range) tune.notices.push_back(std::to_string(out_of_range) + " notes beyond the range of the scale steps, left out");
    }
};

}  // namespace

std::string Dropped_summary(const Import_tune& tune) {
    std::string s;
    for (const auto& [kind, count] : tune.dropped) {
        if (!s.empty()) s += ", ";
        s += kind + " (" + std::to_string(count) + ")";
    }
    return s;
}

namespace {

// Words as lines of at most the editor's width, each begun with `lead` ("/ " for a comment);
// a word longer than a line stands on a line of its own.
std::string Wrapped(const std::string& lead, const std::string& text) {
    const std::string words = Comment_text(text);
    std::string out, line = lead;
    size_t from = 0;
    while (from < words.size()) {
        size_t to = words.find(' ', from);
        if (to == std::string::npos) to = words.size();
        const std::string word = words.substr(from, to - from);
        if (line.size() > lead.size() && line.size() + 1 + word.size() > kLineWidth) {
            out += line + "\n";
            line = lead;
        }
        if (!word.empty()) line += (line.size() > lead.size() ? " " : "") + word;
        from = to + 1;
    }
    return out + line + "\n";
}

}  // namespace

std::string Score_write(Import_tune& tune, const std::string& source) {
    Writer w(tune);
    std::string body = w.Write();
    // The comment head: the title line that Write began with, then where the music came
    // from, then what was passed over and lost.
    const size_t title_end = body.find('\n') + 1;
    std::string head = Wrapped("/ ", "Imported by cadnzimport from " + source +
                                          (tune.number ? ", X:" + std::to_string(tune.number) : ""));
    // "Composer: NAME", the form the sheet-music export takes the composer from.
    if (!tune.composer.empty()) head += One_line("/ Composer: " + Comment_text(tune.composer));
    std::string facts;
    if (!tune.meter.empty()) facts += "metre " + tune.meter;
    if (!tune.key_name.empty()) facts += (facts.empty() ? "" : ", ") + std::string("key ") + tune.key_name;
    if (!tune.tempo_text.empty()) facts += (facts.empty() ? "" : ", ") + std::string("tempo ") + tune.tempo_text;
    if (!facts.empty()) head += Wrapped("/ ", facts);
    const std::string dropped = Dropped_summary(tune);
    const std::string instruments = w.Instruments_text();
    if (!instruments.empty()) head += Wrapped("/ ", instruments);
    if (!dropped.empty()) head += Wrapped("/ ", "Passed over: " + dropped);
    for (const std::string& n : tune.notices) head += Wrapped("/ ", n);
    std::string records;
    for (size_t i = 0; i < w.letter_programs.size(); ++i)
        records += (i ? " J" : "J") + std::string(1, char('A' + i)) + "N" + std::to_string(w.letter_programs[i] + 1);
    if (!records.empty()) records = Wrapped("", records);
    body.insert(title_end, head + records);
    return body;
}
