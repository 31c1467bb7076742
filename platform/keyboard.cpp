// keyboard.cpp: the shared keyboard ring.
