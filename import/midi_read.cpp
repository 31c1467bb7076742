// midi_read.cpp: a Standard MIDI File (format 0 or 1) read into an Import_tune: notes paired
// on and off per channel and pitch, placed on a grid of note values (triplets where a beat's
// notes sit on them), bars from the time signatures, tempo and key per bar, a voice for each
// channel with its program changes. A file whose notes do not keep to its own beat (one
// written tick for tick, as the suite's own export is) has its beat found from the notes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <cctype>
#include <strings.h>
#include <climits>
#include <iterator>

#include "import/import.h"

namespace {

struct Raw_note {
    long start, end;   // file ticks
    int channel, pitch, velocity;
    int track;
};

struct Timed {
    long tick;
    int a, b;   // tempo: microseconds a quarter in a; time signature: a/2^b; key: sharps a, minor b
};

struct Program_change {
    long tick;
    int channel, program;
};

struct Smf {
    int format = 0, division = 480;
    bool smpte = false;
    std::vector<Raw_note> notes;
    std::vector<Timed> tempos, meters, keys;
    std::vector<Program_change> programs;
    std::string title, composer;
    int unended = 0;
};

// The bytes of the file, read forward. A failure is kept with the offset it is told at, and
// ends the reading: `at` goes to the end, every read after it gives 0, and the first failure
// is the one told. The reader holds only plain values, so that the loop over a track's
// events keeps them in registers.
struct Byte_reader {
    const std::string& bytes;
    size_t at = 0, end = 0;
    const char* failure = nullptr;   // null while the file reads well; else a lasting text
    size_t failed_at = 0;
    // Always false, for the caller to return.
    bool Fail(const char* message) {
        if (!failure) {
            failure = message;
            failed_at = at;
        }
        at = end;
        return false;
    }
    bool Failed() const { return failure != nullptr; }
    int Byte() {
        if (at >= end) {
            Fail("the track ends inside an event");
            return 0;
        }
        return static_cast<unsigned char>(bytes[at++]);
    }
    uint32_t Big(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | uint32_t(Byte());
        return v;
    }
    // A variable-length quantity: 7 bits a byte, at most four bytes.
    uint32_t Var() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int b = Byte();
            v = v << 7 | uint32_t(b & 0x7F);
            if (!(b & 0x80)) return v;
        }
        Fail("a length of more than four bytes");
        return 0;
    }
};

// The notes started and not yet ended, by channel and pitch (16 x 128): their indices in
// Smf::notes, oldest first. Empty between tracks.
using Open_notes = std::vector<std::vector<size_t>>;

// The name a text plainly gives as its composer's ("Music by NAME", "Composer: NAME"), else
// empty: a copyright notice or a text names its holder, an arranger or a sequencer as often.
std::string Composer_named(const std::string& text) {
    static const char* const kLeads[] = {"composer:", "composed by ", "music by ", "words and music by ",
                                         "music and words by ", "music and lyrics by "};
    for (const char* lead : kLeads) {
        const size_t n = std::strlen(lead);
        if (text.size() > n && strncasecmp(text.c_str(), lead, n) == 0) {
            size_t from = n, to = text.size();
            while (from < to && std::isspace(static_cast<unsigned char>(text[from]))) ++from;
            while (to > from && std::isspace(static_cast<unsigned char>(text[to - 1]))) --to;
            return text.substr(from, to - from);
        }
    }
    return "";
}

// A meta event at `tick`: tempo, time and key signature, the first track's name as the title,
// a text or copyright notice that names the composer. False at the end of the track, or on
// a failure.
bool Meta_event(Byte_reader& r, Smf* smf, int track, long tick) {
    const int type = r.Byte();
    const uint32_t length = r.Var();
    if (r.Failed()) return false;
    if (length > r.end - r.at) return r.Fail("a meta event longer than its track");
    const std::string data = r.bytes.substr(r.at, length);
    r.at += length;
    auto u = [&](size_t i) { return i < data.size() ? static_cast<unsigned char>(data[i]) : 0; };
    if (type == 0x2F) return false;
    if (type == 0x51 && data.size() == 3 && (u(0) | u(1) | u(2)) != 0)
        smf->tempos.push_back({tick, int(u(0) << 16 | u(1) << 8 | u(2)), 0});
    // A metre of 1/1 to 255/64: the numerator at least 1, the denominator's power at most 6.
    if (type == 0x58 && data.size() >= 2) smf->meters.push_back({tick, std::max(1, int(u(0))), std::min(6, int(u(1)))});
    if (type == 0x59 && data.size() == 2) smf->keys.push_back({tick, int(int8_t(u(0))), int(u(1))});
    if (type == 0x03 && smf->title.empty() && track == 0) smf->title = data;
    if ((type == 0x01 || type == 0x02) && smf->composer.empty()) smf->composer = Composer_named(data);
    return true;
}

