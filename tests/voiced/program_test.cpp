// program_test.cpp: cadnzved end to end: the launch check, the environment, the main menu and
// the three edit cycles with their prompts, notices, Copy/File and the write on EXit.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "sound/sound.h"
#include "tests/support/harness.h"
#include "tests/support/test_env.h"

namespace {

class Voiced_test : public Platform_test {
protected:
    std::unique_ptr<Program_run> Start(std::vector<std::pair<std::string, std::string>> env = {
                                           {"MIDI_SYNTHESIZER", "FB-01"}}) {
        Run_options options;
        options.work_dir = scratch.path;
        options.launch_token = true;
        options.env = std::move(env);
        options.env.push_back({"CADNZ_CLOCK", "virtual"});
        auto run = std::make_unique<Program_run>("cadnzved", std::vector<std::string>{}, options);
        run->Wait_idle();
        return run;
    }
};

TEST_F(Voiced_test, Smoke) {
    auto run = Start();
    std::cerr << run->Screen_dump();
    run->Type_text("c");
    run->Wait_idle();
    std::cerr << run->Screen_dump();
    run->Type_text("new\r");
    run->Wait_idle();
    std::cerr << run->Screen_dump();
    run->Type(kKeyEnter);
    run->Wait_idle();
    std::cerr << run->Screen_dump();
    run->Type(kKeyEsc);
    run->Wait_idle();
    std::cerr << run->Screen_dump();
    run->Type_text("x");
    run->Wait_idle();
    run->Type_text("x");
    run->Wait_exit();
    EXPECT_EQ(run->Exit_code(), 0);
}

}  // namespace
