// play.cpp: the playback engine: the uploads, the fast timer and its handler, the per-measure
// set-up (configuration, programs, pan pattern) and the polling loop over eight instruments.
#include "player/play.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "devices/outputs.h"
#include "link/link.h"
#include "platform/dos.h"
#include "platform/ports.h"
#include "player/player.h"
#include "sound/sound.h"
#include "tick/tick.h"

Play_shared Playing;

namespace {

// Pan patterns: row Z, character c is the controller-10 value for MIDI channel c (L 0, R 127).
constexpr const char* kPanPatterns[70] = {
    "LLRRRLLR", "LRLRRLLR", "RLLRRLLR", "LRRLRLLR", "RLRLRLLR",
    "RRLLRLLR", "LRRRLLLR", "RLRRLLLR", "RRLRLLLR", "RRRLLLLR",
    "LLLLRRRR", "LLLRLRRR", "LLLRRLRR", "LLLRRRLR", "LLLRRRRL",
    "LLRLLRRR", "LLRLRLRR", "LLRLRRLR", "LLRLRRRL", "LLRRLLRR",
    "LLRRLRLR", "LLRRLRRL", "LLRRRLRL", "LLRRRRLL", "LRLLLRRR",
    "LRLLRLRR", "LRLLRRLR", "LRLLRRRL", "LRLRLLRR", "LRLRLRLR",
    "LRLRLRRL", "LRLRRLRL", "LRLRRRLL", "LRRLLLRR", "LRRLLRLR",
    "LRRLLRRL", "LRRLRLRL", "LRRLRRLL", "LRRRLLRL", "LRRRLRLL",
    "LRRRRLLL", "RLLLLRRR", "RLLLRLRR", "RLLLRRLR", "RLLLRRRL",
    "RLLRLLRR", "RLLRLRLR", "RLLRLRRL", "RLLRRLRL", "RLLRRRLL",
    "RLRLLLRR", "RLRLLRLR", "RLRLLRRL", "RLRLRLRL", "RLRLRRLL",
    "RLRRLLRL", "RLRRLRLL", "RLRRRLLL", "RRLLLLRR", "RRLLLRLR",
    "RRLLLRRL", "RRLLRLRL", "RRLLRRLL", "RRLRLLRL", "RRLRLRLL",
    "RRLRRLLL", "RRRLLLRL", "RRRLLRLL", "RRRLRLLL", "RRRRLLLL",
};

constexpr uint16_t kSilent = 0x0080;   // sounding note word when nothing sounds
constexpr uint8_t kNone = 0xFF;        // current configuration, voice, pan: none yet

bool Rest(uint16_t note) { return (note & 0xFF) == 0x80; }

void Send(uint8_t b) { Fatal_if(Put_byte(b)); }

// The fast timer with Tick_handler installed, for the lifetime of the record: the rate and
// the vector come back on every way out.
struct Fast_timer_guard {
    Fast_timer_guard() { Start_fast_timer(); }
    ~Fast_timer_guard() { Stop_fast_timer(); }
    Fast_timer_guard(const Fast_timer_guard&) = delete;
    Fast_timer_guard& operator=(const Fast_timer_guard&) = delete;
};

void Program_change(uint8_t channel, uint8_t program) {
    Send(uint8_t(0xC0 | channel));
    Send(program);
}

void Controller_change(uint8_t channel, uint8_t controller, uint8_t value) {
    Send(uint8_t(0xB0 | channel));
    Send(controller);
    Send(value);
}

void Forget_running_status() { Playing.running_status = kNoChannel; }

// A measure whose bytes are computed and which is shown once it sounds (playing ahead).
struct Pending_display {
    uint32_t tick;   // Midi_clock() at which it begins to sound
    const MeasureRecord* m;
    unsigned number;
};
constexpr int kPending_displays = 64;

// Playing state of one Play_score call.
struct Play_state {
    uint8_t configuration = kNone;
    uint8_t voice[8];
    uint8_t pan_pattern = kNone;
    bool configuration_changed = false;
    uint16_t sounding[8];
    uint8_t channel[8] = {};
    uint8_t notes_left[8] = {};
    uint16_t next_note[8] = {};
    bool done[8] = {};
    uint32_t elapsed[8] = {};
    bool stopped = false;
    const MeasureRecord* last_played = nullptr;
    // The measures computed but not yet sounding, oldest first (a ring).
    Pending_display pending[kPending_displays] = {};
    int pending_first = 0, pending_count = 0;
    const Play_setup* setup = nullptr;
    unsigned count = 0;   // measures in the whole list
    Play_state() {
        std::memset(voice, kNone, sizeof voice);
        for (uint16_t& s : sounding) s = kSilent;
    }
};

void End_sounding(Play_state& s, int i) {
    if (Rest(s.sounding[i])) return;
    Note_off(s.channel[i], s.sounding[i]);
    s.sounding[i] = kSilent;
}

// Configuration, programs and pan pattern of measure `m`.
void Measure_setup(Play_state& s, const MeasureRecord* m, const Play_setup& setup) {
    if (m->configuration != s.configuration) {
        if (Link.fb01_messages) Fatal_if(Select_configuration(m->configuration));
        s.configuration = m->configuration;
        std::memset(s.voice, kNone, sizeof s.voice);
        s.pan_pattern = kNone;
        s.configuration_changed = true;
    }
    for (int i = 0; i < 8; ++i) {
        if (m->voice[i] == s.voice[i]) continue;
        const uint8_t program = Link.fb01_messages || !setup.voice_map
                                    ? m->voice[i]
                                    : setup.voice_map[m->voice[i] % 26];
        Program_change(m->channel[i], program);
        s.voice[i] = m->voice[i];
        s.sounding[i] &= 0x00FF;   // the next note strikes again
    }
    Forget_running_status();
    if (m->pan_pattern != s.pan_pattern) {
        for (int i = 0; i < 8; ++i) {
            Controller_change(m->channel[i], 10, Pan_value(m->pan_pattern, m->channel[i]));
            s.sounding[i] &= 0x00FF;
        }
        s.pan_pattern = m->pan_pattern;
        Forget_running_status();
    }
}

// What the user is shown of a measure that sounds now: its place for a progress display on
// another thread, and the program's own display.
void Show_measure(const Play_state& s, const MeasureRecord* m, unsigned number) {
    Playing.line.store(m->line, std::memory_order_relaxed);
    Playing.column.store(m->column, std::memory_order_relaxed);
    if (s.setup->measure_begins) s.setup->measure_begins(m, number, s.count);
}

// Shows the computed measures whose sound has begun, and sets the sounding countdown to the
// next one's tick, so that a wait ends then.
void Show_sounding(Play_state& s) {
    if (s.pending_count == 0 ||
        Fast_timer.countdown[kSounding_countdown].load(std::memory_order_acquire) != 0)
        return;
    const uint32_t now = Midi_clock();
    while (s.pending_count && s.pending[s.pending_first].tick <= now) {
        const Pending_display& d = s.pending[s.pending_first];
        Show_measure(s, d.m, d.number);
        s.pending_first = (s.pending_first + 1) % kPending_displays;
        --s.pending_count;
    }
    if (s.pending_count)
        Fast_timer.countdown[kSounding_countdown].store(
            uint16_t(s.pending[s.pending_first].tick - now), std::memory_order_release);
}

// Measure `m` begins to be computed: shown at once, or while playing ahead once it sounds.
// Measures that take no time can crowd the look-ahead: the oldest is then shown early.
void Measure_computed(Play_state& s, const MeasureRecord* m, unsigned number) {
    const uint32_t ahead = Midi_ahead();
    if (ahead == 0) {
        Show_measure(s, m, number);
        return;
    }
    if (s.pending_count == kPending_displays) {
        const Pending_display& d = s.pending[s.pending_first];
        Show_measure(s, d.m, d.number);
        s.pending_first = (s.pending_first + 1) % kPending_displays;
        --s.pending_count;
    }
    s.pending[(s.pending_first + s.pending_count) % kPending_displays] =
        Pending_display{Midi_clock() + ahead, m, number};
    ++s.pending_count;
    Show_sounding(s);
}

// The end of playing ahead: waits until the last byte computed sounds, showing the measures
// on the way, so that the stop report and the window's end come with the sound's end.
void Sound_catches_up(Play_state& s) {
    const uint32_t end = Midi_clock() + Midi_ahead();
    std::atomic<uint16_t>& countdown = Fast_timer.countdown[kSounding_countdown];
    while (!Playing.abort.load(std::memory_order_relaxed)) {
        Show_sounding(s);
        const uint32_t now = Midi_clock();
        if (s.pending_count == 0) {
            if (now >= end) break;
            if (countdown.load(std::memory_order_acquire) == 0)
                countdown.store(uint16_t(end - now), std::memory_order_release);
        }
        Halt();
    }
}

// Playing ahead for the lifetime of the record, when the outputs allow it; the sounding
// countdown is left at 0.
struct Play_ahead_guard {
    Play_ahead_guard() { Midi_play_ahead(true); }
    ~Play_ahead_guard() {
        Midi_play_ahead(false);
        Fast_timer.countdown[kSounding_countdown].store(0, std::memory_order_release);
    }
    Play_ahead_guard(const Play_ahead_guard&) = delete;
    Play_ahead_guard& operator=(const Play_ahead_guard&) = delete;
};

bool Has_notes(const MeasureRecord* m) {
    for (uint8_t count : m->note_count)
        if (count) return true;
    return false;
}

// Waits without spinning until the handler has brought countdown 0 to 0.
void Pause(Play_state& s, uint16_t ticks) {
    Fast_timer.countdown[0].store(ticks, std::memory_order_release);
    while (Fast_timer.countdown[0].load(std::memory_order_acquire) != 0 &&
           !Playing.abort.load(std::memory_order_relaxed)) {
        Show_sounding(s);
        Halt();
    }
}

// Instrument i's countdown ran out: its next note or rest, or the end of its measure.
void Serve(Play_state& s, const MeasureRecord* m, int i) {
    if (s.notes_left[i] == 0) {
        if (s.elapsed[i] != m->length) End_sounding(s, i);
        s.done[i] = true;
        return;
    }
    const Note_entry& n = Measure_notes(m)[s.next_note[i] / 2];
    const uint16_t w = n.note, d = n.attr;
    if (!Rest(w) && w != s.sounding[i]) {
        if (!Rest(s.sounding[i])) Note_off(s.channel[i], s.sounding[i]);
        Note_on(s.channel[i], w);
    } else if (Rest(w) && !Rest(s.sounding[i])) {
        Note_off(s.channel[i], s.sounding[i]);
    }
    s.sounding[i] = w;
    Fast_timer.countdown[i].store(d, std::memory_order_release);
    s.elapsed[i] += d;
    s.next_note[i] = uint16_t(s.next_note[i] + 2);
    --s.notes_left[i];
}

// One measure's notes. False when an abort cut it short.
bool Play_measure(Play_state& s, const MeasureRecord* m) {
    for (int i = 0; i < 8; ++i) {
        s.notes_left[i] = m->note_count[i];
        s.next_note[i] = m->note_start[i];
        Fast_timer.countdown[i].store(0, std::memory_order_relaxed);
    }
    if (s.configuration_changed) {
        s.configuration_changed = false;
        Pause(s, kConfigurationPause);
    }
    for (int i = 0; i < 8; ++i) {
        s.elapsed[i] = 0;
        s.done[i] = m->note_count[i] == 0;
        // An instrument that moves to another channel, or rests for the whole measure, ends
        // its note on the channel it sounds on.
        if (s.done[i] || m->channel[i] != s.channel[i]) End_sounding(s, i);
        s.channel[i] = m->channel[i];
    }
    Forget_running_status();

    // Passes over the instruments until all are done; the processor halts only after a pass
    // that served nothing, so after each tick the passes start again at instrument 0.
    for (;;) {
        bool served = false, all_done = true;
        for (int i = 0; i < 8; ++i) {
            if (s.done[i]) continue;
            all_done = false;
            if (Fast_timer.countdown[i].load(std::memory_order_acquire) != 0) continue;
            Serve(s, m, i);
            served = true;
        }
        if (all_done) return true;
        if (Playing.abort.load(std::memory_order_relaxed)) return false;
        if (!served) {
            Show_sounding(s);
            Halt();
        }
    }
}

}  // namespace

