// dos.cpp: program start, environment and case-blind files.
