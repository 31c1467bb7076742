// import.h: music from other programs brought into the score language. Abc_read turns the text
// of an ABC file (one or several tunes) and Midi_read the bytes of a Standard MIDI File
// (format 0 or 1) into Import_tune records: notes with onsets and lengths in exact fractions
// of a whole note, the written bars once each, the order in which they are played, and what
// was passed over. Score_write turns one record into score text that a person could have
// written, and that always compiles. The three are pure: text or bytes in, records or text
// out, no files touched; an error is returned (false, and an Import_error: the message with
// its line and column for ABC, each tune on its own, or its byte offset for MIDI), and no
// exception leaves the readers. Work and memory grow with the input alone.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Time in units of a whole note divided by kWhole: every note value of the score language
// (whole to sixty-fourth, up to three dots, triplets) and ABC's tuplets up to 9 are whole
// numbers of units.
constexpr int64_t kWhole = 1024 * 9 * 5 * 7;

// A tune of more bars than this is refused: a score holds no more measures.
constexpr size_t kMostBars = 65535;

struct Import_note {
    int64_t onset = 0;    // from the start of the written music
    int64_t length = 0;
    int pitch = 60;       // MIDI note number
    int step = 0;         // the spelling: diatonic step from middle C (C4 = 0, C5 = 7)
    int alter = 0;        // semitones the spelling adds to its natural letter, -2..+2
    int velocity = 64;    // 1..127
};

// One line of music: an ABC voice or a MIDI channel. It needs as many instruments as it has
// notes sounding at once.
struct Import_voice {
    std::string name;
    std::vector<Import_note> notes;     // in onset order, higher pitches first at one onset
    int channel = -1;                   // MIDI channel 0..15, or -1 for the default map
    std::vector<std::pair<int, int>> programs;   // (bar, MIDI program 0..127) from that bar on
};

struct Import_bar {
    int64_t start = 0;   // on the written time line
    int64_t length = 0;
    int number = 0;      // the label written with M, from 1
    int key = 0;         // key signature in force at the bar's start: sharps > 0, flats < 0
    double whole_seconds = 2.0;   // tempo: the length of a whole note in seconds
};

struct Import_tune {
    int number = 0;                // X: of an ABC tune, 1 for a MIDI file
    int first_line = 0;            // ABC: the line of its X:, from 1
    std::string title;
    std::string composer;          // ABC C: fields; a MIDI text that names its composer
    std::string meter;             // "6/8" as written, for the comment head
    std::string key_name;          // "D major", for the comment head
    std::string tempo_text;        // "1/4=120", for the comment head
    std::vector<Import_bar> bars;  // the written bars, each once
    // The order of play as bar indices: a repeat plays bars again, an ending is skipped.
    std::vector<int> play_order;
    std::vector<Import_voice> voices;
    std::map<std::string, int> dropped;   // what carries no notes, by kind, with counts
    std::vector<std::string> notices;     // other losses, one sentence each
};

struct Import_error {
    int line = 0, column = 0;   // ABC: from 1 (0 for the file as a whole); MIDI: line 0 and
                                // the byte offset in column
    std::string message;
    int tune = 0;               // ABC: the X: number of the tune it refused
};

// The tunes of an ABC file, in file order, each read on its own: a tune that cannot be read
// is left out with its error in `refused`, and the tunes after it are read all the same.
// With `only` >= 0 only the first tune with X:only is read. True when every tune found was read;
// false when one was refused or none was found (then `refused` says why).
bool Abc_read(const std::string& text, std::vector<Import_tune>* tunes,
              std::vector<Import_error>* refused, int only = -1);

struct Midi_options {
    int grid = 16;   // notes are placed on sixteenths (the denominator of --grid 1/N)
};
// A Standard MIDI File, format 0 or 1. False with a message in `error`.
bool Midi_read(const std::string& bytes, const Midi_options& options, Import_tune* tune,
               Import_error* error);

// The score text of a tune: a comment head with the title, `source`, the composer
// ("/ Composer: NAME", where the tune names one) and what was dropped, the parts with their
// tempo, key and instruments, a bar to a measure (a bar fuller than a measure holds as
// several), no line over 80 columns. Losses of the writing itself (notes beyond eight
// instruments or out of range) are added to tune.notices. The voices' notes are taken by the
// writing: the voices keep their names, channels and programs.
std::string Score_write(Import_tune& tune, const std::string& source);

// The MIDI note of a spelling: diatonic step from middle C and its alteration in semitones.
int Step_pitch(int step, int alter);
// What a key signature of `sharps` (flats below 0) gives each letter C D E F G A B.
void Key_alters(int sharps, int alter[7]);

// "decorations (3), grace notes (1)": the dropped items of a tune as one phrase, empty for none.
std::string Dropped_summary(const Import_tune& tune);
