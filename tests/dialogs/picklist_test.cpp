// picklist_test.cpp: the file pick list over a scratch directory: sorting, subdirectories,
// descending, full paths, the current directory, case-blind matching, scrolling, no match.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/keyboard.h"
#include "tests/dialogs/dialogs_fixture.h"
#include "ui/kit.h"
#include "ui/kit_menus.h"

namespace fs = std::filesystem;

namespace {

// Each test runs inside a scratch directory, because the patterns are relative. Keys are queued
// first, then Pick or Pick_file runs the list to its end on this thread, and the checks read its
// result and the stored snapshots.
class Pick_test : public Dialogs_test {
  protected:
    void SetUp() override {
        Dialogs_test::SetUp();
        // In byte order B.CDZ would come before a.Cdz, so these names tell case-blind sorting from
        // plain sorting; notes.txt is the one that *.CDZ must leave out.
        for (const char* name : {"song.cdz", "B.CDZ", "a.Cdz", "notes.txt"})
            Write_file(scratch.file(name), "x");
        fs::create_directory(scratch.file("Sub"));
        fs::create_directory(scratch.file("zdir"));
        Write_file(scratch.file("Sub/inner.cdz"), "x");
        old_cwd = fs::current_path();
        fs::current_path(scratch.path);
    }
    void TearDown() override {
        // Goes back before the base class ends the fixture, so the process does not stand in a
        // directory that may be gone.
        fs::current_path(old_cwd);
        Dialogs_test::TearDown();
    }
    // Without the cancelled argument an empty result can mean either Esc or no match.
    static std::string Pick(const char* pattern) {
        return Pick_file(8, 1, 21, 78, kBoxNone, 0x1F, 0x1F, 0xF1, 0, pattern);
    }
    fs::path old_cwd;
};

TEST_F(Pick_test, ListsMatchingFilesAndSubdirectoriesSortedByName) {
    Keys({kSnap, kKeyEsc});
    EXPECT_EQ(Pick("*.CDZ"), "");
    ASSERT_EQ(Snaps().size(), 1u);
    const Screen& s = Snaps()[0];
    const char* order[] = {"../", "a.Cdz", "B.CDZ", "song.cdz", "Sub/", "zdir/"};
    int last = -1;
    for (const char* name : order) {
        // The blanks around the name make it match a whole entry, and each entry must stand to the
        // right of the one before, all on row 8.
        int at = s.find(8, std::string(" ") + name + " ");
        EXPECT_GT(at, last) << name;
        last = at;
    }
    EXPECT_FALSE(s.has(8, "notes.txt"));
    EXPECT_EQ(s.attr(8, s.find(8, "a.Cdz")), 0xF1);  // the bar on the first file
    EXPECT_EQ(s.attr(8, s.find(8, "B.CDZ")), 0x1F);
}

TEST_F(Pick_test, DescendsIntoASubdirectoryAndReturnsTheFullPath) {
    // From a.Cdz: B.CDZ, song.cdz, Sub/; Enter lists Sub, whose only file is under the bar.
    Keys({kKeyRight, kKeyRight, kKeyRight, kKeyEnter, kSnap, kKeyEnter});
    EXPECT_EQ(Pick("*.cdz"), (fs::path(scratch.path) / "Sub" / "inner.cdz").string());
    EXPECT_TRUE(Snaps().at(0).has(8, "inner.cdz"));
    EXPECT_FALSE(Snaps().at(0).has(8, "song.cdz"));
    EXPECT_EQ(fs::current_path(), fs::path(scratch.path));
}

TEST_F(Pick_test, DirectoryOfThePatternIsFoundCaseBlindAndTheParentListed) {
    // Home is needed because the bar starts on inner.cdz, where Enter would return the file
    // instead of listing the parent.
    Keys({kKeyHome, kKeyEnter, kSnap, kKeyEsc});  // ../ leads back up
    EXPECT_EQ(Pick("SUB\\*.CDZ"), "");
    EXPECT_TRUE(Snaps().at(0).has(8, "song.cdz"));
}

TEST_F(Pick_test, ReturnsNothingWithoutAWindowWhenNothingMatches) {
    fs::create_directory(scratch.file("empty"));
    Write_file(scratch.file("empty/readme.txt"), "x");
    EXPECT_EQ(Pick("empty/*.CDZ"), "");  // reads no key: nothing was pushed
    EXPECT_FALSE(Now().has(8, "readme"));
    // Subdirectories alone are no match either.
    fs::create_directory(scratch.file("empty/deeper"));
    EXPECT_EQ(Pick("empty/*.CDZ"), "");
    EXPECT_FALSE(Now().has(8, "deeper"));
}

TEST_F(Pick_test, EscLeavesTheListAndSaysSo) {
    bool cancelled = false;
    Keys({kKeyEsc});
    EXPECT_EQ(Pick_file(8, 1, 21, 78, kBoxNone, 0x1F, 0x1F, 0xF1, 0, "*.CDZ", &cancelled), "");
    EXPECT_TRUE(cancelled);
    Keys({kKeyEnter});
    // cancelled is still true from the first call, so the check below proves that a choice sets it
    // to false.
    EXPECT_NE(Pick_file(8, 1, 21, 78, kBoxNone, 0x1F, 0x1F, 0xF1, 0, "*.CDZ", &cancelled), "");
    EXPECT_FALSE(cancelled);
}

TEST_F(Pick_test, ScrollsInAWindowSmallerThanTheDirectory) {
    fs::create_directory(scratch.file("many"));
    // The numbers 10 to 49 all have two digits, so name order equals number order: after ../ f10
    // is the second entry and f49 the 41st and last.
    for (int i = 0; i < 40; ++i)
        Write_file(scratch.file("many/f" + std::to_string(10 + i) + ".cdz"), "x");
    // Three rows of eight entries show 24 of the 41 (with ../).
    Keys({kSnap, kKeyEnd, kSnap, kKeyEnter});
    EXPECT_EQ(Pick_file(8, 1, 10, 78, kBoxNone, 0x1F, 0x1F, 0xF1, 0, "many/*.cdz"),
              (fs::path(scratch.path) / "many" / "f49.cdz").string());
    ASSERT_EQ(Snaps().size(), 2u);
    EXPECT_TRUE(Snaps()[0].has(8, "f10.cdz"));
    EXPECT_FALSE(Snaps()[0].has(10, "f49.cdz"));
    EXPECT_TRUE(Snaps()[1].has(10, "f49.cdz"));
    EXPECT_FALSE(Snaps()[1].has(8, "f10.cdz"));
    EXPECT_EQ(Snaps()[1].attr(10, Snaps()[1].find(10, "f49.cdz")), 0xF1);
}

}  // namespace
