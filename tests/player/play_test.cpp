// play_test.cpp: the playback engine in-process: the stop request seen at a measure start,
// with its report and hand-off position; the timer's rate and vector restored; the real and
// the virtual clock giving the same bytes; the note watch ending what sounds.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "devices/devices.h"
#include "devices/outputs.h"
#include "link/link.h"
#include "platform/bios.h"
#include "platform/cpu.h"
#include "platform/ports.h"
#include "platform/timer.h"
#include "player/play.h"
#include "player/player.h"
#include "tests/support/scripted.h"
#include "tests/support/test_env.h"
#include "tick/tick.h"

namespace {

std::string Stop_report;
void Keep_report(const char* text) { Stop_report = text; }
void Ignore_fatal(const char*, uint32_t, uint32_t) {}

// Sets the stop latch (both shift keys, as the stop test reads it) when a given note starts
// at velocity 64.
struct Stop_at_note {
    uint8_t note = 0;
    uint8_t last = 0;
    static void Byte(void* ctx, uint8_t b) {
        auto* s = static_cast<Stop_at_note*>(ctx);
        if (b == 0x40 && s->last == s->note) Bios().stop_latch.store(1);
        s->last = b;
    }
};

class Play_test : public Platform_test {
protected:
    void SetUp() override {
        Platform_test::SetUp();
        Link = Link_settings{};
        Player = Player_state{};
        Stop_requested = false;
        Stop_report.clear();
        Playing.abort.store(false);
        Set_fatal_reporter(Ignore_fatal);
        extra_sinks.clear();
        measure_begins = nullptr;
    }
    void TearDown() override {
        Free_measures();
        Devices_remove();
        Timer_select_clock(Clock_kind::virtual_time);
        Platform_test::TearDown();
    }

    // Put behind the MIDI output beside the event log, and the display of each measure, for
    // the next Play.
    std::vector<Midi_sink> extra_sinks;
    void (*measure_begins)(const MeasureRecord* m, unsigned number, unsigned count) = nullptr;

