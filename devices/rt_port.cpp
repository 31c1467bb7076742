// rt_port.cpp: RtMidi behind the MIDI output, through its C interface, with the library loaded
// when a port is first opened or listed (a program that writes a file never loads it, nor
// the ALSA, JACK and database libraries it brings): system chosen by CADNZ_MIDI_API (alsa,
// jack) or ALSA first, then JACK; the libraries' own complaints while probing are kept off
// the terminal, and the one-line message says what is missing. The output on either system is
// a client of the suite's own that delivers each message at its due time (alsa_seq.h,
// jack_midi.h); RtMidi's own ALSA output, which sends each message as it comes, stands in
// where the sequencer gives no queue.
#include "devices/rt_port.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rtmidi_c.h>   // for the routines' types; the library itself comes through dynload

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/alsa_seq.h"
#include "devices/devices.h"
#include "devices/jack_midi.h"
#include "devices/models.h"
#include "devices/outputs.h"
#include "platform/dos.h"
#include "platform/dynload.h"
#include "platform/quiet_probe.h"

namespace {

// The routines of the C interface that the port uses, bound once.
struct Rtmidi_library {
    decltype(&rtmidi_out_create) out_create = nullptr;
    decltype(&rtmidi_out_free) out_free = nullptr;
    decltype(&rtmidi_out_send_message) out_send_message = nullptr;
    decltype(&rtmidi_in_create) in_create = nullptr;
    decltype(&rtmidi_in_free) in_free = nullptr;
    decltype(&rtmidi_in_set_callback) in_set_callback = nullptr;
    decltype(&rtmidi_in_cancel_callback) in_cancel_callback = nullptr;
    decltype(&rtmidi_in_ignore_types) in_ignore_types = nullptr;
    decltype(&rtmidi_open_port) open_port = nullptr;
    decltype(&rtmidi_open_virtual_port) open_virtual_port = nullptr;
    decltype(&rtmidi_get_port_count) get_port_count = nullptr;
    decltype(&rtmidi_get_port_name) get_port_name = nullptr;
};

// The library of the interface this file was built against (RtMidi 5 and 6), loaded and
// bound at the first call; null when it cannot be, with `why` set.
const Rtmidi_library* Library(std::string* why) {
    static std::mutex lock;
    static Rtmidi_library lib;
    static bool bound = false;
    static std::string failure;
    std::lock_guard<std::mutex> hold(lock);
    if (!bound && failure.empty()) {
        void* handle = Dyn_open({"librtmidi.so.6", "librtmidi.so.7"}, &failure);
        if (handle &&
            Dyn_bind(handle, "rtmidi_out_create", &lib.out_create, &failure) &&
            Dyn_bind(handle, "rtmidi_out_free", &lib.out_free, &failure) &&
            Dyn_bind(handle, "rtmidi_out_send_message", &lib.out_send_message, &failure) &&
            Dyn_bind(handle, "rtmidi_in_create", &lib.in_create, &failure) &&
            Dyn_bind(handle, "rtmidi_in_free", &lib.in_free, &failure) &&
            Dyn_bind(handle, "rtmidi_in_set_callback", &lib.in_set_callback, &failure) &&
            Dyn_bind(handle, "rtmidi_in_cancel_callback", &lib.in_cancel_callback, &failure) &&
            Dyn_bind(handle, "rtmidi_in_ignore_types", &lib.in_ignore_types, &failure) &&
            Dyn_bind(handle, "rtmidi_open_port", &lib.open_port, &failure) &&
            Dyn_bind(handle, "rtmidi_open_virtual_port", &lib.open_virtual_port, &failure) &&
            Dyn_bind(handle, "rtmidi_get_port_count", &lib.get_port_count, &failure) &&
            Dyn_bind(handle, "rtmidi_get_port_name", &lib.get_port_name, &failure))
            bound = true;
    }
    if (!bound) *why = failure;
    return bound ? &lib : nullptr;
}

// libjack speaks on standard error by itself, from its own threads, when its server goes
// away under an open client: a dozen lines ("Cannot read socket", "JackSocketClientChannel
// read fail", "Server is not running"). Once a JACK port is open its error and information
// routines are the suite's: what it tells is dropped, and an error is noted, for the one
// line the port says on the thread that plays. Its routines are set through the library the
// port's JACK client loaded (the same handle serves the MIDI library's input client), typed as
// its header declares them.
using Jack_report = void (*)(const char* text);
using Jack_set_report = void(Jack_report);
std::atomic<bool> Jack_failed{false};

void Take_jack_reports() {
    void* jack = Dyn_open({"libjack.so.0"}, nullptr);
    Jack_set_report* set_error = nullptr;
    Jack_set_report* set_info = nullptr;
    if (!jack || !Dyn_bind(jack, "jack_set_error_function", &set_error, nullptr) ||
        !Dyn_bind(jack, "jack_set_info_function", &set_info, nullptr))
        return;
    set_error([](const char*) { Jack_failed.store(true, std::memory_order_relaxed); });
    set_info([](const char*) {});
}

}  // namespace

