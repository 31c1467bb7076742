// fuzz_play.cpp: a score compiled, resolved and played on the virtual clock to the built-in
// responder. Whatever the text, every note started on the MIDI output is ended by its own
// note-off before playing ends.
#include <cstdint>
#include <cstring>

#include "compiler/compiler.h"
#include "devices/devices.h"
#include "devices/models.h"
#include "fuzz/fuzz_support.h"
#include "link/link.h"
#include "platform/timer.h"
#include "player/play.h"
#include "player/player.h"

namespace {

constexpr std::size_t kMaxInput = 2048;
// Playing costs time by the tick; a score longer than this is compiled but not played.
constexpr uint64_t kMaxTicks = 200000;

std::string Score;

void Quiet(const char*, uint32_t, uint32_t) {}
void Quiet_stop(const char*) {}

// The notes sounding per channel, followed from the bytes on the MIDI output.
struct Note_tracker {
    bool sounding[16][128];
    uint8_t status = 0;
    uint8_t data[2] = {};
    int have = 0;
    bool in_sysex = false;
};
Note_tracker Notes;

void Track(void*, uint8_t b) {
    Note_tracker& t = Notes;
    if (b >= 0xF8) return;
    if (b >= 0x80) {
        t.in_sysex = b == 0xF0;
        t.status = b < 0xF0 ? b : 0;
        t.have = 0;
        return;
    }
    if (t.in_sysex || t.status == 0) return;
    t.data[t.have++] = b;
    if (t.have < Midi_data_bytes(t.status)) return;
    t.have = 0;
    const int channel = t.status & 15;
    if ((t.status & 0xF0) == 0x90) t.sounding[channel][t.data[0]] = t.data[1] != 0;
    if ((t.status & 0xF0) == 0x80) t.sounding[channel][t.data[0]] = false;
}

bool Short_enough(void*) {
    uint64_t ticks = 0;
    for (const MeasureRecord* m = Measure_list(); m; m = m->next) ticks += m->length;
    return ticks <= kMaxTicks;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz_start();
    Score = Fuzz_file("FUZZ.CDZ");
    Set_fatal_reporter(Quiet);
    Timer_select_clock(Clock_kind::virtual_time);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    Fuzz_write(Score, data, size);
    Stop_requested = false;
    Devices_install(Link);
    std::memset(&Notes, 0, sizeof Notes);
    Midi_out_add(Midi_sink{Track, &Notes});
    Play_setup setup;
    setup.report_stop = Quiet_stop;
    setup.before_play = Short_enough;
    Run_end end = Run_end::declined;
    try {
        end = Run_score(Score.c_str(), setup);
    } catch (const Fatal_unwind&) {
    }
    if (end == Run_end::played)
        for (int channel = 0; channel < 16; ++channel)
            for (int note = 0; note < 128; ++note) FUZZ_CHECK(!Notes.sounding[channel][note]);
    Midi_out_remove(&Notes);
    Free_measures();
    return 0;
}
