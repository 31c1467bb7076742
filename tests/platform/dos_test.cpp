// dos_test.cpp: program start and wait, the PATH search, environment names, case-blind file
// names and text mode.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/handoff.h"
#include "tests/support/test_env.h"

namespace {

// Reads from the stream's present position to its end, so a second reading of the same stream
// needs a rewind first.
std::string Read_all(std::FILE* f) {
    std::string s;
    // An int, not a char, so that a byte 0xFF in the file is not taken for EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF) s += char(c);
    return s;
}

// Runs in the scratch directory, with PATH set by the test, and puts both back.
class DosTest : public Platform_test {
protected:
    // The base set-up runs first and the chdir last: from then on, relative names in the tests
    // mean files in the scratch directory.
    void SetUp() override {
        Platform_test::SetUp();
        char cwd[4096];
        ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
        old_cwd = cwd;
        // getenv gives a null pointer when PATH is unset, and a std::string cannot be made from
        // that. The value is copied because a later setenv may invalidate the pointer.
        if (const char* p = std::getenv("PATH")) old_path = p;
        ASSERT_EQ(0, chdir(scratch.path.c_str()));
    }
    // Leaves the scratch directory before the base class tears down, the reverse of SetUp's order.
    void TearDown() override {
        EXPECT_EQ(0, chdir(old_cwd.c_str()));
        setenv("PATH", old_path.c_str(), 1);
        Platform_test::TearDown();
    }
    void File(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
        std::string path = scratch.file(name);
        // Makes each parent directory from the outermost in: "Scores/Voices/BRASS.vce" has slashes
        // at 6 and 13, so "Scores" is made, then "Scores/Voices". The result of mkdir is not
        // checked, since an earlier call may have made the directory already.
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
            mkdir(scratch.file(name.substr(0, slash)).c_str(), 0755);
        Write_file(path, bytes);
        // Set explicitly after the write, so the umask has no say in the mode.
        chmod(path.c_str(), mode);
    }
    // A program that records its argument count and arguments beside itself and ends with
    // `status`.
    void Program(const std::string& name, int status) {
        // printf repeats its format for each argument, so the count and every argument get a line
        // each. "$0.args" puts the record next to the script, wherever it was found.
        File(name, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.args\"\nexit " +
                       std::to_string(status) + "\n",
             0755);
    }
    // Replaces the whole PATH, so a test that still wants the system directories has to name them.
    void Path(const std::string& dirs) { setenv("PATH", dirs.c_str(), 1); }
    std::string old_cwd, old_path;
};

TEST_F(DosTest, NamesAreFoundWhateverTheirCase) {
    File("piano.vce", "P");
    File("Scores/Song.CDZ", "S");
    File("Scores/Voices/BRASS.vce", "B");
    struct Case {
        std::string name, resolved;
    } cases[] = {
        {"PIANO.VCE", "piano.vce"},
        {"piano.vce", "piano.vce"},
        {"scores\\SONG.cdz", "Scores/Song.CDZ"},
        {"SCORES\\VOICES\\brass.VCE", "Scores/Voices/BRASS.vce"},
        {"./Scores/../PIANO.vce", "./Scores/../piano.vce"},
        {scratch.path + "\\scores\\song.cdz", scratch.path + "/Scores/Song.CDZ"},
        {"SCORES\\NEW.CDZ", "Scores/NEW.CDZ"},   // a new file in an existing directory
        {"MISSING\\X.CDZ", "MISSING/X.CDZ"},
    };
    // Components that exist come back in their spelling on disk, those that do not stay as given,
    // and backslashes turn into slashes. "SCORES\NEW.CDZ" shows both: "Scores" is corrected,
    // "NEW.CDZ" is kept.
    for (const Case& c : cases) EXPECT_EQ(c.resolved, Dos_resolve(c.name)) << c.name;
    std::FILE* f = Dos_fopen("SCORES\\song.cdz", "rb");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ("S", Read_all(f));
    std::fclose(f);
    EXPECT_EQ(nullptr, Dos_fopen("NOSUCH.CDZ", "r"));
}

TEST_F(DosTest, TextModeReadsCrLfAsOneNewline) {
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"M1\r\nM2\r\n", "M1\nM2\n"},
        {"a\rb\r\r\nc\r", "a\rb\r\nc\r"},   // a CR not before LF stays
        {"\n\r\n\n", "\n\n\n"},
        {std::string(4095, 'x') + "\r\ny", std::string(4095, 'x') + "\ny"},   // across a read
        {"", ""},
    };
    // In the second row only the CR directly before the LF goes, so "\r\r\n" reads as "\r\n". In
    // the fourth, 4095 x's make the CR byte 4096 and the LF byte 4097, which splits the pair at a
    // 4096-byte boundary.
    for (const Case& c : cases) {
        File("TEXT.CDZ", c.bytes);
        std::FILE* f = Dos_fopen("text.cdz", "rt");
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(c.text, Read_all(f)) << c.bytes.size();
        // The second reading must match the first, so rewinding has to work on the translated
        // stream too.
        std::rewind(f);
        EXPECT_EQ(c.text, Read_all(f));
        std::fclose(f);
        f = Dos_fopen("text.cdz", "rb");
        EXPECT_EQ(c.bytes, Read_all(f));
        std::fclose(f);
    }
    // Writing in text mode adds no CR: the file holds a plain LF.
    std::FILE* out = Dos_fopen("OUT.TXT", "wt");
    ASSERT_NE(nullptr, out);
    std::fputs("line\n", out);
    std::fclose(out);
    EXPECT_EQ("line\n", Read_file(scratch.file("OUT.TXT")));
}

