// runtime_dir_test.cpp: every program of the suite, given a runtime directory it must not
// use, says so in one line on standard error and ends with status 1, before it shows or
// plays anything.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/handoff.h"
#include "tests/support/child.h"
#include "tests/support/test_env.h"

namespace {

using Runtime_dir_refusal = Platform_test;

TEST_F(Runtime_dir_refusal, Every_program_gives_one_line_and_status_1) {
    Write_file(scratch.file("S.CDZ"), "Q0\n");
    const std::string open_dir = scratch.file("open");
    mkdir(open_dir.c_str(), 0700);
    chmod(open_dir.c_str(), 0755);
    const std::string score = scratch.file("S.CDZ");
    struct Case {
        const char* program;
        std::vector<std::string> args;
    } cases[] = {
        {"cadnz", {}},
        {"cadnzmed", {kLaunchToken, score}},
        {"cadnzmcp", {kLaunchToken, score}},
        {"cadnzved", {kLaunchToken}},
        {"cadnzplay", {score}},
        {"cadnzplay", {"--measures", score}},
        {"cadnzplay", {"-o", scratch.file("S.mid"), score}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + (c.args.empty() ? "" : " " + c.args[0]));
        Child_result r = Run_child(c.program, c.args, {{"CADNZ_RUNTIME_DIR", open_dir.c_str()}},
                                   runtime.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(c.program) + ": runtime directory " + open_dir +
                             ": is open to other users (mode must be 0700)\n");
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
