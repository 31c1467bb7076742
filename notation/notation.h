// notation.h: the score as sheet music. Notation_build reads the measure list twice, as
// compiled (note values, dots, triplets, scale steps and their marks) and as resolved
// (pitches, velocities), and derives a Written_score: parts by voice, bars with their metre,
// key, tempo and repeats, voices of notes with spelling, ties, tuplets and dynamics. The
// writers turn it into MusicXML (score-partwise 4.0, plain or as the compressed .mxl
// container), LilyPond source, or through the `lilypond` program into PDF or PNG. The model
// and the writers are pure (records in, text out); Notation_export compiles a score file and
// writes one output through the staged writer, so a score that does not compile, or a
// missing `lilypond`, leaves no file. A failure to write comes back as false with its message
// in `why`; scoring errors unwind through Fatal_error as in every compile, and the caller
// holds the recovery point and frees the measure list.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "devices/outputs.h"

// Time in the notation: units of a whole note divided by kUnits, enough for every note value
// of the score language (whole to sixty-fourth, up to seven dots) and its triplets.
constexpr int64_t kUnits = 8192 * 3;

struct Spelled_pitch {
    int step = 0;      // letter 0..6 for C D E F G A B
    int alter = 0;     // semitones added to the letter, -2..+2
    int octave = 4;    // scientific octave of the letter: C4 is middle C
    int pitch = 60;    // the MIDI note it sounds
    bool shown = false;   // an accidental is printed (the bar's earlier notes or the key differ)
};

struct Written_note {
    int64_t onset = 0;    // from the bar's start, sounding time in units
    int64_t length = 0;   // sounding time in units
    int value = 4;        // note value as written: 1 whole, 2 half, ... 1024
    int dots = 0;         // 0..2
    bool rest = false;
    bool bar_rest = false;              // a rest filling the whole bar
    bool tuplet = false;                // three in the time of two
    bool tuplet_start = false, tuplet_stop = false;
    bool tie_start = false, tie_stop = false;   // for every pitch of the chord
    bool staccato = false;
    int dynamic = -1;                   // index into kDynamics, printed at the note; -1: none
    std::vector<Spelled_pitch> pitches; // a chord, lowest first; empty for a rest
};

struct Written_voice {
    int staff = 0;    // 0, or 1 for the lower staff of a grand staff
    int number = 1;   // 1.. within the part
    std::vector<Written_note> notes;   // in time order, filling the bar
};

enum class Ending_mark { none, start, stop, start_stop };
// An ending's bracket opens at a bar marked start or start_stop, closes at one marked stop or
// start_stop.
inline bool Ending_opens(Ending_mark mark) { return mark == Ending_mark::start || mark == Ending_mark::start_stop; }
inline bool Ending_closes(Ending_mark mark) { return mark == Ending_mark::stop || mark == Ending_mark::start_stop; }

struct Written_bar {
    int64_t length = 0;           // units
    int beats = 4, beat_type = 4; // the time signature in force
    bool time_shown = false;      // printed at this bar
    int fifths = 0;               // key signature: sharps > 0, flats < 0
    bool key_shown = false;
    bool pickup = false;          // a short first bar before the first full one
    double tempo = 0;             // quarter notes a minute set here; 0: unchanged
    bool compound = false;        // beats of three eighths
    bool repeat_forward = false;
    int repeat_backward = 0;      // times the passage is played, at its last bar; 0: none
    int ending = 0;               // number of the ending this bar belongs to; 0: none
    Ending_mark ending_mark = Ending_mark::none;
    uint16_t line = 1, column = 1;   // of the measure in the score
    std::vector<std::vector<Written_voice>> parts;   // per part, its voices in this bar
};

enum class Clef { treble, bass };

struct Written_part {
    std::string name;        // the voice's General MIDI or FM name
    int program = -1;        // General MIDI program 0..127, or -1 (an FM voice)
    int channel = 0;         // MIDI channel 0..15
    int staves = 1;          // 2: a grand staff, treble above bass
    Clef clef[2] = {Clef::treble, Clef::bass};
    int voices[2] = {1, 0};  // the most voices at once on each staff
};

struct Written_score {
    std::string title, composer;
    std::vector<Written_part> parts;
    std::vector<Written_bar> bars;
    std::vector<std::string> notices;   // measures written to the nearest notation, one each
};

// The number bar `bar` (from 0) is printed with: 1 for the first, 0 for a pickup.
int Bar_number(const Written_score& score, std::size_t bar);