struct Rt_port {
    const Rtmidi_library* lib = nullptr;
    bool jack = false;                    // on JACK: its server's end is told once
    bool lost_told = false;
    RtMidiOutPtr out = nullptr;
    RtMidiInPtr in = nullptr;
    std::vector<unsigned char> message;   // the message being gathered
    uint8_t status = 0;                   // running status of the bytes sent, 0 for none
    bool in_sysex = false;
    std::mutex lock;                      // the input queue, filled by RtMidi's thread
    std::deque<uint8_t> input;
    std::atomic<int> pending{0};
    Jack_midi* jack_out = nullptr;        // the output on JACK, in place of `out`
    Alsa_seq* alsa_out = nullptr;         // the timed output on ALSA, in place of `out`
    bool at_once = false;                 // the close drops what waits to be delivered
    uint64_t due_ns = 0;                  // of the message being gathered
    ~Rt_port() {
        if (in) {
            lib->in_cancel_callback(in);
            lib->in_free(in);
        }
        if (out) lib->out_free(out);
        Jack_midi_close(jack_out);
        Alsa_seq_close(alsa_out, at_once);
    }
};

namespace {

constexpr const char* kClient = "Cadenz";

// Without an error routine of its own (the C interface sets none) RtMidi reports on standard
// error, and a JACK client without a server only warns, so anything said into the probe
// while a port is opened means the system is not there; except that libjack tells a client
// that may not lock its memory (an ordinary user without a memlock limit) that it cannot,
// and goes on unlocked.
bool Complained(const Quiet_probe& quiet) { return quiet.Said_anything_but({"Cannot lock down "}); }

std::vector<RtMidiApi> Apis() {
    const char* chosen = std::getenv("CADNZ_MIDI_API");
    if (chosen && std::string(chosen) == "alsa") return {RTMIDI_API_LINUX_ALSA};
    if (chosen && std::string(chosen) == "jack") return {RTMIDI_API_UNIX_JACK};
    return {RTMIDI_API_LINUX_ALSA, RTMIDI_API_UNIX_JACK};
}

std::string Port_name(const Rtmidi_library& lib, RtMidiPtr m, unsigned i) {
    std::vector<char> name(256);
    int length = int(name.size());
    if (lib.get_port_name(m, i, name.data(), &length) < 0) return {};
    if (length > int(name.size())) {
        name.resize(std::size_t(length));
        if (lib.get_port_name(m, i, name.data(), &length) < 0) return {};
    }
    return std::string(name.data());
}

// The first port of `m` whose name contains `part`, case-blind; -1 when none.
int Find_port(const Rtmidi_library& lib, RtMidiPtr m, const std::string& part) {
    const unsigned count = lib.get_port_count(m);
    for (unsigned i = 0; i < count; ++i)
        if (Midi_port_matches(Port_name(lib, m, i), part)) return int(i);
    return -1;
}

void On_input(double, const unsigned char* message, size_t size, void* ctx) {
    Rt_port* port = static_cast<Rt_port*>(ctx);
    std::lock_guard<std::mutex> hold(port->lock);
    port->input.insert(port->input.end(), message, message + size);
    port->pending.store(int(port->input.size()), std::memory_order_release);
}

// Collects the systems that could not be reached, for the one-line message.
struct Missing {
    std::string names;
    void Add(RtMidiApi api) {
        names += names.empty() ? "" : ", ";
        names += api == RTMIDI_API_UNIX_JACK ? "no JACK server" : "no ALSA sequencer";
    }
    std::string Message() const { return "No MIDI system available (" + names + ")."; }
};

// The input port that answers beside `port`'s output: the virtual one, or the first whose
// name contains `name_part`; none when it cannot be had (an output without an input gets no
// answers).
void Open_input(Rt_port* port, RtMidiApi api, const std::string& name_part, Quiet_probe& quiet) {
    const Rtmidi_library& lib = *port->lib;
    port->in = lib.in_create(api, (std::string(kClient) + " input").c_str(), 100);
    if (port->in && port->in->ok) {
        lib.in_ignore_types(port->in, false, true, true);
        lib.in_set_callback(port->in, On_input, port);
        const int n = name_part.empty() ? 0 : Find_port(lib, port->in, name_part);
        if (name_part.empty() && (lib.get_port_count(port->in), port->in->ok) &&
            !Complained(quiet))   // connected first, as the output above
            lib.open_virtual_port(port->in, kClient);
        else if (n >= 0)
            lib.open_port(port->in, unsigned(n), kClient);
        if (n >= 0 && port->in->ok && !Complained(quiet)) return;
    }
    if (port->in) {
        if (port->in->ok) lib.in_cancel_callback(port->in);
        lib.in_free(port->in);
        port->in = nullptr;
    }
}

void Send(Rt_port* port) {
    if (port->jack && !port->lost_told && Jack_failed.load(std::memory_order_relaxed)) {
        port->lost_told = true;
        Midi_outputs_notice("The MIDI port stopped (the JACK server went away).");
    }
    // A port that went away loses the bytes, as on a pulled cable.
    if (port->jack_out)
        Jack_midi_send(port->jack_out, port->message.data(), port->message.size(), port->due_ns);
    else if (port->alsa_out)
        Alsa_seq_send(port->alsa_out, port->message.data(), port->message.size(), port->due_ns);
    else
        port->lib->out_send_message(port->out, port->message.data(), int(port->message.size()));
    port->message.clear();
}

// The JACK output of the suite's own for `port`; false when the system is not there, or (with
// `message` set) when no port matches.
bool Open_jack_output(Rt_port* port, const std::string& name_part, std::string* message) {
    std::string why;
    bool not_found = false;
    port->jack_out = Jack_midi_open(name_part, &why, &not_found);
    if (not_found) *message = "MIDI port not found: " + Dos_shown(name_part);
    return port->jack_out != nullptr;
}

// The ALSA output of the suite's own for `port`, as above; false also when the sequencer gives
// no queue, for RtMidi's output in its place.
bool Open_alsa_output(Rt_port* port, const std::string& name_part, std::string* message) {
    Alsa_seq_opened opened = Alsa_seq_opened::no_sequencer;
    port->alsa_out = Alsa_seq_open(name_part, &opened);
    if (opened == Alsa_seq_opened::not_found) *message = "MIDI port not found: " + Dos_shown(name_part);
    return port->alsa_out != nullptr;
}

}  // namespace

