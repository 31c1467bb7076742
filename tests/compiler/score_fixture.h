// score_fixture.h: compiling score text in a scratch directory, and the compiled measure list
// as a compact text dump.
#pragma once
#include <string>

#include "compiler/compiler.h"
#include "tests/support/test_env.h"

// The list as compiled, one line per measure:
//   M line/col [fields that differ from their start values] | I1 notes | I2 notes ...
// Fields: b beat, t tempo, k key count with & or #, c configuration, z pan pattern,
// o options, x transposition, s shifts, v voice letters, ch channels (hex digits), and
// len when the length is not 0. A note is its degree (or $ for a rest), its marks (& per flat,
// % natural, # per sharp), L and the loudness in hex when not 8, / and the denominator, then
// . per dot, : triplet, , ; ' " for the articulation bits and _ for the swap bit. A rest
// whose degree bits are not 0 shows them as $?n.
std::string Dump_measures(const MeasureRecord* head);

class Score_test : public Platform_test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Writes `text` as SCORE.CDZ in the scratch directory and compiles it. Returns the dump,
    // or the fatal error text ("line/column message") when scoring failed.
    std::string Compile(const std::string& text, const uint8_t* channel_map = nullptr);
    std::string Score_path() const { return scratch.file("SCORE.CDZ"); }
};
