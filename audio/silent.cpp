// silent.cpp: the synthesizer that sounds nothing, for a synthesizer without a sound engine.
#include "audio/audio.h"

namespace {
void Silent_byte(void*, uint8_t) {}
void Silent_render(void*, float* left, float* right, int frames) {
    for (int i = 0; i < frames; ++i) left[i] = right[i] = 0.0f;
}
}  // namespace

Audio_synth Silent_synth() {
    Audio_synth s;
    s.byte = Silent_byte;
    s.render = Silent_render;
    return s;
}
