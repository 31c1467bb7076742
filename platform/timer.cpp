// timer.cpp: the interval timer, the interrupt controller and the two clocks.
