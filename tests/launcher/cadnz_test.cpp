// cadnz_test.cpp: end-to-end runs of the launcher, headless, with the suite's real
// compiler/player: the title screen and the menu, the blink switch and the restored cursor,
// Play through the prompt, the pick list, the command line and play lists, the play-from-editor
// loop with a stand-in editor, the gateway with a scripted interpreter, and children that
// cannot be started.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/keyboard.h"
#include "platform/handoff.h"
#include "platform/video.h"
#include "tests/support/harness.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMessageRow = 23, kMenuRow = 6;
constexpr uint8_t kErrorAttr = 0x4E;
const std::string kSystemPath = "/usr/bin:/bin";

// Row `row` from `col` on, without leading and trailing blanks.
std::string Text(const Program_run& run, int row, int col = 0, int length = kScreenCols) {
    std::string text = run.Row_text(row).substr(std::size_t(col), std::size_t(length));
    std::size_t begin = text.find_first_not_of(' '), end = text.find_last_not_of(' ');
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// A score whose only fault is the instrument number 9 in column `column` of line 1, so that
// cadnzmcp shows "1/<column> Invalid voice specified." and waits for a key.
std::string Faulty_score(int column) { return std::string(std::size_t(column - 2), '$') + "V9\n"; }
std::string Fault_message(int column) {
    return "1/" + std::to_string(column) + " Invalid voice specified.";
}

class LauncherRun : public Platform_test {
protected:
    void SetUp() override {
        Platform_test::SetUp();
        // The programs inherit the test's environment: nothing of the user's set-up may leak in.
        for (const char* name : {"MIDI-SYNTHESIZER", "MIDI-INTERFACE", "MIDI-PORT", "DEFAULT-MAP",
                                 "DEFAULT-VOICES", "MIDI_SYNTHESIZER", "MIDI_INTERFACE",
                                 "MIDI_PORT", "DEFAULT_MAP", "DEFAULT_VOICES", "COMSPEC",
                                 "CADNZ_ADAPTER"})
            unsetenv(name);
        // The help set-up only looks for the file; an index head is enough.
        Write_file(scratch.file("CADNZ.HLP"), "*I\r\n");
    }

    // cadnz in the scratch directory; its own directory and PATH decide which children exist.
    std::unique_ptr<Program_run> Start(std::vector<std::string> args = {},
                                       std::vector<std::pair<std::string, std::string>> env = {},
                                       const std::string& cadnz = CADNZ_BIN_DIR "/cadnz",
                                       const std::string& path = CADNZ_BIN_DIR ":" "/usr/bin:/bin") {
        Run_options options;
        options.work_dir = scratch.path;
        options.env = std::move(env);
        options.env.emplace_back("PATH", path);
        options.env.emplace_back("CADNZ_CLOCK", "virtual");
        return std::make_unique<Program_run>(cadnz, std::move(args), std::move(options));
    }

    // A copy of cadnz in a directory of its own (the first place it looks for its children),
    // with `children` as (program name, file it stands for) beside it.
    std::string Private_cadnz(const std::vector<std::pair<std::string, std::string>>& children) {
        fs::copy_file(CADNZ_BIN_DIR "/cadnz", programs.file("cadnz"));
        for (const auto& [name, target] : children) fs::create_symlink(target, programs.file(name));
        return programs.file("cadnz");
    }

    // The message on the message line once the programs wait for a key, then Enter.
    static std::string Message_then_enter(Program_run& run, uint8_t* attr = nullptr) {
        if (!run.Wait_idle()) return "<no message>";
        std::string text = run.Message_text();
        if (attr) *attr = run.Attr_at(kMessageRow, 1);
        run.Type(kKeyEnter);
        return text;
    }

    // Answers the file-name prompt (overtyping from its first position) with `name`.
    static void Answer_prompt(Program_run& run, const std::string& name) {
        run.Type_text(name);
        for (int i = 0; i < 8; ++i) run.Type(kKeyDel);
        run.Type(kKeyEnter);
    }

    static bool Menu_shown(Program_run& run) {
        return run.Wait_idle() && Text(run, kMenuRow).find(" Music Editor ") != std::string::npos;
    }

    static void Exit(Program_run& run) {
        run.Type_text("x");
        ASSERT_TRUE(run.Wait_exit());
        EXPECT_EQ(run.Exit_code(), 0);
    }

    Temp_dir programs;
};

// ---- Title screen, menu, start and exit

TEST_F(LauncherRun, TitleScreenAndMenuCells) {
    auto run = Start();
    ASSERT_TRUE(run->Wait_idle());

    struct Cell {
        int row, col;
        uint8_t ch, attr;
    };
    const Cell cells[] = {
        {0, 0, 0xDA, 0x4E},  {0, 40, 0xC4, 0x4E}, {4, 79, 0xD9, 0x4E},  {2, 0, 0xB3, 0x4E},
        {2, 5, ' ', 0x4F},   {3, 77, ' ', 0x4F},  {5, 0, 0xDA, 0x1F},   {24, 79, 0xD9, 0x1F},
        {7, 0, 0xC3, 0x1F},  {7, 40, 0xC4, 0x1F}, {7, 79, 0xB4, 0x1F},  {22, 0, 0xC3, 0x1F},
        {22, 79, 0xB4, 0x1F}, {12, 79, 0xB3, 0x1F}, {12, 40, ' ', 0x1F},
    };
    for (const Cell& c : cells) {
        EXPECT_EQ(run->Char_at(c.row, c.col), c.ch) << c.row << "," << c.col;
        EXPECT_EQ(run->Attr_at(c.row, c.col), c.attr) << c.row << "," << c.col;
    }
    EXPECT_EQ(run->Row_text(1).substr(46, 19), "Cadenz Version 2.1a");
    EXPECT_EQ(run->Attr_at(1, 46), 0x4E);
    EXPECT_NE(Text(*run, 2, 37), "");
    EXPECT_EQ(run->Attr_at(2, 37), 0x4E);
    EXPECT_NE(Text(*run, 3, 46), "");
    for (int row = 1; row <= 3; ++row) {   // the logo: line characters in the band's colours
        EXPECT_GE(run->Char_at(row, 9), 0xB0) << row;
        EXPECT_EQ(run->Attr_at(row, 9), 0x4F) << row;
    }
    EXPECT_EQ(Text(*run, kMessageRow, 1, 78), "Press the F1 key for help");
    EXPECT_EQ(run->Row_text(kMessageRow).find("Press"), std::size_t(27));   // centred in 1..78

    // The menu bar: text, screen column, selection letter; the bar starts on the first item.
    struct Item {
        const char* text;
        int col;
        int letter;   // offset of the selection letter in the text
    };
    const Item items[] = {{" Music Editor ", 6, 1}, {" Voice Editor ", 25, 1}, {" Play ", 44, 1},
                          {" Gateway ", 55, 1},     {" EXit ", 69, 2}};
    for (std::size_t i = 0; i < std::size(items); ++i) {
        const Item& item = items[i];
        const int length = int(std::strlen(item.text));
        EXPECT_EQ(run->Row_text(kMenuRow).substr(std::size_t(item.col), std::size_t(length)),
                  item.text);
        for (int k = 0; k < length; ++k) {
            uint8_t expected = i == 0 ? 0xF1 : k == item.letter ? 0x1E : 0x1F;
            if (i == 0 && k == item.letter) continue;   // the letter on the bar: the kit's choice
            EXPECT_EQ(run->Attr_at(kMenuRow, item.col + k), expected) << item.text << " " << k;
        }
    }
    EXPECT_EQ(run->Attr_at(kMenuRow, 1), 0x1F);
    EXPECT_EQ(Video().blink, 0) << "bit 7 selects bright backgrounds while the suite runs";
    EXPECT_EQ(Video().cursor_visible, 0);

    // Esc does nothing in the menu: the Esc flag is off.
    run->Type(kKeyEsc);
    ASSERT_TRUE(Menu_shown(*run));
    EXPECT_TRUE(run->Running());
    Exit(*run);
}

TEST_F(LauncherRun, ExitRestoresCursorAndBlinkForEveryAdapter) {
    // Blinking goes off through the mode-control register (MDA, CGA) or the video BIOS (EGA,
    // VGA) and comes back on at exit; the cursor returns where it was, as an underline.
    for (const char* adapter : {"cga", "mda", "ega", "vga"}) {
        SCOPED_TRACE(adapter);
        Video_memory& video = Video();
        video.cursor_row = 12, video.cursor_col = 34;
        video.cursor_start = 0, video.cursor_end = 7, video.cursor_visible = 1;
        const uint16_t before = video.cells[1][50];
        auto run = Start({}, {{"CADNZ_ADAPTER", adapter}});
        ASSERT_TRUE(Menu_shown(*run));
        EXPECT_EQ(video.blink, 0);
        EXPECT_EQ(Bios().mode_select & 0x20, 0);
        Exit(*run);
        EXPECT_EQ(video.blink, 1);
        EXPECT_EQ(Bios().mode_select & 0x20, 0x20);
        EXPECT_EQ(video.cursor_row, 12);
        EXPECT_EQ(video.cursor_col, 34);
        EXPECT_EQ(video.cursor_start, 6);
        EXPECT_EQ(video.cursor_end, 7);
        EXPECT_EQ(video.cursor_visible, 1);
        EXPECT_EQ(video.cells[1][50], before) << "the windows are closed";
    }
}

TEST_F(LauncherRun, MissingHelpFileIsReportedAndTheProgramGoesOn) {
    if (fs::exists(CADNZ_DATA_DIR "/CADNZ.HLP")) GTEST_SKIP() << "a help file is installed";
    fs::remove(scratch.file("CADNZ.HLP"));
    // A copy of cadnz without the help file beside it: neither there nor along PATH.
    auto run = Start({}, {}, Private_cadnz({}), kSystemPath);
    uint8_t attr = 0;
    EXPECT_EQ(Message_then_enter(*run, &attr), "CADNZ.HLP file not found.");
    EXPECT_EQ(attr, kErrorAttr);
    EXPECT_GE(run->Beeps(), 1u);
    ASSERT_TRUE(Menu_shown(*run));
    EXPECT_EQ(Text(*run, kMessageRow, 1, 78), "Press the F1 key for help");
    Exit(*run);
}

TEST_F(LauncherRun, MenuItemsAndPromptsCarryTheirHelpCategories) {
    // The help file holds no categories, so F1 names the category it looked for. cadnz is alone,
    // so the prompts lead to "was not found" messages.
    auto run = Start({}, {}, Private_cadnz({}), kSystemPath);
    ASSERT_TRUE(Menu_shown(*run));
    // The bar moves with Right from item to item; Esc closes the help window.
    const char* categories[] = {"1", "2", "3", "4", "5"};
    for (int item = 0; item < 5; ++item) {
        run->Type(kKeyF1);
        ASSERT_TRUE(run->Wait_idle());
        EXPECT_NE(run->Screen_dump().find(std::string("Help category not found:  ") +
                                          categories[item]),
                  std::string::npos)
            << "item " << item << "\n" << run->Screen_dump();
        run->Type({kKeyEsc, kKeyRight});
    }
    ASSERT_TRUE(Menu_shown(*run));

    // The prompts: Music Editor 6, Play 83.
    for (const auto& [key, category] : {std::pair{"m", "6"}, std::pair{"p", "83"}}) {
        run->Type(kKeyHome);
        run->Type_text(key);
        ASSERT_TRUE(run->Wait_idle());
        run->Type(kKeyF1);
        ASSERT_TRUE(run->Wait_idle());
        EXPECT_NE(run->Screen_dump().find(std::string("Help category not found:  ") + category),
                  std::string::npos)
            << run->Screen_dump();
        run->Type(kKeyEsc);
        Answer_prompt(*run, "song.cdz");
        EXPECT_NE(Message_then_enter(*run).find("was not found."), std::string::npos);
        ASSERT_TRUE(Menu_shown(*run));
    }
    Exit(*run);
}

// ---- Play

TEST_F(LauncherRun, PlayThroughThePromptAndThroughThePickList) {
    Write_file(scratch.file("GOOD.CDZ"), "Q 0 1 2 3 M1\n");
    Write_file(scratch.file("BAD.CDZ"), Faulty_score(4));
    Write_file(scratch.file("ZED.CDZ"), Faulty_score(6));
    auto run = Start();
    ASSERT_TRUE(Menu_shown(*run));

    // A name typed at the prompt: cadnzmcp compiles it and reports its fault.
    run->Type_text("p");
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Text(*run, kMessageRow, 1, 78), "Filename: *.CDZ");
    EXPECT_EQ(run->Attr_at(kMessageRow, 1), 0xF1);
    Answer_prompt(*run, "bad");
    uint8_t attr = 0;
    EXPECT_EQ(Message_then_enter(*run, &attr), Fault_message(4));
    EXPECT_EQ(attr, kErrorAttr);
    ASSERT_TRUE(Menu_shown(*run));

    // A sound score plays and the menu comes back.
    run->Type_text("p");
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Text(*run, kMessageRow, 1, 78), "Filename: BAD") << "the prompt keeps a chosen name";
    Answer_prompt(*run, "good.cdz");
    ASSERT_TRUE(Menu_shown(*run));
    EXPECT_TRUE(run->Running());

    // A pattern opens the pick list; End takes its last file, ZED.CDZ.
    run->Type_text("p");
    ASSERT_TRUE(run->Wait_idle());
    Answer_prompt(*run, "*.cdz");
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_NE(run->Screen_dump().find("ZED.CDZ"), std::string::npos);
    run->Type({kKeyEnd, kKeyEnter});
    EXPECT_EQ(Message_then_enter(*run), Fault_message(6));
    ASSERT_TRUE(Menu_shown(*run));

    // The pattern is offered again; one that matches nothing is reported.
    run->Type_text("p");
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Text(*run, kMessageRow, 1, 78), "Filename: *.CDZ");
    Answer_prompt(*run, "*.XYZ");
    EXPECT_EQ(Message_then_enter(*run), "No file was found to meet your selection criteria.");
    ASSERT_TRUE(Menu_shown(*run));
    Exit(*run);
}

