// outputs.h: what the MIDI output feeds, chosen with CADNZ_MIDI_OUT: the built-in FB-01
// compatible responder (the default), a real MIDI port through RtMidi (an existing output
// port or a virtual one named "Cadenz", whose input feeds answers back to the interface), the
// event log (one line per tick: "<tick> <byte> ..."), and a Standard MIDI File writer. Every
// byte on the MIDI output also passes the note watch, which knows the notes sounding on each
// channel, so that every way out (normal end, fatal error, signal) can end them and send All
// Notes Off on every channel used. The MIDI clock stamps bytes with ticks of the player's
// timer: 0 until the player programs the timer, frozen when it restores it.
// Everything runs on the caller's thread except the RtMidi input, which queues bytes that
// the interface takes on the caller's thread at its next status poll. A failure comes back as
// false with its message in the optional `message` or `why`, for the program to show.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---- MIDI clock ----
void Midi_clock_start();   // now is tick 0 (called with interrupts disabled)
void Midi_clock_stop();    // the clock keeps its last value
uint32_t Midi_clock();
// CLOCK_MONOTONIC in ns at tick 0 of the clock's last start on the real clock; 0 before any
// start and on the virtual clock (where ticks are not tied to the time of day).
uint64_t Midi_clock_origin_ns();

// ---- Playing ahead ----
// A score is known before it sounds, so while it plays the player computes each byte a fixed
// look-ahead before it is due and stamps it with its tick; a sink that delivers at a time
// (Midi_delivery::at_time: the built-in sound at its sample, the JACK port at its frame)
// holds it until then, so that a playing thread woken late by a loaded machine moves no note.
// The look-ahead is in effect only between Midi_play_ahead(true) and (false), and only when
// at least one sink delivers at a time and none sounds bytes as it gets them (a port without
// time stamps would then sound early, against the others): otherwise it is 0 and every byte is
// due on its tick, as sent. It changes no byte and no tick stamp that a file records; what the
// user is shown follows the sound, Midi_sounding_clock. A wait for an answer must not happen
// while it is in effect (the answer would come a look-ahead late): the player's uploads come
// before it.
constexpr uint32_t kPlay_ahead_ticks = 34;   // 34 x 1405 / 1193182 s, about 40.0 ms
void Midi_play_ahead(bool on);
uint32_t Midi_ahead();              // ticks in effect now
uint32_t Midi_due_tick();           // Midi_clock() + Midi_ahead(): when a byte sent now sounds
// CLOCK_MONOTONIC in ns of Midi_due_tick on the real clock; 0 when the clock never started on
// the real clock (the byte sounds at once).
uint64_t Midi_due_ns();
// The tick that sounds now: Midi_clock() less the look-ahead (not below 0).
uint32_t Midi_sounding_clock();

// ---- Note watch ----
// Ends what sounds: for every channel used since the last call, a note-off (9n kk 00, status
// always sent) for each sounding note, then All Notes Off (Bn 7B 00); `send` takes each byte.
// Afterwards nothing counts as used or sounding.
void Midi_silence(void (*send)(uint8_t b));
// True while a note sounds on `channel` (for tests and the progress display).
bool Midi_note_sounding(uint8_t channel, uint8_t note);

// ---- Choosing the outputs ----
// CADNZ_MIDI_OUT: a comma-separated list of
//   builtin           the built-in responder (also what an unset or empty value means)
//   port:NAME         the first RtMidi output port whose name contains NAME (case-blind),
//                     with the input port of the same name for answers
//   virtual           a virtual RtMidi output port "Cadenz" and input port "Cadenz"
//   events:FILE       the event log, written as it happens ("-" for standard output)
//   smf:FILE          a Standard MIDI File, written when the outputs close
//   gm                the General MIDI synthesizer on the sound device, whatever
//                     MIDI-SYNTHESIZER says
// The files are written through the staged writer (platform/staged_file.h).
// A real port replaces the responder, whose answers would otherwise mix with the
// synthesizer's. CADNZ_MIDI_API=alsa or jack chooses RtMidi's system (default: ALSA, then
// JACK). `builtin` also sounds on the sound device (audio/audio.h): the General MIDI
// synthesizer when MIDI-SYNTHESIZER is unset or names an ordinary synthesizer; with FB-01 or
// MFC the responder answers and the built-in FM sound module (devices/fb01_sound.cpp)
// sounds. A program that renders into a file names the file as an `audio` output (never from
// CADNZ_MIDI_OUT): the same choice of synthesizer, in virtual time, at `rate`.
enum class Output_kind { builtin, port, virtual_port, events, smf, gm, audio };
// The forms CADNZ_MIDI_OUT takes, in the order its message names them: the item's name, and
// for a form written NAME:ARGUMENT what its argument is ("NAME", "FILE"), else null. `audio`
// is not among them: only a program that renders into a file makes one.
struct Output_form {
    Output_kind kind;
    const char* name;
    const char* argument;
};
extern const Output_form kOutput_forms[6];
struct Output_choice {
    Output_kind kind;
    std::string argument;   // port name part or file name
    int rate = 48000;       // audio: samples a second
    // The program's own product (cadnzplay -o): left out, like an audio file, when a signal
    // cuts the run short. A file named in CADNZ_MIDI_OUT is a recording and is kept.
    bool product = false;
    // audio: the most ticks the music can last, so that the file's format holds all of it.
    uint64_t longest_ticks = 0;
    double gain_db = 0;     // audio: the render scaled by this many decibels
    bool normalize = false; // audio: the render scaled as a whole to `lufs` integrated
    double lufs = -16;
};
// True when a port's name contains `name_part`, case-blind: the port that port:NAME picks on
// every MIDI system is the first for which this holds.
bool Midi_port_matches(const std::string& port_name, const std::string& name_part);
// False with `message` set for a value that names no output.
bool Parse_midi_out(const char* value, std::vector<Output_choice>* outputs, std::string* message);