// One track's events into `smf`; false on a failure, which the reader keeps. A read that
// fails sends the reader to the end: the rest of that event reads as zeros, which touch only
// what the failed file throws away, and the loop ends after it.
bool Read_track(Byte_reader& r, Smf* smf, int track, Open_notes& open) {
    long tick = 0;
    int status = 0;
    auto end_note = [&](int channel, int pitch) {
        auto& started = open[size_t(channel * 128 + pitch)];
        if (started.empty()) return;   // a note-off without its note-on is ignored
        smf->notes[started.front()].end = tick;
        started.erase(started.begin());
    };
    while (r.at < r.end) {
        tick += long(r.Var());
        if (tick > (1L << 30)) return r.Fail("the track runs too long");
        const int first = r.Byte();
        if (first == 0xFF) {
            if (!Meta_event(r, smf, track, tick)) break;
            continue;
        }
        if (first == 0xF0 || first == 0xF7) {
            const uint32_t length = r.Var();
            if (length > r.end - r.at) return r.Fail("a system-exclusive event longer than its track");
            r.at += length;
            continue;
        }
        int data1;
        if (first & 0x80) {
            if (first >= 0xF0) return r.Fail("a system message inside a track");
            status = first;
            data1 = r.Byte();
        } else {
            if (!status) {
                --r.at;   // the message points at the byte itself
                return r.Fail("a data byte with no status before it");
            }
            data1 = first;
        }
        const int kind = status & 0xF0, channel = status & 0x0F;
        const int data2 = (kind == 0xC0 || kind == 0xD0) ? 0 : r.Byte();
        if ((data1 | data2) & 0x80) return r.Fail("a data byte with its top bit set");
        if (kind == 0x90 && data2 > 0) {
            // Kept in the order of their note-ons, so that a track's notes are in time order.
            open[size_t(channel * 128 + data1)].push_back(smf->notes.size());
            smf->notes.push_back({tick, tick, channel, data1, data2, track});
        }
        else if (kind == 0x80 || kind == 0x90) end_note(channel, data1);
        else if (kind == 0xC0) smf->programs.push_back({tick, channel, data1});
    }
    if (r.Failed()) return false;
    for (std::vector<size_t>& started : open) {
        for (size_t i : started) smf->notes[i].end = tick;
        smf->unended += int(started.size());
        started.clear();
    }
    return true;
}

// The notes of all tracks in time order, higher pitches first at one tick, the earlier track
// and note-on first where both agree. Each track's notes are in time order already (as their
// note-ons came): only the notes of one tick are put in order, then the tracks are merged in
// pairs, so that the work grows as the notes times the logarithm of the tracks.
void Notes_in_time_order(std::vector<Raw_note>* notes) {
    auto before = [](const Raw_note& a, const Raw_note& b) {
        return a.start != b.start ? a.start < b.start : a.pitch > b.pitch;
    };
    std::vector<Raw_note>& n = *notes;
    const auto at = [&n](size_t i) { return n.begin() + std::ptrdiff_t(i); };
    std::vector<size_t> bounds;   // where each track's notes begin, and the end
    for (size_t from = 0; from < n.size();) {
        size_t to = from + 1;
        while (to < n.size() && n[to].track == n[from].track && n[to].start == n[from].start) ++to;
        if (!std::is_sorted(at(from), at(to), before)) std::stable_sort(at(from), at(to), before);
        if (from == 0 || n[from].track != n[from - 1].track) bounds.push_back(from);
        from = to;
    }
    bounds.push_back(n.size());
    while (bounds.size() > 2) {
        std::vector<size_t> merged;
        for (size_t i = 0; i + 1 < bounds.size(); i += 2) {
            merged.push_back(bounds[i]);
            if (i + 2 < bounds.size()) std::inplace_merge(at(bounds[i]), at(bounds[i + 1]), at(bounds[i + 2]), before);
        }
        merged.push_back(n.size());
        bounds = std::move(merged);
    }
}

