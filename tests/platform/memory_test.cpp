// memory_test.cpp: the runtime directory, video memory and the BIOS data area as one PC's
// memory shared by the programs of a session.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/bios.h"
#include "platform/runtime_dir.h"
#include "platform/handoff.h"
#include "platform/video.h"
#include "tests/support/test_env.h"

namespace {

using RuntimeDirTest = Platform_test;

mode_t Mode_of(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    return st.st_mode & 07777;
}

void Use_dir(const std::string& path) {
    setenv("CADNZ_RUNTIME_DIR", path.c_str(), 1);
    Runtime_dir_reset_for_tests();
}

TEST_F(RuntimeDirTest, OverrideIsUsedAndFilesArePrivate) {
    EXPECT_EQ(runtime.path, Runtime_dir());
    Video();
    Bios();
    EXPECT_EQ(0600u, Mode_of(runtime.file("video")));
    EXPECT_EQ(0600u, Mode_of(runtime.file("bios")));
}

TEST_F(RuntimeDirTest, MissingDirectoryIsCreatedPrivate) {
    std::string dir = scratch.file("session");
    Use_dir(dir);
    EXPECT_EQ(dir, Runtime_dir());
    EXPECT_EQ(0700u, Mode_of(dir));
}

// Without CADNZ_RUNTIME_DIR a program has a session of its own under $XDG_RUNTIME_DIR/cadnz,
// named after its process id and made unique, and handed on to the programs it starts.
TEST_F(RuntimeDirTest, XdgRuntimeDirIsTheFallback) {
    unsetenv("CADNZ_RUNTIME_DIR");
    setenv("XDG_RUNTIME_DIR", scratch.path.c_str(), 1);
    Runtime_dir_reset_for_tests();
    const std::string session = Runtime_dir();
    EXPECT_EQ(session.rfind(scratch.file("cadnz/" + std::to_string(getpid()) + "-"), 0), 0u)
        << session;
    EXPECT_EQ(0700u, Mode_of(scratch.file("cadnz")));
    EXPECT_EQ(0700u, Mode_of(session));
    EXPECT_STREQ(session.c_str(), std::getenv("CADNZ_RUNTIME_DIR"));
}

// The suite started in two terminals at once: each start is a PC of its own, shared with the
// programs it starts and gone when it ends. A session is alive while a program holds its
// lock, whatever its name says: one named by a process id that does not exist here (a
// program in another PID namespace sharing the directory) is kept while its lock is held,
// and one named by a running process (init) but locked by nobody is removed, as is one left
// by an earlier version without a lock file.
TEST_F(RuntimeDirTest, EachStartHasItsOwnSession) {
    const std::string base = scratch.file("cadnz");
    ASSERT_EQ(0, mkdir(base.c_str(), 0700));
    // Beyond any pid here, init's, and one without a lock file.
    const std::string held = base + "/4194305", dropped = base + "/1", legacy = base + "/4194306";
    for (const std::string& dir : {held, dropped, legacy}) {
        ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
        Write_file(dir + "/bios", "x");
    }
    Write_file(held + "/lock", "");
    Write_file(dropped + "/lock", "");
    const int lock = open((held + "/lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(0, flock(lock, LOCK_SH));
    auto run = [&](const char* argument) {
        std::string command = "env -u CADNZ_RUNTIME_DIR XDG_RUNTIME_DIR='" + scratch.path +
                              "' '" CADNZ_BIN_DIR "/platform_runtime_probe' " + argument;
        std::FILE* p = popen(command.c_str(), "r");
        std::string out;
        char buf[256];
        for (std::size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        EXPECT_EQ(p ? pclose(p) : -1, 0);
        return out;
    };
    const std::string first = run("nested"), second = run("");
    ASSERT_EQ(first.rfind(base + "/", 0), 0u) << first;
    const std::string first_dir = first.substr(0, first.find('\n'));
    EXPECT_EQ(first, first_dir + "\n" + first_dir + "\n");   // the child shares its maker's
    ASSERT_EQ(second.rfind(base + "/", 0), 0u) << second;
    EXPECT_NE(second, first_dir + "\n");
    struct stat st{};
    EXPECT_NE(0, lstat(first_dir.c_str(), &st));                   // removed at the end
    EXPECT_NE(0, lstat(second.substr(0, second.size() - 1).c_str(), &st));
    EXPECT_EQ(0, lstat((held + "/bios").c_str(), &st));
    EXPECT_NE(0, lstat(dropped.c_str(), &st));
    EXPECT_NE(0, lstat(legacy.c_str(), &st));
    close(lock);
}

// A program that joins a session holds its lock too: the session outlives its maker while
// the program runs.
TEST_F(RuntimeDirTest, JoinedSessionIsHeld) {
    const std::string session = scratch.file("4194307-cccccc");
    ASSERT_EQ(0, mkdir(session.c_str(), 0700));
    Write_file(session + "/lock", "");
    Use_dir(session);
    Runtime_dir();
    const int probe = open((session + "/lock").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_NE(0, flock(probe, LOCK_EX | LOCK_NB));
    close(probe);
}

TEST_F(RuntimeDirTest, UnsafeDirectoriesAreRefused) {
    struct Case {
        const char* name;
        mode_t mode;   // 0: a symbolic link to a private directory
        const char* reason;
    } cases[] = {{"group", 0750, "is open to other users (mode must be 0700)"},
                 {"others", 0707, "is open to other users (mode must be 0700)"},
                 {"world", 0777, "is open to other users (mode must be 0700)"},
                 {"link", 0, "is not a directory"}};
    for (const Case& c : cases) {
        std::string dir = scratch.file(c.name);
        if (c.mode) {
            ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
            ASSERT_EQ(0, chmod(dir.c_str(), c.mode));
        } else {
            ASSERT_EQ(0, symlink(runtime.path.c_str(), dir.c_str()));
        }
        Use_dir(dir);
        std::string why;
        EXPECT_FALSE(Runtime_dir_ready(&why)) << c.name;
        EXPECT_EQ(why, "runtime directory " + dir + ": " + c.reason);
        // Where the memory itself is wanted there is no going on: the reason, then status 1.
        EXPECT_EXIT(Map_shared("video", 16), ::testing::ExitedWithCode(1), "runtime directory " + dir + ": ")
            << c.name;
    }
}

TEST_F(RuntimeDirTest, ResetFollowsTheNewDirectory) {
    Video().cells[0][0] = Video_cell('A', 0x1F);
    Use_dir(scratch.path);
    EXPECT_EQ(Video_cell(' ', 0x07), Video().cells[0][0]);
    Use_dir(runtime.path);
    EXPECT_EQ(Video_cell('A', 0x1F), Video().cells[0][0]);
}

using SharedMemoryTest = Platform_test;

TEST_F(SharedMemoryTest, NewScreenAndNewBiosBlock) {
    const Video_memory& v = Video();
    for (const auto& row : v.cells)
        for (uint16_t cell : row) ASSERT_EQ(0x0720, cell);
    EXPECT_EQ(1, v.cursor_visible);
    EXPECT_EQ(6, v.cursor_start);
    EXPECT_EQ(7, v.cursor_end);
    EXPECT_EQ(1, v.blink);
    const Bios_data& b = Bios();
    EXPECT_EQ(0x3D4, b.video_port_base);
    EXPECT_EQ(0x29, b.mode_select);
    EXPECT_EQ(0u, b.tick_count.load());
    EXPECT_EQ(0, b.keyboard_flags.load());
    for (uint8_t byte : b.handoff) EXPECT_EQ(0, byte);
}

TEST_F(SharedMemoryTest, ChildWritesAndParentSees) {
    Video_memory& v = Video();   // mapped before the child runs: its writes appear here live
    Bios_data& b = Bios();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A fresh mapping of the files, as a program started by the launcher makes.
        Runtime_dir_reset_for_tests();
        Video().cells[24][79] = Video_cell(0xC9, 0x4E);
        Video().cursor_row = 23;
        Video().cursor_col = 5;
        Video_changed();
        for (int i = 0; i < kLaunchTokenLength; ++i) Bios().handoff[i] = uint8_t(kLaunchToken[i]);
        Bios().handoff[6] = 12;
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Video_cell(0xC9, 0x4E), v.cells[24][79]);
    EXPECT_EQ(23, v.cursor_row);
    EXPECT_EQ(5, v.cursor_col);
    EXPECT_GT(v.generation.load(), 0u);
    EXPECT_EQ(0, std::memcmp(b.handoff, kLaunchToken, kLaunchTokenLength));
    EXPECT_EQ(12, b.handoff[6]);
}

TEST_F(SharedMemoryTest, StaleFilesAreStartedOver) {
    // Same size with another layout mark, and a file of another size.
    Write_file(runtime.file("video"), std::string(sizeof(Video_memory), '\x5A'));
    Write_file(runtime.file("bios"), std::string(7, '\x5A'));
    chmod(runtime.file("video").c_str(), 0600);
    chmod(runtime.file("bios").c_str(), 0600);
    EXPECT_EQ(0x0720, Video().cells[12][40]);
    EXPECT_EQ(0x29, Bios().mode_select);
    EXPECT_EQ(0, Bios().handoff[15]);
}

TEST_F(SharedMemoryTest, KeyboardFlagsWithTheStopLatch) {
    struct Case {
        uint8_t flags, latch;
        bool consume;
        uint8_t read, latch_after;
    } cases[] = {
        {0x00, 0, false, 0x00, 0}, {0x04, 0, true, 0x04, 0},   // Ctrl alone
        {0x00, 1, false, 0x03, 1}, {0x08, 1, false, 0x0B, 1},  // latch reads as both shifts
        {0x00, 1, true, 0x03, 0},                              // the stop test sees it once
        {0x03, 0, true, 0x03, 0},                              // shifts really held
    };
    for (const Case& c : cases) {
        Bios().keyboard_flags = c.flags;
        Bios().stop_latch = c.latch;
        EXPECT_EQ(c.read, Bios_keyboard_flags(c.consume)) << int(c.flags) << " " << int(c.latch);
        EXPECT_EQ(c.latch_after, Bios().stop_latch.load());
    }
    Bios().keyboard_flags = 0;
    Bios().stop_latch = 1;
    Bios_keyboard_flags(true);
    EXPECT_EQ(0x00, Bios_keyboard_flags(true));
}

TEST(Cp437Test, GlyphsOfTheCharacterGenerator) {
    struct Case {
        uint8_t ch;
        char32_t unicode;
    } cases[] = {
        {0x00, U' '}, {0x01, U'\u263A'}, {0x0D, U'\u266A'}, {0x1A, U'\u2192'}, {0x1F, U'\u25BC'},
        {0x41, U'A'}, {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x9E, U'\u20A7'},
        {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xBA, U'\u2551'}, {0xC4, U'\u2500'},
        {0xC9, U'\u2554'}, {0xCD, U'\u2550'}, {0xD5, U'\u2552'}, {0xDB, U'\u2588'},
        {0xDF, U'\u2580'}, {0xE1, U'\u00DF'}, {0xE6, U'\u00B5'}, {0xFA, U'\u00B7'},
        {0xFE, U'\u25A0'},
    };
    for (const Case& c : cases) EXPECT_EQ(c.unicode, Cp437_to_unicode(c.ch)) << int(c.ch);
    // Every position but 0 draws its own character.
    std::set<char32_t> seen;
    for (int ch = 1; ch < 256; ++ch) EXPECT_TRUE(seen.insert(Cp437_to_unicode(uint8_t(ch))).second) << ch;
}

}  // namespace
