// kit.cpp: window kit.