// The file's header and tracks into `smf`; false with the failure in `r`, a text with
// numbers in it made in `detail`.
bool Read_header_and_tracks(Byte_reader& r, Smf& smf, std::string* detail) {
    const std::string& bytes = r.bytes;
    r.end = bytes.size();
    if (bytes.size() < 14 || bytes.compare(0, 4, "MThd") != 0) return r.Fail("not a Standard MIDI File (no MThd header)");
    r.at = 4;
    const uint32_t header = r.Big(4);
    if (header < 6 || header > bytes.size() - 8) return r.Fail("the header chunk has a wrong length");
    smf.format = int(r.Big(2));
    const int tracks = int(r.Big(2));
    const int division = int(r.Big(2));
    if (smf.format == 2) return r.Fail("format 2 (a file of independent patterns) is not read");
    if (smf.format > 2) {
        *detail = "unknown format " + std::to_string(smf.format);
        return r.Fail(detail->c_str());
    }
    if (division & 0x8000) {
        // Time code: frames a second times ticks a frame; taken as 120 quarter notes a minute.
        const int fps = -int(int8_t(division >> 8)), per_frame = division & 0xFF;
        smf.division = std::max(1, fps * per_frame / 2);
        smf.smpte = true;
    } else {
        smf.division = division;
    }
    if (smf.division == 0) return r.Fail("a division of 0 ticks a quarter note");
    r.at = 8 + header;
    smf.notes.reserve(bytes.size() / 6);   // a note takes at least six bytes, with its note-off
    int read = 0;
    Open_notes open(16 * 128);
    while (read < tracks && r.at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(r.at, 4);
        r.at += 4;
        r.end = bytes.size();
        const uint32_t length = r.Big(4);
        if (length > bytes.size() - r.at) return r.Fail("a track longer than the file");
        const size_t next = r.at + length;
        if (id == "MTrk") {
            r.end = next;
            if (!Read_track(r, &smf, read, open)) return false;
            ++read;
        }
        r.at = next;
    }
    if (read < tracks) {
        r.at = bytes.size();
        *detail = "the file ends before its track " + std::to_string(read + 1) + " of " + std::to_string(tracks);
        return r.Fail(detail->c_str());
    }
    if (smf.smpte) smf.tempos.clear();
    return true;
}

// The file's header and tracks into `smf`; false with the failure in `error` (its offset in
// `bytes` in the column).
bool Read_smf(const std::string& bytes, Smf& smf, Import_error* error) {
    Byte_reader r{bytes};
    std::string detail;
    if (!Read_header_and_tracks(r, smf, &detail)) {
        error->line = 0;
        error->column = int(r.failed_at);
        error->message = r.failure;
        return false;
    }
    return true;
}

// ---- from file ticks to note values ----

struct Timing {
    double anchor = 0;    // the file tick of the written time 0
    double quarter = 480;  // file ticks of a quarter note
};

// The share of the times within `tolerance` ticks of a multiple of `cell` (or of 4/3 of it,
// triplets) counted from `anchor`.
double Fit(const std::vector<long>& times, double anchor, double cell, double tolerance) {
    if (times.empty()) return 1;
    int fits = 0;
    for (long t : times) {
        const double x = t - anchor;
        const double straight = std::fabs(x - std::round(x / cell) * cell);
        const double triple = std::fabs(x - std::round(x / (cell * 4 / 3)) * (cell * 4 / 3));
        if (std::min(straight, triple) <= tolerance) ++fits;
    }
    return double(fits) / double(times.size());
}

