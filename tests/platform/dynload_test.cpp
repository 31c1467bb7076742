// dynload_test.cpp: libraries loaded on demand: the first soname that loads, typed binding,
// and one-line reasons for a missing library or routine.
#include "platform/dynload.h"

#include <gtest/gtest.h>

#include <cmath>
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
