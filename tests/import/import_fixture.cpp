// import_fixture.cpp: the importer's scores played through cadnzplay.
#include "tests/import/import_fixture.h"

#include <cstdlib>
#include <sstream>

#include "tests/support/child.h"

// Runs a score through cadnzplay as a child process and turns its event listing into notes, which
// are then matched in order against a short text of expected ones. An empty list from Play can
// mean failure or silence, so callers check `failure` first.
void Import_test::SetUp() {
    Platform_test::SetUp();
    // Set in the caller's shell, these could reach the child and change what it plays.
    for (const char* name : {"MIDI-SYNTHESIZER", "MIDI_SYNTHESIZER", "MIDI-INTERFACE", "DEFAULT-MAP",
                             "DEFAULT-VOICES", "CADNZ_CLOCK", "CADNZ_MIDI_OUT"})
        unsetenv(name);
}

std::vector<Sounded> Import_test::Play(const std::string& score) {
    Write_file(scratch.file("PLAY.CDZ"), score);
    Child_result r = Run_child("cadnzplay", {"--events", scratch.file("PLAY.CDZ")}, {}, scratch.path);
    std::vector<Sounded> notes;
    if (r.status != 0) {
        failure = "cadnzplay: " + r.err;
        return {};
    }
    if (!Notes_of_events(r.out, &notes, &failure)) return {};
    return notes;
}

std::string Compare_notes(const std::string& expected, const std::vector<Sounded>& heard, long gap) {
    std::istringstream words(expected);
    std::string w;
    size_t i = 0;
    std::string diff;
    while (words >> w) {
        int pitch = 0;
        long onset = 0, length = 0;
        if (std::sscanf(w.c_str(), "%d@%ld+%ld", &pitch, &onset, &length) != 3) return "bad expectation " + w;
        // Notes pair up by position, so a chord's notes must be listed in the order heard.
        if (i >= heard.size()) return "missing " + w;
        const Sounded& h = heard[i++];
        // With a gap of 6, "60@0+432" accepts lengths 426 to 432.
        if (h.pitch != pitch || h.onset != onset || h.length > length || h.length < length - gap)
            return "expected " + w + ", heard " + std::to_string(h.pitch) + "@" + std::to_string(h.onset) +
                   "+" + std::to_string(h.length);
    }
    // Counted from 1: three expected and five heard reports note 4.
    if (i != heard.size()) return "more notes than expected from note " + std::to_string(i + 1);
    return "";
}