Timing Find_timing(const Smf& smf, const std::vector<long>& all_onsets, int grid, double seconds_per_tick) {
    // The beat shows in the first thousand onsets as well as in all of them.
    const std::vector<long> onsets(all_onsets.begin(), all_onsets.begin() + std::ptrdiff_t(std::min<size_t>(all_onsets.size(), 1024)));
    Timing own;
    own.quarter = smf.division;
    const double own_cell = smf.division * 4.0 / grid;
    if (Fit(onsets, 0, own_cell, std::max(1.0, own_cell / 8)) >= 0.9) return own;
    // The beat from the notes: the cell that the most onsets keep to, taken from the
    // distances between onsets, then as many doublings as bring its quarter nearest to
    // 0.6 seconds within the grid.
    std::map<long, int> distances;
    for (size_t i = 1; i < onsets.size(); ++i)
        if (onsets[i] > onsets[i - 1]) ++distances[onsets[i] - onsets[i - 1]];
    std::vector<std::pair<int, long>> common;
    for (const auto& [d, n] : distances) common.push_back({n, d});
    std::sort(common.rbegin(), common.rend());
    const double anchor = onsets.empty() ? 0 : double(onsets.front());
    // The longest cell that nearly every onset keeps to; without one, the best kept.
    double best_cell = own_cell, best_fit = -1, kept_cell = 0;
    for (size_t i = 0; i < common.size() && i < 6; ++i)
        for (int k : {1, 2, 3, 4, 6, 8}) {
            const double cell = double(common[i].second) / k;
            if (cell < 4) continue;
            const double fit = Fit(onsets, anchor, cell, std::max(1.0, cell / 16));
            if (fit >= 0.95 && cell > kept_cell) kept_cell = cell;
            if (fit > best_fit || (fit == best_fit && cell > best_cell)) {
                best_fit = fit;
                best_cell = cell;
            }
        }
    if (kept_cell > 0) best_cell = kept_cell;
    Timing found;
    found.anchor = anchor;
    const double target = 0.6 / seconds_per_tick;
    double quarter = best_cell;
    for (double q = best_cell; q <= best_cell * grid / 4 + 1e-9; q *= 2)
        if (std::fabs(std::log(q / target)) < std::fabs(std::log(quarter / target))) quarter = q;
    found.quarter = quarter;
    return found;
}

struct Quantizer {
    Timing timing;
    int64_t cell, triplet_cell;   // units
    std::vector<int64_t> triplet_beats;   // the starts of the beats whose notes sit on triplets, sorted

    double Units(double tick) const { return (tick - timing.anchor) * double(kWhole / 4) / timing.quarter; }

    static int64_t Beat_of(double units) { return int64_t(std::floor(units / double(kWhole / 4))) * (kWhole / 4); }

    // From the onsets in time order: a beat of two notes or more that sit nearer to triplets
    // than to the grid, by half, is a triplet beat.
    void Learn(const std::vector<long>& onsets) {
        for (size_t i = 0; i < onsets.size();) {
            const int64_t beat = Beat_of(Units(double(onsets[i])));
            double straight = 0, triple = 0;
            size_t j = i;
            for (; j < onsets.size(); ++j) {
                const double u = Units(double(onsets[j]));
                if (Beat_of(u) != beat) break;
                const double x = u - double(beat);
                straight += std::fabs(x - std::round(x / double(cell)) * double(cell));
                triple += std::fabs(x - std::round(x / double(triplet_cell)) * double(triplet_cell));
            }
            if (j - i >= 2 && triple < straight * 0.5) triplet_beats.push_back(beat);
            i = j;
        }
    }

    // The beats are asked for in time order nearly always: the search starts where the last
    // one ended, and goes back to the start only for a beat before it.
    mutable size_t cursor = 0;
    int64_t Cell_of_beat(int64_t beat) const {
        if (cursor > 0 && (cursor > triplet_beats.size() || triplet_beats[cursor - 1] >= beat))
            cursor = size_t(std::lower_bound(triplet_beats.begin(), triplet_beats.end(), beat) - triplet_beats.begin());
        while (cursor < triplet_beats.size() && triplet_beats[cursor] < beat) ++cursor;
        return cursor < triplet_beats.size() && triplet_beats[cursor] == beat ? triplet_cell : cell;
    }

    // The last tick placed and where: a note's end is most often the next note's start.
    mutable double placed_tick = -1;
    mutable int64_t placed = 0;
    int64_t Place(double tick) const {
        if (tick == placed_tick) return placed;
        placed_tick = tick;
        placed = Place_anew(tick);
        return placed;
    }
    int64_t Place_anew(double tick) const {
        const double u = Units(tick);
        const int64_t beat = Beat_of(u);
        const int64_t c = Cell_of_beat(beat);
        return beat + int64_t(std::llround((u - double(beat)) / double(c))) * c;
    }
    int64_t Cell_at(int64_t units) const {
        return Cell_of_beat((units >= 0 ? units / (kWhole / 4) : -((-units + kWhole / 4 - 1) / (kWhole / 4))) * (kWhole / 4));
    }
};

