// rt_port.cpp: RtMidi behind the MIDI output: system chosen by CADNZ_MIDI_API (alsa, jack) or
// ALSA first, then JACK; the libraries' own complaints while probing are kept off the
// terminal, and the one-line message says what is missing.
#include "devices/rt_port.h"

#include <fcntl.h>
#include <unistd.h>

#include <RtMidi.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/devices.h"
#include "devices/models.h"

struct Rt_port {
    std::unique_ptr<RtMidiOut> out;
    std::unique_ptr<RtMidiIn> in;
    std::vector<unsigned char> message;   // the message being gathered
    uint8_t status = 0;                   // running status of the bytes sent, 0 for none
    bool in_sysex = false;
    std::mutex lock;                      // the input queue, filled by RtMidi's thread
    std::deque<uint8_t> input;
    std::atomic<int> pending{0};
};

namespace {

constexpr const char* kClient = "Cadenz";

std::vector<RtMidi::Api> Apis() {
    const char* chosen = std::getenv("CADNZ_MIDI_API");
    if (chosen && std::string(chosen) == "alsa") return {RtMidi::LINUX_ALSA};
    if (chosen && std::string(chosen) == "jack") return {RtMidi::UNIX_JACK};
    return {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK};
}

// Standard error to /dev/null while a library probes for its system; signals blocked, so
// that the threads the libraries start leave them to the program's own thread.
struct Quiet_probe {
    int saved = -1;
    sigset_t old_mask{};
    Quiet_probe() {
        sigset_t block;
        sigemptyset(&block);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&block, s);
        pthread_sigmask(SIG_BLOCK, &block, &old_mask);
        std::fflush(stderr);
        saved = dup(2);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 2);
            close(null);
        }
    }
    ~Quiet_probe() {
        if (saved >= 0) {
            dup2(saved, 2);
            close(saved);
        }
        pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    }
    Quiet_probe(const Quiet_probe&) = delete;
    Quiet_probe& operator=(const Quiet_probe&) = delete;
};

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The first port of `m` whose name contains `part`, case-blind; -1 when none.
int Find_port(RtMidi& m, const std::string& part) {
    const std::string want = Lower(part);
    const unsigned count = m.getPortCount();
    for (unsigned i = 0; i < count; ++i)
        if (Lower(m.getPortName(i)).find(want) != std::string::npos) return int(i);
    return -1;
}

void On_input(double, std::vector<unsigned char>* message, void* ctx) {
    Rt_port* port = static_cast<Rt_port*>(ctx);
    std::lock_guard<std::mutex> hold(port->lock);
    for (unsigned char b : *message) port->input.push_back(b);
    port->pending.store(int(port->input.size()), std::memory_order_release);
}

// RtMidi reports through this once it is set; a JACK client without a server only warns,
// and only through it, so any report while a port is opened means the system is not there.
void Note_error(RtMidiError::Type, const std::string&, void* ctx) { *static_cast<bool*>(ctx) = true; }

// Collects the systems that could not be reached, for the one-line message.
struct Missing {
    std::string names;
    void Add(RtMidi::Api api) {
        names += names.empty() ? "" : ", ";
        names += api == RtMidi::UNIX_JACK ? "no JACK server" : "no ALSA sequencer";
    }
    std::string Message() const { return "No MIDI system available (" + names + ")."; }
};


void Send(Rt_port* port) {
    try {
        port->out->sendMessage(&port->message);
    } catch (const RtMidiError&) {
        // a port that went away: the bytes are lost, as on a pulled cable
    }
    port->message.clear();
}

}  // namespace

Rt_port* Rt_open(const std::string& name_part, std::string* message) {
    Missing missing;
    for (RtMidi::Api api : Apis()) {
        auto port = std::make_unique<Rt_port>();
        Quiet_probe quiet;
        bool failed = false;
        try {
            port->out = std::make_unique<RtMidiOut>(api, kClient);
            port->out->setErrorCallback(Note_error, &failed);
            if (name_part.empty()) {
                port->out->openVirtualPort(kClient);
            } else {
                const int n = Find_port(*port->out, name_part);
                if (failed) throw RtMidiError("unreachable", RtMidiError::DRIVER_ERROR);
                if (n < 0) {
                    *message = "MIDI port not found: " + name_part;
                    return nullptr;
                }
                port->out->openPort(unsigned(n), kClient);
            }
            if (failed) throw RtMidiError("unreachable", RtMidiError::DRIVER_ERROR);
            bool input_failed = false;
            try {
                port->in = std::make_unique<RtMidiIn>(api, std::string(kClient) + " input");
                port->in->setErrorCallback(Note_error, &input_failed);
                port->in->ignoreTypes(false, true, true);
                port->in->setCallback(On_input, port.get());
                const int n = name_part.empty() ? 0 : Find_port(*port->in, name_part);
                if (name_part.empty())
                    port->in->openVirtualPort(kClient);
                else if (n >= 0)
                    port->in->openPort(unsigned(n), kClient);
                else
                    port->in.reset();   // an output without an input: no answers
                if (input_failed) port->in.reset();
            } catch (const RtMidiError&) {
                port->in.reset();
            }
            return port.release();
        } catch (const RtMidiError&) {
            missing.Add(api);
        }
    }
    *message = missing.Message();
    return nullptr;
}

void Rt_byte(Rt_port* port, uint8_t b) {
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

void Rt_close(Rt_port* port) {
    if (!port) return;
    if (port->in) port->in->cancelCallback();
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
    bool any = false;
    Missing missing;
    for (RtMidi::Api api : Apis()) {
        std::vector<std::string> names;
        {
            Quiet_probe quiet;
            bool failed = false;
            try {
                RtMidiOut probe(api, kClient);
                probe.setErrorCallback(Note_error, &failed);
                const unsigned count = probe.getPortCount();
                for (unsigned i = 0; i < count && !failed; ++i) names.push_back(probe.getPortName(i));
                if (failed) throw RtMidiError("unreachable", RtMidiError::DRIVER_ERROR);
                any = true;
            } catch (const RtMidiError&) {
                missing.Add(api);
                continue;
            }
        }
        const char* system = api == RtMidi::UNIX_JACK ? "jack" : "alsa";
        for (const std::string& name : names) std::fprintf(out, "%s: %s\n", system, name.c_str());
    }
    if (!any) std::fprintf(out, "%s\n", missing.Message().c_str());
    return any;
}