    // Compiles, resolves and plays `score` on `clock`; returns the event log.
    std::string Play(const std::string& score, Clock_kind clock, Stop_at_note* stop = nullptr) {
        Timer_select_clock(clock);
        Devices_install(Link);
        const std::string log_path = scratch.file("events.log");
        const int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        Event_log* log = Event_log_open(fd, false);
        Midi_out_add(Midi_sink{[](void* ctx, uint8_t b) {
                                   Event_log_byte(static_cast<Event_log*>(ctx), b);
                               },
                               log});
        if (stop) Midi_out_add(Midi_sink{Stop_at_note::Byte, stop});
        for (const Midi_sink& sink : extra_sinks) Midi_out_add(sink);
        Write_file(scratch.file("S.CDZ"), score);
        Play_setup setup;
        setup.report_stop = Keep_report;
        setup.measure_begins = measure_begins;
        Run_score(scratch.file("S.CDZ").c_str(), setup);
        Event_log_close(log);
        close(fd);
        Midi_out_remove(log);
        return Read_file(log_path);
    }
};

#define SETUP                                                                                \
    "0 C0 00 C1 00 C2 00 C3 00 C4 00 C5 00 C6 00 C7 00 B0 0A 00 B1 0A 00 B2 0A 7F B3 0A 7F" \
    " B4 0A 7F B5 0A 00 B6 0A 00 B7 0A 7F\n"
#define ALL_OFF " B0 7B 00 B1 7B 00 B2 7B 00 B3 7B 00 B4 7B 00 B5 7B 00 B6 7B 00 B7 7B 00\n"

// Both shift keys held while measure 2 plays: it plays to its end, measure 3 does not begin,
// the report names measure 2 and the hand-off area gets its position (column from 0), with
// no signature needed.
TEST_F(Play_test, Stop_request_ends_playing_after_the_measure) {
    Stop_at_note stop;
    stop.note = 0x3E;
    const std::string log = Play("Q0 M\nQ1 M\nQ2\n", Clock_kind::virtual_time, &stop);
    EXPECT_EQ(log, SETUP "150 90 3C 40\n742 90 3C 00 3E 40\n1334 3E 00" ALL_OFF);
    EXPECT_EQ(Stop_report, "Terminated at line 1, column 4");
    EXPECT_TRUE(Stop_requested);
    EXPECT_EQ(Bios().handoff[6], 1);
    EXPECT_EQ(Bios().handoff[8], 3);
    EXPECT_EQ(Timer_divisor(), 0);
}

// Bytes as a sink that delivers at a time gets them: each with its tick and the tick it is due
// at; and each measure as it is shown, with the tick then and the line the progress display
// reads.
struct Timed_bytes {
    std::vector<std::pair<uint32_t, uint32_t>> stamps;   // (Midi_clock, Midi_due_tick)
    static void Byte(void* ctx, uint8_t) {
        static_cast<Timed_bytes*>(ctx)->stamps.push_back({Midi_clock(), Midi_due_tick()});
    }
};
struct Shown_measure {
    uint32_t tick, sounding;
    unsigned number;
    uint16_t line;
};
std::vector<Shown_measure> Shown;
void Keep_shown(const MeasureRecord*, unsigned number, unsigned) {
    Shown.push_back({Midi_clock(), Midi_sounding_clock(), number, Playing.line.load()});
}

// Playing ahead, on the virtual clock: with a sink that delivers at a time, every byte is
// due the look-ahead after its tick, each measure is shown when it begins to sound, and the
// run ends when the last byte has sounded; a port that sounds bytes as it gets them beside it
// turns the look-ahead off. The event log is the same byte for byte either way, and a stop
// request still ends playing after its measure with the same report.
TEST_F(Play_test, Playing_ahead_delays_the_sound_and_the_display_but_no_byte) {
    const std::string score = "Q0 M\nQ1 M\nQ2\n";
    const std::string plain = Play(score, Clock_kind::virtual_time);
    Free_measures();
    // Measures computed at ticks 0 (its set-up, then the first pause), 742 and 1334; the
    // last byte at 1926.
    const uint32_t starts[] = {0, 742, 1334};
    const uint16_t lines[] = {1, 1, 2};   // a measure's line is that of the M that began it
    struct Case {
        const char* name;
        bool beside_as_sent;
        uint32_t ahead;
    };
    const Case cases[] = {{"at its time", false, kPlay_ahead_ticks}, {"as sent beside", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timed_bytes timed;
        extra_sinks = {Midi_sink{Timed_bytes::Byte, &timed, true, Midi_delivery::at_time}};
        if (c.beside_as_sent)
            extra_sinks.push_back(Midi_sink{[](void*, uint8_t) {}, nullptr, true, Midi_delivery::as_sent});
        measure_begins = Keep_shown;
        Shown.clear();
        EXPECT_EQ(Play(score, Clock_kind::virtual_time), plain);
        ASSERT_FALSE(timed.stamps.empty());
        for (const auto& [tick, due] : timed.stamps) ASSERT_EQ(due, tick + c.ahead) << tick;
        ASSERT_EQ(Shown.size(), 3u);
        for (unsigned i = 0; i < 3; ++i) {
            EXPECT_EQ(Shown[i].tick, starts[i] + c.ahead) << i;
            EXPECT_EQ(Shown[i].sounding, starts[i]) << i;
            EXPECT_EQ(Shown[i].number, i + 1);
            EXPECT_EQ(Shown[i].line, lines[i]);
        }
        EXPECT_EQ(Midi_clock(), 1926 + c.ahead);
        EXPECT_EQ(Midi_ahead(), 0u);   // only while playing
        Free_measures();
    }

    Stop_at_note stop;
    stop.note = 0x3E;
    Timed_bytes timed;
    extra_sinks = {Midi_sink{Timed_bytes::Byte, &timed, true, Midi_delivery::at_time}};
    EXPECT_EQ(Play(score, Clock_kind::virtual_time, &stop),
              SETUP "150 90 3C 40\n742 90 3C 00 3E 40\n1334 3E 00" ALL_OFF);
    EXPECT_EQ(Stop_report, "Terminated at line 1, column 4");
    EXPECT_EQ(timed.stamps.back().second, 1334 + kPlay_ahead_ticks);
}

// A stop request before the first measure: nothing sounds, the report names the first
// measure of the list even when a start position skipped it.
TEST_F(Play_test, Stop_before_any_measure_names_the_first_of_the_list) {
    Player.started_from_editor = true;
    Player.start_line = 2;
    Player.start_column = 0;
    const Interrupt_handler before = Get_vector(8);
    Timer_select_clock(Clock_kind::virtual_time);
    Write_file(scratch.file("S.CDZ"), "Q0 M\nQ1 M\nQ2\n");
    Devices_install(Link);
    Play_setup setup;
    setup.report_stop = Keep_report;
    setup.before_play = [](void*) {
        Bios().stop_latch.store(1);
        return true;
    };
    EXPECT_EQ(Run_score(scratch.file("S.CDZ").c_str(), setup), Run_end::played);
    EXPECT_EQ(Stop_report, "Terminated at line 1, column 1");
    EXPECT_EQ(Get_vector(8), before);
    EXPECT_EQ(Timer_divisor(), 0);
}

// A chordal score with configuration, program and pan changes: the same bytes in the same
// order on the real clock as on the virtual one. (Tick numbers are not compared: on a loaded
// machine a late wake-up may start a chord a tick later, which moves the rest with it.)
TEST_F(Play_test, Real_and_virtual_clock_send_the_same_bytes) {
    const std::string score =
        "V1 X0 2 4 V2 X4 6 8 V3 X7 9 B M Z12 V1 X1 3 V2 X5 7 V3 X8 A C M"
        " !1 V1 X0 V2 X4 V3 X7 M\n";
    auto bytes = [](const std::string& log) {
        std::string out;
        for (std::size_t at = 0; at < log.size();) {
            std::size_t end = log.find('\n', at);
            std::size_t space = log.find(' ', at);
            if (space < end) out += log.substr(space, end - space);
            at = end + 1;
        }
        return out;
    };
    const std::string virtual_log = Play(score, Clock_kind::virtual_time);
    Free_measures();
    const std::string real_log = Play(score, Clock_kind::real_time);
    EXPECT_NE(virtual_log.find("90 3C 40"), std::string::npos);
    EXPECT_EQ(bytes(real_log), bytes(virtual_log));
    EXPECT_EQ(Timer_divisor(), 0);
}

// The note watch follows running status, ends exactly the notes that still sound and sends
// All Notes Off on every channel used, once.
TEST_F(Play_test, Silence_ends_what_sounds_on_the_channels_used) {
    Devices_install(Link);
    for (uint8_t b : {0x93, 0x3C, 0x40, 0x3E, 0x40, 0x3C, 0x00, 0xC5, 0x01, 0xF0, 0x7E, 0xF7})
        Midi_out_send(b);
    EXPECT_TRUE(Midi_note_sounding(3, 0x3E));
    EXPECT_FALSE(Midi_note_sounding(3, 0x3C));
    static std::string sent;
    sent.clear();
    Midi_silence([](uint8_t b) { sent.push_back(char(b)); });
    EXPECT_EQ(sent, std::string("\x93\x3E\x00\xB3\x7B\x00\xB5\x7B\x00", 9));
    sent.clear();
    Midi_silence([](uint8_t b) { sent.push_back(char(b)); });
    EXPECT_EQ(sent, "");
}

// While playing, the previous timer handler runs on every 46th tick: the BIOS tick count of
// a 742-tick score grows by 16.
TEST_F(Play_test, The_previous_handler_runs_every_46th_tick) {
    const uint32_t before = Bios().tick_count.load();
    const std::string log = Play("Q0\n", Clock_kind::virtual_time);
    EXPECT_NE(log.find("\n742 3C 00"), std::string::npos) << log;
    EXPECT_EQ(Bios().tick_count.load() - before, 742u / 46u);
}

// On the virtual clock a Halt passes over the ticks on which no countdown ends: the same
// event log (every byte on its tick), the same BIOS ticks through the chain, the same ticks
// and time in all, as when every tick is delivered alone.
TEST_F(Play_test, Passing_quiet_ticks_changes_nothing_that_is_played) {
    const char* const scores[] = {
        "Q0 1 I$\n",
        "V1 X0 2 4 V2 X4 6 8 V3 X7 9 B M Z12 V1 X1 3 V2 X5 7 V3 X8 A C M !1 V1 X0 V2 X4 V3 X7 M\n",
        "V1 T0 1 2 3 4 5 6 7 V2 S0 $ 2 I:4 5 7 V3 Q.0 I4 V4 W-7 M V1 U0 M P03 V2 H2 Q$ 4 M\n",
    };
    struct Run {
        std::string log;
        uint64_t bios, ticks, clocks;
    };
    auto run = [this](const char* score, bool batches) {
        Timer_select_clock(Clock_kind::virtual_time);
        Timer_allow_batches(batches);
        const uint32_t bios = Bios().tick_count.load();
        const uint64_t ticks = Timer_ticks_delivered(), clocks = Timer_now_pit_clocks();
        Run r{Play(score, Clock_kind::virtual_time), 0, 0, 0};
        r.bios = Bios().tick_count.load() - bios;
        r.ticks = Timer_ticks_delivered() - ticks;
        r.clocks = Timer_now_pit_clocks() - clocks;
        Free_measures();
        Devices_remove();
        Timer_allow_batches(true);
        return r;
    };
    for (const char* score : scores) {
        const Run each = run(score, false), batched = run(score, true);
        EXPECT_NE(each.log.find(" 40"), std::string::npos) << score;
        EXPECT_EQ(each.log, batched.log) << score;
        EXPECT_EQ(each.bios, batched.bios) << score;
        EXPECT_EQ(each.ticks, batched.ticks) << score;
        EXPECT_EQ(each.clocks, batched.clocks) << score;
    }
}

// The handler's batch itself: one Halt ends the shortest countdown, takes the others down by
// as much and calls the previous handler for each 46th tick on the way.
TEST_F(Play_test, One_virtual_halt_reaches_the_next_countdown_end) {
    Timer_select_clock(Clock_kind::virtual_time);
    Start_fast_timer();
    Fast_timer.countdown[3].store(500);
    Fast_timer.countdown[5].store(100);
    const uint32_t bios = Bios().tick_count.load();
    const uint64_t ticks = Timer_ticks_delivered();
    Halt();
    EXPECT_EQ(Timer_ticks_delivered() - ticks, 100u);
    EXPECT_EQ(Fast_timer.countdown[5].load(), 0);
    EXPECT_EQ(Fast_timer.countdown[3].load(), 400);
    EXPECT_EQ(Bios().tick_count.load() - bios, 2u);
    EXPECT_EQ(Midi_clock(), 100u);
    Halt();
    EXPECT_EQ(Fast_timer.countdown[3].load(), 0);
    EXPECT_EQ(Bios().tick_count.load() - bios, 500u / 46u);
    for (auto& c : Fast_timer.countdown) c.store(0);
    Stop_fast_timer();
}

// On the real clock the playing loop's own Halt delivers the ticks; a loop that stops halting
// (busy sending bytes) still has its countdowns run down, by the platform's clock.
TEST_F(Play_test, Countdowns_run_while_the_loop_does_not_halt) {
    Timer_select_clock(Clock_kind::real_time);
    Fast_timer.saved_vector = Get_vector(8);
    Fast_timer.chain_divider = kChainTicks;
    Disable();
    outp(0x43, kTimerControl);
    outp(0x40, uint8_t(kTimerDivisor));
    outp(0x40, uint8_t(kTimerDivisor >> 8));
    Set_vector(8, Tick_handler);
    Enable();
    Fast_timer.countdown[1].store(3);
    while (Fast_timer.countdown[1].load() != 0) Halt();
    Fast_timer.countdown[1].store(5);
    while (Fast_timer.countdown[1].load() != 0) {}   // no Halt: the clock's thread delivers
    Disable();
    outp(0x43, kTimerControl);
    outp(0x40, 0);
    outp(0x40, 0);
    Set_vector(8, Fast_timer.saved_vector);
    Enable();
    EXPECT_EQ(Timer_divisor(), 0);
}

// An FB-01 that does not answer the configuration upload: the fatal error comes before the
// timer is touched, and nothing is played.
TEST_F(Play_test, An_unanswered_upload_fails_before_the_timer_changes) {
    Link.fb01_messages = true;
    Timer_select_clock(Clock_kind::virtual_time);
    Devices_install(Link);
    Midi_out_remove(&Devices.fb01);   // nobody answers
    Write_file(scratch.file("S.CDZ"), "Q0\n");
    const Interrupt_handler vector = Get_vector(8);
    const uint64_t ticks = Timer_ticks_delivered();
    Play_setup setup;
    setup.report_stop = Keep_report;
    EXPECT_THROW(Run_score(scratch.file("S.CDZ").c_str(), setup), Fatal_unwind);
    EXPECT_EQ(Get_vector(8), vector);
    EXPECT_EQ(Timer_divisor(), 0);
    EXPECT_EQ(Timer_ticks_delivered(), ticks);
}

// The card's mode word is written once more at the end of every run, after everything else
// the run sent: when it played, when a stop request came before playing, and when a fatal
// error unwound out of it (a link step's failure raised at 1/0, a scoring error).
TEST_F(Play_test, Every_way_out_of_a_run_writes_the_card_mode_word_once) {
    struct Case {
        const char* name;
        const char* score;   // null: no score file
        bool stop, card_answers;
        const char* fatal;   // "": none
    };
    const Case cases[] = {
        {"played", "Q0\n", false, true, ""},
        {"stopped", "Q0\n", true, true, ""},
        {"silent card", "Q0\n", false, false, "1/0 Set_System_to_MIDI_out_path(): Synth not responding."},
        {"no score", nullptr, false, true, "1/0 Music file not found."},
    };
    static std::string fatal;
    Set_fatal_reporter([](const char* formatted, uint32_t, uint32_t) { fatal = formatted; });
    Link.interface = Interface::music_card;
    Timer_select_clock(Clock_kind::virtual_time);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted_device card = Scripted_card();
        if (c.card_answers) card.replies = {{kCardDataOut, 0xE2, 0, {0xE2}}};
        Scripted_install(card);
        const std::string path = scratch.file(std::string(c.name) + ".CDZ");
        if (c.score) Write_file(path, c.score);
        if (c.stop) Bios().stop_latch.store(1);
        Stop_requested = false;
        fatal.clear();
        Play_setup setup;
        setup.report_stop = Keep_report;
        try {
            EXPECT_EQ(Run_score(path.c_str(), setup), c.stop ? Run_end::stopped : Run_end::played);
        } catch (const Fatal_unwind&) {
        }
        EXPECT_EQ(fatal, c.fatal);
        Scripted_remove(card);
        Free_measures();
        const auto writes = Scripted_writes(card);
        const auto mode_word = std::make_pair(kCardControl, kCardModeWord);
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back(), mode_word);
        // MFC_init's own, then the one at the end.
        EXPECT_EQ(std::count(writes.begin(), writes.end(), mode_word), 2);
    }
}