// Keys typed after the name reach the ring while the compiler/player compiles and plays, which
// reads none of them: the launcher drops them when it ends, so neither X (EXit) nor F1 (help)
// acts afterwards.
TEST_F(LauncherRun, KeysPressedWhilePlayingAreDroppedWhenPlayingEnds) {
    Write_file(scratch.file("GOOD.CDZ"), "Q 0 1 2 3 M1\nQ 4 5 6 7 M2\n");
    auto run = Start();
    ASSERT_TRUE(Menu_shown(*run));
    run->Type_text("p");
    ASSERT_TRUE(run->Wait_idle());
    Answer_prompt(*run, "good");
    run->Type_text("x");
    run->Type(kKeyF1);
    ASSERT_TRUE(Menu_shown(*run));
    EXPECT_TRUE(run->Running()) << "X pressed while playing ended the launcher";
    EXPECT_EQ(run->Screen_dump().find("Help"), std::string::npos) << run->Screen_dump();
    Exit(*run);
}

// A score that does not compile, or is missing, ends the launcher with status 1.
TEST_F(LauncherRun, ScoreOnTheCommandLinePlaysOnceWithoutTheMenu) {
    Write_file(scratch.file("BAD.CDZ"), Faulty_score(3));
    const struct {
        const char* score;
        std::string message;
    } cases[] = {{"bad", Fault_message(3)}, {"missing", "1/0 Music file not found."}};
    for (const auto& c : cases) {
        auto run = Start({c.score});
        ASSERT_TRUE(run->Wait_idle());
        EXPECT_EQ(Text(*run, kMenuRow, 1, 78), "") << "no menu";
        EXPECT_EQ(run->Row_text(1).substr(46, 19), "Cadenz Version 2.1a") << "the title is drawn";
        EXPECT_EQ(Message_then_enter(*run), c.message);
        ASSERT_TRUE(run->Wait_exit());
        EXPECT_EQ(run->Exit_code(), 1) << c.score;
        EXPECT_EQ(Video().blink, 1);
    }
}

