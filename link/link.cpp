// link.cpp: the active link's state and dispatch, Expect_byte, and the choice of interface.
#include "link/link.h"

#include "link/link_internal.h"

Link_state Active_link;

const char* Put_byte(uint16_t word) { return Active_link.put ? Active_link.put(word) : nullptr; }

uint8_t Get_byte() {
    if (Active_link.get) return Active_link.get();
    Active_link.timed_out = true;  // no interface set up: nothing can answer
    return 0xFF;
}

bool Expect_byte(uint8_t value) {
    const uint32_t start = Active_link.polls;
    for (;;) {
        const uint8_t b = Get_byte();
        if (Active_link.timed_out) return false;
        if (b == value) return true;
        if (Active_link.polls - start >= kExpectPollLimit) {
            Active_link.timed_out = true;
            return false;
        }
    }
}

const char* Link_init(int reboot_waits) {
    return Link.interface == Interface::music_card ? MFC_init(reboot_waits) : MPU_init();
}

void Link_leave() {
    if (Link.interface == Interface::music_card) outp(kCardControl, kCardModeWord);
}
