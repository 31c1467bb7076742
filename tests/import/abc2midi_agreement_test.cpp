// abc2midi_agreement_test.cpp: tunes of our own (tests/import/data/agreement) played by the
// reference ABC player, abc2midi, and by the importer's score through `cadnzplay -o`: the
// same notes with the same pitches, and onsets and lengths that agree within a sixty-fourth
// note once each file's ticks are scaled to its own whole note. Skipped without abc2midi.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "compiler/compiler.h"
#include "tests/support/child.h"
#include "tests/support/test_env.h"
#include "tests/import/sounded.h"

namespace {

bool Have(const char* program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// The file's notes through midicsv, and its ticks a quarter note.
std::vector<Sounded> Notes(const std::string& file, const std::string& dir, int* division, std::string* why) {
    const std::string csv = dir + "/notes.csv";
    std::vector<Sounded> notes;
    if (std::system(("midicsv '" + file + "' '" + csv + "'").c_str()) != 0) {
        *why = "midicsv failed on " + file;
        return notes;
    }
    const std::string text = Read_file(csv);
    const size_t header = text.find("Header, ");
    int format = 0, tracks = 0;
    if (header == std::string::npos || std::sscanf(text.c_str() + header, "Header, %d, %d, %d", &format, &tracks, division) != 3)
        *why = "no header in " + file;
    Notes_of_csv(text, &notes, why);
    return notes;
}

// The whole note of the score's first part, from its beat unit and tempo value ("NQ =9B").
long Score_whole(const std::string& score) {
    const size_t at = score.find("\nP01 N");
    if (at == std::string::npos) return 0;
    const char letter = score[at + 6];
    const int beat = letter == 'H' ? 2 : letter == 'Q' ? 4 : letter == 'I' ? 8 : letter == 'S' ? 16 : 32;
    return Whole_ticks(beat, int(std::strtol(score.c_str() + at + 9, nullptr, 16)));
}

class Agreement : public Platform_test, public ::testing::WithParamInterface<std::string> {};

TEST_P(Agreement, Abc2midi_and_the_imported_score_sound_the_same_notes) {
    if (!Have("abc2midi") || !Have("midicsv"))
        GTEST_SKIP() << "abc2midi or midicsv is not installed (Debian packages abcmidi, midicsv)";
    const std::string tune = std::string(CADNZ_TEST_DATA) + "/agreement/" + GetParam();
    const std::string ref = scratch.file("ref.mid"), ours = scratch.file("ours.mid");
    const std::string score_file = scratch.file("TUNE.CDZ");
    ASSERT_EQ(std::system(("abc2midi '" + tune + "' -o '" + ref + "' >/dev/null 2>&1").c_str()), 0);
    Child_result r = Run_child("cadnzimport", {tune, "-o", score_file}, {}, scratch.path);
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run_child("cadnzplay", {"-o", ours, score_file}, {}, scratch.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string score = Read_file(score_file);
    const long whole = Score_whole(score);
    ASSERT_GT(whole, 0) << score;

    std::string why;
    int ref_division = 0, our_division = 0;
    const std::vector<Sounded> expected = Notes(ref, scratch.path, &ref_division, &why);
    ASSERT_EQ(why, "");
    const std::vector<Sounded> heard = Notes(ours, scratch.path, &our_division, &why);
    ASSERT_EQ(why, "");
    ASSERT_EQ(heard.size(), expected.size()) << score;

    // Both in whole notes; abc2midi's chord notes start a few ticks apart and ours end a short
    // gap early before a note struck again: a sixty-fourth note covers both.
    const double ref_whole = 4.0 * ref_division, tolerance = 1.0 / 64;
    std::vector<bool> taken(heard.size(), false);
    int unmatched = 0;
    for (const Sounded& e : expected) {
        const double onset = e.onset / ref_whole, length = e.length / ref_whole;
        bool found = false;
        for (size_t i = 0; i < heard.size() && !found; ++i) {
            if (taken[i] || heard[i].pitch != e.pitch) continue;
            const double o = double(heard[i].onset) / double(whole), l = double(heard[i].length) / double(whole);
            if (std::fabs(o - onset) <= tolerance && std::fabs(l - length) <= tolerance) found = taken[i] = true;
        }
        if (!found && ++unmatched <= 5)
            ADD_FAILURE() << "abc2midi's note " << e.pitch << " at " << onset << " (" << length
                          << " of a whole) is not heard in the score";
    }
    EXPECT_EQ(unmatched, 0) << score;
}

std::vector<std::string> Tunes() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(CADNZ_TEST_DATA) + "/agreement"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

INSTANTIATE_TEST_SUITE_P(Tunes, Agreement, ::testing::ValuesIn(Tunes()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                             return param.param.substr(0, param.param.find('.'));
                         });

}  // namespace