Rt_port* Rt_open(const std::string& name_part, std::string* message) {
    std::string why;
    const Rtmidi_library* lib = Library(&why);
    if (!lib) {
        *message = "No MIDI system available (" + why + ").";
        return nullptr;
    }
    Missing missing;
    for (RtMidiApi api : Apis()) {
        auto port = std::make_unique<Rt_port>();
        port->lib = lib;
        Quiet_probe quiet;
        if (api == RTMIDI_API_UNIX_JACK) {
            std::string unmatched;
            if (Open_jack_output(port.get(), name_part, &unmatched)) {
                Open_input(port.get(), api, name_part, quiet);
                Jack_failed.store(false);
                Take_jack_reports();
                port->jack = true;
                return port.release();
            }
            if (!unmatched.empty()) {
                *message = unmatched;
                return nullptr;
            }
            missing.Add(api);
            continue;
        }
        std::string unmatched;
        if (Open_alsa_output(port.get(), name_part, &unmatched)) {
            Open_input(port.get(), api, name_part, quiet);
            return port.release();
        }
        if (!unmatched.empty()) {
            *message = unmatched;
            return nullptr;
        }
        port->out = lib->out_create(api, kClient);
        bool reached = port->out && port->out->ok && !Complained(quiet);
        // Some releases connect a JACK client to its server only at its first use, and
        // opening a virtual port on a client that could not connect crashes there: the port
        // count makes the first use, and a client that said anything then is not used.
        if (reached && name_part.empty()) {
            lib->get_port_count(port->out);
            reached = port->out->ok && !Complained(quiet);
        }
        if (reached && name_part.empty()) {
            lib->open_virtual_port(port->out, kClient);
        } else if (reached) {
            const int n = Find_port(*lib, port->out, name_part);
            reached = !Complained(quiet);
            if (reached && n < 0) {
                *message = "MIDI port not found: " + Dos_shown(name_part);
                return nullptr;
            }
            if (reached) lib->open_port(port->out, unsigned(n), kClient);
        }
        if (reached && port->out->ok && !Complained(quiet)) {
            Open_input(port.get(), api, name_part, quiet);
            return port.release();
        }
        missing.Add(api);
    }
    *message = missing.Message();
    return nullptr;
}

