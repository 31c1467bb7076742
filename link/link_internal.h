// link_internal.h: what the link's own files share: the bounded status poll.
#pragma once
#include "link/link.h"
#include "platform/ports.h"

// Polls `port` until (status & mask) == want, at most kPollLimit times. True when seen.
// Every poll is counted in Active_link.polls, which bounds waits made of several bytes.
inline bool Poll_status(uint16_t port, uint8_t mask, uint8_t want) {
    for (uint32_t i = 0; i < kPollLimit; ++i) {
        ++Active_link.polls;
        if ((inp(port) & mask) == want) return true;
    }
    return false;
}