TEST_F(LauncherRun, ScoreNameLongerThanTheBufferIsRefused) {
    auto run = Start({std::string(65, 'a')});
    uint8_t attr = 0;
    EXPECT_EQ(Message_then_enter(*run, &attr), "Score name is longer than 64 characters.");
    EXPECT_EQ(attr, kErrorAttr);
    ASSERT_TRUE(run->Wait_exit());
    EXPECT_EQ(run->Exit_code(), 1);
}

// Without a sound device nothing waits: a score and a play list of two play through with no
// key pressed and end with status 0; the notice is told once (one beep) for the whole run.
TEST_F(LauncherRun, WithoutASoundDeviceScoresAndPlayListsPlayUnattended) {
    Write_file(scratch.file("SONG.CDZ"), "Q 0 1 2 3 M1\n");
    Write_file(scratch.file("DUET.CDZ"), "Q 4 5 M6\n");
    Write_file(scratch.file("LIST.PGM"), "song\nduet");
    const std::string server = "cadnz-none-" + std::to_string(getpid());
    for (const char* argument : {"song", "@list"}) {
        // The runs share the test's session; each run of cadnz tells the notice again.
        auto run = Start({argument}, {{"CADNZ_AUDIO", "jack"},
                                      {"JACK_DEFAULT_SERVER", server},
                                      {"JACK_NO_START_SERVER", "1"}});
        ASSERT_TRUE(run->Wait_exit()) << argument;
        EXPECT_EQ(run->Exit_code(), 0) << argument;
        EXPECT_EQ(run->Beeps(), 1u) << argument << ": the notice, once";
        EXPECT_EQ(run->Output(), "");
    }
}

