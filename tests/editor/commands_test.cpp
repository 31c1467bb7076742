// commands_test.cpp: the commands of cadnzmed's menu bar end to end: Move, Copy and Delete of
// the block with each refusal, Find and Replace with their remembered places, MerGe with a
// name and a pattern, CaNcel, and EXit with the safe save and its failure.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/video.h"
#include "tests/editor/editor_fixture.h"

namespace {

namespace fs = std::filesystem;

const std::string kLetters = "A\nB\nC\nD\nE\nF\nG\nH\n";
constexpr uint8_t kErrorAttr = 0x4E, kNoticeAttr = 0x1F;

class Commands_test : public Editor_test {
protected:
    // Marks C and D (lines 3 and 4); the cursor then stands on E.
    static void Mark_c_and_d(Program_run& run) {
        run.Type({kKeyDown, kKeyDown, kShiftDown, kShiftDown});
    }
    // Runs a command and, when it answers with a message, returns it (Enter given).
    static std::string Run_command(Program_run& run, const char* letter, uint8_t* attr = nullptr) {
        Command(run, letter);
        return Reply(run, attr);
    }
    // Find or Replace: the letter, then the form's fields.
    static std::string Search(Program_run& run, const char* letter, const std::vector<std::string>& fields,
                              uint8_t* attr = nullptr) {
        Command(run, letter);
        for (const std::string& field : fields) Answer(run, field);
        return Reply(run, attr);
    }
    // The message a command answered with (Enter given), or "" when the editor is back in
    // the edit mode, where the message row holds the title and the boxes.
    static std::string Reply(Program_run& run, uint8_t* attr) {
        if (!run.Wait_idle()) return "<no answer>";
        if (run.Row_text(23).find("Editing:") != std::string::npos) return "";
        std::string text = run.Message_text();
        if (attr) *attr = run.Attr_at(23, 1);
        run.Type(kKeyEnter);
        run.Wait_idle();
        return text;
    }
    static bool Any_row_marked(const Program_run& run) {
        for (int row = 0; row < 14; ++row)
            if (Text_attr(run, row) == 0xF9) return true;
        return false;
    }
};

struct Block_case {
    const char* name;
    bool mark;
    std::vector<uint16_t> keys;   // from E (or line 1 when nothing is marked) to the target
    const char* letter;
    const char* message;          // "" when the command succeeds
    std::string saved;            // the file after EXit
};

const Block_case kBlockCases[] = {
    {"move after G", true, {kKeyDown, kKeyDown}, "m", "", "A\nB\nE\nF\nG\nC\nD\nH\n"},
    {"move to the top", true, {kShiftHome}, "m", "", "C\nD\nA\nB\nE\nF\nG\nH\n"},
    {"move onto the line before", true, {kKeyUp, kKeyUp, kKeyUp}, "m", "", kLetters},
    {"move onto the last block line", true, {kKeyUp}, "m", "", kLetters},
    {"move into the block", true, {kKeyUp, kKeyUp}, "m", "Move into marked block is invalid.", kLetters},
    {"move after the end", true, {kShiftEnd}, "m", "Move after this record is invalid.", kLetters},
    {"move without a block", false, {}, "m", "There is no marked text.", kLetters},
    {"copy after G", true, {kKeyDown, kKeyDown}, "c", "", "A\nB\nC\nD\nE\nF\nG\nC\nD\nH\n"},
    {"copy to the top", true, {kShiftHome}, "c", "", "C\nD\nA\nB\nC\nD\nE\nF\nG\nH\n"},
    {"copy after its last line", true, {kKeyUp}, "c", "", "A\nB\nC\nD\nC\nD\nE\nF\nG\nH\n"},
    {"copy into the block", true, {kKeyUp, kKeyUp}, "c", "Copy into marked block is invalid.", kLetters},
    {"copy after the end", true, {kShiftEnd}, "c", "Copy after this record is invalid.", kLetters},
    {"copy without a block", false, {}, "c", "There is no marked text.", kLetters},
    {"delete", true, {kShiftEnd}, "d", "", "A\nB\nE\nF\nG\nH\n"},
    {"delete without a block", false, {}, "d", "There is no marked text.", kLetters},
};

TEST_F(Commands_test, Block_commands_and_their_refusals) {
    for (const Block_case& c : kBlockCases) {
        Write_file(scratch.file("T.CDZ"), kLetters);
        auto run = Start("T.CDZ");
        if (c.mark) Mark_c_and_d(*run);
        for (uint16_t key : c.keys) run->Type(key);
        uint8_t attr = 0;
        EXPECT_EQ(Run_command(*run, c.letter, &attr), c.message) << c.name;
        run->Type(kShiftHome);   // the text from its top, where C and D are
        ASSERT_TRUE(run->Wait_idle());
        if (*c.message) {
            EXPECT_EQ(attr, kErrorAttr) << c.name;
            EXPECT_EQ(Any_row_marked(*run), c.mark) << c.name << ": the block stays";
        } else {
            EXPECT_FALSE(Any_row_marked(*run)) << c.name << ": the block is emptied";
        }
        Exit(*run);
        EXPECT_EQ(Scratch_file("T.CDZ"), c.saved) << c.name;
    }
}

TEST_F(Commands_test, Delete_puts_the_cursor_on_the_line_after_the_block_at_the_top) {
    Write_file(scratch.file("T.CDZ"), kLetters);
    auto run = Start("T.CDZ");
    Mark_c_and_d(*run);
    run->Type({kKeyDown, kKeyDown, kKeyRight, kKeyRight});
    EXPECT_EQ(Run_command(*run, "d"), "");
    EXPECT_EQ(Trimmed(Text_row(*run, 0)), "E");
    EXPECT_EQ(Line_box(*run), "3");
    EXPECT_EQ(Column_box(*run), "1");
    EXPECT_EQ(Video().cursor_row, 8);
    EXPECT_EQ(Video().cursor_col, 1);
    Cancel(*run);
}

TEST_F(Commands_test, A_mark_left_outside_the_block_is_cleared_with_it) {
    // Shift+Down on 1 and 2, Shift+Up on 3 and 2: 1 and 3 stay marked, the block is 1 and 2.
    Write_file(scratch.file("T.CDZ"), kLetters);
    auto run = Start("T.CDZ");
    run->Type({kShiftDown, kShiftDown, kShiftUp, kShiftUp});
    // On the first line of the run, whose next line is not marked: still inside the block.
    EXPECT_EQ(Run_command(*run, "m"), "Move into marked block is invalid.");
    run->Type(kShiftEnd);
    EXPECT_EQ(Run_command(*run, "d"), "");
    EXPECT_FALSE(Any_row_marked(*run));
    // With no line marked, a new block can be marked and moved.
    run->Type({kShiftHome, kKeyDown, kShiftDown, kShiftEnd, kKeyUp});
    EXPECT_EQ(Run_command(*run, "m"), "");
    Exit(*run);
    EXPECT_EQ(Scratch_file("T.CDZ"), "D\nE\nF\nG\nH\nC\n");
}

TEST_F(Commands_test, Find_goes_on_from_the_last_match_and_starts_again_after_a_failure) {
    Write_file(scratch.file("T.CDZ"), "xx ab ab\nab\ncd\n");
    auto run = Start("T.CDZ");
    Command(*run, "f");
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Trimmed(run->Row_text(23).substr(1, 78)), "Search string:");
    EXPECT_EQ(run->Attr_at(23, 1), 0xF1);
    run->Type(kKeyEnter);   // an empty form searches for one blank
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Line_box(*run), "1");
    EXPECT_EQ(Column_box(*run), "3");

    struct Step {
        const char* text;
        const char* line;
        const char* column;
    };
    const Step steps[] = {
        {"ab", "1", "4"},   // a new text: from the top
        {"ab", "1", "7"},   // the same: the next one in the same line
        {"ab", "2", "1"},
        {"ab", nullptr, nullptr},
        {"ab", "1", "4"},   // after the failure: from the top again
    };
    for (const Step& step : steps) {
        uint8_t attr = 0;
        const std::string message = Search(*run, "f", {step.text}, &attr);
        if (!step.line) {
            EXPECT_EQ(message, "Search string not found.");
            EXPECT_EQ(attr, kNoticeAttr);
            continue;
        }
        EXPECT_EQ(message, "");
        EXPECT_EQ(Line_box(*run), step.line);
        EXPECT_EQ(Column_box(*run), step.column);
        EXPECT_EQ(Video().cursor_row, 8);   // the match's line on the top row
    }
    // A new text starts at the top although the cursor is further down.
    run->Type({kKeyDown, kKeyDown});
    EXPECT_EQ(Search(*run, "f", {"x"}), "");
    EXPECT_EQ(Line_box(*run), "1");
    EXPECT_EQ(Column_box(*run), "1");
    // The text is case-sensitive.
    EXPECT_EQ(Search(*run, "f", {"CD"}), "Search string not found.");
    Cancel(*run);
}

