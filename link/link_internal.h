// link_internal.h: what the link's own files share: failure routing by the link's mode.
#pragma once
#include "link/link.h"
#include "platform/ports.h"

// Compiler/player: Fatal_error(text), never returns. Voice editor: keeps the first text in
// Active_link.failure and returns, so the caller must stop the sequence itself.
void Link_fail(const char* text);

// Polls `port` until (status & mask) == want, at most kPoll_limit times. True when seen.
inline bool Poll_status(uint16_t port, uint8_t mask, uint8_t want) {
    for (uint32_t i = 0; i < kPoll_limit; ++i)
        if ((inp(port) & mask) == want) return true;
    return false;
}