// Asked for its usage or version, or started where standard input is no terminal (and the
// screen is not asked to live in memory), cadnz answers on its streams and draws nothing.
TEST_F(LauncherRun, CommandLineAnswersWithoutTheScreen) {
    const uint32_t generation = Video().generation;
    struct Case {
        std::vector<std::string> args;
        const char* headless;
        int status;
        const char* output;
    };
    const Case cases[] = {
        {{"--help"}, "1", 0, "usage: cadnz [SCORE | @LIST]\n"},
        {{"--version"}, "1", 0, "cadnz (Cadenz) "},
        {{}, "0", 1, "cadnz: needs a terminal"},
        {{"song"}, "", 1, "cadnz: needs a terminal"},
    };
    for (const Case& c : cases) {
        auto run = Start(c.args, {{"CADNZ_HEADLESS", c.headless}});
        ASSERT_TRUE(run->Wait_exit()) << c.output;
        EXPECT_EQ(run->Exit_code(), c.status) << c.output;
        EXPECT_EQ(run->Output().rfind(c.output, 0), 0u) << run->Output();
    }
    EXPECT_EQ(Video().generation, generation) << "nothing was drawn";
}

TEST_F(LauncherRun, PlayListPlaysEveryLine) {
    Write_file(scratch.file("GOOD.CDZ"), "Q 0 1 2 3 M1\n");
    for (int column : {2, 3, 4, 5, 6})
        Write_file(scratch.file("BAD" + std::to_string(column) + ".CDZ"), Faulty_score(column));
    Write_file(scratch.file("SONGS.PGM"),
               "good\n"                            // .CDZ added by cadnzmcp; plays silently
               "bad2.cdz\n"
               "\n"                                // an empty line: the Play prompt
               + std::string(99, 'a') + "bad4\n"   // 99 characters, then the rest as a line
               "bad5.cdz\r\n"                      // a DOS line end reads as one
               "bad6.cdz");                        // no line end: the name is read whole
    auto run = Start({"@songs"});
    EXPECT_EQ(Message_then_enter(*run), Fault_message(2));
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Text(*run, kMessageRow, 1, 78), "Filename: BAD2.CDZ");
    Answer_prompt(*run, "bad3");
    EXPECT_EQ(Message_then_enter(*run), Fault_message(3));
    EXPECT_EQ(Message_then_enter(*run), "Score name is longer than 64 characters.");
    EXPECT_EQ(Message_then_enter(*run), Fault_message(4));
    EXPECT_EQ(Message_then_enter(*run), Fault_message(5));
    EXPECT_EQ(Message_then_enter(*run), Fault_message(6));
    ASSERT_TRUE(run->Wait_exit());
    EXPECT_EQ(run->Exit_code(), 1) << "scores of the list did not compile";
}

