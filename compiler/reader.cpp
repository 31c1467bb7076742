// reader.cpp: score compiler.
