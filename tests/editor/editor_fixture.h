// editor_fixture.h: cadnzmed run headless through the end-to-end harness in the test's
// scratch directory, as the launcher starts it, with readers for its screen: the text window
// (rows 8 to 21), the message row, the line and column boxes, the cursor.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/keyboard.h"
#include "tests/support/harness.h"
#include "tests/support/test_env.h"

// Key words of the edit mode that platform/keyboard.h does not name.
constexpr uint16_t kShiftUp = 0x4838, kShiftDown = 0x5032, kShiftIns = 0x5230,
                   kShiftDel = 0x532E, kShiftHome = 0x4737, kShiftEnd = 0x4F31;

class Editor_test : public Platform_test {
protected:
    void SetUp() override;

    // cadnzmed on `name`; returns once it waits for a key (the edit mode, or a message).
    std::unique_ptr<Program_run> Start(const std::string& name);
    std::string Scratch_file(const std::string& name) const { return Read_file(scratch.file(name)); }

    // Row `row` of the text window: its 78 characters as shown.
    static std::string Text_row(const Program_run& run, int row);
    static uint8_t Text_attr(const Program_run& run, int row) { return run.Attr_at(8 + row, 1); }
    // The message row's text without the blanks around, once the program waits.
    static std::string Message(Program_run& run);
    // The numbers of the line and column boxes, blank-trimmed ("" on a marker line).
    static std::string Line_box(const Program_run& run);
    static std::string Column_box(const Program_run& run);
    // The mode box on row 24, blank-trimmed.
    static std::string Mode_box(const Program_run& run);

    // From the edit mode: Esc, then the bar's letter.
    static void Command(Program_run& run, const char* letter);
    // Answers the form field under the cursor: `text` over its start, the rest cleared, then
    // Enter.
    static void Answer(Program_run& run, const std::string& text, int field_length = 20);
    // Leaves the edit mode and chooses EXit (or CaNcel); waits for the end.
    static void Exit(Program_run& run);
    static void Cancel(Program_run& run);
    // Types `n` times `key`.
    static void Repeat(Program_run& run, uint16_t key, int n);
};

std::string Trimmed(const std::string& text);
// cadnzmed on `name` in `work_dir`, as the launcher starts it; returns once it waits for a key.
std::unique_ptr<Program_run> Start_editor(const std::string& work_dir, const std::string& name);
