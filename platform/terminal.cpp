// terminal.cpp: the terminal and headless backends.