// The metronome mark of a bar's tempo, rounded: quarters a minute, or dotted quarters in
// compound metre.
int Metronome_beats(const Written_bar& bar);

// Dynamics from soft to loud; a loudness 0..15 maps to one of them (Dynamic_of).
constexpr const char* kDynamics[] = {"pp", "p", "mp", "mf", "f", "ff"};
int Dynamic_of(int loudness);

// What the build needs besides the two lists: the name and General MIDI program (or -1) of
// each voice letter A..Z, and the title and composer.
struct Notation_input {
    std::vector<std::vector<uint8_t>> compiled;   // every record's block as score_music built it
    const MeasureRecord* resolved = nullptr;      // the same list after resolve_measures
    std::string voice_name[26];
    int voice_program[26] = {};
    std::string title, composer;
    std::string source;   // the score's text: the measures copied by a repeat command show in it
};

Written_score Notation_build(const Notation_input& input);

// Spelling of a MIDI note without the composer's letter, in a key of `fifths`: the key's own
// letters first, then a natural, then sharps in sharp keys and flats in flat keys (C major
// takes C#, Eb, F#, G#, Bb).
Spelled_pitch Spell_in_key(int pitch, int fifths);

// The time signature of a bar `length` units long: n/4 when quarters fill it (n/8 for
// compound metre when the eighths go in threes), else the smallest n/2^k.
void Time_signature(int64_t length, bool compound, int* beats, int* beat_type);

// The writers. Lilypond_text with `midi` also asks LilyPond for a MIDI file of the music
// with its repeats played out.
std::string Musicxml_text(const Written_score& score);
std::vector<uint8_t> Mxl_bytes(const std::string& musicxml);   // a stored zip with its manifest
std::string Lilypond_text(const Written_score& score, bool midi = false);

// The plan of a MIDI file (devices/outputs.h) of the resolved measures from `first` on, as
// the player plays them (its pause after a change of configuration included): the quarter
// note, metre and key of each measure where they change, metre found as for the notation
// from lengths rounded to a sixty-fourth; the title from the score's head; each channel's
// instrument by the voice that first plays on it.
void Notation_midi_plan(const MeasureRecord* first, const std::string& score_path, const std::string voice_name[26],
                        Smf_plan* plan);

// The name and General MIDI program (or -1) of each voice letter as the link plays it: an
// FB-01 synthesizer's voices by their names in the working bank, any other by the program the
// voice map gives.
void Notation_voice_names(std::string name[26], int program[26]);

// The General MIDI name of program 0..127 ("Acoustic Grand Piano").
const char* Gm_program_name(int program);

// The title and composer from the comment head of a score: "/ Title: T" and "/ Composer: C"
// lines, or the first line of a head that cadnzimport wrote ("/ T" then "/ Imported by");
// else the file name without its directory and extension as the title.
void Score_head(const std::string& path, std::string* title, std::string* composer);

// The output formats, by the file name's extension (any case); none for another name.
enum class Notation_kind { none, musicxml, mxl, lilypond, pdf, png };
Notation_kind Notation_kind_of(const std::string& path);

// Compiles the score at `score_path` (its name as the platform resolves it) and builds its
// notation; false with "Stopped." in `why` on a stop request. The measure list stays for
// the caller to free.
bool Notation_score_of(const std::string& score_path, Written_score* score, std::string* why);

// Compiles the score at `score_path` (its name as the platform resolves it), builds the
// notation and writes `output` in its kind. True when the file is in place; otherwise false
// with the reason in `why` (no file written). Notices of measures written to the nearest
// notation go to `notices`. The voice names follow the link: an FB-01 synthesizer's voices by
// their names in the working bank, any other by the General MIDI program of the voice map.
bool Notation_export(const std::string& score_path, const std::string& output,
                     std::vector<std::string>* notices, std::string* why);

// Asked between the steps of an export and while lilypond runs (null: never): true ends the
// export with "Stopped." and no file, lilypond killed.
extern bool (*Notation_cancelled)();

// Runs `lilypond` on the source into a private directory and moves the PDF or PNG (the first
// page) to `output` through the staged writer. False with the reason in `why`: when the
// program is missing, the one line "... needs LilyPond: install the Debian package lilypond".
bool Lilypond_render(const std::string& source, Notation_kind kind, const std::string& output,
                     std::string* why);
