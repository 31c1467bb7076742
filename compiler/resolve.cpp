// resolve.cpp: score compiler.
