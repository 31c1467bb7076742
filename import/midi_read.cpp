// midi_read.cpp: a Standard MIDI File (format 0 or 1) read into an Import_tune: notes paired
// on and off per channel and pitch, placed on a grid of note values (triplets where a beat's
// notes sit on them), bars from the time signatures, tempo and key per bar, a voice for each
// channel with its program changes. A file whose notes do not keep to its own beat (one
// written tick for tick, as the suite's own export is) has its beat found from the notes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "import/import.h"

namespace {

struct Midi_fail {
    size_t offset;
    std::string message;
};

struct Raw_note {
    long start, end;   // file ticks
    int channel, pitch, velocity;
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
    std::string title;
    int unended = 0;
};

struct Byte_reader {
    const std::string& bytes;
    size_t at = 0, end = 0;
    [[noreturn]] void Fail(const std::string& message) const { throw Midi_fail{at, message}; }
    int Byte() {
        if (at >= end) Fail("the track ends inside an event");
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
    }
};

void Read_track(Byte_reader& r, Smf* smf, int track) {
    long tick = 0;
    int status = 0;
    std::map<std::pair<int, int>, std::vector<std::pair<long, int>>> open;
    auto end_note = [&](int channel, int pitch) {
        auto& started = open[{channel, pitch}];
        if (started.empty()) return;   // a note-off without its note-on is ignored
        smf->notes.push_back({started.front().first, tick, channel, pitch, started.front().second});
        started.erase(started.begin());
    };
    while (r.at < r.end) {
        tick += long(r.Var());
        if (tick > (1L << 30)) r.Fail("the track runs too long");
        int first = r.Byte();
        if (first == 0xFF) {
            const int type = r.Byte();
            const uint32_t length = r.Var();
            if (length > r.end - r.at) r.Fail("a meta event longer than its track");
            const std::string data = r.bytes.substr(r.at, length);
            r.at += length;
            auto u = [&](size_t i) { return i < data.size() ? static_cast<unsigned char>(data[i]) : 0; };
            if (type == 0x2F) break;
            if (type == 0x51 && data.size() == 3) smf->tempos.push_back({tick, int(u(0) << 16 | u(1) << 8 | u(2)), 0});
            if (type == 0x58 && data.size() >= 2) smf->meters.push_back({tick, int(u(0)), int(u(1))});
            if (type == 0x59 && data.size() == 2) smf->keys.push_back({tick, int(int8_t(u(0))), int(u(1))});
            if (type == 0x03 && smf->title.empty() && track == 0) smf->title = data;
            continue;
        }
        if (first == 0xF0 || first == 0xF7) {
            const uint32_t length = r.Var();
            if (length > r.end - r.at) r.Fail("a system-exclusive event longer than its track");
            r.at += length;
            continue;
        }
        int data1;
        if (first & 0x80) {
            if (first >= 0xF0) r.Fail("a system message inside a track");
            status = first;
            data1 = r.Byte();
        } else {
            if (!status) {
                --r.at;   // the message points at the byte itself
                r.Fail("a data byte with no status before it");
            }
            data1 = first;
        }
        const int kind = status & 0xF0, channel = status & 0x0F;
        const int data2 = (kind == 0xC0 || kind == 0xD0) ? 0 : r.Byte();
        if ((data1 | data2) & 0x80) r.Fail("a data byte with its top bit set");
        if (kind == 0x90 && data2 > 0) open[{channel, data1}].push_back({tick, data2});
        else if (kind == 0x80 || kind == 0x90) end_note(channel, data1);
        else if (kind == 0xC0) smf->programs.push_back({tick, channel, data1});
    }
    for (auto& [key, started] : open)
        for (const auto& s : started) {
            smf->notes.push_back({s.first, tick, key.first, key.second, s.second});
            ++smf->unended;
        }
}

Smf Read_smf(const std::string& bytes) {
    Smf smf;
    Byte_reader r{bytes};
    r.end = bytes.size();
    if (bytes.size() < 14 || bytes.compare(0, 4, "MThd") != 0) r.Fail("not a Standard MIDI File (no MThd header)");
    r.at = 4;
    const uint32_t header = r.Big(4);
    if (header < 6 || header > bytes.size() - 8) r.Fail("the header chunk has a wrong length");
    smf.format = int(r.Big(2));
    const int tracks = int(r.Big(2));
    const int division = int(r.Big(2));
    if (smf.format == 2) r.Fail("format 2 (a file of independent patterns) is not read");
    if (smf.format > 2) r.Fail("unknown format " + std::to_string(smf.format));
    if (division & 0x8000) {
        // Time code: frames a second times ticks a frame; taken as 120 quarter notes a minute.
        const int fps = -int(int8_t(division >> 8)), per_frame = division & 0xFF;
        smf.division = std::max(1, fps * per_frame / 2);
        smf.smpte = true;
    } else {
        smf.division = division;
    }
    if (smf.division == 0) r.Fail("a division of 0 ticks a quarter note");
    r.at = 8 + header;
    int read = 0;
    while (read < tracks && r.at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(r.at, 4);
        r.at += 4;
        r.end = bytes.size();
        const uint32_t length = r.Big(4);
        if (length > bytes.size() - r.at) r.Fail("a track longer than the file");
        const size_t next = r.at + length;
        if (id == "MTrk") {
            r.end = next;
            Read_track(r, &smf, read);
            ++read;
        }
        r.at = next;
    }
    if (read < tracks) {
        r.at = bytes.size();
        r.Fail("the file ends before its track " + std::to_string(read + 1) + " of " + std::to_string(tracks));
    }
    if (smf.smpte) smf.tempos.clear();
    return smf;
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

Timing Find_timing(const Smf& smf, const std::vector<long>& onsets, int grid, double seconds_per_tick) {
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
    std::map<int64_t, bool> triplet_beat;   // beat start -> its notes sit on triplets

    double Units(double tick) const { return (tick - timing.anchor) * double(kWhole / 4) / timing.quarter; }

    void Learn(const std::vector<long>& onsets) {
        std::map<int64_t, std::pair<double, double>> errors;   // beat -> (straight, triplet)
        std::map<int64_t, int> counts;
        for (long t : onsets) {
            const double u = Units(double(t));
            const int64_t beat = int64_t(std::floor(u / double(kWhole / 4))) * (kWhole / 4);
            const double x = u - double(beat);
            errors[beat].first += std::fabs(x - std::round(x / double(cell)) * double(cell));
            errors[beat].second += std::fabs(x - std::round(x / double(triplet_cell)) * double(triplet_cell));
            ++counts[beat];
        }
        for (const auto& [beat, e] : errors)
            triplet_beat[beat] = counts[beat] >= 2 && e.second < e.first * 0.5;
    }

    int64_t Place(double tick) const {
        const double u = Units(tick);
        const int64_t beat = int64_t(std::floor(u / double(kWhole / 4))) * (kWhole / 4);
        auto it = triplet_beat.find(beat);
        const int64_t c = (it != triplet_beat.end() && it->second) ? triplet_cell : cell;
        return beat + int64_t(std::llround((u - double(beat)) / double(c))) * c;
    }
    int64_t Cell_at(int64_t units) const {
        const int64_t beat = (units >= 0 ? units / (kWhole / 4) : -((-units + kWhole / 4 - 1) / (kWhole / 4))) * (kWhole / 4);
        auto it = triplet_beat.find(beat);
        return (it != triplet_beat.end() && it->second) ? triplet_cell : cell;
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
std::size_t Smf_in_riff(const std::string& bytes, std::size_t* length) {
    *length = bytes.size();
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "RMID") != 0)
        return 0;
    const auto le32 = [&bytes](std::size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + std::size_t(i)]);
        return std::size_t(v);
    };
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::size_t size = le32(at + 4);
        if (bytes.compare(at, 4, "data") == 0) {
            *length = std::min(size, bytes.size() - (at + 8));   // a cut file fails in the reader
            return at + 8;
        }
        if (size > bytes.size() - (at + 8)) break;
        at += 8 + size + (size & 1);
    }
    throw Midi_fail{12, "a RIFF MIDI file (RMID) without its data chunk"};
}

}  // namespace