// Puts the chosen outputs behind the MIDI output; call after Devices_install, which leaves
// only the responder. False with a one-line `message` ("No MIDI system available: ...",
// "MIDI port not found: NAME", a file that cannot be created).
bool Midi_outputs_open(const std::vector<Output_choice>& outputs, std::string* message);
// Ends sounding notes on every output, then closes them (the sound device lets the notes'
// releases ring out). The files go through the staged writer: with `complete` they are put
// in place, otherwise (a scoring or link error) they are abandoned and a file already under
// their names stays as it was; bytes already fed to a FIFO or a terminal stay sent. A play
// cut short by a signal is `complete` for the recordings (see Midi_outputs_interrupted).
// False, with a one-line `message` naming the file and the reason when one is given, when a
// file could not be written. Safe to call more than once.
bool Midi_outputs_close(bool complete = true, std::string* message = nullptr);
// Playing was cut short by a signal: the next close ends the sound with a 10 ms fade and
// leaves no audio file nor Standard MIDI File of the program's product (the private file
// removed, a file that stood there kept). The recordings (smf: and events: files) keep what
// was played up to the signal, every note ended, when the close is `complete`.
// Async-signal-safe: a signal during the close still leaves no audio file.
void Midi_outputs_interrupted();
// Lines for the user that end nothing: no sound device, no SoundFont, the sound device lost
// while playing. The program shows them where it shows messages; standard error until a
// program sets its own.
void Midi_outputs_on_notice(void (*report)(const char* line));
// Shows `line` through the routine set above (the responder's failed save of its memory).
void Midi_outputs_notice(const char* line);
// A notice made to fit `width` columns: whole, else its first sentence, else that with "no
// sound" for "playing silently", else without ": playing silently" (the reason in brackets
// kept), else without its part in brackets, else cut.
std::string Midi_notice_fit(const std::string& line, std::size_t width);

// From a signal handler: ends the sounding notes and the event log's last line. Files are
// left to the staged writer's signal path, which removes them.
void Midi_outputs_emergency();
// Output ports of every RtMidi system, one "system: name" line each, to `out`; false (and a
// one-line message to `out`) when no MIDI system is available.
bool Midi_list_ports(std::FILE* out);

// ---- The event log and the file writer, also for direct use ----
struct Event_log;
Event_log* Event_log_open(int fd, bool flush_each_byte);   // fd stays open
void Event_log_byte(Event_log* log, uint8_t b);
// Ends the last line and frees the log; false with the reason of the first failed write in
// `why` (none asked from the signal path).
bool Event_log_close(Event_log* log, std::string* why = nullptr);

struct Smf_writer;
Smf_writer* Smf_open(const std::string& path);   // nothing is written until Smf_close
void Smf_byte(Smf_writer* w, uint8_t b);
// Writes the file through the staged writer when `keep`, and frees the writer. False with
// the reason in `why` when it cannot be written (the target then stays as it was).
bool Smf_close(Smf_writer* w, bool keep = true, std::string* why = nullptr);

// The file's time base without a plan: one file tick is one player tick (1405 / 1193182 s).
// Division in ticks per quarter note, tempo in microseconds per quarter note.
constexpr uint16_t kSmfDivision = 1000;
constexpr uint32_t kSmfTempo = 1177524;   // 1000 * 1405 * 1e6 / 1193182, rounded

// What the music is, for the programs that read the file as notation: where its metre, key
// and tempo change (in player ticks from the start of playing, the first at 0), its title and
// the instruments' names by channel. With sections, the file's quarter note is the music's:
// the division is the first section's quarter in player ticks (so a score in one tempo keeps
// one file tick a player tick), later sections are scaled to it and each change of tempo is a
// tempo event; the file opens with the title (FF 03), each channel's instrument name (FF 20
// channel prefix, FF 04), and carries time signatures (FF 58) and key signatures (FF 59).
// Smf_open takes a copy of Smf_music; a program that sets nothing gets the plain file.
struct Smf_section {
    uint32_t tick = 0;            // player ticks
    uint16_t quarter_ticks = 0;   // player ticks of a quarter note from here on
    uint8_t beats = 4, beat_type = 4;
    int8_t fifths = 0;            // sharps > 0, flats < 0
};
struct Smf_plan {
    std::string title;
    std::vector<std::pair<int, std::string>> instruments;   // (channel 0..15, name)
    std::vector<Smf_section> sections;                      // in tick order
};
extern Smf_plan Smf_music;
