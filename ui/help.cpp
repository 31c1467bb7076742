// help.cpp: window kit.
