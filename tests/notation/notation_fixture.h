// notation_fixture.h: score text compiled into its written score in a scratch directory, and
// the written score as compact text for the tables.
#pragma once
#include <string>

#include "notation/notation.h"
#include "tests/support/test_env.h"

class Notation_test : public Platform_test {
protected:
    // Writes `text` as SCORE.CDZ and builds its notation; a scoring error fails the test.
    Written_score Build(const std::string& text);
    std::string Score_path() const { return scratch.file("SCORE.CDZ"); }
};

// The time signature of every bar: "4/4 4/4 3/4", a pickup marked with a leading "^".
std::string Metres(const Written_score& score);
// The notes of one part's first voice in every bar, bars separated by "|": a note as its
// pitch (C4, F#4, Bb3, with "!" where an accidental is printed), "r" for a rest, then "/" and
// the value with its dots, "~" when tied to the next, "3" inside a triplet.
std::string Voice_text(const Written_score& score, int part = 0, int voice = 0);