TEST_F(Commands_test, Find_and_replace_after_their_line_was_deleted_start_at_the_top) {
    Write_file(scratch.file("T.CDZ"), "ab\nxx\nab ab\n");
    auto run = Start("T.CDZ");
    run->Type(kKeyDown);
    EXPECT_EQ(Search(*run, "f", {"xx"}), "");
    EXPECT_EQ(Search(*run, "r", {"ab", "cd"}), "");   // line 1
    EXPECT_EQ(Search(*run, "f", {"ab"}), "");         // line 3
    run->Type(kShiftDel);
    EXPECT_EQ(Search(*run, "f", {"ab"}), "Search string not found.");
    run->Type({kShiftHome, kKeyDown, kShiftDel});      // the replaced line goes too
    EXPECT_EQ(Search(*run, "r", {"ab", "cd"}), "Search string not found.");
    Exit(*run);
    EXPECT_EQ(Scratch_file("T.CDZ"), "xx\n");
}

TEST_F(Commands_test, A_match_at_position_100_shows_offset_78_and_column_22) {
    const std::string line = std::string(100, '-') + "M2";
    Write_file(scratch.file("T.CDZ"), "first\n" + line + "\n");
    auto run = Start("T.CDZ");
    run->Type(kKeyDown);
    EXPECT_EQ(Search(*run, "f", {"M"}), "");
    EXPECT_EQ(Line_box(*run), "2");
    EXPECT_EQ(Column_box(*run), "101");
    EXPECT_EQ(Text_row(*run, 0), line.substr(78) + std::string(54, ' '));
    EXPECT_EQ(Video().cursor_row, 8);
    EXPECT_EQ(Video().cursor_col, 1 + 22);
    Cancel(*run);
}

