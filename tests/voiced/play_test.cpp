// play_test.cpp: Copy/MFC and test play end to end, with the FB-01 responder answering and
// the event log recording every byte with its tick (the virtual clock: ticks pass only while
// the editor waits for a countdown).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <signal.h>

#include "devices/devices.h"
#include "platform/keyboard.h"
#include "sound/sound.h"
#include "tests/support/event_pipe.h"
#include "tests/voiced/voiced_fixture.h"

namespace {

struct Logged {
    unsigned tick;
    std::string bytes;   // "90 3C 40 ..." as the log writes them
};

class Voiced_play_test : public Voiced_test {
protected:
    std::string log_path() const { return scratch.file("events.log"); }
    std::unique_ptr<Program_run> Start_logged() {
        return Start({{"MIDI_SYNTHESIZER", "FB-01"}, {"CADNZ_MIDI_OUT", "builtin,events:" + log_path()}});
    }
    // The log as one string of bytes, and the tick on which `bytes` begin (-1 when absent).
    std::vector<Logged> Log() const {
        std::vector<Logged> lines;
        std::istringstream in(Read_file(log_path()));
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t space = line.find(' ');
            lines.push_back({unsigned(std::stoul(line.substr(0, space))), line.substr(space + 1)});
        }
        return lines;
    }
    std::string All_bytes() const {
        std::string all;
        for (const Logged& l : Log()) all += " " + l.bytes;
        return all + " ";
    }
    long Tick_of(const std::string& bytes, int occurrence = 1) const {
        for (const Logged& l : Log()) {
            std::string padded = " " + l.bytes + " ";
            for (std::size_t at = padded.find(" " + bytes + " "); at != std::string::npos;
                 at = padded.find(" " + bytes + " ", at + 1))
                if (--occurrence == 0) return long(l.tick);
        }
        return -1;
    }
    static std::size_t Count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
};

// Bank 3, voice 7 from the responder: the selections go out, the preset lands in the buffer
// and the voice screen comes up with it; EXit writes it. The bank field refuses 8, the voice
// field 49; Esc in the bank field gives up before anything is sent.
TEST_F(Voiced_play_test, Copy_MFC_takes_a_preset_voice) {
    auto run = Start_logged();
    Open_cycle(*run, "m", "pre");
    Keys(*run, "\r");
    run->Type(kKeyEsc);
    Keys(*run, "m");
    EXPECT_EQ(Cells(*run, 14, 30, 13), " Bank Number:") << run->Screen_dump();
    run->Type(kKeyEsc);
    run->Wait_idle();
    EXPECT_EQ(Cells(*run, 9, 23, 1), "0") << "back in Edit";
    run->Type(kKeyEsc);
    Keys(*run, "m");
    Keys(*run, "8\r");
    EXPECT_NE(run->Screen_dump().find("Valid Range: 3 ~ 7"), std::string::npos);
    Keys(*run, "\r");
    Keys(*run, "3\r");
    EXPECT_EQ(Cells(*run, 14, 30, 14), " Voice Number:");
    Keys(*run, "49\r");
    EXPECT_NE(run->Screen_dump().find("Valid Range: 1 ~ 48"), std::string::npos);
    Keys(*run, "\r");
    Keys(*run, "7\r");
    EXPECT_EQ(Cells(*run, 9, 23, 1), "7") << run->Screen_dump();   // the preset's Algorithm
    run->Type(kCtrlEnter);
    Keys(*run, "x");
    Voice expected = Fb01_preset(3, 7);
    Set_carrier_flags(expected);
    EXPECT_EQ(File("PRE.VCE"), std::string(reinterpret_cast<const char*>(expected.bytes), 64));
    Exit(*run);
    const std::string bytes = All_bytes();
    EXPECT_EQ(Count(bytes, " F0 43 75 00 18 04 02 F7 F0 43 75 00 18 05 06 F7 F0 43 75 00 28 00 00 F7 "), 1u)
        << bytes.substr(0, 300);
    EXPECT_EQ(Count(bytes, " 18 04 "), 1u);
}

