// outputs.cpp: CADNZ_MIDI_OUT read into a list of outputs, the outputs put behind the MIDI
// output as sinks (the built-in sound and audio files through audio/), and every way out:
// the notes still sounding ended on each output, then the outputs closed.
#include "devices/outputs.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "devices/devices.h"
#include "devices/models.h"
#include "devices/rt_port.h"
#include "platform/dos.h"
#include "platform/staged_file.h"
#include "platform/timer.h"

namespace {

// The open outputs: at most one real port, one event log, one file. The event log's file,
// when it has one, is staged apart (it is no plain value).
struct Output_state {
    Rt_port* port = nullptr;
    Event_log* log = nullptr;
    std::string log_name;         // empty for standard output
    Smf_writer* smf = nullptr;
    Audio_device* sound = nullptr;
    Audio_file* audio = nullptr;
    std::string smf_name;
    bool smf_product = false;   // cadnzplay -o FILE.mid, not a recording
    bool builtin_removed = false;
};
Output_state Outputs;
Staged_file Log_file;
// Set from a signal handler as well, so it is no field of the record the close resets.
std::atomic<bool> Interrupted{false};

void Notice_on_stderr(const char* line) { std::fprintf(stderr, "%s\n", line); }
void (*Notice)(const char* line) = Notice_on_stderr;

void Port_sink(void* ctx, uint8_t b) { Rt_byte(static_cast<Rt_port*>(ctx), b, Midi_due_ns()); }
void Log_sink(void* ctx, uint8_t b) { Event_log_byte(static_cast<Event_log*>(ctx), b); }
void Smf_sink(void* ctx, uint8_t b) { Smf_byte(static_cast<Smf_writer*>(ctx), b); }
void Sound_sink(void* ctx, uint8_t b) {
    auto* d = static_cast<Audio_device*>(ctx);
    std::string line;
    if (Audio_device_lost(d, &line)) Notice(line.c_str());
    Audio_device_send(d, Midi_clock_origin_ns(), Midi_due_tick(), b);
}
void Audio_sink(void* ctx, uint8_t b) {
    Audio_file_send(static_cast<Audio_file*>(ctx), Midi_clock(), b);
}
void Pump(bool waiting) {
    if (Outputs.port) Rt_pump(Outputs.port, waiting);
}

bool Starts_with(const std::string& s, const char* prefix, std::string* rest) {
    const std::size_t n = std::strlen(prefix);
    if (s.compare(0, n, prefix) != 0) return false;
    *rest = s.substr(n);
    return true;
}

// The FM sound module for an audio stream or file: a copy of the responder, memory and
// configuration in use, fed the same bytes from then on (devices.h).
void Fm_byte(void* ctx, uint8_t b) { Fb01_byte(*static_cast<Fb01_model*>(ctx), b); }
void Fm_render(void* ctx, float* left, float* right, int frames) {
    Fb01_render(*static_cast<Fb01_model*>(ctx), left, right, frames);
}
void Fm_close(void* ctx) { delete static_cast<Fb01_model*>(ctx); }
bool Fm_synth_open(int rate, Audio_synth* synth, std::string*) {
    auto* module = new Fb01_model;
    Fb01_sound_copy(*module, Devices.fb01, rate);
    synth->ctx = module;
    synth->byte = Fm_byte;
    synth->render = Fm_render;
    synth->close = Fm_close;
    return true;
}

// The synthesizer of the built-in sound, by the synthesizer the settings name: General MIDI
// for an ordinary MIDI synthesizer (or when `gm` is named), the FM sound module for an FB-01
// or the card's own synthesizer.
Synth_maker Builtin_synth(bool gm_named) {
    if (gm_named || !Devices.fb01_messages) return Gm_synth_open;
    return Fm_synth_open;
}

// The built-in sound on the sound device; a missing SoundFont or device is a notice and
// playing goes on silently.
void Open_sound(bool gm_named) {
    const Synth_maker make = Builtin_synth(gm_named);
    // CADNZ_AUDIO=none asks for no sound and no message: a missing SoundFont is none either.
    const char* audio = std::getenv("CADNZ_AUDIO");
    if (audio && std::strcmp(audio, "none") == 0) return;
    if (make == Gm_synth_open && Gm_soundfont().empty()) {
        Notice((std::string(kGm_no_soundfont) + ": playing silently.").c_str());
        return;
    }
    std::string why;
    Outputs.sound = Audio_device_open(make, &why);
    if (Outputs.sound)
        Midi_out_add(Midi_sink{Sound_sink, Outputs.sound, false,
                               Timer_clock() == Clock_kind::real_time ? Midi_delivery::at_time
                                                                      : Midi_delivery::recorded});
    else if (!why.empty())
        Notice(why.c_str());
}

// The audio file with the built-in sound's synthesizer; false with a message.
bool Open_audio(const Output_choice& file, bool gm_named, std::string* message) {
    Synth_maker make = Builtin_synth(gm_named);
    if (make == Gm_synth_open) make = Gm_file_synth_open;   // a file may use every core
    Audio_synth synth;
    if (!make(file.rate, &synth, message)) {
        *message += ".";
        return false;
    }
    // Normalising renders twice: the second synthesizer is made now, in the state the first
    // starts from.
    Audio_synth again;
    if (file.normalize && !make(file.rate, &again, message)) {
        if (synth.close) synth.close(synth.ctx);
        *message += ".";
        return false;
    }
    Outputs.audio = Audio_file_open(file.argument, file.rate, synth, message, file.longest_ticks);
    if (!Outputs.audio) {
        if (synth.close) synth.close(synth.ctx);
        if (again.close) again.close(again.ctx);
        return false;
    }
    if (file.normalize)
        Audio_file_normalize(Outputs.audio, again, file.lufs);
    else if (file.gain_db != 0)
        Audio_file_gain(Outputs.audio, file.gain_db);
    Midi_out_add(Midi_sink{Audio_sink, Outputs.audio});
    return true;
}

}  // namespace