// The spelling of a MIDI note in a key: its letter in the key's scale where one gives it, else
// the nearest letter with a sharp (sharp keys and C) or a flat (flat keys).
void Spell(int pitch, int sharps, int* step, int* alter) {
    int key_alter[7];
    Key_alters(sharps, key_alter);
    const int octave = (pitch >= 0 ? pitch / 12 : -((-pitch + 11) / 12)) - 5;
    const int pc = pitch - 12 * (octave + 5);
    static constexpr int kNatural[7] = {0, 2, 4, 5, 7, 9, 11};
    for (int letter = 0; letter < 7; ++letter)
        for (int shift : {-12, 0, 12})
            if (kNatural[letter] + key_alter[letter] + shift == pc) {
                *step = letter + 7 * octave + (shift / 12) * 7;
                *alter = key_alter[letter];
                return;
            }
    for (int letter = 0; letter < 7; ++letter) {
        const int a = pc - kNatural[letter];
        if ((sharps >= 0 && a == 1) || (sharps < 0 && a == -1)) {
            *step = letter + 7 * octave;
            *alter = a;
            return;
        }
    }
    *step = 7 * octave;
    *alter = pc;
}

const char* const kMajorNames[15] = {"Cb", "Gb", "Db", "Ab", "Eb", "Bb", "F", "C",
                                      "G",  "D",  "A",  "E",  "B",  "F#", "C#"};
const char* const kMinorNames[15] = {"Ab", "Eb", "Bb", "F",  "C",  "G",  "D", "A",
                                      "E",  "B",  "F#", "C#", "G#", "D#", "A#"};

// A RIFF MIDI file (RMID, "RIFF" <size> "RMID" and chunks, sizes low byte first, each
// chunk padded to an even length) carries a Standard MIDI File in its "data" chunk. The
// offset of the Standard MIDI File in `bytes` and its length: all of `bytes` for a plain one.
// False for a RIFF file without that chunk.
bool Smf_in_riff(const std::string& bytes, std::size_t* start, std::size_t* length) {
    *start = 0;
    *length = bytes.size();
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "RMID") != 0)
        return true;
    const auto le32 = [&bytes](std::size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + std::size_t(i)]);
        return std::size_t(v);
    };
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::size_t size = le32(at + 4);
        if (bytes.compare(at, 4, "data") == 0) {
            *start = at + 8;
            *length = std::min(size, bytes.size() - (at + 8));   // a cut file fails in the reader
            return true;
        }
        if (size > bytes.size() - (at + 8)) break;
        at += 8 + size + (size & 1);
    }
    return false;
}

// ---- from the file's notes to a tune ----

// A meta event placed on the written time line.
struct Placed {
    int64_t at;
    int a, b;
};

std::vector<Placed> Place_all(const std::vector<Timed>& events, const Quantizer& q) {
    std::vector<Placed> out;
    for (const Timed& t : events) out.push_back({q.Place(double(t.tick)), t.a, t.b});
    std::stable_sort(out.begin(), out.end(), [](const Placed& x, const Placed& y) { return x.at < y.at; });
    return out;
}

// What is in force at `units` of a sorted list, walked forward by `next` (the times asked for
// only grow); `none` before the first.
std::pair<int, int> In_force(const std::vector<Placed>& list, size_t* next, int64_t units, std::pair<int, int> none,
                             std::pair<int, int>* current) {
    if (*next == 0) *current = none;
    while (*next < list.size() && list[*next].at <= units) {
        *current = {list[*next].a, list[*next].b};
        ++*next;
    }
    return *current;
}

// Microseconds a quarter note at file tick `tick` (500000 before the first tempo).
int Tempo_at(const std::vector<Timed>& tempos, double tick) {
    auto it = std::upper_bound(tempos.begin(), tempos.end(), tick,
                               [](double t, const Timed& e) { return t < double(e.tick); });
    return it == tempos.begin() ? 500000 : std::prev(it)->a;
}

struct Reading {
    Smf smf;
    Quantizer q;
    bool own_beat = false;
    std::vector<Placed> meters, keys;
    std::map<int, std::vector<Import_note>> by_channel;
    std::map<int, int> first_track;   // channel -> the first track that sounds it
    int64_t end = 0;
};

