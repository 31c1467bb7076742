// rtmidi_test.cpp: the RtMidi output against a real peer: a private JACK server on its dummy
// driver and jack_midi_dump as the synthesizer, which records every message it receives. The
// recorded messages are those of the event stream of the same score, with the running status
// written out. Skipped, with the reason, where RtMidi was not built in or JACK is missing.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/event_pipe.h"
#include "tests/support/child.h"
#include "tests/support/test_env.h"

extern char** environ;

namespace {

bool Have(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& out) {
    std::vector<char*> args;
    std::vector<std::string> copies(argv);
    for (auto& a : copies) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int Run_tool(const std::vector<std::string>& argv, const std::string& out) {
    const pid_t pid = Spawn(argv, out);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// jack_midi_dump closes its client cleanly on SIGINT; on SIGTERM the server waits for it.
void Stop(pid_t pid, int sig = SIGTERM) {
    if (pid <= 0) return;
    kill(pid, sig);
    waitpid(pid, nullptr, 0);
}

// Complete MIDI messages, one string of hexadecimal bytes each, from an event log: the tick
// dropped, running status written out.
std::vector<std::string> Messages_of_log(const std::string& log) {
    std::vector<std::string> messages;
    std::istringstream in(log);
    std::string line, word, status, current;
    int need = 0, have = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        words >> word;   // the tick
        while (words >> word) {
            const unsigned b = unsigned(std::strtoul(word.c_str(), nullptr, 16));
            if (b == 0xF0) { current = "f0"; need = -1; continue; }
            if (need == -1) {
                current += " " + word;
                if (b == 0xF7) { messages.push_back(current); need = 0; }
                continue;
            }
            if (b >= 0x80) {
                status = word;
                need = (b & 0xF0) == 0xC0 || (b & 0xF0) == 0xD0 ? 1 : 2;
                have = 0;
                current = status;
                continue;
            }
            if (have == 0) current = status;
            current += " " + word;
            if (++have == need) { messages.push_back(current); have = 0; }
        }
    }
    for (std::string& m : messages)
        for (char& c : m) c = char(std::tolower(static_cast<unsigned char>(c)));
    return messages;
}

// jack_midi_dump prints "  <frame>: <hex bytes> [description]" per message.
std::vector<std::string> Messages_of_dump(const std::string& dump) {
    std::vector<std::string> messages;
    std::istringstream in(dump);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos || line.find_first_not_of(" 0123456789") != colon) continue;
        std::istringstream words(line.substr(colon + 2));
        std::string word, message;
        while (words >> word && word.size() == 2 &&
               word.find_first_not_of("0123456789abcdef") == std::string::npos)
            message += (message.empty() ? "" : " ") + word;
        if (!message.empty()) messages.push_back(message);
    }
    return messages;
}

class Rtmidi_test : public Platform_test {};

// Why a test against JACK peers cannot run here (the programs `tools` missing among them),
// or empty.
std::string Without_jack_peers(std::initializer_list<const char*> tools) {
#ifndef CADNZ_HAVE_RTMIDI
    return "built without RtMidi (Debian package librtmidi-dev)";
#endif
#ifdef CADNZ_SANITIZED_BUILD
    return "the JACK peers do not keep real time under the sanitizers";
#endif
    for (const char* tool : tools)
        if (!Have(tool)) return std::string(tool) + " is not installed (Debian package jackd2)";
    return "";
}

// A server of the test's own on its dummy driver, found by name by every client started
// after; its pid, or -1 (stopped again) when it did not come up.
pid_t Start_jack(const Temp_dir& scratch) {
    const std::string server = "cadnz-test-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    const pid_t jackd = Spawn({"jackd", "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"},
                              scratch.file("jackd.log"));
    if (Run_tool({"jack_wait", "-w", "-t", "10"}, scratch.file("wait.log")) == 0) return jackd;
    Stop(jackd);
    return -1;
}

TEST_F(Rtmidi_test, A_jack_peer_receives_the_event_stream) {
    const std::string missing = Without_jack_peers({"jackd", "jack_wait", "jack_lsp", "jack_midi_dump"});
    if (!missing.empty()) GTEST_SKIP() << missing;

    const pid_t jackd = Start_jack(scratch);
    if (jackd < 0) GTEST_SKIP() << "the JACK server did not start: " << Read_file(scratch.file("jackd.log"));
    const pid_t dump = Spawn({"jack_midi_dump"}, scratch.file("dump.log"));
    // The recorder's port appears when its client is up; JACK tells of it only through a
    // client of its own, so its port list is asked until then (bounded).
    bool port_up = false;
    for (int i = 0; i < 200 && !port_up; ++i) {
        port_up = Run_tool({"sh", "-c", "jack_lsp | grep -q '^midi-monitor:input$'"},
                      scratch.file("lsp.log")) == 0;
        if (!port_up) usleep(50000);
    }
    if (!port_up) {
        Stop(dump, SIGINT);
        Stop(jackd);
        FAIL() << "jack_midi_dump did not come up: " << Read_file(scratch.file("dump.log"));
    }

    Child_result ports = Run_child("cadnzplay", {"--ports"}, {{"CADNZ_MIDI_API", "jack"}},
                                   scratch.path);
    EXPECT_EQ(ports.status, 0);
    EXPECT_NE(ports.out.find("jack: midi-monitor:input\n"), std::string::npos) << ports.out;

    const std::string score = scratch.file("S.CDZ");
    Write_file(score, "V1 X0 2 V2 X4 6 M Z3 V1 I0 V2 I4\n");
    Child_result played = Run_child("cadnzplay", {score},
                                    {{"CADNZ_MIDI_API", "jack"},
                                     {"CADNZ_MIDI_OUT", "port:MIDI-MONITOR"},
                                     {"CADNZ_CLOCK", "real"}},
                                    scratch.path);
    Child_result events = Run_child("cadnzplay", {"--events", score}, {}, scratch.path);
    const std::vector<std::string> expected = Messages_of_log(events.out);
    // The recorder prints what JACK hands it a period later, and later still on a loaded
    // machine: its log is read again until it holds every message (bounded) before it stops.
    for (int i = 0; i < 200; ++i) {
        if (Messages_of_dump(Read_file(scratch.file("dump.log"))).size() >= expected.size()) break;
        usleep(50000);
    }
    Stop(dump, SIGINT);
    Stop(jackd);
    ASSERT_EQ(played.status, 0) << played.err;
    ASSERT_EQ(events.status, 0) << events.err;
    ASSERT_GT(expected.size(), 20u);
    EXPECT_EQ(Messages_of_dump(Read_file(scratch.file("dump.log"))), expected)
        << Read_file(scratch.file("dump.log"));
}

