// partials_test.cpp: the partials rule: the level index of all 256 (amplitude, level factor)
// pairs against the floating-point definition formed exactly, the 18 pairs where it falls one
// below the integer quotient, and which operators a set of partials changes.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>

#include "compiler/compiler.h"
#include "sound/sound.h"

namespace {

// floor(a x q) with q = V / 15 rounded to a double and the product taken exactly: the rounded
// product and its exact error (fma) decide on which side of a whole number it lies.
unsigned Exact_index(unsigned a, unsigned v) {
    const double q = double(v) / 15.0;
    const double product = double(a) * q;
    const double error = std::fma(double(a), q, -product);
    double index = std::floor(product);
    if (index == product && error < 0) index -= 1;
    return unsigned(index);
}

TEST(Partials, LevelIndexOfEveryPairAgainstTheExactProduct) {
    const std::set<std::pair<unsigned, unsigned>> exceptions = {
        {15, 1}, {15, 2}, {15, 4}, {3, 5}, {6, 5}, {9, 5}, {12, 5}, {15, 5}, {15, 8},
        {5, 9}, {10, 9}, {15, 9}, {3, 10}, {6, 10}, {9, 10}, {12, 10}, {15, 10}, {15, 11}};
    std::set<std::pair<unsigned, unsigned>> below_quotient;
    for (unsigned a = 0; a < 16; ++a) {
        for (unsigned v = 0; v < 16; ++v) {
            const unsigned index = Partial_level_index(a, v);
            EXPECT_EQ(index, Exact_index(a, v)) << "a " << a << " V " << v;
            if (LDBL_MANT_DIG >= 64) {
                const long double exact = (long double)a * (long double)(double(v) / 15.0);
                EXPECT_EQ(index, unsigned(exact)) << "a " << a << " V " << v;
            }
            EXPECT_LE(index, 15u);
            if (index != a * v / 15) below_quotient.insert({a, v});
        }
    }
    EXPECT_EQ(below_quotient, exceptions);
    EXPECT_EQ(Partial_level_index(3, 5), 0u);
    EXPECT_EQ(Partial_level_index(15, 10), 9u);
    EXPECT_EQ(Partial_level_index(15, 15), 15u);
    EXPECT_EQ(Partial_level_index(7, 0), 0u);
}

struct Build_case {
    const char* name;
    uint8_t amplitude[8];
    unsigned level_factor;
    // Multiple and Total Level of operators 1..4 afterwards (0 / 0: left as it was).
    unsigned multiple[4];
    unsigned total_level[4];
};

TEST(Partials, OperatorsTakeTheFirstFourNonZeroPartials) {
    const Build_case cases[] = {
        {"all zero", {0, 0, 0, 0, 0, 0, 0, 0}, 9, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"2, 5 and 7", {0, 4, 0, 0, 15, 0, 1, 0}, 15, {2, 5, 7, 0}, {26, 15, 29, 0}},
        {"five partials", {1, 2, 3, 4, 5, 0, 0, 0}, 15, {1, 2, 3, 4}, {29, 28, 27, 26}},
        {"the last four of eight", {0, 0, 0, 0, 9, 9, 9, 9}, 10, {5, 6, 7, 8}, {25, 25, 25, 25}},
        {"level factor 0", {15, 0, 0, 0, 0, 0, 0, 8}, 0, {1, 8, 0, 0}, {30, 30, 0, 0}},
        {"just below a whole number", {3, 15, 0, 0, 0, 0, 0, 0}, 5, {1, 2, 0, 0}, {30, 26, 0, 0}},
    };
    for (const Build_case& c : cases) {
        // A voice with every bit set around the fields, so that a bit changed by mistake shows.
        Voice before;
        std::memset(before.bytes, 0xFF, sizeof before.bytes);
        Voice v = before;
        Apply_partials(v.bytes, c.amplitude, c.level_factor);
        Voice expected = before;
        for (int k = 1; k <= 4; ++k) {
            if (!c.multiple[k - 1]) continue;
            Set_field(expected, Op_multiple(k), int(c.multiple[k - 1]));
            Set_field(expected, Op_total_level(k), int(c.total_level[k - 1]));
        }
        EXPECT_EQ(std::memcmp(v.bytes, expected.bytes, sizeof v.bytes), 0) << c.name;
    }
}

}  // namespace