// The notes on the grid, by channel; a note is at least one cell long.
// `onsets`: the notes' starts in time order.
void Place_notes(Reading& r, int grid, const std::vector<long>& onsets) {
    r.q.cell = kWhole / grid;
    r.q.triplet_cell = r.q.cell * 4 / 3;
    r.q.Learn(onsets);
    // Each channel's notes counted and its first track found first, so that the notes go
    // straight into vectors of their size.
    size_t count[16] = {};
    for (const Raw_note& n : r.smf.notes) {
        if (!count[n.channel]++) r.first_track[n.channel] = n.track;
    }
    std::vector<Import_note>* into[16] = {};
    for (int c = 0; c < 16; ++c)
        if (count[c]) {
            into[c] = &r.by_channel[c];
            into[c]->reserve(count[c]);
        }
    for (const Raw_note& n : r.smf.notes) {
        Import_note note;
        note.onset = std::max<int64_t>(0, r.q.Place(double(n.start)));
        int64_t off = r.q.Place(double(n.end));
        off = std::max(off, note.onset + r.q.Cell_at(note.onset));
        note.length = off - note.onset;
        note.pitch = n.pitch;
        note.velocity = n.velocity;
        into[n.channel]->push_back(note);
        r.end = std::max(r.end, off);
    }
}

// The score of a pickup of `offset`: the length of the notes of the first 64 bars that begin
// on the bar lines it gives. Long notes fall on the first beat of a bar far more often than
// anywhere else, and the start of a piece shows where its bar lines are as well as the whole.
int64_t Downbeat_weight(const Reading& r, int64_t bar, int64_t offset) {
    int64_t weight = 0;
    for (const auto& [channel, notes] : r.by_channel)
        if (channel != 9)
            for (const Import_note& n : notes) {
                if (n.onset >= 64 * bar) break;
                if (n.onset >= offset && (n.onset - offset) % bar == 0) weight += n.length;
            }
    return weight;
}

// A pickup found from the notes: the offset of the first bar line, on a beat of the first
// bar, that puts clearly more of the music's weight on the bar lines than none does. Only
// with one metre throughout, whose bars would otherwise be shifted as a whole.
int64_t Find_pickup(const Reading& r, std::pair<int, int> meter) {
    if (r.meters.size() > 1) return 0;
    const int64_t bar = kWhole * meter.first >> meter.second, beat = kWhole >> meter.second;
    if (meter.first < 2 || meter.first > 16 || r.end < 2 * bar) return 0;
    const int64_t none = Downbeat_weight(r, bar, 0);
    int64_t best = 0, best_weight = none;
    for (int64_t offset = beat; offset < bar; offset += beat) {
        const int64_t w = Downbeat_weight(r, bar, offset);
        if (w > best_weight) {
            best = offset;
            best_weight = w;
        }
    }
    return best_weight * 4 >= none * 5 + 1 ? best : 0;
}

// Bars from the time signatures (4/4 when the file names none), a pickup first when the
// notes show one; each with its key and tempo.
void Make_bars(Reading& r, Import_tune* tune) {
    size_t meter_next = 0, key_next = 0;
    std::pair<int, int> meter{4, 2}, key{0, 0};
    const std::pair<int, int> first_meter = In_force(r.meters, &meter_next, 0, {4, 2}, &meter);
    const int64_t pickup = Find_pickup(r, first_meter);
    int number = pickup ? 0 : 1;
    for (int64_t at = 0; at < r.end;) {
        const auto m = In_force(r.meters, &meter_next, at, {4, 2}, &meter);
        Import_bar bar;
        bar.start = at;
        bar.length = at == 0 && pickup ? pickup : kWhole * std::max(1, m.first) >> std::clamp(m.second, 0, 6);
        bar.number = number++;
        bar.key = std::clamp(In_force(r.keys, &key_next, at, {0, 0}, &key).first, -7, 7);
        const double tick = r.q.timing.anchor + double(at) * r.q.timing.quarter / double(kWhole / 4);
        bar.whole_seconds = 4.0 * r.q.timing.quarter * Tempo_at(r.smf.tempos, tick) / 1e6 / r.smf.division;
        tune->bars.push_back(bar);
        tune->play_order.push_back(int(tune->bars.size()) - 1);
        at += bar.length;
        if (tune->bars.size() > kMostBars) return;   // refused by the caller
    }
}