const Output_form kOutput_forms[6] = {
    {Output_kind::builtin, "builtin", nullptr},
    {Output_kind::gm, "gm", nullptr},
    {Output_kind::port, "port", "NAME"},
    {Output_kind::virtual_port, "virtual", nullptr},
    {Output_kind::events, "events", "FILE"},
    {Output_kind::smf, "smf", "FILE"},
};

namespace {

// The form `item` is written in, with its argument in `rest`; null when it is none of them.
const Output_form* Output_form_of(const std::string& item, std::string* rest) {
    for (const Output_form& f : kOutput_forms) {
        if (!f.argument ? item == f.name
                        : Starts_with(item, (std::string(f.name) + ":").c_str(), rest) && !rest->empty())
            return &f;
    }
    return nullptr;
}

// "builtin, gm, port:NAME, ...": the forms, for the message on a value that names none.
std::string Output_forms_text() {
    std::string text;
    for (const Output_form& f : kOutput_forms) {
        if (!text.empty()) text += ", ";
        text += f.name;
        if (f.argument) text += std::string(":") + f.argument;
    }
    return text;
}

}  // namespace

bool Midi_port_matches(const std::string& port_name, const std::string& name_part) {
    return Dos_lower(port_name).find(Dos_lower(name_part)) != std::string::npos;
}

bool Parse_midi_out(const char* value, std::vector<Output_choice>* outputs, std::string* message) {
    outputs->clear();
    const std::string text = value ? value : "";
    std::size_t at = 0;
    bool port = false;
    while (at <= text.size()) {
        std::size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(at, end - at);
        at = end + 1;
        std::string rest;
        if (item.empty() && text.empty()) {
            outputs->push_back({Output_kind::builtin, ""});
            continue;
        }
        const Output_form* form = Output_form_of(item, &rest);
        if (!form) {
            *message = "CADNZ_MIDI_OUT invalid: \"" + Dos_shown(item) + "\" (" + Output_forms_text() + ").";
            return false;
        }
        if (form->kind == Output_kind::port || form->kind == Output_kind::virtual_port) {
            if (port) {
                *message = "CADNZ_MIDI_OUT names more than one MIDI port.";
                return false;
            }
            port = true;
        }
        outputs->push_back({form->kind, rest});
    }
    return true;
}

bool Midi_outputs_open(const std::vector<Output_choice>& outputs, std::string* message) {
    if (!Devices.state_notice.empty()) Notice(Devices.state_notice.c_str());
    Devices.state_notice.clear();
    bool sound = false, gm_named = false;
    const Output_choice* audio = nullptr;
    for (const Output_choice& o : outputs) {
        switch (o.kind) {
        case Output_kind::builtin: sound = true; break;
        case Output_kind::gm: sound = gm_named = true; break;
        case Output_kind::audio: audio = &o; break;
        case Output_kind::port:
        case Output_kind::virtual_port:
            if (Outputs.port) break;
            Outputs.port = Rt_open(o.kind == Output_kind::port ? o.argument : "", message);
            if (!Outputs.port) return false;
            Midi_out_remove(&Devices.fb01);   // the real synthesizer answers now
            Outputs.builtin_removed = true;
            Midi_out_add(Midi_sink{Port_sink, Outputs.port, true, Rt_delivery(Outputs.port)});
            Devices.input_pump = Pump;
            break;
        case Output_kind::events: {
            if (Outputs.log) break;
            int fd = 1;
            if (o.argument != "-") {
                Log_file.sync = Staged_sync::remade;
                if (std::string why; !Staged_open(Log_file, o.argument, &why)) {
                    *message = "Cannot create the event log " + Dos_shown(o.argument) + ": " + why;
                    return false;
                }
                fd = Log_file.fd;
                Outputs.log_name = o.argument;
            }
            Outputs.log = Event_log_open(fd, true);
            Midi_out_add(Midi_sink{Log_sink, Outputs.log});
            break;
        }
        case Output_kind::smf:
            if (Outputs.smf) break;
            Outputs.smf = Smf_open(o.argument);
            Outputs.smf_name = o.argument;
            Outputs.smf_product = o.product;
            Midi_out_add(Midi_sink{Smf_sink, Outputs.smf});
            break;
        }
    }
    // A file takes the sound; the sound device is opened only for playing.
    if (audio && !Outputs.audio) return Open_audio(*audio, gm_named, message);
    if (sound && !audio && !Outputs.sound) Open_sound(gm_named);
    return true;
}

