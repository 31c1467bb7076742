// undo_test.cpp: undo (Ctrl+Z), redo (Ctrl+Y) and the save that stays in the editor (Ctrl+S)
// end to end: every kind of change taken back to the exact bytes before it and made again to
// the exact bytes after it, many steps back to the loaded text and no further, and a new
// change after an undo dropping what could have been made again.
#include <string>
#include <vector>

#include "tests/editor/editor_fixture.h"

namespace {

constexpr uint16_t kCtrlZ = 0x2C1A, kCtrlY = 0x1519, kCtrlS = 0x1F13;
const std::string kLetters = "A\nB\nC\nD\nE\nF\nG\nH\n";

class Undo_test : public Editor_test {
protected:
    // Ctrl+S, then the file's bytes.
    std::string Saved(Program_run& run) {
        run.Type(kCtrlS);
        if (!run.Wait_idle()) return "<no save>";
        return Scratch_file("T.CDZ");
    }
};

// Marks C and D; the cursor then stands on E.
const std::vector<uint16_t> kMarkCD = {kKeyDown, kKeyDown, kShiftDown, kShiftDown};

struct Edit_case {
    const char* name;
    std::vector<uint16_t> keys;        // in the edit mode, before the typed text
    std::string typed;                 // typed after the keys
    const char* letter;                // then the bar's command ("" for none)
    std::vector<std::string> fields;   // the command's form fields (Replace, MerGe)
    std::string after;                 // the saved file after the change
};

const Edit_case kEdits[] = {
    {"overtyped text", {kKeyDown}, "xyz", "", {}, "A\nxyz\nC\nD\nE\nF\nG\nH\n"},
    {"inserted text", {kKeyDown, kKeyIns}, "12", "", {}, "A\n12B\nC\nD\nE\nF\nG\nH\n"},
    {"text typed past the line's end", {kKeyRight, kKeyRight}, "ab", "", {},
     "A ab\nB\nC\nD\nE\nF\nG\nH\n"},
    {"del", {kKeyDown, kKeyDown, kKeyDel}, "", "", {}, "A\nB\n \nD\nE\nF\nG\nH\n"},
    {"line inserted", {kShiftIns}, "", "", {}, "A\n\nB\nC\nD\nE\nF\nG\nH\n"},
    {"line deleted", {kKeyDown, kKeyDown, kShiftDel}, "", "", {}, "A\nB\nD\nE\nF\nG\nH\n"},
    {"last line deleted", {kShiftEnd, kKeyUp, kShiftDel}, "", "", {}, "A\nB\nC\nD\nE\nF\nG\n"},
    {"block copied", {kKeyDown, kKeyDown, kShiftDown, kShiftDown, kKeyDown, kKeyDown}, "", "c", {},
     "A\nB\nC\nD\nE\nF\nG\nC\nD\nH\n"},
    {"block moved", {kKeyDown, kKeyDown, kShiftDown, kShiftDown, kKeyDown, kKeyDown}, "", "m", {},
     "A\nB\nE\nF\nG\nC\nD\nH\n"},
    {"block moved to the top", {kKeyDown, kKeyDown, kShiftDown, kShiftDown, kShiftHome}, "", "m",
     {}, "C\nD\nA\nB\nE\nF\nG\nH\n"},
    {"block deleted", {kKeyDown, kKeyDown, kShiftDown, kShiftDown}, "", "d", {},
     "A\nB\nE\nF\nG\nH\n"},
    {"replaced", {}, "", "r", {"F", "F#"}, "A\nB\nC\nD\nE\nF#\nG\nH\n"},
    {"merged", {kKeyDown}, "", "g", {"part.cdz"}, "A\nB\np1\np2\nC\nD\nE\nF\nG\nH\n"},
};

TEST_F(Undo_test, Every_change_is_undone_to_the_bytes_before_and_redone_to_the_bytes_after) {
    Write_file(scratch.file("PART.CDZ"), "p1\np2\n");
    for (const Edit_case& c : kEdits) {
        Write_file(scratch.file("T.CDZ"), kLetters);
        auto run = Start("T.CDZ");
        for (uint16_t key : c.keys) run->Type(key);
        run->Type_text(c.typed);
        if (*c.letter) {
            Command(*run, c.letter);
            for (const std::string& field : c.fields)
                Answer(*run, field, *c.letter == 'g' ? 64 : 20);
        }
        EXPECT_EQ(Saved(*run), c.after) << c.name;
        run->Type(kCtrlZ);
        EXPECT_EQ(Saved(*run), kLetters) << c.name << ": undone";
        run->Type(kCtrlY);
        EXPECT_EQ(Saved(*run), c.after) << c.name << ": redone";
        Cancel(*run);
    }
}

TEST_F(Undo_test, Steps_go_back_to_the_loaded_text_and_no_further) {
    Write_file(scratch.file("T.CDZ"), "A\nB\n");
    auto run = Start("T.CDZ");
    run->Type_text("x");                 // xB... : line 1 "x"
    run->Type({kKeyDown, kShiftDel});    // B deleted: the cursor on the end marker
    run->Type({kShiftHome, kShiftIns});  // an empty first line
    run->Type_text("top");
    const std::vector<std::string> states = {"A\nB\n", "x\nB\n", "x\n", "\nx\n", "top\nx\n"};
    EXPECT_EQ(Saved(*run), states[4]);
    // Each undo puts the cursor where it stood before the change: on the new line, on the
    // beginning marker, on B, on the first line.
    const char* const cursor_lines[] = {"1", "", "2", "1"};
    for (int i = 3; i >= 0; --i) {
        run->Type(kCtrlZ);
        EXPECT_EQ(Saved(*run), states[std::size_t(i)]) << i;
        EXPECT_EQ(Line_box(*run), cursor_lines[3 - i]) << i;
    }
    // The loaded text, and a further undo refused.
    EXPECT_EQ(Column_box(*run), "1");
    const unsigned beeps = run->Beeps();
    run->Type(kCtrlZ);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(run->Beeps(), beeps + 1);
    EXPECT_EQ(Saved(*run), states[0]);
    for (std::size_t i = 1; i < states.size(); ++i) {
        run->Type(kCtrlY);
        EXPECT_EQ(Saved(*run), states[i]) << i;
    }
    run->Type(kCtrlY);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(run->Beeps(), beeps + 2) << "nothing left to redo";

    // A change after an undo: what was undone cannot come back.
    run->Type({kCtrlZ, kCtrlZ});
    run->Type({kShiftEnd, kKeyUp, kShiftIns});
    run->Type_text("end");
    EXPECT_EQ(Saved(*run), "x\nend\n");
    run->Type(kCtrlY);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(run->Beeps(), beeps + 3);
    run->Type(kCtrlZ);   // the typing, a step of its own after the new line
    EXPECT_EQ(Saved(*run), "x\n\n");
    Exit(*run);
    EXPECT_EQ(Scratch_file("T.CDZ"), "x\n\n");
}

}  // namespace
