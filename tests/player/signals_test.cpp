// signals_test.cpp: SIGTERM in the middle of a measure, in real time, to cadnzplay and to
// cadnzmcp: every note sounding is ended and every channel used gets All Notes Off, and the
// program ends with the signal. The event log comes through a FIFO, so the signal is sent
// once the notes are known to sound.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <fstream>
#include <string>
#include <vector>

#include "platform/handoff.h"
#include "tests/support/event_pipe.h"
#include "tests/support/child.h"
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

// The text of the staged event log being written under `dir` for `name` (its private
// temporary file), once it contains `what`; empty after 10 s.
std::string Staged_text_once(const std::string& dir, const std::string& name, const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string file = entry.path().filename();
            if (file.rfind("." + name + ".", 0) != 0) continue;
            const std::string text = Read_file(entry.path());
            if (text.find(what) != std::string::npos) return text;
        }
        usleep(2000);
    }
    return "";
}

// A Standard MIDI File read back by midicsv, as event-log lines ("<tick> <byte> ..."), so
// that the log's own loose-ends check reads it; "(unreadable)" when midicsv refuses it.
std::string Smf_as_log(const std::string& file, const std::string& dir) {
    const std::string csv = dir + "/smf.csv";
    if (std::system(("midicsv '" + file + "' '" + csv + "' 2>/dev/null").c_str()) != 0)
        return "(unreadable)";
    std::istringstream lines(Read_file(csv));
    std::string line, log;
    bool ended = false;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string track, tick, type, channel, a, b;
        std::getline(fields, track, ',');
        std::getline(fields, tick, ',');
        std::getline(fields, type, ',');
        fields >> channel >> a >> b;
        const auto number = [](const std::string& t) { return std::strtoul(t.c_str(), nullptr, 10); };
        char bytes[64];
        if (type == " Note_on_c" || type == " Control_c") {
            std::snprintf(bytes, sizeof bytes, "%02lX %02lX %02lX",
                          (type == " Note_on_c" ? 0x90 : 0xB0) | (number(channel) & 15),
                          number(a) & 127, number(b) & 127);
            log += tick + " " + bytes + "\n";
        }
        ended = ended || type == " End_track";
    }
    return ended ? log : "(no end of track)";
}

// TERM, HUP or a second Ctrl+C in the middle of a measure: the recordings (an event log and
// a Standard MIDI File) keep what was played up to the signal, every note ended.
TEST_F(Signals_test, Recordings_keep_what_was_played_whichever_signal_ends_it) {
    if (std::system("command -v midicsv >/dev/null 2>&1") != 0) GTEST_SKIP() << "no midicsv";
    Write_file(scratch.file("LONG.CDZ"), "~09234567 V1 W0 V2 W4\n");
    for (const std::vector<int>& signals : {std::vector<int>{SIGTERM}, std::vector<int>{SIGHUP},
                                            std::vector<int>{SIGINT, SIGINT}}) {
        SCOPED_TRACE(signals.size() == 2 ? "second Ctrl+C" : strsignal(signals[0]));
        Write_file(scratch.file("rec.log"), "the last session's log");
        const std::string outputs =
            "events:" + scratch.file("rec.log") + ",smf:" + scratch.file("rec.mid");
        const pid_t pid = Start_child("cadnzplay", {scratch.file("LONG.CDZ")},
                                      {{"CADNZ_MIDI_OUT", outputs.c_str()}, {"CADNZ_CLOCK", "real"}},
                                      scratch.file("out"), scratch.file("err"));
        const bool sounding = !Staged_text_once(scratch.path, "rec.log", "99 43 40").empty();
        if (!sounding) kill(pid, SIGKILL);
        ASSERT_TRUE(sounding) << Read_file(scratch.file("err"));
        EXPECT_TRUE(Send_signals(pid, signals));
        EXPECT_EQ(Wait_child(pid), 128 + signals.back()) << Read_file(scratch.file("err"));
        for (const std::string& log : {Read_file(scratch.file("rec.log")),
                                       Smf_as_log(scratch.file("rec.mid"), scratch.path)}) {
            EXPECT_NE(log.find("99 43 40"), std::string::npos) << log;
            const Loose_ends ends = Check_loose_ends(log);
            EXPECT_EQ(ends.sounding, "") << log;
            EXPECT_EQ(ends.without_all_notes_off, "") << log;
        }
        std::error_code ignored;
        std::filesystem::remove(scratch.file("rec.mid"), ignored);
    }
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
        if (!sounding) kill(pid, SIGKILL);
        ASSERT_TRUE(sounding) << Read_file(scratch.file("err"));
        EXPECT_TRUE(Send_signals(pid, signals));
        EXPECT_TRUE(pipe.Read_to_end());
        EXPECT_EQ(Wait_child(pid), 128 + signals.back());
        EXPECT_TRUE(std::filesystem::is_empty(tmp));
        std::filesystem::remove_all(tmp);
        std::filesystem::create_directory(tmp);
    }
}

}  // namespace