// The melody: the busiest of the high voices (onsets, not notes, so that chords count once),
// among those with at least half the onsets of the busiest; the first track with notes where
// two are alike. Drums never.
int Melody_channel(const Reading& r) {
    std::map<int, std::pair<size_t, double>> shape;   // channel -> (onsets, mean pitch)
    size_t most = 0;
    for (const auto& [c, notes] : r.by_channel) {
        if (c == 9) continue;
        size_t onsets = 0;
        double pitches = 0;
        for (size_t i = 0; i < notes.size(); ++i) {
            onsets += i == 0 || notes[i].onset != notes[i - 1].onset;
            pitches += notes[i].pitch;
        }
        shape[c] = {onsets, pitches / double(notes.size())};
        most = std::max(most, onsets);
    }
    int best = -1;
    for (const auto& [c, s] : shape) {
        if (s.first * 2 < most) continue;
        if (best < 0 || s.second > shape[best].second + 2 ||
            (s.second > shape[best].second - 2 && r.first_track.at(c) < r.first_track.at(best)))
            best = c;
    }
    return best;
}

// The order of the voices: the melody first, then the busiest.
std::vector<int> Voice_order(const Reading& r) {
    std::vector<int> channels;
    for (const auto& [c, notes] : r.by_channel) channels.push_back(c);
    std::stable_sort(channels.begin(), channels.end(), [&](int a, int b) {
        return r.by_channel.at(a).size() > r.by_channel.at(b).size();
    });
    const int melody = Melody_channel(r);
    auto it = std::find(channels.begin(), channels.end(), melody);
    if (it != channels.end()) std::rotate(channels.begin(), it, it + 1);
    return channels;
}

// Loudness as a person writes it: a voice keeps its level until a note is louder or softer
// by two levels of the score (16 steps of velocity) or more, a change a listener hears.
void Steady_loudness(std::vector<Import_note>& notes) {
    int kept = -1;
    for (Import_note& n : notes) {
        if (kept < 0 || std::abs(n.velocity - kept) >= 16) kept = n.velocity;
        n.velocity = kept;
    }
}

// The voice of channel c: its notes spelled in the key in force; a note struck again before
// it has ended is cut where the new one begins; its program changes by bar.
Import_voice Make_voice(Reading& r, int c, const Import_tune& tune) {
    Import_voice v;
    v.channel = c;
    v.name = "channel " + std::to_string(c + 1) + (c == 9 ? " (drums)" : "");
    std::vector<Import_note>& notes = r.by_channel[c];
    // In the file's order already, unless the grid moved a note before one that began earlier.
    auto in_order = [](const Import_note& a, const Import_note& b) {
        return a.onset != b.onset ? a.onset < b.onset : a.pitch > b.pitch;
    };
    if (!std::is_sorted(notes.begin(), notes.end(), in_order)) std::stable_sort(notes.begin(), notes.end(), in_order);
    std::vector<size_t> sounding(128, SIZE_MAX);   // pitch -> index of its last note kept
    // The spelling of each pitch in the key in force, made again when the key changes.
    std::array<std::pair<int, int>, 128> spelling;
    int spelled_in = INT_MIN;
    // The notes kept are moved down in place (`kept` never passes the note read) and become
    // the voice's notes.
    size_t kept = 0;
    size_t key_next = 0;
    std::pair<int, int> key{0, 0};
    for (size_t i = 0; i < notes.size(); ++i) {
        Import_note n = notes[i];
        if (sounding[size_t(n.pitch)] != SIZE_MAX) {
            Import_note& before = notes[sounding[size_t(n.pitch)]];
            if (before.onset == n.onset) continue;   // the same note twice
            if (before.onset + before.length > n.onset) before.length = n.onset - before.onset;
        }
        const int sharps = std::clamp(In_force(r.keys, &key_next, n.onset, {0, 0}, &key).first, -7, 7);
        const int in_key = c == 9 ? 0 : sharps;
        if (in_key != spelled_in) {
            for (int p = 0; p < 128; ++p) Spell(p, in_key, &spelling[size_t(p)].first, &spelling[size_t(p)].second);
            spelled_in = in_key;
        }
        n.step = spelling[size_t(n.pitch)].first;
        n.alter = spelling[size_t(n.pitch)].second;
        sounding[size_t(n.pitch)] = kept;
        notes[kept++] = n;
    }
    notes.resize(kept);
    v.notes = std::move(notes);
    Steady_loudness(v.notes);
    for (const Program_change& p : r.smf.programs)
        if (p.channel == c) {
            const int64_t at = std::max<int64_t>(0, r.q.Place(double(p.tick)));
            auto b = std::upper_bound(tune.bars.begin(), tune.bars.end(), at,
                                      [](int64_t t, const Import_bar& bar) { return t < bar.start; });
            const int bar = b == tune.bars.begin() ? 0 : int(b - tune.bars.begin()) - 1;
            if (!v.programs.empty() && v.programs.back().first == bar) v.programs.back().second = p.program;
            else v.programs.push_back({bar, p.program});
        }
    return v;
}