TEST_F(Commands_test, Replace_changes_one_occurrence_per_command) {
    Write_file(scratch.file("T.CDZ"), "a-a\nzz\nab\n");
    auto run = Start("T.CDZ");
    EXPECT_EQ(Search(*run, "r", {"a", "b"}), "");
    EXPECT_EQ(Trimmed(Text_row(*run, 0)), "b-a");
    EXPECT_EQ(Column_box(*run), "1");
    EXPECT_EQ(Search(*run, "r", {"a", "b"}), "");
    EXPECT_EQ(Trimmed(Text_row(*run, 0)), "b-b");
    EXPECT_EQ(Column_box(*run), "3");
    EXPECT_EQ(Search(*run, "r", {"a", "b"}), "");   // on to the next line holding it
    EXPECT_EQ(Line_box(*run), "3");
    uint8_t attr = 0;
    EXPECT_EQ(Search(*run, "r", {"a", "b"}, &attr), "Search string not found.");
    EXPECT_EQ(attr, kNoticeAttr);
    // A longer replacement that holds the search text: the next Replace goes on after it.
    EXPECT_EQ(Search(*run, "r", {"b", "xbx"}), "");
    EXPECT_EQ(Search(*run, "r", {"b", "xbx"}), "");
    EXPECT_EQ(Trimmed(Text_row(*run, 0)), "xbx-xbx");
    Exit(*run);
    EXPECT_EQ(Scratch_file("T.CDZ"), "xbx-xbx\nzz\nbb\n");
}