TEST_F(LauncherRun, PlayListFileName) {
    Write_file(scratch.file("BAD2.CDZ"), Faulty_score(2));
    Write_file(scratch.file("LIST.TXT"), "bad2\n");
    struct Case {
        const char* argument;
        std::string message;
    };
    const Case cases[] = {
        {"@list.txt", Fault_message(2)},                  // an extension given is kept
        {"@list", "Program (.PGM) file not found."},     // LIST.PGM does not exist
        {"@", "Program (.PGM) file not found."},
    };
    for (const Case& c : cases) {
        auto run = Start({c.argument});
        EXPECT_EQ(Message_then_enter(*run), c.message) << c.argument;
        ASSERT_TRUE(run->Wait_exit());
        EXPECT_EQ(run->Exit_code(), 1);
    }
}

// ---- The score editor and the play-from-editor loop

TEST_F(LauncherRun, PlayFromEditorAlternatesEditorAndPlayerUntilTheSignatureIsGone) {
    const std::string cadnz =
        Private_cadnz({{"cadnzmed", CADNZ_BIN_DIR "/launcher_standin_editor"}});
    auto run = Start({}, {}, cadnz);
    ASSERT_TRUE(Menu_shown(*run));
    run->Type_text("m");
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Text(*run, kMessageRow, 1, 78), "Filename: *.CDZ");
    Answer_prompt(*run, "tune.cdz");

    // Editor, player (sound scratch score), editor, player (faulty scratch score: its message
    // and the written-back position), editor (clears the area), menu.
    EXPECT_EQ(Message_then_enter(*run), "2/6 Invalid voice specified.");
    ASSERT_TRUE(Menu_shown(*run));
    EXPECT_EQ(Read_file(scratch.file("standin.log")),
              "run 1 TUNE.CDZ 0 0 0\n"
              "run 2 TUNE.CDZ 1 2 10\n"
              "run 3 TUNE.CDZ 1 2 5\n");
    EXPECT_EQ(run->Handoff(), std::vector<uint8_t>(16, 0));

    // A name without wildcards stays in the prompt.
    run->Type_text("m");
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Text(*run, kMessageRow, 1, 78), "Filename: TUNE.CDZ");
    Answer_prompt(*run, "other.cdz");
    ASSERT_TRUE(Menu_shown(*run));
    Exit(*run);
}