// The comment head's metre, key and tempo, from the first of each.
void Describe(const Reading& r, Import_tune* tune) {
    const std::pair<int, int> m = r.meters.empty() ? std::pair<int, int>{4, 2} : std::pair<int, int>{r.meters[0].a, r.meters[0].b};
    tune->meter = std::to_string(std::max(1, m.first)) + "/" + std::to_string(1 << std::clamp(m.second, 0, 6));
    const std::pair<int, int> k = r.keys.empty() || r.keys[0].at > 0 ? std::pair<int, int>{0, 0}
                                                                       : std::pair<int, int>{r.keys[0].a, r.keys[0].b};
    const int sharps = std::clamp(k.first, -7, 7);
    tune->key_name = std::string(k.second ? kMinorNames[sharps + 7] : kMajorNames[sharps + 7]) +
                     (k.second ? " minor" : " major");
    char text[48];
    std::snprintf(text, sizeof text, "1/4=%.0f",
                  60e6 / Tempo_at(r.smf.tempos, r.q.timing.anchor) * r.smf.division / r.q.timing.quarter);
    tune->tempo_text = text;
    if (!r.own_beat) tune->tempo_text += " (beat found from the notes)";
}

}  // namespace

bool Midi_read(const std::string& bytes, const Midi_options& options, Import_tune* tune,
               Import_error* error) {
    Reading r;
    std::size_t start = 0, length = 0;   // where the Standard MIDI File begins: errors count from the file's start
    if (!Smf_in_riff(bytes, &start, &length)) {
        error->line = 0;
        error->column = 12;
        error->message = "a RIFF MIDI file (RMID) without its data chunk";
        return false;
    }
    if (!(start == 0 ? Read_smf(bytes, r.smf, error) : Read_smf(bytes.substr(start, length), r.smf, error))) {
        error->column += int(start);
        return false;
    }
    if (r.smf.notes.empty()) {
        error->column = int(bytes.size());
        error->message = "the file has no notes";
        return false;
    }
    *tune = Import_tune{};
    tune->title = r.smf.title;
    tune->composer = r.smf.composer;
    Smf& smf = r.smf;
    std::stable_sort(smf.tempos.begin(), smf.tempos.end(), [](const Timed& a, const Timed& b) { return a.tick < b.tick; });
    Notes_in_time_order(&smf.notes);
    std::vector<long> onsets;
    onsets.reserve(smf.notes.size());
    for (const Raw_note& n : smf.notes) onsets.push_back(n.start);
    r.q.timing = Find_timing(smf, onsets, options.grid, Tempo_at(smf.tempos, double(onsets.front())) / 1e6 / smf.division);
    r.own_beat = r.q.timing.anchor == 0 && r.q.timing.quarter == smf.division;
    Place_notes(r, options.grid, onsets);
    std::vector<long>().swap(onsets);
    std::vector<Raw_note>().swap(smf.notes);   // each channel's notes hold them now
    if (r.own_beat) r.meters = Place_all(smf.meters, r.q);   // a beat of its own: the file's bars are not
    r.keys = Place_all(smf.keys, r.q);
    Make_bars(r, tune);
    if (tune->bars.size() > kMostBars) {
        error->column = int(bytes.size());
        error->message = "more than 65535 bars: more measures than a score holds";
        return false;
    }
    Describe(r, tune);
    for (int c : Voice_order(r)) tune->voices.push_back(Make_voice(r, c, *tune));
    if (smf.unended)
        tune->notices.push_back(std::to_string(smf.unended) + " notes without their note-off, ended with their track");
    if (smf.smpte) tune->notices.push_back("time code division: taken as 120 quarter notes a minute");
    return true;
}
