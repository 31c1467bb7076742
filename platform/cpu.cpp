// cpu.cpp: interrupt vectors, interrupt masking and halt.