TEST_F(LauncherRun, PlayRequestLeftFromAnEarlierSessionIsDropped) {
    // A session that ended between the editor's Play and its return left the signature.
    uint8_t* area = Bios().handoff;
    std::memcpy(area, kLaunchToken, kLaunchTokenLength);
    area[6] = 3, area[8] = 4;
    auto run = Start();
    ASSERT_TRUE(Menu_shown(*run));
    EXPECT_EQ(run->Handoff(), std::vector<uint8_t>(16, 0));
    Exit(*run);
}

TEST_F(LauncherRun, ChildThatCannotBeStartedIsReported) {
    // cadnz alone in its directory, and a PATH without the suite.
    const std::string cadnz = Private_cadnz({});
    auto run = Start({}, {}, cadnz, kSystemPath);
    ASSERT_TRUE(Menu_shown(*run));
    struct Case {
        const char* keys;
        bool prompt;
        const char* message;
    };
    const Case cases[] = {
        {"m", true, "Program CADNZMED was not found."},
        {"v", false, "Program CADNZVED was not found."},
        {"p", true, "Program CADNZMCP was not found."},
    };
    for (const Case& c : cases) {
        run->Type_text(c.keys);
        if (c.prompt) {
            ASSERT_TRUE(run->Wait_idle());
            Answer_prompt(*run, "song.cdz");
        }
        uint8_t attr = 0;
        EXPECT_EQ(Message_then_enter(*run, &attr), c.message);
        EXPECT_EQ(attr, kErrorAttr);
        ASSERT_TRUE(Menu_shown(*run)) << c.message;
    }
    Exit(*run);
}