TEST_F(DosTest, EnvironmentNamesWithDashAlsoReadWithUnderscore) {
    struct Case {
        const char* dash;        // value of MIDI-TEST-VAR, or nullptr
        const char* underscore;  // value of MIDI_TEST_VAR, or nullptr
        const char* read;
    } cases[] = {
        {"MFC", nullptr, "MFC"},
        {nullptr, "FB-01", "FB-01"},
        {"MPU", "MFC", "MPU"},   // the '-' spelling wins
        {nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Both variables are set or unset in each round, or a value from the row before would leak
        // into this one.
        c.dash ? setenv("MIDI-TEST-VAR", c.dash, 1) : unsetenv("MIDI-TEST-VAR");
        c.underscore ? setenv("MIDI_TEST_VAR", c.underscore, 1) : unsetenv("MIDI_TEST_VAR");
        const char* got = Dos_getenv("MIDI-TEST-VAR");
        if (c.read) {
            ASSERT_NE(nullptr, got);
            EXPECT_STREQ(c.read, got);
        } else {
            EXPECT_EQ(nullptr, got);
        }
    }
    EXPECT_EQ(nullptr, Dos_getenv("MIDI_TEST_VAR_UNSET"));
    setenv("PLAINNAME", "x", 1);
    EXPECT_STREQ("x", Dos_getenv("PLAINNAME"));
}

TEST_F(DosTest, SearchPathTakesTheCurrentDirectoryFirst) {
    // For now the only copy is the one in PATH; the copy made later in the current directory must
    // then win over it.
    File("help/cadnz.hlp", "in PATH");
    Path(scratch.file("help"));
    EXPECT_EQ(scratch.file("help") + "/cadnz.hlp", Dos_search_path("CADNZ.HLP"));
    File("CADNZ.hlp", "here");
    EXPECT_EQ(scratch.file("CADNZ.hlp"), Dos_search_path("CADNZ.HLP"));
    EXPECT_EQ("", Dos_search_path("NOSUCH.HLP"));
    EXPECT_EQ("", Dos_search_path("HELP"));   // a directory is not a file
}

TEST_F(DosTest, SpawnPassesArgumentsAndReturnsTheStatus) {
    // A name that no program of the suite beside the test binary has, so PATH is searched.
    Program("bin/cadnzchild", 7);
    Path("/usr/bin:/bin:" + scratch.file("bin"));
    std::string token(kLaunchToken, kLaunchTokenLength);
    // The script is called "cadnzchild", so the match has to ignore case and do without ".EXE".
    // The arguments must arrive with their case unchanged.
    EXPECT_EQ(7, Dos_spawn("CADNZCHILD.EXE", {token, "SONG.CDZ"}));
    EXPECT_EQ("2\n" + token + "\nSONG.CDZ\n", Read_file(scratch.file("bin/cadnzchild.args")));
}

TEST_F(DosTest, SpawnLooksInOwnDirectoryThenCurrentThenPath) {
    Path("/usr/bin:/bin:" + scratch.file("path"));
    Program("platform_probe", 22);   // also in the test's own directory, ending with 21
    Program("path/platform_probe", 23);
    Program("order", 22);
    Program("path/order", 23);
    Program("path/onlypath", 23);
    struct Case {
        const char* program;
        int status;
    } cases[] = {
        {"PLATFORM_PROBE.EXE", 21}, {"ORDER.EXE", 22}, {"order", 22}, {"OnlyPath.exe", 23},
    };
    // The status tells which copy ran: 21 the one beside the test binary, 22 the current
    // directory's, 23 the one in "path".
    for (const Case& c : cases) EXPECT_EQ(c.status, Dos_spawn(c.program, {})) << c.program;
}

TEST_F(DosTest, SpawnFailsWhenTheProgramCannotStart) {
    Path("/usr/bin:/bin:" + scratch.file("bin"));
    File("bin/notexec", "#!/bin/sh\nexit 0\n", 0644);
    // The literal is split because "E" is a hex digit and would otherwise be read as part of the
    // \x7f escape. The file is executable, so the start fails on its contents, not on its mode.
    File("bin/garbage", std::string("\x7f" "ELF not a program"), 0755);
    File("bin/badinterp", "#!/nonexistent/interpreter\n", 0755);
    for (const char* program : {"MISSING.EXE", "NOTEXEC.EXE", "GARBAGE.EXE", "badinterp"})
        EXPECT_EQ(-1, Dos_spawn(program, {})) << program;
}

TEST_F(DosTest, CtrlCDuringTheChildReachesTheChildOnly) {
    // The script interrupts its parent, the process waiting in Dos_spawn. Unless the parent
    // withstands SIGINT during the wait, the whole test program ends here instead of getting the
    // 9.
    File("bin/interrupt", "#!/bin/sh\nkill -INT $PPID\nexit 9\n", 0755);
    Path("/usr/bin:/bin:" + scratch.file("bin"));
    EXPECT_EQ(9, Dos_spawn("INTERRUPT.EXE", {}));
}

TEST_F(DosTest, ShellIsComspecThenShell) {
    Program("command", 4);
    Program("login-shell", 5);
    struct Case {
        const char* comspec;   // nullptr: unset
        const char* shell;
        int status;
    } cases[] = {
        {"command", "login-shell", 4},   // a bare name is looked for along PATH
        {nullptr, "login-shell", 5},
        {"", "login-shell", 5},
        {"missing", nullptr, -1},
    };
    Path("/usr/bin:/bin:" + scratch.path);
    // Status 4 means COMSPEC's program ran and 5 SHELL's. In the last row COMSPEC names no program
    // and SHELL is unset, so the result is -1.
    for (const Case& c : cases) {
        c.comspec ? setenv("COMSPEC", c.comspec, 1) : unsetenv("COMSPEC");
        c.shell ? setenv("SHELL", (scratch.path + "/" + c.shell).c_str(), 1) : unsetenv("SHELL");
        EXPECT_EQ(c.status, Dos_shell()) << (c.comspec ? c.comspec : "unset");
    }
    // COMSPEC may also be a full path. SHELL is still unset from the last row, so it cannot supply
    // the answer.
    setenv("COMSPEC", scratch.file("command").c_str(), 1);
    EXPECT_EQ(4, Dos_shell());
    EXPECT_EQ("0\n", Read_file(scratch.file("command.args")));   // no arguments
}

// What a message shows of a name: printable ASCII and valid UTF-8 as they are; controls
// (C0, DEL, C1) and every byte of a broken, overlong or surrogate sequence escaped.
TEST(Dos_shown, EscapesEveryByteATerminalWouldActOnOrGarble) {
    struct Case {
        const char* text;
        const char* shown;
    };
    // Each escaped byte becomes four characters, a backslash, "x" and two lower-case hex digits,
    // and a bad sequence is escaped byte by byte. F4 90 80 80 would decode to U+110000, one past
    // the last code point, and ED A0 80 to U+D800.
    const Case cases[] = {
        {"song.wav", "song.wav"},
        {"caf\xc3\xa9 \xe2\x99\xab \xf0\x9f\x8e\xb9", "caf\xc3\xa9 \xe2\x99\xab \xf0\x9f\x8e\xb9"},
        {"a\x1b[31mb\x07\x7f", "a\\x1b[31mb\\x07\\x7f"},
        {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},                      // C1 CSI
        {"x\xff\xfey", "x\\xff\\xfey"},
        {"\xc3", "\\xc3"},                                       // cut short
        {"\xc0\xaf", "\\xc0\\xaf"},                             // overlong '/'
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                   // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},         // past U+10FFFF
        {"tab\there\n", "tab\\x09here\\x0a"},
    };
    // The label is the escaped form, as the input itself holds raw control bytes.
    for (const Case& c : cases) EXPECT_EQ(Dos_shown(c.text), c.shown) << c.shown;
}

TEST_F(DosTest, ProgramDirectoryIsWhereTheExecutableIs) {
    // The fixture has moved to the scratch directory, so an answer taken from the working
    // directory would not match.
    EXPECT_EQ(std::string(CADNZ_BIN_DIR), Dos_program_dir());
}

}  // namespace