// The server ends while a virtual port plays: one line of the suite's says so, none of the
// JACK library's own, and playing goes on to its end.
TEST_F(Rtmidi_test, A_jack_server_that_goes_away_is_one_line) {
    const std::string missing = Without_jack_peers({"jackd", "jack_wait"});
    if (!missing.empty()) GTEST_SKIP() << missing;
    const pid_t jackd = Start_jack(scratch);
    if (jackd < 0) GTEST_SKIP() << "the JACK server did not start: " << Read_file(scratch.file("jackd.log"));
    Write_file(scratch.file("S.CDZ"), "V1 Q0 1 2 3\n");
    Event_pipe pipe(scratch.file("events"));
    const std::string outputs = "virtual,events:" + pipe.path();
    const pid_t pid = Start_child("cadnzplay", {scratch.file("S.CDZ")},
                                  {{"CADNZ_MIDI_API", "jack"},
                                   {"CADNZ_MIDI_OUT", outputs.c_str()},
                                   {"CADNZ_CLOCK", "real"}},
                                  scratch.file("out"), scratch.file("err"));
    const bool sounding = pipe.Read_until("90 3C 40");
    Stop(jackd);
    EXPECT_TRUE(sounding);
    EXPECT_TRUE(pipe.Read_to_end());
    EXPECT_EQ(Wait_child(pid), 0);
    EXPECT_EQ(Read_file(scratch.file("err")), "The MIDI port stopped (the JACK server went away).\n");
}

// Without a MIDI system a real port is refused with one line, before anything is played.
TEST_F(Rtmidi_test, No_midi_system_is_one_line_and_status_1) {
#ifndef CADNZ_HAVE_RTMIDI
    GTEST_SKIP() << "built without RtMidi (Debian package librtmidi-dev)";
#endif
    Write_file(scratch.file("S.CDZ"), "Q0\n");
    const std::string server = "cadnz-none-" + std::to_string(getpid());
    // (A sanitizer build is told of the library's own leak on that path.)
    const Env_changes no_jack = {{"CADNZ_MIDI_API", "jack"},
                                 {"JACK_DEFAULT_SERVER", server.c_str()},
                                 {"JACK_NO_START_SERVER", "1"},
                                 {"LSAN_OPTIONS", "print_suppressions=0:suppressions=" CADNZ_TEST_DATA "/lsan.supp"}};
    for (const char* out : {"virtual", "port:Synth"}) {
        Env_changes env = no_jack;
        env.push_back({"CADNZ_MIDI_OUT", out});
        Child_result r = Run_child("cadnzplay", {scratch.file("S.CDZ")}, env, scratch.path);
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(r.err, "No MIDI system available (no JACK server).\n") << out;
    }
    Child_result ports = Run_child("cadnzplay", {"--ports"}, no_jack, scratch.path);
    EXPECT_EQ(ports.status, 1);
    EXPECT_EQ(ports.out, "No MIDI system available (no JACK server).\n");
}

// A MIDI library whose JACK client connects only at its first use (as some releases do)
// crashes when a virtual port is opened on a client that could not connect: every program
// makes that first use before, and without a server gives the one line and status 1.
TEST_F(Rtmidi_test, A_virtual_port_is_never_opened_on_a_client_that_did_not_connect) {
#ifndef CADNZ_HAVE_RTMIDI
    GTEST_SKIP() << "built without RtMidi (Debian package librtmidi-dev)";
#else
    Write_file(scratch.file("S.CDZ"), "Q0\n");
    Child_result r = Run_child("cadnzplay", {scratch.file("S.CDZ")},
                               {{"CADNZ_MIDI_API", "jack"},
                                {"CADNZ_MIDI_OUT", "virtual"},
                                {"LD_LIBRARY_PATH", CADNZ_LAZY_RTMIDI_DIR}},
                               scratch.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "No MIDI system available (no JACK server).\n");
#endif
}

}  // namespace