TEST_F(Commands_test, Merge_inserts_the_file_after_the_cursor_line) {
    Write_file(scratch.file("T.CDZ"), "A\nB\n");
    Write_file(scratch.file("PART.CDZ"), "p1\r\np2");
    auto run = Start("T.CDZ");
    run->Type(kShiftHome);
    Command(*run, "g");
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Trimmed(run->Row_text(23).substr(1, 78)), "Filename: *.CDZ");
    Answer(*run, "part.cdz", 64);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Line_box(*run), "");   // the cursor line stays: the beginning marker
    EXPECT_EQ(Trimmed(Text_row(*run, 1)), "p1");
    EXPECT_EQ(Trimmed(Text_row(*run, 2)), "p2");
    EXPECT_EQ(Trimmed(Text_row(*run, 3)), "A");

    // A pattern leads through the pick list and is offered again.
    run->Type(kKeyDown);
    Command(*run, "g");
    Answer(*run, "P*.CDZ", 64);
    ASSERT_TRUE(run->Wait_idle());
    run->Type(kKeyEnter);   // the bar on PART.CDZ
    ASSERT_TRUE(run->Wait_idle());
    Command(*run, "g");
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Trimmed(run->Row_text(23).substr(1, 78)), "Filename: P*.CDZ");
    Answer(*run, "MISSING.CDZ", 64);
    EXPECT_EQ(Message(*run), "File not found.");
    EXPECT_EQ(run->Attr_at(23, 1), kErrorAttr);
    run->Type(kKeyEnter);
    ASSERT_TRUE(run->Wait_idle());
    fs::create_directory(scratch.file("SUB.CDZ"));   // a directory is no file to merge
    Command(*run, "g");
    Answer(*run, "SUB.CDZ", 64);
    EXPECT_EQ(Message(*run), "File not found.");
    run->Type(kKeyEnter);
    ASSERT_TRUE(run->Wait_idle());

    run->Type(kShiftEnd);
    EXPECT_EQ(Run_command(*run, "g"), "It is invalid to merge a file here.");
    Exit(*run);
    EXPECT_EQ(Scratch_file("T.CDZ"), "p1\np1\np2\np2\nA\nB\n");
}

// A blank typed before the name (the first key replaces the old text) is no part of it.
TEST_F(Commands_test, Merge_name_typed_after_a_blank) {
    Write_file(scratch.file("T.CDZ"), "A\n");
    Write_file(scratch.file("PART.CDZ"), "p\n");
    auto run = Start("T.CDZ");
    Command(*run, "g");
    Answer(*run, "  part.cdz", 64);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Trimmed(Text_row(*run, 1)), "p");
    Exit(*run);
    EXPECT_EQ(Scratch_file("T.CDZ"), "A\np\n");
}

TEST_F(Commands_test, Edit_mode_bar_items_forms_and_prompt_carry_their_help_categories) {
    // The help file holds no categories, so F1 names the category it looked for.
    Write_file(scratch.file("CADNZ.HLP"), "*I\r\n");
    Write_file(scratch.file("T.CDZ"), "a b\n");
    auto run = Start("T.CDZ");
    auto help_shows = [&](const std::string& text) {
        run->Type(kKeyF1);
        if (!run->Wait_idle()) return false;
        const bool shown = run->Screen_dump().find(text) != std::string::npos;
        run->Type(kKeyEsc);   // closes the help window
        run->Wait_idle();
        return shown;
    };
    EXPECT_TRUE(help_shows("Help category not found:  16")) << "edit mode";
    run->Type(kKeyEsc);
    const char* bar[] = {"7", "8", "9", "10", "11", "12", "13", "76", "14", "15"};
    for (const char* category : bar) {
        EXPECT_TRUE(help_shows(std::string("Help category not found:  ") + category)) << category;
        run->Type(kKeyRight);
    }
    // Right from EXit wraps to Edit; Enter chooses it.
    run->Type(kKeyEnter);
    Command(*run, "f");
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_TRUE(help_shows("No help category defined.")) << "find form";
    run->Type(kKeyEnter);
    Command(*run, "r");
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_TRUE(help_shows("No help category defined.")) << "replace form";
    run->Type({kKeyEnter, kKeyEnter});
    ASSERT_TRUE(run->Wait_idle());
    Command(*run, "g");
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_TRUE(help_shows("Help category not found:  6")) << "merge prompt";
    Answer(*run, "MISSING.CDZ", 64);
    EXPECT_EQ(Message(*run), "File not found.");
    run->Type(kKeyEnter);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_TRUE(help_shows("Help category not found:  16")) << "edit mode again";
    Cancel(*run);
}