// ---- The gateway

// Opens the FIFO `path` for reading and waits (bounded) for one line from its writer.
std::string Read_fifo_line(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return "<cannot open>";
    std::string line;
    pollfd p{fd, POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, kHarnessTimeoutMs) > 0) {
        char buffer[64];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, std::size_t(n));
    }
    close(fd);
    return line;
}

TEST_F(LauncherRun, GatewayRunsComspecOnAClearedScreenAndRestoresIt) {
    const std::string started = scratch.file("started"), go = scratch.file("go");
    ASSERT_EQ(mkfifo(started.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
    // The interpreter tells the test it runs, and ends when the test answers.
    const std::string shell = scratch.file("shell.sh");
    // It also tries the command EXIT that the notice asks for, in an interactive sh and bash
    // (bash runs the script: dash would not pass bash's exported function on).
    Write_file(shell, "#!/bin/bash\n"
                      "echo \"$0 $#\" > '" + scratch.file("args") + "'\n"
                      "for i in sh bash; do echo 'EXIT 7' | $i -i >/dev/null 2>&1;"
                      " echo \"$i $?\"; done > '" + scratch.file("exit") + "'\n"
                      "echo started > '" + started + "'\n"
                      "read answer < '" + go + "'\n");
    chmod(shell.c_str(), 0700);

    auto run = Start({}, {{"COMSPEC", shell}});
    ASSERT_TRUE(Menu_shown(*run));
    std::vector<std::string> before;
    for (int row = 0; row < kScreenRows; ++row) before.push_back(run->Row_text(row));

    run->Type_text("g");
    ASSERT_EQ(Read_fifo_line(started), "started\n");
    EXPECT_EQ(run->Row_text(0).substr(0, 44), "To return to Cadenz, enter the command EXIT.");
    for (int row = 0; row < kScreenRows; ++row) {
        if (row > 0) {
            EXPECT_EQ(Text(*run, row), "") << row;
        }
        EXPECT_EQ(run->Attr_at(row, 70), 0x0F) << row;
    }
    EXPECT_EQ(Video().cursor_row, 2);
    EXPECT_EQ(Video().cursor_col, 0);
    EXPECT_EQ(Video().cursor_visible, 1);
    Write_file(go, "\n");

    ASSERT_TRUE(Menu_shown(*run));
    for (int row = 0; row < kScreenRows; ++row) EXPECT_EQ(run->Row_text(row), before[row]) << row;
    EXPECT_EQ(Video().cursor_visible, 0);
    EXPECT_EQ(Video().blink, 0);
    EXPECT_EQ(Read_file(scratch.file("args")), shell + " 0\n");
    EXPECT_EQ(Read_file(scratch.file("exit")), "sh 7\nbash 7\n");

    // An interpreter that does not exist: the screen comes back all the same.
    Exit(*run);
    auto missing = Start({}, {{"COMSPEC", scratch.file("no-such-shell")}});
    ASSERT_TRUE(Menu_shown(*missing));
    missing->Type_text("g");
    ASSERT_TRUE(Menu_shown(*missing));
    for (int row = 0; row < kScreenRows; ++row)
        EXPECT_EQ(missing->Row_text(row), before[row]) << row;
    Exit(*missing);
}

}  // namespace
