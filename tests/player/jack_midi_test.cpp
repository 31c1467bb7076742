// jack_midi_test.cpp: the JACK MIDI output played ahead, against a private JACK server on its
// dummy driver and a peer client that reads the frame of every event it receives
// (tests/support/jack_peer.h). The score plays in-process on the real clock; each message
// arrives within one sample of the time its tick is due at, not at a period's start. Skipped
// where JACK or RtMidi is missing.
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "devices/devices.h"
#include "devices/outputs.h"
#include "link/link.h"
#include "platform/timer.h"
#include "player/play.h"
#include "player/player.h"
#include "tests/support/jack_peer.h"
#include "tests/support/test_env.h"

namespace {

class Jack_midi_test : public Platform_test {
protected:
    Jack_peer peer;
    void SetUp() override {
        Platform_test::SetUp();
#ifndef CADNZ_HAVE_RTMIDI
        GTEST_SKIP() << "built without RtMidi (Debian package librtmidi-dev)";
#endif
#ifdef CADNZ_SANITIZED_BUILD
        GTEST_SKIP() << "the JACK clients do not keep real time under the sanitizers";
#endif
        if (std::system("command -v jackd >/dev/null 2>&1") != 0) GTEST_SKIP() << "jackd is not installed (jackd2)";
        // One server name for this build (JACK's table of servers takes back an entry only
        // for a server of the same name).
        char server[40];
        std::snprintf(server, sizeof server, "cadnz-midi-%zx", std::hash<std::string>{}(CADNZ_BIN_DIR));
        std::string why;
        if (!Jack_peer_start(&peer, server, scratch.file("jackd.log"), &why))
            GTEST_SKIP() << "the JACK server did not start: " << why;
        setenv("CADNZ_MIDI_API", "jack", 1);
    }
    void TearDown() override {
        Jack_peer_stop(&peer);
        unsetenv("CADNZ_MIDI_API");
        Free_measures();
        Devices_remove();
        Timer_select_clock(Clock_kind::virtual_time);
        Platform_test::TearDown();
    }
};

TEST_F(Jack_midi_test, Each_message_arrives_within_a_sample_of_its_due_time) {
    Link = Link_settings{};
    Player = Player_state{};
    Timer_select_clock(Clock_kind::real_time);
    Devices_install(Link);
    std::vector<Output_choice> outputs;
    std::string why;
    ASSERT_TRUE(Parse_midi_out("port:PEER:IN", &outputs, &why)) << why;
    ASSERT_TRUE(Midi_outputs_open(outputs, &why)) << why;
    // Thirty-second, sixteenth and dotted notes in four instruments: notes on every tick
    // spacing, chords among them.
    Write_file(scratch.file("S.CDZ"), "V1 T0 1 2 3 4 5 6 7 V2 S0 $ 2 I:4 5 7 V3 Q.0 I4 M\n");
    // A cycle the server missed (an xrun: its clients not run in time on a loaded machine)
    // delivers its events a period late, which says nothing of the port: such a play is
    // played again, and the test stands aside when the server cannot keep time at all.
    Message_due_times due;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            Free_measures();
            Player = Player_state{};
        }
        due = Message_due_times{};
        peer.count = 0;
        peer.xruns = 0;
        Midi_out_add(Midi_sink{Message_due_times::Byte, &due});
        Run_score(scratch.file("S.CDZ").c_str(), Play_setup{});
        Midi_out_remove(&due);
        if (peer.xruns == 0) break;
    }
    ASSERT_TRUE(Midi_outputs_close());
    if (peer.xruns != 0) GTEST_SKIP() << "the JACK server missed cycles in three plays: the machine is too loaded";

    ASSERT_GT(due.ns.size(), 30u);
    ASSERT_EQ(std::size_t(peer.count.load()), due.ns.size());
    const std::vector<double> errors = Jack_peer_errors(peer, due);
    ASSERT_EQ(errors.size(), due.ns.size());
    int at_period_start = 0;
    for (std::size_t i = 0; i < errors.size(); ++i) {
        EXPECT_NE(due.ns[i], 0u);
        EXPECT_LE(std::fabs(errors[i]), 1.0) << "message " << i << " at frame "
                                             << peer.events[i].offset << " of its period";
        at_period_start += peer.events[i].offset == 0;
    }
    EXPECT_LT(at_period_start, int(errors.size()) / 4);
}

// A name that matches no JACK MIDI input is refused with its one line, and the client that
// looked for it is gone again.
TEST_F(Jack_midi_test, A_port_that_is_not_there_is_refused_and_leaves_no_client) {
    Link = Link_settings{};
    Devices_install(Link);
    std::vector<Output_choice> outputs;
    std::string why;
    ASSERT_TRUE(Parse_midi_out("port:NOWHERE", &outputs, &why)) << why;
    EXPECT_FALSE(Midi_outputs_open(outputs, &why));
    EXPECT_EQ(why, "MIDI port not found: NOWHERE");
    Midi_outputs_close(false);
    EXPECT_EQ(jack_port_by_name(peer.client, "Cadenz:Cadenz"), nullptr);
}

}  // namespace