// Copy/MFC works the same through the card, with its own synthesizer answering on the SP path.
TEST_F(Voiced_play_test, Copy_MFC_through_the_card) {
    auto run = Start({{"MIDI_SYNTHESIZER", "MFC"}});
    Open_cycle(*run, "m", "card");
    Keys(*run, "\r");
    run->Type(kKeyEsc);
    Keys(*run, "m");
    Keys(*run, "4\r");
    Keys(*run, "12\r");
    run->Type(kCtrlEnter);
    Keys(*run, "x");
    Voice expected = Fb01_preset(4, 12);
    Set_carrier_flags(expected);
    EXPECT_EQ(File("CARD.VCE"), std::string(reinterpret_cast<const char*>(expected.bytes), 64));
    Exit(*run);
}

// SIGTERM or SIGHUP while the editor waits for a key after a note of test play: it ends
// with the signal, and the recordings (an event log and a Standard MIDI File) hold the note,
// ended, and every channel's All Notes Off.
TEST_F(Voiced_play_test, A_signal_keeps_the_recordings) {
    if (std::system("command -v midicsv >/dev/null 2>&1") != 0) GTEST_SKIP() << "no midicsv";
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        const std::string smf = scratch.file("rec.mid");
        auto run = Start({{"MIDI_SYNTHESIZER", "FB-01"},
                          {"CADNZ_MIDI_OUT", "builtin,events:" + log_path() + ",smf:" + smf}});
        Open_cycle(*run, "m", "tp");
        Keys(*run, "\r");
        run->Type(kKeyEsc);
        Keys(*run, "t");
        Keys(*run, "p");
        Keys(*run, "a");
        kill(run->Pid(), sig);
        ASSERT_TRUE(run->Wait_exit());
        EXPECT_EQ(run->Exit_code(), 128 + sig);
        for (const std::string& log : {Read_file(log_path()), Smf_as_log(smf, scratch.path)}) {
            EXPECT_NE(log.find("90 3C 40"), std::string::npos) << log;   // the key's note sounded
            const Loose_ends ends = Check_loose_ends(log);
            EXPECT_EQ(ends.sounding, "") << log;
            EXPECT_EQ(ends.without_all_notes_off, "") << log;
        }
        std::remove(smf.c_str());
        std::remove(log_path().c_str());
    }
}

// Test play: the buffers go out on every Play, a key plays its note for Note duration x 10
// ticks, the settings change channel, note and velocity; keys outside the map play nothing.
TEST_F(Voiced_play_test, Keys_play_timed_notes_with_the_settings) {
    auto run = Start_logged();
    Open_cycle(*run, "m", "tp");
    Keys(*run, "\r");
    run->Type(kKeyEsc);
    Keys(*run, "t");
    EXPECT_EQ(Cells(*run, 9, 4, 13), "Instrument: 1");
    EXPECT_EQ(Cells(*run, 9, 71, 4), "L: 8");
    Keys(*run, "p");
    EXPECT_EQ(Row(*run, 6), "\xB3                    Press the Esc key to terminate \"Play\".                    \xB3");
    Keys(*run, "a");
    run->Type(kKeyEsc);
    Keys(*run, "i");
    Keys(*run, "9\r");
    EXPECT_NE(run->Screen_dump().find("Valid Range: 1 ~ 8"), std::string::npos);
    Keys(*run, "\r");
    Keys(*run, "8\r");
    Keys(*run, "o");
    Keys(*run, "10\r");
    Keys(*run, "d");
    Keys(*run, "1\r");
    Keys(*run, "l");
    Keys(*run, "f\r");
    EXPECT_EQ(Cells(*run, 9, 4, 13), "Instrument: 8");
    EXPECT_EQ(Cells(*run, 9, 25, 10), "Octave: 10");
    EXPECT_EQ(Cells(*run, 9, 45, 17), "Note duration:  1");
    EXPECT_EQ(Cells(*run, 9, 71, 4), "L: F");
    Keys(*run, "p");
    Keys(*run, "gHL");
    run->Type(kKeyEsc);
    Keys(*run, "x");
    EXPECT_EQ(Cells(*run, 9, 23, 1), "0") << "back in Edit";
    run->Type(kKeyEsc);
    Keys(*run, "c");
    Exit(*run);

    const long on = Tick_of("90 3C 40"), off = Tick_of("90 3C 00");
    ASSERT_GE(on, 0) << All_bytes().substr(0, 400);
    EXPECT_EQ(off - on, 500);
    const long high_on = Tick_of("97 77 78"), high_off = Tick_of("97 77 00");
    ASSERT_GE(high_on, 0);
    EXPECT_EQ(high_off - high_on, 10);
    const std::string bytes = All_bytes();
    EXPECT_EQ(Count(bytes, " F0 43 75 00 08 00 00 01 00 "), 2u);
    EXPECT_EQ(Count(bytes, " F0 43 75 00 10 22 00 F7 "), 2u);
    EXPECT_EQ(Count(bytes, " 97 "), 2u) << "G and H play nothing";
}