namespace {

void Note_failure(std::string* message, const std::string& name, const std::string& why) {
    if (message && message->empty()) *message = "Cannot write " + Dos_shown(name) + ": " + why + ".";
}

}  // namespace

bool Midi_outputs_close(bool complete, std::string* message) {
    Midi_silence(Midi_out_send);
    if (message) message->clear();
    bool good = true;
    if (Outputs.port) {
        Midi_out_remove(Outputs.port);
        Devices.input_pump = nullptr;
        // A play that did not end normally ends at once: nothing held for later sounds after.
        Rt_close(Outputs.port, !complete || Interrupted.load());
    }
    if (Outputs.log) {
        Midi_out_remove(Outputs.log);
        std::string why;
        const bool logged = Event_log_close(Outputs.log, &why);
        if (Outputs.log_name.empty()) {
            if (!logged) Note_failure(message, "the event log", why);
            good = logged;
        } else if (!complete) {
            Staged_abandon(Log_file);
        } else if (!logged || !Staged_commit(Log_file, &why)) {
            Note_failure(message, Outputs.log_name, why);
            Staged_abandon(Log_file);
            good = false;
        }
    }
    if (Outputs.smf) {
        Midi_out_remove(Outputs.smf);
        const bool keep = complete && !(Interrupted.load() && Outputs.smf_product);
        if (std::string why; !Smf_close(Outputs.smf, keep, &why)) {
            Note_failure(message, Outputs.smf_name, why);
            good = false;
        }
    }
    if (Outputs.sound) {
        Midi_out_remove(Outputs.sound);
        Audio_device_close(Outputs.sound, Interrupted.load());
    }
    if (Outputs.audio) {
        Midi_out_remove(Outputs.audio);
        std::string why;
        if (!Audio_file_close(Outputs.audio, complete && !Interrupted.load(), &why, &Interrupted)) {
            if (message && message->empty())
                *message = why;
            else
                Notice(why.c_str());
            good = false;
        }
    }
    Outputs = Output_state{};
    Interrupted.store(false);
    return good;
}

void Midi_outputs_interrupted() { Interrupted.store(true); }

void Midi_outputs_on_notice(void (*report)(const char* line)) {
    Notice = report ? report : Notice_on_stderr;
}

void Midi_outputs_notice(const char* line) { Notice(line); }

std::string Midi_notice_fit(const std::string& line, std::size_t width) {
    if (line.size() <= width) return line;
    const std::size_t stop = line.find(". ");
    std::string first = stop == std::string::npos ? line : line.substr(0, stop + 1);
    if (first.size() <= width) return first;
    std::string shorter = first;
    const std::string silently = ": playing silently.";
    if (const std::size_t at = shorter.find(silently); at != std::string::npos)
        shorter.replace(at, silently.size(), ": no sound.");
    if (shorter.size() <= width) return shorter;
    // The reason in brackets tells what to mend; "No sound device" alone says it is silent.
    if (const std::size_t at = first.find(silently);
        at != std::string::npos && at + 1 <= width)
        return first.substr(0, at) + ".";
    const std::size_t open = first.find(" ("), close = first.find(')', open);
    if (open != std::string::npos && close != std::string::npos) first.erase(open, close + 1 - open);
    return first.substr(0, width);
}

void Midi_outputs_emergency() {
    // The sinks stay in place for the note-offs; the port and the log are written directly.
    // The clock is frozen first, as a normal end freezes it when the timer is restored, so the
    // note-offs and All Notes Off share one tick even when the timer keeps running while they
    // are sent. They are due at once, not a look-ahead later: the program may end before.
    // What a port holds for later is dropped first, or it would sound after them.
    Midi_clock_stop();
    Midi_play_ahead(false);
    if (Outputs.port) Rt_drop(Outputs.port);
    Midi_silence(Midi_out_send);
    if (Outputs.log) {
        Midi_out_remove(Outputs.log);
        Event_log_close(Outputs.log);
        Outputs.log = nullptr;
    }
    Audio_device_hush(Outputs.sound);   // the notes' end faded, not cut
    Audio_file_discard(Outputs.audio);
}

bool Midi_list_ports(std::FILE* out) { return Rt_list(out); }
