// notation_fixture.cpp: compiling score text into notation for the tests, and its text form.
#include "tests/notation/notation_fixture.h"

// Build compiles score text, through a file in the scratch directory, into bars of notes, which
// Metres and Voice_text flatten into one-line strings for comparison. The reporter turns a fatal
// error into a test failure, so the catch only has to let the measures be freed and the score be
// returned as far as it was filled.
Written_score Notation_test::Build(const std::string& text) {
    Write_file(Score_path(), text + "\n");
    Written_score score;
    std::string why;
    Set_fatal_reporter([](const char* formatted, uint32_t, uint32_t) { ADD_FAILURE() << formatted; });
    try {
        EXPECT_TRUE(Notation_score_of(Score_path(), &score, &why)) << why;
    } catch (const Fatal_unwind&) {
    }
    Free_measures();
    return score;
}

std::string Metres(const Written_score& score) {
    std::string out;
    for (const Written_bar& bar : score.bars) {
        if (!out.empty()) out += ' ';
        if (bar.pickup) out += '^';
        out += std::to_string(bar.beats) + "/" + std::to_string(bar.beat_type);
    }
    return out;
}

std::string Voice_text(const Written_score& score, int part, int voice) {
    std::string out;
    for (const Written_bar& bar : score.bars) {
        if (!out.empty()) out += " |";
        // A bar lacking this part or voice adds no notes but keeps its separator, unless nothing
        // has been written yet.
        if (std::size_t(part) >= bar.parts.size() || std::size_t(voice) >= bar.parts[part].size()) continue;
        for (const Written_note& n : bar.parts[part][voice].notes) {
            out += ' ';
            if (n.rest) out += 'r';
            for (std::size_t c = 0; c < n.pitches.size(); ++c) {
                const Spelled_pitch& p = n.pitches[c];
                if (c) out += '+';
                out += "CDEFGAB"[p.step];
                static constexpr const char* kAlter[5] = {"bb", "b", "", "#", "##"};
                // The alteration must lie between -2 and 2: -1 gives index 1, a flat.
                out += kAlter[p.alter + 2];
                out += std::to_string(p.octave);
                if (p.shown) out += '!';
            }
            out += "/" + std::to_string(n.value) + std::string(std::size_t(n.dots), '.');
            // The 3 follows the value directly, so an eighth in a triplet reads C4/83.
            if (n.tuplet) out += '3';
            if (n.tie_start) out += '~';
        }
    }
    return out;
}
