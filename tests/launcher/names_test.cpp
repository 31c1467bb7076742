// names_test.cpp: play list lines and the 64-character name buffers of the launcher.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher.h"

namespace {

// The tests put play list text, file names and padded prompt fields through the launcher's name
// functions and compare the results with tables. Entries follows the play list path: it reads the
// text from an in-memory stream, turns each line into a name and records this marker for a refused
// line, so that a refusal stays distinct from the empty name of a blank line. There and in the
// command line test, '#' bytes behind the name buffer reveal a write past its end.
constexpr const char* kRefused = "<refused>";

// The score names a play list of `content` yields, line by line, as the launcher reads it.
std::vector<std::string> Entries(std::string content) {
    // The stream reads the string's own storage, not a copy, so content must stay alive and
    // unchanged until fclose.
    std::FILE* file = fmemopen(content.data(), content.size(), "r");
    EXPECT_NE(file, nullptr);
    std::vector<std::string> names;
    char line[kPlayListLineLength + 1];
    // Guards sit after both buffers: nothing may be written past them.
    char name[kNameLength + 1 + 8];
    std::memset(name, '#', sizeof name);
    // A line of exactly 99 characters fills the buffer before its line end is read; the line end
    // then comes back as an entry of its own, so 99 b's followed by c give refused, empty, C.
    while (Read_play_list_line(file, line)) {
        EXPECT_LE(std::strlen(line), kPlayListLineLength);
        names.push_back(Play_list_entry(line, name) ? std::string(name) : kRefused);
        // The guards start at name[65], behind 64 characters and the NUL; no NUL ends them, hence
        // the explicit length of 8.
        EXPECT_EQ(std::string(name + kNameLength + 1, 8), std::string(8, '#'));
    }
    std::fclose(file);
    return names;
}

struct PlayListCase {
    const char* what;
    std::string content;
    std::vector<std::string> names;
};

TEST(LauncherPlayList, LinesBecomeUpperCaseNamesWithoutTheirLineEnd) {
    const std::string x64(64, 'x'), x65(65, 'x');
    const std::vector<PlayListCase> cases = {
        {"names, with and without extension", "scale\nduet.cdz\n", {"SCALE", "DUET.CDZ"}},
        {"an empty line gives an empty name (the prompt)", "a\n\nb\n", {"A", "", "B"}},
        {"the last line without a line end is read whole", "one\nduet", {"ONE", "DUET"}},
        {"64 characters fit the buffer", x64 + "\n", {std::string(64, 'X')}},
        {"blanks and tabs around a name are no part of it",
         "duet  \n\t my song \t\n  " + x64 + "  \n", {"DUET", "MY SONG", std::string(64, 'X')}},
        {"a line of blanks is an empty line", "   \n", {""}},
        {"65 characters are refused, not cut", x65 + "\nnext\n", {kRefused, "NEXT"}},
        // 99 characters come first, then the rest of the line with its line end.
        {"a line over 99 characters comes in pieces",
         std::string(99, 'a') + "tail\n", {kRefused, "TAIL"}},
        {"a line of exactly 99 characters and its line end",
         std::string(99, 'b') + "\nc\n", {kRefused, "", "C"}},
        {"an empty file plays nothing", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Entries(c.content), c.names) << c.what;
}

TEST(LauncherPlayList, FileNameGetsPgmOnlyWithoutADot) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"SONGS", "SONGS.PGM"},
        {"SONGS.TXT", "SONGS.TXT"},
        {"songs", "songs.PGM"},
        {"../lists/songs", "../lists/songs"},   // a dot anywhere counts, as for scores
        {"", ".PGM"},
    };
    for (const auto& [given, expected] : cases) {
        char out[80];
        // A failure must stop the test here, because out is uninitialized and the comparison would
        // read it.
        ASSERT_TRUE(Play_list_file_name(given, out, sizeof out)) << given;
        EXPECT_STREQ(out, expected) << given;
    }
    char fits[10];   // "SONGS.PGM" and its NUL
    EXPECT_TRUE(Play_list_file_name("SONGS", fits, sizeof fits));
    // A size of 9 holds the characters of SONGS.PGM but not the NUL, so the name is refused.
    EXPECT_FALSE(Play_list_file_name("SONGS", fits, sizeof fits - 1));
}

TEST(LauncherNames, CommandLineNameIsUpperCasedAndRefusedBeyond64Characters) {
    char name[kNameLength + 1 + 8];
    std::memset(name, '#', sizeof name);
    EXPECT_TRUE(Set_name("examples/scale.cdz", name));
    EXPECT_STREQ(name, "EXAMPLES/SCALE.CDZ");
    // The 64 characters take name[0] to name[63] and the NUL name[64]; they stay there as the
    // content the refused name must not disturb.
    EXPECT_TRUE(Set_name(std::string(64, 'n').c_str(), name));
    EXPECT_EQ(std::string(name), std::string(64, 'N'));
    EXPECT_FALSE(Set_name(std::string(65, 'o').c_str(), name));
    EXPECT_EQ(std::string(name), std::string(64, 'N')) << "a refused name leaves the buffer";
    EXPECT_EQ(std::string(name + kNameLength + 1, 8), std::string(8, '#'));
}

// Blanks go at both ends but stay inside a name: SONG.CDZ and 56 blanks fill a 64-character field.
TEST(LauncherNames, PromptPaddingIsNotPartOfTheName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"SONG.CDZ" + std::string(56, ' '), "SONG.CDZ"},
        {std::string(64, ' '), ""},
        {"MY SONG.CDZ  ", "MY SONG.CDZ"},
        {"  SCALE" + std::string(57, ' '), "SCALE"},
        {"", ""},
    };
    for (const auto& [field, expected] : cases) {
        char out[kNameLength + 1];
        Name_without_blanks(field.c_str(), out);
        EXPECT_EQ(std::string(out), expected) << '"' << field << '"';
    }
}

}  // namespace
