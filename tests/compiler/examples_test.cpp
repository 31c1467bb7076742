// examples_test.cpp: the scores in examples/, where a new user starts, compile without a
// scoring error, and the play list there names only scores that are there.
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/compiler/score_fixture.h"

namespace {

namespace fs = std::filesystem;

class Examples_test : public Score_test {};

TEST_F(Examples_test, EveryExampleScoreCompiles) {
    int scores = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(CADNZ_EXAMPLES_DIR)) {
        if (entry.path().extension() != ".CDZ") continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++scores;
        const std::string dump = Compile(Read_file(entry.path().string()));
        EXPECT_EQ(dump.rfind("M ", 0), 0u) << dump;   // measures, not "line/column message"
    }
    EXPECT_GE(scores, 3);
}

TEST_F(Examples_test, ThePlayListNamesExampleScores) {
    std::istringstream list(Read_file(std::string(CADNZ_EXAMPLES_DIR) + "/EXAMPLES.PGM"));
    int names = 0;
    for (std::string name; std::getline(list, name); ++names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::is_regular_file(std::string(CADNZ_EXAMPLES_DIR) + "/" + name + ".CDZ"));
    }
    EXPECT_GE(names, 3);
}

}  // namespace