void Rt_byte(Rt_port* port, uint8_t b, uint64_t due_ns) {
    port->due_ns = due_ns;
    if (b >= 0xF8) {   // real-time bytes go out at once, between the bytes of a message
        std::vector<unsigned char> one{b};
        std::swap(one, port->message);
        Send(port);
        std::swap(one, port->message);
        return;
    }
    if (port->in_sysex) {
        if (b < 0x80 || b == 0xF7) {
            port->message.push_back(b);
            if (b == 0xF7) {
                Send(port);
                port->in_sysex = false;
            }
            return;
        }
        port->message.clear();   // an unfinished message is dropped
        port->in_sysex = false;
    }
    if (b >= 0x80) {
        port->message.assign(1, b);
        port->in_sysex = b == 0xF0;
        port->status = b < 0xF0 ? b : 0;
        if (b >= 0xF0 && !port->in_sysex && Midi_data_bytes(b) == 0) Send(port);
        return;
    }
    if (port->message.empty()) {
        if (port->status == 0) return;
        port->message.push_back(port->status);
    }
    port->message.push_back(b);
    if (int(port->message.size()) - 1 == Midi_data_bytes(port->message[0])) Send(port);
}

Midi_delivery Rt_delivery(const Rt_port* port) {
    return port->jack_out || port->alsa_out ? Midi_delivery::at_time : Midi_delivery::as_sent;
}

void Rt_drop(Rt_port* port) { Alsa_seq_drop(port->alsa_out); }

void Rt_close(Rt_port* port, bool at_once) {
    if (port) port->at_once = at_once;
    delete port;
}

void Rt_pump(Rt_port* port, bool waiting) {
    if (!port->in) return;
    if (port->pending.load(std::memory_order_acquire) == 0) {
        if (!waiting) return;
        timespec start{}, now{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        do clock_gettime(CLOCK_MONOTONIC, &now);
        while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 1000);
        return;
    }
    std::deque<uint8_t> bytes;
    {
        std::lock_guard<std::mutex> hold(port->lock);
        bytes.swap(port->input);
        port->pending.store(0, std::memory_order_release);
    }
    for (uint8_t b : bytes) Midi_in_receive(b);
}

bool Rt_list(std::FILE* out) {
    std::string why;
    const Rtmidi_library* lib = Library(&why);
    if (!lib) {
        std::fprintf(out, "No MIDI system available (%s).\n", why.c_str());
        return false;
    }
    bool any = false;
    Missing missing;
    for (RtMidiApi api : Apis()) {
        std::vector<std::string> names;
        bool reached = false;
        // On ALSA the ports as the suite's own client names and chooses them.
        if (api == RTMIDI_API_LINUX_ALSA) {
            Quiet_probe quiet;
            reached = Alsa_seq_ports(&names);
        }
        if (!reached) {
            Quiet_probe quiet;
            RtMidiOutPtr probe = lib->out_create(api, kClient);
            reached = probe && probe->ok && !Complained(quiet);
            const unsigned count = reached ? lib->get_port_count(probe) : 0;
            for (unsigned i = 0; i < count; ++i) names.push_back(Port_name(*lib, probe, i));
            reached = reached && probe->ok && !Complained(quiet);
            if (probe) lib->out_free(probe);
        }
        if (!reached) {
            missing.Add(api);
            continue;
        }
        any = true;
        const char* system = api == RTMIDI_API_UNIX_JACK ? "jack" : "alsa";
        for (const std::string& name : names) std::fprintf(out, "%s: %s\n", system, Dos_shown(name).c_str());
    }
    if (!any) std::fprintf(out, "%s\n", missing.Message().c_str());
    return any;
}
