// menu.cpp: window kit.
