// import_fixture.h: scores made by the importer, played by `cadnzplay --events` in virtual
// time and read back as the notes heard.
#pragma once
#include <string>
#include <vector>

#include "tests/support/test_env.h"
#include "tests/import/sounded.h"

class Import_test : public Platform_test {
protected:
    void SetUp() override;
    // The notes `score` sounds, or an empty list with the reason in `failure`.
    std::vector<Sounded> Play(const std::string& score);
    std::string failure;
};

// "60@0+576 ..." of `expected` against `heard`: pitches and onsets exactly, lengths exactly
// or shorter by at most `gap` ticks (a note struck again after the same pitch is cut short
// by the score's short gap). Empty when they agree, else what differs.
std::string Compare_notes(const std::string& expected, const std::vector<Sounded>& heard, long gap);
