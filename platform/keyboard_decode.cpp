// keyboard_decode.cpp: terminal byte sequences to BIOS key words.