bool Midi_read(const std::string& bytes, const Midi_options& options, Import_tune* tune,
               Import_error* error) {
    Smf smf;
    std::size_t start = 0;   // where the Standard MIDI File begins: errors count from the file's start
    try {
        std::size_t length = 0;
        start = Smf_in_riff(bytes, &length);
        smf = Read_smf(start == 0 ? bytes : bytes.substr(start, length));
    } catch (const Midi_fail& f) {
        error->line = 0;
        error->column = int(start + f.offset);
        error->message = f.message;
        return false;
    }
    if (smf.notes.empty()) {
        error->column = int(bytes.size());
        error->message = "the file has no notes";
        return false;
    }
    *tune = Import_tune{};
    tune->title = smf.title;
    std::sort(smf.tempos.begin(), smf.tempos.end(), [](const Timed& a, const Timed& b) { return a.tick < b.tick; });
    auto tempo_at = [&](double tick) {
        int us = 500000;
        for (const Timed& t : smf.tempos)
            if (t.tick <= tick) us = t.a;
        return us;
    };
    std::sort(smf.notes.begin(), smf.notes.end(), [](const Raw_note& a, const Raw_note& b) {
        return a.start != b.start ? a.start < b.start : a.pitch > b.pitch;
    });
    std::vector<long> onsets;
    for (const Raw_note& n : smf.notes) onsets.push_back(n.start);

    const int grid = options.grid;
    Quantizer q;
    q.timing = Find_timing(smf, onsets, grid, tempo_at(double(onsets.front())) / 1e6 / smf.division);
    const bool own_beat = q.timing.anchor == 0 && q.timing.quarter == smf.division;
    q.cell = kWhole / grid;
    q.triplet_cell = q.cell * 4 / 3;
    q.Learn(onsets);

    // Notes on the grid, by channel; a note is at least one cell long.
    std::map<int, std::vector<Import_note>> by_channel;
    std::map<int, int> busy;
    int64_t end = 0;
    for (const Raw_note& n : smf.notes) {
        Import_note note;
        note.onset = std::max<int64_t>(0, q.Place(double(n.start)));
        int64_t off = q.Place(double(n.end));
        off = std::max(off, note.onset + q.Cell_at(note.onset));
        note.length = off - note.onset;
        note.pitch = n.pitch;
        note.velocity = n.velocity;
        by_channel[n.channel].push_back(note);
        ++busy[n.channel];
        end = std::max(end, off);
    }

    // Bars from the time signatures, the first one 4/4 when the file names none.
    std::sort(smf.meters.begin(), smf.meters.end(), [](const Timed& a, const Timed& b) { return a.tick < b.tick; });
    auto meter_at = [&](int64_t units) {
        std::pair<int, int> m{4, 2};
        if (own_beat)
            for (const Timed& t : smf.meters)
                if (q.Place(double(t.tick)) <= units) m = {std::max(1, t.a), std::min(t.b, 6)};
        return m;
    };
    std::sort(smf.keys.begin(), smf.keys.end(), [](const Timed& a, const Timed& b) { return a.tick < b.tick; });
    auto key_at = [&](int64_t units) {
        std::pair<int, int> k{0, 0};
        for (const Timed& t : smf.keys)
            if (q.Place(double(t.tick)) <= units) k = {std::clamp(t.a, -7, 7), t.b};
        return k;
    };
    const auto first_meter = meter_at(0);
    tune->meter = std::to_string(first_meter.first) + "/" + std::to_string(1 << first_meter.second);
    const auto first_key = key_at(0);
    tune->key_name = std::string(first_key.second ? kMinorNames[first_key.first + 7] : kMajorNames[first_key.first + 7]) +
                     (first_key.second ? " minor" : " major");
    for (int64_t at = 0, number = 1; at < end; ++number) {
        const auto m = meter_at(at);
        Import_bar bar;
        bar.start = at;
        bar.length = kWhole * m.first >> m.second;
        bar.number = int(number);
        bar.key = key_at(at).first;
        const double tick = q.timing.anchor + double(at) * q.timing.quarter / double(kWhole / 4);
        bar.whole_seconds = 4.0 * q.timing.quarter * tempo_at(tick) / 1e6 / smf.division;
        tune->bars.push_back(bar);
        tune->play_order.push_back(int(tune->bars.size()) - 1);
        at += bar.length;
        if (tune->bars.size() > 100000) break;
    }
    {
        char text[32];
        std::snprintf(text, sizeof text, "1/4=%.0f", 60e6 / tempo_at(q.timing.anchor) * smf.division / q.timing.quarter);
        tune->tempo_text = text;
        if (!own_beat) tune->tempo_text += " (beat found from the notes)";
    }
    auto bar_of = [&](int64_t units) {
        int b = 0;
        for (size_t i = 0; i < tune->bars.size(); ++i)
            if (tune->bars[i].start <= units) b = int(i);
        return b;
    };

    // A voice for each channel, the busiest first; on one channel a note struck again before
    // it has ended is cut where the new one begins.
    std::vector<int> channels;
    for (const auto& [c, n] : busy) channels.push_back(c);
    std::stable_sort(channels.begin(), channels.end(), [&](int a, int b) { return busy[a] > busy[b]; });
    for (int c : channels) {
        Import_voice v;
        v.channel = c;
        v.name = "channel " + std::to_string(c + 1) + (c == 9 ? " (drums)" : "");
        std::vector<Import_note>& notes = by_channel[c];
        std::stable_sort(notes.begin(), notes.end(), [](const Import_note& a, const Import_note& b) {
            return a.onset != b.onset ? a.onset < b.onset : a.pitch > b.pitch;
        });
        std::map<int, size_t> sounding;   // pitch -> index in v.notes
        for (Import_note n : notes) {
            auto it = sounding.find(n.pitch);
            if (it != sounding.end()) {
                Import_note& before = v.notes[it->second];
                if (before.onset == n.onset) continue;   // the same note twice
                if (before.onset + before.length > n.onset) before.length = n.onset - before.onset;
            }
            Spell(n.pitch, c == 9 ? 0 : key_at(n.onset).first, &n.step, &n.alter);
            sounding[n.pitch] = v.notes.size();
            v.notes.push_back(n);
        }
        for (const Program_change& p : smf.programs)
            if (p.channel == c) {
                const int bar = bar_of(std::max<int64_t>(0, q.Place(double(p.tick))));
                if (!v.programs.empty() && v.programs.back().first == bar) v.programs.back().second = p.program;
                else v.programs.push_back({bar, p.program});
            }
        tune->voices.push_back(std::move(v));
    }
    if (smf.unended)
        tune->notices.push_back(std::to_string(smf.unended) + " notes without their note-off, ended with their track");
    if (smf.smpte) tune->notices.push_back("time code division: taken as 120 quarter notes a minute");
    return true;
}