// The name of an output kind as CADNZ_MIDI_OUT writes it, from the code's own list of forms.
std::string Form_name(Output_kind kind) {
    for (const Output_form& f : kOutput_forms)
        if (f.kind == kind) return f.name;
    return "?";
}

// Every form of the code's list is read back as its kind, with its argument; the message on a
// value that names none lists every form.
TEST(Midi_out_choice, Each_form_of_the_list_is_read_as_its_kind) {
    for (const Output_form& f : kOutput_forms) {
        const std::string value = std::string(f.name) + (f.argument ? ":x y" : "");
        SCOPED_TRACE(value);
        std::vector<Output_choice> outputs;
        std::string message;
        ASSERT_TRUE(Parse_midi_out(value.c_str(), &outputs, &message)) << message;
        ASSERT_EQ(outputs.size(), 1u);
        EXPECT_EQ(outputs[0].kind, f.kind);
        EXPECT_EQ(outputs[0].argument, f.argument ? "x y" : "");
        if (f.argument) {
            EXPECT_FALSE(Parse_midi_out(f.name, &outputs, &message));
        }
    }
    std::vector<Output_choice> outputs;
    std::string message;
    ASSERT_FALSE(Parse_midi_out("alsa", &outputs, &message));
    for (const Output_form& f : kOutput_forms)
        EXPECT_NE(message.find(f.name), std::string::npos) << f.name;
}

