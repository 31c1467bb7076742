// lazy_rtmidi.cpp: a stand-in for the MIDI library, put first on the library path by a test,
// that behaves as releases whose JACK client connects to its server only at its first use:
// creating a port always succeeds, the first use with no server running warns on standard
// error, and opening a virtual port on a client that could not connect ends the program with
// SIGSEGV, as registering a port on a null client does in those releases.
#include <rtmidi_c.h>

#include <csignal>
#include <cstdio>

namespace {

RtMidiWrapper* Create() {
    static RtMidiWrapper wrappers[8];
    static int used = 0;
    RtMidiWrapper* w = &wrappers[used++ % 8];
    *w = RtMidiWrapper{nullptr, nullptr, true, ""};
    return w;
}

// No server: the connection of the first use fails with the library's warning.
void Connect() { std::fputs("MidiOutJack::initialize: JACK server not running?\n", stderr); }

}  // namespace

extern "C" {
RtMidiOutPtr rtmidi_out_create(enum RtMidiApi, const char*) { return Create(); }
RtMidiInPtr rtmidi_in_create(enum RtMidiApi, const char*, unsigned int) { return Create(); }
void rtmidi_out_free(RtMidiOutPtr) {}
void rtmidi_in_free(RtMidiInPtr) {}
int rtmidi_out_send_message(RtMidiOutPtr, const unsigned char*, int) { return 0; }
void rtmidi_in_set_callback(RtMidiInPtr, RtMidiCCallback, void*) {}
void rtmidi_in_cancel_callback(RtMidiInPtr) {}
void rtmidi_in_ignore_types(RtMidiInPtr, bool, bool, bool) {}
unsigned int rtmidi_get_port_count(RtMidiPtr) {
    Connect();
    return 0;
}
int rtmidi_get_port_name(RtMidiPtr, unsigned int, char*, int*) { return -1; }
void rtmidi_open_port(RtMidiPtr, unsigned int, const char*) { Connect(); }
void rtmidi_open_virtual_port(RtMidiPtr, const char*) {
    Connect();
    std::raise(SIGSEGV);
}
}
