// score.cpp: score compiler.
