// link.cpp: the active link's state and dispatch, Expect_byte, failure routing for the
// compiler/player and the voice editor, and the choice of interface.
#include "link/link.h"

#include "fatal/fatal.h"
#include "link/link_internal.h"

Link_state Active_link;

void Put_byte(uint16_t word) {
    // A voice editor link with an uncollected failure drops bytes instead of waiting again.
    if (Active_link.mode == Link_mode::voice_editor && Active_link.failure) return;
    if (Active_link.put) Active_link.put(word);
}

uint8_t Get_byte() {
    if (Active_link.get) return Active_link.get();
    Active_link.timed_out = true;  // no interface set up: nothing can answer
    return 0xFF;
}

bool Expect_byte(uint8_t value) {
    for (;;) {
        const uint8_t b = Get_byte();
        if (Active_link.timed_out) return false;
        if (b == value) return true;
    }
}

void Link_fail(const char* text) {
    if (Active_link.mode == Link_mode::player) Fatal_error(text);
    if (!Active_link.failure) Active_link.failure = text;
}

const char* Link_take_failure() {
    const char* text = Active_link.failure;
    Active_link.failure = nullptr;
    return text;
}

void Link_init() {
    if (Link.interface == Interface::music_card)
        MFC_init();
    else
        MPU_init();
}

bool Voice_editor_link_init() {
    return Link.interface == Interface::music_card ? Voice_editor_MFC_init() : Voice_editor_MPU_init();
}

void Link_leave() {
    if (Link.interface == Interface::music_card) outp(kCard_control, kCard_mode_word);
}
