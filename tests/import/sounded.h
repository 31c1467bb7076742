// sounded.h: the notes a program of the suite sounded, read back from a `cadnzplay --events`
// log or from a Standard MIDI File through midicsv, as (channel, pitch, onset, length) in ticks,
// so that tests compare what is heard rather than how it is written.
#pragma once
#include <string>
#include <vector>

struct Sounded {
    int channel, pitch;
    long onset, length;   // ticks; onsets from the first note-on of the log
    int velocity;
};

// The notes of an event log ("<tick> <hex byte> ..." a line, running status); false with a
// reason in `why` when a note is ended that never started or one is left sounding.
bool Notes_of_events(const std::string& log, std::vector<Sounded>* notes, std::string* why);

// The notes of midicsv's text of a file, in the file's ticks from its first note-on.
bool Notes_of_csv(const std::string& csv, std::vector<Sounded>* notes, std::string* why);

// "60@0+576 64@576+288 ...": pitch, onset and length of each note in onset order (higher
// pitch first at one onset), for messages.
std::string Notes_text(const std::vector<Sounded>& notes);