TEST_F(Commands_test, Cancel_leaves_the_file_untouched) {
    const std::string original = "A  \r\nB\r\n";
    Write_file(scratch.file("T.CDZ"), original);
    auto run = Start("T.CDZ");
    run->Type_text("xyz");
    run->Type(kShiftIns);
    Cancel(*run);
    EXPECT_EQ(Scratch_file("T.CDZ"), original);
    EXPECT_EQ(Trimmed(run->Row_text(23)), "") << "windows left open";
}

TEST_F(Commands_test, Exit_saves_through_a_replacement_keeping_the_mode) {
    Write_file(scratch.file("T.CDZ"), "A\n");
    chmod(scratch.file("T.CDZ").c_str(), 04640);   // the set-user bit does not carry over
    auto run = Start("T.CDZ");
    run->Type_text("Z");
    Command(*run, "x");
    ASSERT_TRUE(run->Wait_exit());
    EXPECT_EQ(Scratch_file("T.CDZ"), "Z\n");
    EXPECT_EQ(fs::status(scratch.file("T.CDZ")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch.path))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"T.CDZ"});
}

TEST_F(Commands_test, A_failed_save_keeps_the_text_and_the_editor_goes_on) {
    struct Case {
        const char* name;
        const char* message;
    };
    fs::create_directory(scratch.file("DIR.CDZ"));
    const Case cases[] = {
        {"nodir/TUNE.CDZ", "Unable to write TUNE.CDZ: No such file or directory. The text is kept."},
        {"DIR.CDZ", "Unable to write DIR.CDZ: Is a directory. The text is kept."},
    };
    for (const Case& c : cases) {
        auto run = Start(c.name);
        EXPECT_EQ(Message(*run), "File not found. This will be a new file.") << c.name;
        run->Type(kKeyEnter);
        ASSERT_TRUE(run->Wait_idle());
        run->Type({kShiftHome, kShiftIns});
        run->Type_text("abc");
        Command(*run, "x");
        EXPECT_EQ(Message(*run), c.message) << c.name;
        EXPECT_EQ(run->Attr_at(23, 1), kErrorAttr);
        // Told over the editor: its bar is still in view, as the launcher's menu is not.
        EXPECT_NE(run->Row_text(6).find(" CaNcel "), std::string::npos) << run->Screen_dump();
        run->Type(kKeyEnter);
        ASSERT_TRUE(run->Wait_idle());
        EXPECT_TRUE(run->Running());
        EXPECT_EQ(Trimmed(Text_row(*run, 0)), "abc") << c.name;
        // The keys go on where they were before the message: the bar, still on EXit, so
        // that a letter chooses its item and never lands in the text.
        EXPECT_EQ(Mode_box(*run), "Menu bar: letter or Enter   Changed") << c.name;
        EXPECT_EQ(run->Attr_at(6, 72), 0xF1) << c.name;
        run->Type_text("n");
        ASSERT_TRUE(run->Wait_exit());
    }
    // Once the directory exists, EXit saves.
    fs::create_directory(scratch.file("nodir"));
    auto run = Start("nodir/TUNE.CDZ");
    run->Type(kKeyEnter);
    run->Type({kShiftIns});
    run->Type_text("abc");
    Exit(*run);
    EXPECT_EQ(Scratch_file("nodir/TUNE.CDZ"), "abc\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path), fs::directory_iterator{}), 2)
        << "a temporary file was left behind";
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.file("nodir")), fs::directory_iterator{}), 1);
}

}  // namespace
