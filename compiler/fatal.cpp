// fatal.cpp: score compiler.
