// voiced_fixture.h: cadnzved run headless through the end-to-end harness in the test's
// scratch directory, as the launcher starts it (FB-01 on the MPU-401 by default, the virtual
// clock), with readers for its screen and its files.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sound/sound.h"
#include "tests/support/harness.h"
#include "tests/support/test_env.h"

using Env = std::vector<std::pair<std::string, std::string>>;

class Voiced_test : public Platform_test {
protected:
    // cadnzved with `env` (and the virtual clock); returns once it waits for a key.
    std::unique_ptr<Program_run> Start(Env env = {{"MIDI_SYNTHESIZER", "FB-01"}});

    // Row `row` of the screen without the blanks around it.
    static std::string Row(const Program_run& run, int row);
    // Characters `col` .. `col + length - 1` of screen row `row`.
    static std::string Cells(const Program_run& run, int row, int col, int length);
    // The text of the voice editor's message line (rows 13 to 15), once the program waits.
    static std::string Message(Program_run& run);
    // Types `text`, then waits until the program has taken it.
    static void Keys(Program_run& run, const std::string& text);
    // The prompt's field cleared and `name` entered.
    static void Answer_prompt(Program_run& run, const std::string& name);
    // From the main menu: a cycle's letter and the file name (the sub-menu runs " Edit ").
    static void Open_cycle(Program_run& run, const char* letter, const std::string& name);
    // Leaves the main menu with EXit and waits for the end.
    static void Exit(Program_run& run);

    std::string File(const std::string& name) const { return Read_file(scratch.file(name)); }
    void Put(const std::string& name, const uint8_t* bytes, std::size_t size) {
        Write_file(scratch.file(name), std::string(reinterpret_cast<const char*>(bytes), size));
    }
};

constexpr uint16_t kCtrlEnter = 0x1C0A;