// CADNZ_MIDI_OUT: the list it names, or the message for a value that names no output.
TEST(Midi_out_choice, Reads_each_form_and_refuses_the_rest) {
    struct Case {
        const char* value;
        const char* outputs;   // kind:argument, blank-separated; null: refused
    };
    const Case cases[] = {
        {nullptr, "builtin:"},
        {"", "builtin:"},
        {"builtin", "builtin:"},
        {"port:FB-01", "port:FB-01"},
        {"virtual,events:-,smf:out.mid", "virtual: events:- smf:out.mid"},
        {"gm,builtin", "gm: builtin:"},
        {"builtin,events:/tmp/a b", "builtin: events:/tmp/a b"},
        {"port:", nullptr},
        {"virtual,port:X", nullptr},
        {"builtin,", nullptr},
        {"events:", nullptr},
        {"alsa", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        std::vector<Output_choice> outputs;
        std::string message;
        const bool good = Parse_midi_out(c.value, &outputs, &message);
        EXPECT_EQ(good, c.outputs != nullptr) << message;
        if (!good) {
            EXPECT_EQ(message.rfind("CADNZ_MIDI_OUT", 0), 0u);
            continue;
        }
        std::string text;
        for (const Output_choice& o : outputs) {
            if (!text.empty()) text += ' ';
            text += Form_name(o.kind);
            text += ':';
            text += o.argument;
        }
        EXPECT_EQ(text, c.outputs);
    }
}

}  // namespace
