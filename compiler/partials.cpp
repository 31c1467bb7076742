// partials.cpp: voices built from the strengths of eight harmonic partials, the one rule for
// the score's J records and the voice editor's partials screen.
#include "compiler/compiler.h"
#include "sound/sound.h"

namespace {

// Level factors whose V / 15 rounds down in double precision: for them a product a x V that
// is a multiple of 15 falls just below a whole number, and the index one below it.
constexpr bool kRoundsDown[16] = {false, true, true, false, true, true, false, false,
                                   true,  true, true, true,  false, false, false, false};

// Total Level by level index 0..15: 30 down to 15.
constexpr uint8_t Level(unsigned index) { return uint8_t(30 - index); }

}  // namespace

unsigned Partial_level_index(unsigned amplitude, unsigned level_factor) {
    const unsigned product = (amplitude & 15) * (level_factor & 15);
    unsigned index = product / 15;
    if (product != 0 && product % 15 == 0 && kRoundsDown[level_factor & 15]) --index;
    return index;
}

void Apply_partials(uint8_t voice[64], const uint8_t amplitude[8], unsigned level_factor) {
    int op = 1;
    for (int h = 1; h <= 8 && op <= 4; ++h) {
        if (amplitude[h - 1] == 0) continue;
        Set_field(voice, Op_multiple(op), h);
        Set_field(voice, Op_total_level(op), Level(Partial_level_index(amplitude[h - 1], level_factor)));
        ++op;
    }
}
