// stop_test.h: the stop test inside the compiler's loops, on the BIOS data area looked up once
// per run, so that the test before every score command does not look the mapping up again.
#pragma once
#include "platform/bios.h"

// As Stop_test: true, with Stop_requested set, while both shift keys are held (or the stop
// latch is set, which it consumes). Reads the flag byte afresh on every call.
bool Stop_test(BiosData& bios);
