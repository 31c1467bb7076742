// test_soundfont.h: a General MIDI SoundFont of a few kilobytes that the sound tests write
// themselves, so that what they judge (pitch, onsets, pan, the messages) is the suite and
// never the SoundFont a machine has installed.
//
// Every melodic program (bank 0) plays one mono sine, looped, tuned exactly (A4 = 440 Hz at
// key 69, 100 samples a cycle at 44 kHz), sustained at full level while the key is held and
// released at once. Every drum (bank 128, any program) plays a click: 50 ms of decaying noise,
// unlooped, the same on every key.
#pragma once
#include <string>

// The SoundFont file's bytes.
std::string Test_soundfont_bytes();
// Writes it as `dir`/test.sf2 and sets CADNZ_SOUNDFONT to it (for this process and the
// programs it starts); the file's path.
std::string Use_test_soundfont(const std::string& dir);