// From Voice/"J", test play sends the J voice of the cycle; the longest Note duration, 99,
// holds the note for 990 ticks.
TEST_F(Voiced_play_test, Voice_J_test_plays_the_J_voice) {
    auto run = Start_logged();
    Open_cycle(*run, "j", "jt");
    EXPECT_EQ(Message(*run), "This will be a new voice file.");
    Keys(*run, "\r");
    run->Type(kKeyEsc);   // the partials as they are
    Keys(*run, "t");
    Keys(*run, "d");
    Keys(*run, "99\r");
    EXPECT_EQ(Cells(*run, 9, 45, 17), "Note duration: 99");
    Keys(*run, "p");
    Keys(*run, "k");
    run->Type(kKeyEsc);
    Keys(*run, "x");
    run->Type(kKeyEsc);
    Keys(*run, "c");
    Exit(*run);

    const long on = Tick_of("90 45 40"), off = Tick_of("90 45 00");
    ASSERT_GE(on, 0) << All_bytes().substr(0, 400);
    EXPECT_EQ(off - on, 990);
    const Voice j = New_J_voice();
    std::string packet = " F0 43 75 00 08 00 00 01 00";
    char nibbles[8];
    for (uint8_t b : j.bytes) {
        std::snprintf(nibbles, sizeof nibbles, " %02X %02X", b & 0x0F, b >> 4);
        packet += nibbles;
    }
    EXPECT_NE(All_bytes().find(packet + " "), std::string::npos) << All_bytes().substr(0, 400);
}

// From the configuration cycle, test play plays the voice an earlier voice cycle loaded.
TEST_F(Voiced_play_test, Configuration_test_plays_the_voice_of_an_earlier_cycle) {
    auto run = Start_logged();
    Open_cycle(*run, "c", "c1");
    Keys(*run, "\r");
    run->Type(kKeyEsc);
    Keys(*run, "t");
    EXPECT_EQ(Message(*run), "Error: No voice has been loaded.");
    Keys(*run, "\r");
    Keys(*run, "c");
    Open_cycle(*run, "m", "v1");
    Keys(*run, "\r");
    run->Type(kKeyEsc);
    Keys(*run, "c");
    Open_cycle(*run, "c", "c1");
    Keys(*run, "\r");
    run->Type(kKeyEsc);
    Keys(*run, "t");
    Keys(*run, "p");
    Keys(*run, "s");
    run->Type(kKeyEsc);
    Keys(*run, "x");
    run->Type(kKeyEsc);
    Keys(*run, "c");
    Exit(*run);
    EXPECT_GE(Tick_of("90 3E 40"), 0);
    // "Cdz Vce" as nibbles, low first: the new Voice/MIDI voice was sent.
    EXPECT_NE(All_bytes().find(" 01 00 03 04 04 06 0A 07 00 02 06 05 03 06 05 06 "), std::string::npos);
}

}  // namespace
