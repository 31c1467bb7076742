// sounded.cpp: notes from an event log or a midicsv listing, paired on and off per channel and
// pitch (the first started is the first ended).
#include "tests/import/sounded.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

namespace {

// Shared by both readers: they feed On and Off in input order, then call Finish once. `open`
// queues the (tick, velocity) of sounding notes per (channel, pitch), and `why` keeps only the
// first fault met.
struct Pairing {
    std::map<std::pair<int, int>, std::vector<std::pair<long, int>>> open;
    std::vector<Sounded> notes;
    std::string why;

    void On(int channel, int pitch, int velocity, long tick) {
        // A note-on with velocity 0 is MIDI's other form of note-off, so it must end a note rather
        // than queue one.
        if (velocity == 0) return Off(channel, pitch, tick);
        open[{channel, pitch}].push_back({tick, velocity});
    }
    void Off(int channel, int pitch, long tick) {
        auto& started = open[{channel, pitch}];
        if (started.empty()) {
            if (why.empty()) why = "note " + std::to_string(pitch) + " ended at " + std::to_string(tick) + " without a start";
            return;
        }
        // The oldest start is taken: with starts at 480 and 600 and an end at 720, the note gets
        // onset 480 and length 240, and 600 stays open.
        notes.push_back({channel, pitch, started.front().first, tick - started.front().first, started.front().second});
        started.erase(started.begin());
    }
    // `out` is filled even when the result is false, so a failed test can still print the notes
    // that did pair.
    bool Finish(std::vector<Sounded>* out, std::string* reason) {
        // Ended notes leave an empty queue in the map, hence the test for emptiness.
        for (const auto& [key, started] : open)
            if (!started.empty() && why.empty()) why = "note " + std::to_string(key.second) + " left sounding";
        std::sort(notes.begin(), notes.end(), [](const Sounded& a, const Sounded& b) {
            return a.onset != b.onset ? a.onset < b.onset : a.pitch > b.pitch;
        });
        if (!notes.empty()) {
            const long first = notes.front().onset;
            // Runs after the sort, which puts the earliest onset in front; lengths are differences
            // already and stay as they are.
            for (Sounded& n : notes) n.onset -= first;
        }
        *out = notes;
        *reason = why;
        return why.empty();
    }
};

}  // namespace

bool Notes_of_events(const std::string& log, std::vector<Sounded>* notes, std::string* why) {
    Pairing p;
    std::istringstream lines(log);
    std::string line;
    // Kept outside the line loop, so running status carries over from one line to the next.
    int status = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        long tick = 0;
        // Blank lines and lines that don't begin with a number are skipped.
        if (!(words >> tick)) continue;
        std::vector<int> bytes;
        std::string w;
        while (words >> w) bytes.push_back(int(std::strtol(w.c_str(), nullptr, 16)));
        for (size_t i = 0; i < bytes.size();) {
            if (bytes[i] == 0xF0) {
                while (i < bytes.size() && bytes[i] != 0xF7) ++i;
                ++i;
                continue;
            }
            if (bytes[i] & 0x80) status = bytes[i++];
            const int kind = status & 0xF0, channel = status & 0x0F;
            // Program change and channel pressure carry one data byte, the other channel messages
            // two; a wrong count would misread all that follows on the line.
            const size_t data = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
            if (i + data > bytes.size()) break;
            if (kind == 0x90) p.On(channel, bytes[i], bytes[i + 1], tick);
            if (kind == 0x80) p.Off(channel, bytes[i], tick);
            i += data;
        }
    }
    return p.Finish(notes, why);
}

bool Notes_of_csv(const std::string& csv, std::vector<Sounded>* notes, std::string* why) {
    Pairing p;
    std::istringstream lines(csv);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string x;
        while (std::getline(fields, x, ',')) f.push_back(x.substr(x.find_first_not_of(' ')));
        // Note records have six fields: track, tick, type, channel, pitch and velocity.
        if (f.size() < 6) continue;
        const long tick = std::atol(f[1].c_str());
        if (f[2] == "Note_on_c") p.On(std::atoi(f[3].c_str()), std::atoi(f[4].c_str()), std::atoi(f[5].c_str()), tick);
        if (f[2] == "Note_off_c") p.Off(std::atoi(f[3].c_str()), std::atoi(f[4].c_str()), tick);
    }
    return p.Finish(notes, why);
}

std::string Notes_text(const std::vector<Sounded>& notes) {
    std::string t;
    for (const Sounded& n : notes) {
        if (!t.empty()) t += ' ';
        t += std::to_string(n.pitch) + "@" + std::to_string(n.onset) + "+" + std::to_string(n.length);
    }
    return t;
}
