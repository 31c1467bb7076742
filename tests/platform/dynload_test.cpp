// dynload_test.cpp: libraries loaded on demand: the first soname that loads, typed binding,
// one-line reasons for a missing library or routine; and what a library says while it probes.
#include "platform/dynload.h"
#include "platform/quiet_probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

TEST(Dynload, FirstLoadableSonameIsTakenAndRoutinesBindTyped) {
    std::string why;
    void* libm = Dyn_open({"libcadnz-none.so.9", "libm.so.6"}, &why);
    ASSERT_NE(libm, nullptr) << why;
    EXPECT_EQ(Dyn_open({"libm.so.6"}, nullptr), libm);   // loaded once, same handle

    double (*cosine)(double) = nullptr;
    ASSERT_TRUE(Dyn_bind(libm, "cos", &cosine, &why)) << why;
    EXPECT_DOUBLE_EQ(cosine(0.5), std::cos(0.5));
}

TEST(Dynload, FailuresSayWhatIsMissing) {
    std::string why;
    EXPECT_EQ(Dyn_open({"libcadnz-none.so.9", "libcadnz-none.so.8"}, &why), nullptr);
    EXPECT_NE(why.find("libcadnz-none.so.9"), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos);

    void* libm = Dyn_open({"libm.so.6"}, &why);
    ASSERT_NE(libm, nullptr);
    void (*missing)() = nullptr;
    EXPECT_FALSE(Dyn_bind(libm, "cadnz_no_such_routine", &missing, &why));
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(why, "cadnz_no_such_routine missing in the library");
}

// What a library says into the probe: a note it goes on after (libjack for a user who may not
// lock memory) is told from a complaint, line by line.
TEST(Quiet_probe, Notes_are_told_from_complaints) {
    const struct {
        const char* said;
        bool complaint;
    } cases[] = {
        {"", false},
        {"Cannot lock down 107341340 byte memory area (Cannot allocate memory)\n", false},
        {"Cannot lock down 1 byte memory area\nMidiOutJack::initialize: JACK server not running?\n", true},
        {"jack server is not running or cannot be started", true},
    };
    for (const auto& c : cases) {
        Quiet_probe quiet;
        std::fputs(c.said, stderr);
        std::fflush(stderr);
        EXPECT_EQ(quiet.Said_anything_but({"Cannot lock down "}), c.complaint) << c.said;
        EXPECT_EQ(quiet.Said_anything(), *c.said != 0) << c.said;
    }
}
