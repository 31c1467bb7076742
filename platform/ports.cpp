// ports.cpp: the I/O port bus.
