// score_write.cpp: an Import_tune written as score text: voices spread over the eight
// instruments (one a note sounding at once), the bars as measures of one line each with the
// notes of every instrument, lengths as note values with dots and triplets (a longer note as
// values of one pitch in a row, which sound as one), marks only where the key signature and
// the marks before them in the measure do not already give the pitch, repeats as parts
// played again, and the tempo as the nearest beat unit and tempo value.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <set>

#include "compiler/compiler.h"
#include "import/import.h"

namespace {

constexpr int kInstruments = 8;
constexpr int64_t kGrid = kWhole / 192;   // the finest step every length can be written on
// Seconds of one tick of the player's timer: 1405 periods of its 1.193182 MHz input.
constexpr double kTickSeconds = 1405.0 / 1193182.0;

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

const Value* Single_value(int64_t units) {
    for (const Value& v : Values())
        if (v.units == units && !(v.triplet && v.dots > 0)) return &v;
    for (const Value& v : Values())
        if (v.units == units) return &v;
    return nullptr;
}

bool Writable(int64_t units) {
    return units == 0 || Single_value(units) || (units % kGrid == 0 && units >= 2 * kGrid);
}

// Note values that add up to `units`: one where one value fits, else the longest plain or
// dotted values first. False when no sum gives it exactly.
bool Decompose(int64_t units, std::vector<Value>* out) {
    out->clear();
    while (units > 0) {
        if (const Value* v = Single_value(units)) {
            out->push_back(*v);
            return true;
        }
        const Value* pick = nullptr;
        for (int pass = 0; pass < 2 && !pick; ++pass)
            for (const Value& v : Values()) {
                if (v.units > units || (pass == 0 && v.triplet)) continue;
                if (Writable(units - v.units)) {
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

// The beat unit and tempo value whose whole note in ticks comes nearest to `whole_seconds`.
// With triplets in the music, a whole note of a multiple of 192 ticks (so that every triplet
// value is a whole number of ticks) is taken when it is at most 3 % further off.
Tempo Choose_tempo(double whole_seconds, bool triplets) {
    const double target = whole_seconds / kTickSeconds;
    Tempo best, best_exact;
    double best_error = 1e9, best_exact_error = 1e9;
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
    if (triplets && best_exact.whole && best_exact_error <= best_error + 0.03) return best_exact;
    return best;
}

// ---- lanes: one instrument each, one note at a time ----

struct Lane {
    int voice = 0;
    std::vector<Import_note> notes;
};

// Spreads a voice's notes over lanes: at each onset the highest note takes the first free
// lane. With `limit` lanes a note that finds none free is left out.
std::vector<std::vector<Import_note>> Spread(const Import_voice& voice, size_t limit, int* left_out) {
    std::vector<std::vector<Import_note>> lanes;
    for (const Import_note& n : voice.notes) {
        bool placed = false;
        for (auto& lane : lanes) {
            const Import_note& last = lane.back();
            if (last.onset + last.length <= n.onset) {
                lane.push_back(n);
                placed = true;
                break;
            }
        }
        if (placed) continue;
        if (lanes.size() < limit) lanes.push_back({n});
        else if (left_out) ++*left_out;
    }
    return lanes;
}

// ---- one bar of one lane ----

struct Piece {
    int64_t start = 0, length = 0;   // in the bar, as written
    bool rest = true;
    int step = 0, alter = 0, pitch = 0, loudness = 8;
    bool gap_after = false;          // strike the next note of the same pitch again
    std::string mark;                // the accidental written after the note
};

Piece Rest_piece(int64_t start, int64_t length) {
    Piece p;
    p.start = start;
    p.length = length;
    return p;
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

struct Writer {
    Import_tune& tune;
    std::vector<Lane> lanes;
    std::vector<std::vector<std::vector<Piece>>> pieces;   // [bar][lane]
    std::vector<int> shift;   // per lane, as it stands while writing
    std::vector<int> loudness;
    bool options_own = false;   // accidentals stay with their instrument (O1)
    int rounded = 0, out_of_range = 0, too_short = 0;
    // The writer's place in the compiler's state: the note value and the down mode.
    Value value{0, 0, false, kWhole};
    std::string text;

    explicit Writer(Import_tune& t) : tune(t) {}

    void Make_lanes() {
        std::vector<std::vector<std::vector<Import_note>>> spread;
        std::vector<size_t> need;
        for (const Import_voice& v : tune.voices) {
            spread.push_back(Spread(v, kInstruments, nullptr));
            need.push_back(std::max<size_t>(1, spread.back().size()));
        }
        // One instrument for each voice first, in order; then more for the chords.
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
        int left_out = 0;
        for (size_t v = 0; v < tune.voices.size(); ++v) {
            if (!given[v]) {
                const std::string& name = tune.voices[v].name;
                tune.notices.push_back((name.empty() ? "voice " + std::to_string(v + 1) : name) +
                                       " left out: all eight instruments are taken");
                continue;
            }
            for (auto& lane_notes : Spread(tune.voices[v], given[v], &left_out)) {
                Lane lane;
                lane.voice = int(v);
                lane.notes = std::move(lane_notes);
                lanes.push_back(std::move(lane));
            }
        }
        if (left_out)
            tune.notices.push_back(std::to_string(left_out) +
                                   " notes left out: more notes at once than instruments");
        if (lanes.empty()) lanes.push_back(Lane{});
    }

    // The bar's pieces of every lane, on the written grid: rests between notes, a note cut at
    // the bar lines, the first lane filled with rests so that a bar of rests keeps its time.
    void Make_pieces() {
        pieces.assign(tune.bars.size(), std::vector<std::vector<Piece>>(lanes.size()));
        for (size_t l = 0; l < lanes.size(); ++l) {
            const std::vector<Import_note>& notes = lanes[l].notes;
            size_t next = 0;
            for (size_t b = 0; b < tune.bars.size(); ++b) {
                const Import_bar& bar = tune.bars[b];
                const int64_t end = bar.start + bar.length;
                while (next < notes.size() && notes[next].onset + notes[next].length <= bar.start) ++next;
                std::vector<Piece> exact;
                int64_t at = bar.start;
                bool any = false;
                for (size_t k = next; k < notes.size() && notes[k].onset < end; ++k) {
                    const Import_note& n = notes[k];
                    const int64_t from = std::max(n.onset, bar.start);
                    const int64_t to = std::min(n.onset + n.length, end);
                    if (from > at) exact.push_back(Rest_piece(at - bar.start, from - at));
                    Piece p;
                    p.start = from - bar.start;
                    p.length = to - from;
                    p.rest = false;
                    p.step = n.step;
                    p.alter = n.alter;
                    p.pitch = n.pitch;
                    p.loudness = Loudness_of(n.velocity);
                    exact.push_back(p);
                    at = to;
                    any = true;
                }
                if (!any && l != 0) continue;
                if (at < end) exact.push_back(Rest_piece(at - bar.start, end - at));
                pieces[b][l] = On_grid(exact);
            }
        }
    }

    // The most entries an instrument of bar b needs: its note values and short gaps.
    size_t Entries(size_t b) {
        size_t most = 0;
        std::vector<Value> values;
        for (const auto& lane : pieces[b]) {
            size_t n = 0;
            for (const Piece& p : lane) {
                Decompose(p.length, &values);
                n += values.size() + 1;
            }
            most = std::max(most, n);
        }
        return most;
    }

    // Bar b as two bars of half its length (on the grid), the second with the same label; the
    // order of play takes both wherever it took the one.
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
    }

    // Pieces whose lengths no note values give are moved onto the grid of 1/192 whole; one
    // too short for it joins the piece before.
    std::vector<Piece> On_grid(const std::vector<Piece>& exact) {
        std::vector<Piece> out;
        int64_t written = 0;
        for (size_t i = 0; i < exact.size(); ++i) {
            Piece p = exact[i];
            const int64_t end = p.start + p.length;
            int64_t new_end = end;
            if (!Writable(end - written)) {
                new_end = (end + kGrid / 2) / kGrid * kGrid;
                ++rounded;
            }
            if (new_end - written < 2 * kGrid && !Writable(new_end - written)) {
                if (!out.empty()) {
                    ++too_short;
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
        return out;
    }

    // The bars that the order of play lets follow bar b.
    std::vector<std::set<int>> Successors() {
        std::vector<std::set<int>> after(tune.bars.size());
        for (size_t k = 0; k + 1 < tune.play_order.size(); ++k)
            after[size_t(tune.play_order[k])].insert(tune.play_order[k + 1]);
        return after;
    }

    // A note followed at once by the same pitch at the same loudness would sound on as one:
    // a short gap (the ' event) lets the second be struck again.
    void Mark_gaps() {
        const std::vector<std::set<int>> after = Successors();
        for (size_t b = 0; b < tune.bars.size(); ++b)
            for (size_t l = 0; l < lanes.size(); ++l) {
                std::vector<Piece>& ps = pieces[b][l];
                for (size_t i = 0; i + 1 < ps.size(); ++i)
                    if (!ps[i].rest && !ps[i + 1].rest && Same_sound(ps[i], ps[i + 1]) &&
                        Starts_note(b, l, ps[i + 1]))
                        ps[i].gap_after = true;
                if (ps.empty() || ps.back().rest) continue;
                for (int s : after[b]) {
                    const std::vector<Piece>& next = pieces[size_t(s)][l];
                    if (!next.empty() && !next.front().rest && Same_sound(ps.back(), next.front()) &&
                        Starts_note(size_t(s), l, next.front()))
                        ps.back().gap_after = true;
                }
            }
    }

    static bool Same_sound(const Piece& a, const Piece& b) {
        return a.pitch == b.pitch && a.loudness == b.loudness;
    }

    // Whether the piece begins a note of its lane rather than continuing one over a bar line.
    bool Starts_note(size_t bar, size_t lane, const Piece& p) const {
        const int64_t at = tune.bars[bar].start + p.start;
        for (const Import_note& n : lanes[lane].notes)
            if (n.onset <= at && at < n.onset + n.length) return n.onset >= at - kGrid / 2;
        return true;
    }

    // The accidentals, as the compiler will read them: the table starts from the key at each
    // measure; at one moment every mark of every instrument is taken before any pitch; a
    // mark holds for its letter in every octave. False when two notes at one moment need one
    // letter two ways (then each instrument keeps its own marks, O1).
    bool Mark_accidentals() {
        bool agree = true;
        for (size_t b = 0; b < tune.bars.size(); ++b) {
            int key_alter[7];
            Key_alters(std::clamp(tune.bars[b].key, -7, 7), key_alter);
            std::vector<std::array<int, 7>> table(options_own ? lanes.size() : 1);
            for (auto& t : table) std::copy(key_alter, key_alter + 7, t.begin());
            struct At {
                int64_t start;
                size_t lane, index;
            };
            std::vector<At> order;
            for (size_t l = 0; l < lanes.size(); ++l)
                for (size_t i = 0; i < pieces[b][l].size(); ++i)
                    if (!pieces[b][l][i].rest) order.push_back({pieces[b][l][i].start, l, i});
            std::stable_sort(order.begin(), order.end(),
                             [](const At& a, const At& c) { return a.start < c.start; });
            for (size_t g = 0; g < order.size();) {
                size_t h = g;
                while (h < order.size() && order[h].start == order[g].start) ++h;
                std::map<std::pair<size_t, int>, int> wanted;   // (table, letter) -> alter
                for (size_t k = g; k < h; ++k) {
                    Piece& p = pieces[b][order[k].lane][order[k].index];
                    const size_t t = options_own ? order[k].lane : 0;
                    const int letter = ((p.step % 7) + 7) % 7;
                    auto [it, fresh] = wanted.insert({{t, letter}, p.alter});
                    if (!fresh && it->second != p.alter) agree = false;
                    p.mark.clear();
                    if (table[t][size_t(letter)] != p.alter) p.mark = Mark_text(p.alter);
                }
                for (const auto& w : wanted) table[w.first.first][size_t(w.first.second)] = w.second;
                g = h;
            }
        }
        return agree;
    }

    static std::string Mark_text(int alter) {
        if (alter == 0) return "%";
        return std::string(size_t(std::abs(alter)), alter < 0 ? '&' : '#');
    }

    // The scale-step shift of each lane for bar b, kept from bar to bar while the notes fit
    // the written range -16..+16, else moved by octaves; notes beyond every shift are left out.
    void Choose_shift(size_t b, size_t l) {
        int lo = 1000, hi = -1000;
        for (const Piece& p : pieces[b][l])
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
        if (best_cost == (1 << 30)) {
            // Wider than any shift can hold: centre it and leave out what stays outside.
            best = std::clamp((lo + hi) / 2, -15, 15);
        }
        s = best;
        for (Piece& p : pieces[b][l])
            if (!p.rest && (p.step - s < -16 || p.step - s > 16)) {
                p.rest = true;
                ++out_of_range;
            }
    }

    std::string Value_text(const Value& v) {
        std::string t(1, kValueLetters[v.denominator_index]);
        t += std::string(size_t(v.dots), '.');
        if (v.triplet) t += ':';
        return t;
    }

    void Put(std::string* line, const std::string& token) {
        if (!line->empty() && line->back() != ' ') *line += ' ';
        *line += token;
    }

    // The tokens of one lane in one bar.
    std::string Lane_text(size_t b, size_t l) {
        std::string t;
        const int before = shift[l];
        Choose_shift(b, l);
        if (shift[l] != before) Put(&t, shift[l] == 0 ? "U0" : (shift[l] > 0 ? "U+" : "U-") + std::to_string(std::abs(shift[l])));
        int negatives = 0, positives = 0;
        for (const Piece& p : pieces[b][l])
            if (!p.rest) (p.step - shift[l] < 0 ? negatives : positives) += 1;
        const bool down = negatives >= 2 && negatives > positives;
        if (down) Put(&t, "@");
        std::vector<Value> values;
        for (const Piece& p : pieces[b][l]) {
            if (!Decompose(p.length, &values)) continue;   // On_grid has made every length writable
            if (!p.rest && p.loudness != loudness[l]) {
                Put(&t, "L" + std::string(1, "0123456789ABCDEF"[p.loudness]));
                loudness[l] = p.loudness;
            }
            for (size_t k = 0; k < values.size(); ++k) {
                const Value& v = values[k];
                if (v.denominator_index != value.denominator_index || v.dots != value.dots ||
                    v.triplet != value.triplet) {
                    Put(&t, Value_text(v));
                    value = v;
                }
                if (p.rest) {
                    Put(&t, "$");
                    continue;
                }
                const int degree = p.step - shift[l];
                std::string note;
                if (degree < 0 && !down) note = "-";
                if (degree > 0 && down) note = "+";
                note += kDegreeDigits[std::abs(degree)];
                if (k == 0) note += p.mark;
                Put(&t, note);
            }
            if (p.gap_after && !p.rest) Put(&t, "'");
        }
        if (down) Put(&t, "*");
        return t;
    }

    std::string Key_text(int sharps) {
        sharps = std::clamp(sharps, -7, 7);
        return "K" + std::to_string(std::abs(sharps)) + (sharps < 0 ? "&" : "#");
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

    int Program_at(const Import_voice& v, int bar) const {
        int program = -1;
        for (const auto& change : v.programs)
            if (change.first <= bar) program = change.second;
        return program;
    }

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

    std::string Voices_text(const Part_settings& s) {
        std::string t;
        for (size_t l = 0; l < s.letters.size(); ++l)
            if (s.letters[l] >= 0) {
                if (lanes.size() > 1) Put(&t, "V" + std::to_string(l + 1));
                Put(&t, "Y" + std::string(1, char('A' + s.letters[l])));
            }
        return t;
    }

    std::string Write() {
        Make_lanes();
        shift.assign(lanes.size(), 0);
        loudness.assign(lanes.size(), 8);
        Make_pieces();
        // A measure holds at most 255 entries an instrument: a bar that would need more (a
        // long stretch without bar lines) is written as two measures, until all fit.
        for (size_t b = 0; b < tune.bars.size();) {
            if (Entries(b) <= 250 || tune.bars[b].length < 2 * kGrid * 2) {
                ++b;
                continue;
            }
            Split_bar(b);
            Make_pieces();
        }
        Mark_gaps();
        if (!Mark_accidentals()) {
            options_own = true;
            Mark_accidentals();
        }
        bool triplets = false;
        for (const auto& bar : pieces)
            for (const auto& lane : bar)
                for (const Piece& p : lane)
                    if ((p.start % (kWhole / 64)) != 0 || (p.length % (kWhole / 64)) != 0) triplets = true;

        // Parts: a new one wherever the order of play jumps, and wherever the tempo or an
        // instrument's program changes.
        const size_t bars = tune.bars.size();
        std::vector<Part_settings> settings(bars);
        std::map<double, Tempo> tempo_of;
        for (size_t b = 0; b < bars; ++b) {
            const double s = tune.bars[b].whole_seconds;
            if (!tempo_of.count(s)) tempo_of[s] = Choose_tempo(s, triplets);
            settings[b].tempo = tempo_of[s];
            for (const Lane& lane : lanes)
                settings[b].letters.push_back(Letter_of_program(Program_at(tune.voices[size_t(lane.voice)], int(b))));
        }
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

        Head();
        std::vector<int> part_of(bars, -1);
        int parts = 0;
        std::vector<int> first_bar_of_part;
        Part_settings current;
        bool have_current = false;
        std::vector<bool> written(bars, false);
        for (size_t k = 0; k < order.size();) {
            const size_t first = size_t(order[k]);
            size_t last = first + 1;
            while (!part_start[last]) ++last;
            if (written[first] && part_of[first] >= 0) {
                const int p = part_of[first];
                text += "R" + Hex2(p) + "\n";
                const Part_settings& s = settings[first];
                if (!(s == current)) {
                    // The copies take the settings in force when their part ends.
                    text += Settings_text(s);
                    const std::string v = Voices_text(s);
                    text += v.empty() ? "\n" : " " + v + "\n";
                    current = s;
                }
            } else if (parts < 255) {
                const int p = ++parts;
                for (size_t b = first; b < last; ++b) part_of[b] = p;
                Write_part(p, first, last, settings[first], have_current ? &current : nullptr);
                current = settings[first];
                have_current = true;
                for (size_t b = first; b < last; ++b) written[b] = true;
            } else {
                // More parts than numbers: the bars are written out again.
                Write_part(0, first, last, settings[first], have_current ? &current : nullptr);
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
        Notices();
        return text;
    }

    void Write_part(int number, size_t first, size_t last, const Part_settings& s,
                    const Part_settings* before) {
        std::string head = number ? "P" + Hex2(number) : "P ";
        // The beat and tempo stay in force from part to part: written where they change. The
        // key is written at every part, where it holds from the part's first measure.
        if (!before || before->tempo.beat != s.tempo.beat || before->tempo.value != s.tempo.value)
            head += " " + Settings_text(s);
        head += " " + Key_text(tune.bars[first].key);
        if (!before) {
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
        }
        text += head + "\n";
        const std::string voices = Voices_text(s);
        if (!voices.empty() && (!before || !(before->letters == s.letters))) text += voices + "\n";
        for (size_t b = first; b < last; ++b) {
            std::string line;
            for (size_t l = 0; l < lanes.size(); ++l) {
                if (pieces[b][l].empty()) continue;
                const std::string lane_text = Lane_text(b, l);
                if (lanes.size() > 1) Put(&line, "V" + std::to_string(l + 1));
                Put(&line, lane_text);
            }
            // A key that changes in the middle of a part is written in the bar before, so
            // that it holds from the next measure on.
            if (b + 1 < last && tune.bars[b + 1].key != tune.bars[b].key) Put(&line, Key_text(tune.bars[b + 1].key));
            Put(&line, "M" + std::to_string(tune.bars[b].number));
            text += line + "\n";
        }
    }

    void Head() {
        text += "/ " + (tune.title.empty() ? std::string("(no title)") : tune.title) + "\n";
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

std::string Score_write(Import_tune& tune, const std::string& source) {
    Writer w(tune);
    std::string body = w.Write();
    // The comment head: the title line that Write began with, then where the music came
    // from, then what was passed over and lost.
    const size_t title_end = body.find('\n') + 1;
    std::string head;
    head += "/ Imported by cadnzimport from " + source;
    if (tune.number) head += ", X:" + std::to_string(tune.number);
    head += "\n";
    std::string facts;
    if (!tune.meter.empty()) facts += "metre " + tune.meter;
    if (!tune.key_name.empty()) facts += (facts.empty() ? "" : ", ") + std::string("key ") + tune.key_name;
    if (!tune.tempo_text.empty()) facts += (facts.empty() ? "" : ", ") + std::string("tempo ") + tune.tempo_text;
    if (!facts.empty()) head += "/ " + facts + "\n";
    const std::string dropped = Dropped_summary(tune);
    const std::string instruments = w.Instruments_text();
    if (!instruments.empty()) head += "/ " + instruments + "\n";
    if (!dropped.empty()) head += "/ Passed over: " + dropped + "\n";
    for (const std::string& n : tune.notices) head += "/ " + n + "\n";
    std::string records;
    for (size_t i = 0; i < w.letter_programs.size(); ++i)
        records += (i ? " J" : "J") + std::string(1, char('A' + i)) + "N" + std::to_string(w.letter_programs[i] + 1);
    if (!records.empty()) records += "\n";
    return body.substr(0, title_end) + head + records + body.substr(title_end);
}
