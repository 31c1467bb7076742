// measure_dump.h: the resolved measure list as text, one line per measure and one per
// instrument with notes (the format of `cadnzplay --measures`):
//   M line=3 col=1 length=2368 beat=4 tempo=192 key=0& config=10 pan=0 transpose=0 options=0
//     shift=0,0,0,0,0,0,0,0 voice=D,D,D,D,D,D,D,D channel=0,1,2,3,4,5,6,7   (one line)
//   I1 60/64/592 62/64/592 r/296
// A note is MIDI note/velocity/ticks, a rest r/ticks; key= is the count with & (flats) or #.
#pragma once
#include <cstdio>

#include "compiler/compiler.h"

void Print_measures(std::FILE* out, const MeasureRecord* head);
