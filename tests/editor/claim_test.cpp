// claim_test.cpp: one score, one editor. A second cadnzmed on a score that one has open (the
// second in a real terminal under tmux, with a screen and keyboard of its own) says so and
// shows the score read-only, changing and saving nothing, while the first goes on editing
// and saving; the lock ends with the first editor, killed or not. A save over a file that
// something else changed since it was loaded asks first.
#include <sys/stat.h>

#include <string>

#include "tests/editor/editor_fixture.h"
#include "tests/support/tmux_session.h"

namespace {

constexpr uint16_t kCtrlS = 0x1F13;

class Two_editors : public Tmux_test {
protected:
    void SetUp() override {
        Tmux_test::SetUp();
        if (IsSkipped()) return;
        // cadnzmed RUNTIME SCORE in the scratch directory, with the launch token as the
        // launcher gives it; the pane stays open on `cat` afterwards.
        Write_file(scratch.file("med.sh"),
                   "#!/bin/sh\ncd " + scratch.path + " && env -u CADNZ_HEADLESS CADNZ_RUNTIME_DIR=\"$1\" " +
                       CADNZ_BIN_DIR + "/cadnzmed \"$(printf '\\001\\002\\034\\035\\036\\037')\" \"$2\"\n" +
                       "echo ended $?\nexec cat\n");
        chmod(scratch.file("med.sh").c_str(), 0755);
    }
    // The first editor, through the harness (the test's own screen and keyboard).
    std::unique_ptr<Program_run> Start_first(const std::string& name) {
        return Start_editor(scratch.path, name);
    }
    // Esc alone (a letter right after it would be read as Alt+letter), then the bar's letter.
    void Bar_command(const char* letter) {
        Send_keys("Escape");
        ASSERT_TRUE(Wait_for_text("Menu bar: letter or Enter")) << Pane(false);
        Send_keys(letter);
    }
    void Start_in_terminal(const std::string& session, const std::string& name) {
        Start_session(session, scratch.file("med.sh") + " " + scratch.file("rt-" + session) + " " + name);
    }
};

TEST_F(Two_editors, The_second_shows_the_score_read_only_until_the_first_is_gone) {
    Write_file(scratch.file("T.CDZ"), "P01 NQ\n");
    auto first = Start_first("T.CDZ");
    ASSERT_EQ(Trimmed(first->Row_text(24).substr(2, 37)), "Edit mode: Overtype");

    Start_in_terminal("second", "T.CDZ");
    ASSERT_TRUE(Wait_for_text("This score is open in another editor: it is shown read-only.")) << Pane(false);
    Send_keys("Enter");
    ASSERT_TRUE(Wait_for_text("Edit mode: Read-only")) << Pane(false);
    EXPECT_NE(Pane(false).find("P01 NQ"), std::string::npos);
    // Typing, a new line, a command that changes the text: each refused with the reason.
    const std::string refused = "Read-only: this score is open in another editor.";
    for (const char* keys : {"z", "S-IC", "d"}) {
        if (*keys == 'd') Bar_command(keys);
        else Send_keys(keys);
        ASSERT_TRUE(Wait_for_text(refused)) << keys;
        Send_keys("Enter");
        ASSERT_TRUE(Wait_for_no_text(refused)) << keys;
    }
    ASSERT_TRUE(Wait_for_text("Edit mode: Read-only")) << Pane(false);
    EXPECT_EQ(Pane(false).find("Changed"), std::string::npos);

    // The first edits and saves meanwhile; the second leaves by EXit without writing.
    first->Type_text("Q");
    first->Type(kCtrlS);
    ASSERT_TRUE(first->Wait_idle());
    EXPECT_EQ(Read_file(scratch.file("T.CDZ")), "Q01 NQ\n");
    Bar_command("x");
    ASSERT_TRUE(Wait_for_text("ended 0")) << Pane(false);
    EXPECT_EQ(Read_file(scratch.file("T.CDZ")), "Q01 NQ\n");
    Shell(tmux_ + "kill-session -t second");

    // The lock went over to the file the save put in place, and it ends with the editor, even
    // one killed: the next editor has the score to itself.
    Start_in_terminal("again", "T.CDZ");
    ASSERT_TRUE(Wait_for_text("This score is open in another editor")) << Pane(false);
    Send_keys("Enter");
    ASSERT_TRUE(Wait_for_text("Edit mode: Read-only")) << Pane(false);
    Bar_command("n");
    ASSERT_TRUE(Wait_for_text("ended 0")) << Pane(false);
    Shell(tmux_ + "kill-session -t again");
    first.reset();   // SIGKILL

    Start_in_terminal("third", "T.CDZ");
    ASSERT_TRUE(Wait_for_text("Edit mode: Overtype")) << Pane(false);
    EXPECT_EQ(Pane(false).find("open in another editor"), std::string::npos);
    Send_keys("W");
    Bar_command("x");
    ASSERT_TRUE(Wait_for_text("ended 0")) << Pane(false);
    EXPECT_EQ(Read_file(scratch.file("T.CDZ")), "W01 NQ\n");
}

class Changed_on_disk : public Editor_test {};

TEST_F(Changed_on_disk, A_save_over_a_file_changed_since_the_load_asks_first) {
    Write_file(scratch.file("T.CDZ"), "A\n");
    auto run = Start("T.CDZ");
    run->Type_text("x");
    Write_file(scratch.file("T.CDZ"), "written elsewhere\n");
    const std::string question = "The score was changed on disk since it was loaded. Save over it? (Y/N)";

    // No: the other text stays, and the editor goes on where it was, in the edit mode.
    run->Type(kCtrlS);
    EXPECT_EQ(Message(*run), question);
    run->Type_text("n");
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Scratch_file("T.CDZ"), "written elsewhere\n");
    EXPECT_EQ(Mode_box(*run), "Edit mode: Overtype         Changed");

    // EXit asks too; no leaves the bar where it was, yes writes.
    Command(*run, "x");
    EXPECT_EQ(Message(*run), question);
    run->Type_text("n");
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Mode_box(*run), "Menu bar: letter or Enter   Changed");
    run->Type_text("x");
    EXPECT_EQ(Message(*run), question);
    run->Type_text("y");
    ASSERT_TRUE(run->Wait_exit());
    EXPECT_EQ(Scratch_file("T.CDZ"), "x\n");
}

TEST_F(Changed_on_disk, The_editor_own_saves_and_a_new_file_ask_nothing_twice) {
    // A file that appears after the load is a change too; once saved over, the editor's own
    // saves are what it knows.
    auto run = Start("NEW.CDZ");
    EXPECT_EQ(Message(*run), "File not found. This will be a new file.");
    run->Type(kKeyEnter);
    run->Type(kShiftIns);
    run->Type_text("mine");
    Write_file(scratch.file("NEW.CDZ"), "theirs\n");
    run->Type(kCtrlS);
    EXPECT_EQ(Message(*run), "The score was changed on disk since it was loaded. Save over it? (Y/N)");
    run->Type_text("y");
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Scratch_file("NEW.CDZ"), "mine\n");
    run->Type_text("!");
    run->Type(kCtrlS);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Mode_box(*run), "Edit mode: Overtype");
    Exit(*run);
    EXPECT_EQ(Scratch_file("NEW.CDZ"), "mine!\n");
}

}  // namespace
