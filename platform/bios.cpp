// bios.cpp: the BIOS data area.
