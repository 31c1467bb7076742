// play.h: the playback engine. Play_score plays the resolved measure list in real time on the
// active link: the FB-01 uploads first (when the synthesizer takes FB-01 messages), then the
// timer at divisor 1405 (about 849.2 ticks a second) with Tick_handler counting down one
// duration per instrument, and a polling loop that starts and ends the notes of eight
// instruments as their countdowns run out. The loop halts the processor only after a whole
// pass over instruments 0 to 7 served nothing, so every note starts on the tick its
// predecessor ends and the bytes of one tick come in the same order on every run and clock.
// While the outputs allow it (devices/outputs.h: Midi_play_ahead) the bytes are computed a
// fixed look-ahead before they sound; each measure is then shown (Play_setup::measure_begins,
// Playing.line and .column) when it begins to sound, and playing returns when the last byte
// has sounded.
// The stop request (both shift keys) ends playing at the next measure start; the stop report
// "Terminated at line %u, column %u" goes to the hand-off area and to the reporter. The timer
// rate and vector are restored on every way out. Its only fatal errors are the uploads'. The
// card's mode word is Run_score's (player.h).
#pragma once
#include "link/link.h"
#include <atomic>
#include <cstdint>

#include "compiler/compiler.h"
#include "platform/cpu.h"

// What the compiler hands on, and how the program shows the stop report.
struct Play_setup {
    const uint8_t* bank = nullptr;        // working voice bank, 3104 bytes; null: not sent
    const uint8_t* voice_map = nullptr;   // 26 programs for voice letters A..Z
    // The stop report (cadnzmcp: the message line in colour 0xF1); null: not shown.
    void (*report_stop)(const char* text) = nullptr;
    // Run_score: called once the score is resolved, just before it plays (a progress display
    // starts, a measurement begins); false ends the run without playing.
    bool (*before_play)(void* context) = nullptr;
    void* before_play_context = nullptr;
    // Called as each measure begins to sound (before its set-up is sent, or a look-ahead
    // after), with its number in the whole list (from 1) and the list's count: a playing
    // display follows the music with it. It runs in the playing loop, so it only draws.
    void (*measure_begins)(const MeasureRecord* m, unsigned number, unsigned count) = nullptr;
};

constexpr uint16_t kConfigurationPause = 150;   // ticks after a configuration change
constexpr uint8_t kNoChannel = 0xFF;        // running status channel: matches none

// The player's state beside the fast timer's (tick/tick.h: Fast_timer.countdown[i] holds the
// ticks left of instrument i's note or rest).
struct Play_shared {
    uint8_t running_status = kNoChannel;      // channel of the last 0x9n sent
    // Set from a signal handler: playing ends at once (mid-measure), with every note ended.
    std::atomic<bool> abort{false};
    // The measure playing now, for a progress display on another thread.
    std::atomic<uint16_t> line{0}, column{0};
};
extern Play_shared Playing;

void Play_score(const char* score_name, const Play_setup& setup);
// The first record of list `m` not before the hand-off position; null when none is left.
const MeasureRecord* Start_measure(const MeasureRecord* m);
void Note_on(uint8_t channel, uint16_t note);
void Note_off(uint8_t channel, uint16_t note);

// The pan value (0 left, 127 right) of row `pattern` for MIDI channel `channel`; channels 8
// to 15 take the value of channel - 8.
uint8_t Pan_value(uint8_t pattern, uint8_t channel);
