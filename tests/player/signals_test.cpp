// signals_test.cpp: SIGTERM in the middle of a measure, in real time, to cadnzplay and to
// cadnzmcp: every note sounding is ended and every channel used gets All Notes Off, and the
// program ends with the signal. The event log comes through a FIFO, so the signal is sent
// once the notes are known to sound.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/handoff.h"
#include "tests/player/event_pipe.h"
#include "tests/resolve/child.h"
#include "tests/support/test_env.h"

namespace {

struct Signal_case {
    const char* program;
    bool launch_token;
};

class Signals_test : public Platform_test {};

TEST_F(Signals_test, Sigterm_mid_measure_leaves_no_note_hanging) {
    // Whole notes of about 2.8 s on two channels, the second instrument moved to channel 9.
    Write_file(scratch.file("LONG.CDZ"), "~09234567 V1 W0 V2 W4\n");
    for (const Signal_case& c : {Signal_case{"cadnzplay", false}, Signal_case{"cadnzmcp", true}}) {
        SCOPED_TRACE(c.program);
        Event_pipe pipe(scratch.file("events"));
        std::vector<std::string> args;
        if (c.launch_token) args.push_back(kLaunchToken);
        args.push_back(scratch.file("LONG.CDZ"));
        const std::string events = "events:" + pipe.path();
        const pid_t pid = Start_child(c.program, args,
                                      {{"CADNZ_MIDI_OUT", events.c_str()}, {"CADNZ_CLOCK", "real"}},
                                      scratch.file("out"), scratch.file("err"));
        const bool sounding = pipe.Read_until("99 43 40");
        kill(pid, sounding ? SIGTERM : SIGKILL);
        if (!sounding) {
            ADD_FAILURE() << "no note sounded: status " << Wait_child(pid) << " " << pipe.text()
                          << Read_file(scratch.file("err"));
            continue;
        }
        EXPECT_TRUE(pipe.Read_to_end());
        EXPECT_EQ(Wait_child(pid), 128 + SIGTERM);
        const Loose_ends ends = Check_loose_ends(pipe.text());
        EXPECT_EQ(ends.sounding, "") << pipe.text();
        EXPECT_EQ(ends.without_all_notes_off, "") << pipe.text();
        EXPECT_NE(pipe.text().find("B9 7B 00"), std::string::npos) << pipe.text();
    }
}

// Ctrl+C in cadnzplay is the stop request: the measure playing ends as written, the next
// one does not begin, the report goes to standard error and the program ends normally.
TEST_F(Signals_test, Ctrl_c_ends_cadnzplay_at_the_next_measure) {
    Write_file(scratch.file("THREE.CDZ"), "Q0 M Q1 M Q2\n");
    Event_pipe pipe(scratch.file("events"));
    const std::string events = "events:" + pipe.path();
    const pid_t pid = Start_child("cadnzplay", {scratch.file("THREE.CDZ")},
                                  {{"CADNZ_MIDI_OUT", events.c_str()}, {"CADNZ_CLOCK", "real"}},
                                  scratch.file("out"), scratch.file("err"));
    const bool sounding = pipe.Read_until("90 3C 40");
    kill(pid, sounding ? SIGINT : SIGKILL);
    ASSERT_TRUE(sounding);
    EXPECT_TRUE(pipe.Read_to_end());
    EXPECT_EQ(Wait_child(pid), 0);
    EXPECT_EQ(Read_file(scratch.file("err")), "Terminated at line 1, column 1\n");
    EXPECT_NE(pipe.text().find("3C 00"), std::string::npos);
    EXPECT_EQ(pipe.text().find("3E 40"), std::string::npos) << pipe.text();
    EXPECT_EQ(Check_loose_ends(pipe.text()).without_all_notes_off, "");
}

// True once no SIGINT waits for `pid` any more: its handler has taken the first one, so a
// second one is a signal of its own and not merged with the first.
bool Sigint_taken(pid_t pid) {
    for (int polls = 0; polls < 1000000; ++polls) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        bool pending = false;
        while (std::getline(status, line))
            if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0)
                pending = pending || (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
        if (!pending) return true;
    }
    return false;
}

// cadnzplay without a runtime directory of the user's leaves nothing behind in TMPDIR,
// whichever signal ends it, and ends with that signal.
TEST_F(Signals_test, Every_ending_signal_leaves_nothing_behind) {
    Write_file(scratch.file("LONG.CDZ"), "~09234567 V1 W0 V2 W4\n");
    const std::string tmp = scratch.file("tmp");
    std::filesystem::create_directory(tmp);
    for (const std::vector<int>& signals : {std::vector<int>{SIGTERM}, std::vector<int>{SIGHUP},
                                            std::vector<int>{SIGINT, SIGINT}}) {
        SCOPED_TRACE(signals.size() == 2 ? "second Ctrl+C" : strsignal(signals[0]));
        Event_pipe pipe(scratch.file("events"));
        const std::string events = "events:" + pipe.path();
        const pid_t pid = Start_child("cadnzplay", {scratch.file("LONG.CDZ")},
                                      {{"CADNZ_MIDI_OUT", events.c_str()}, {"CADNZ_CLOCK", "real"},
                                       {"CADNZ_RUNTIME_DIR", nullptr}, {"TMPDIR", tmp.c_str()}},
                                      scratch.file("out"), scratch.file("err"));
        const bool sounding = pipe.Read_until("99 43 40");
        for (int sig : signals) {
            kill(pid, sounding ? sig : SIGKILL);
            if (sig == SIGINT) {
                EXPECT_TRUE(Sigint_taken(pid));
            }
        }
        ASSERT_TRUE(sounding) << Read_file(scratch.file("err"));
        EXPECT_TRUE(pipe.Read_to_end());
        EXPECT_EQ(Wait_child(pid), 128 + signals.back());
        EXPECT_TRUE(std::filesystem::is_empty(tmp));
        std::filesystem::remove_all(tmp);
        std::filesystem::create_directory(tmp);
    }
}

}  // namespace