// Unsigned comparisons; the record's column counts from 1, the hand-off column from 0.
const MeasureRecord* Start_measure(const MeasureRecord* m) {
    if (!Player.started_from_editor) return m;
    while (m && (m->line < Player.start_line ||
                 (m->line == Player.start_line &&
                  uint16_t(m->column - 1) < Player.start_column)))
        m = m->next;
    return m;
}

uint8_t Pan_value(uint8_t pattern, uint8_t channel) {
    return kPanPatterns[pattern % 70][channel & 7] == 'R' ? 127 : 0;
}

// The note-on status byte, left out while the channel's is the running status.
static void Note_status(uint8_t channel) {
    if (channel == Playing.running_status) return;
    Send(uint8_t(0x90 | channel));
    Playing.running_status = channel;
}

void Note_on(uint8_t channel, uint16_t note) {
    Note_status(channel);
    Send(uint8_t(note));
    Send(uint8_t(note >> 8));
}

// A note-on with velocity 0, so that running status carries on.
void Note_off(uint8_t channel, uint16_t note) {
    Note_status(channel);
    Send(uint8_t(note));
    Send(0);
}

void Play_score(const char* score_name, const Play_setup& setup) {
    // The uploads; their failures are fatal errors, before the timer is touched.
    if (Link.fb01_messages) {
        const Configuration fresh = New_configuration();
        Fatal_if(Put_configuration(10, fresh.bytes));
        if (setup.bank) Fatal_if(Put_bank(setup.bank));
    }

    // The first measure not before the hand-off position.
    const MeasureRecord* start = Start_measure(Measure_list());

    // The scoring window becomes the playing window.
    if (Run_display.playing)
        Run_display.playing((std::string("[ Playing: ") + Dos_base_name(score_name) + " ]").c_str());

    // The numbers the playing display shows: the start measure's place in the whole list.
    unsigned number = 1, count = 0;
    for (const MeasureRecord* m = Measure_list(); m; m = m->next) {
        ++count;
        if (m == start) number = count;
    }

    Play_state s;
    s.last_played = Measure_list();
    s.setup = &setup;
    s.count = count;
    Forget_running_status();
    {
        Fast_timer_guard timer;   // until the end of the block
        Play_ahead_guard ahead;
        bool aborted = false;
        for (const MeasureRecord* m = start; m && !aborted; m = m->next, ++number) {
            if (Playing.abort.load(std::memory_order_relaxed)) break;
            // The stop request is looked at only when a measure begins.
            if (Stop_test()) {
                s.stopped = true;
                break;
            }
            Measure_computed(s, m, number);
            Measure_setup(s, m, setup);
            if (Has_notes(m)) aborted = !Play_measure(s, m);
            if (!aborted) s.last_played = m;
        }

        // Every note still sounding ends, then every channel used gets All Notes Off.
        for (int i = 0; i < 8; ++i) End_sounding(s, i);
        Midi_silence(Send);
        Sound_catches_up(s);

        // The stop report, while the timer is still fast.
        if (s.stopped && s.last_played) {
            char text[64];
            std::snprintf(text, sizeof text, "Terminated at line %u, column %u",
                          unsigned(s.last_played->line), unsigned(s.last_played->column));
            Write_handoff_position(s.last_played->line,
                                   s.last_played->column ? uint16_t(s.last_played->column - 1) : 0);
            if (setup.report_stop) setup.report_stop(text);
        }
    }

}
