// packets.h: the synthesizer's packets built independently of the suite's own senders, for
// tests that play the synthesizer's side or feed it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// A nibble packet of `data`: length in nibbles (high 7 bits, low 7 bits), low and high
// nibble of each byte, then (0 - sum of the nibbles) & 7F.
inline std::vector<uint8_t> Nibble_packet(const uint8_t* data, std::size_t size) {
    std::vector<uint8_t> p = {uint8_t((2 * size) >> 7), uint8_t((2 * size) & 0x7F)};
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        p.push_back(data[i] & 0x0F);
        p.push_back(data[i] >> 4);
        sum += (data[i] & 0x0F) + (data[i] >> 4);
    }
    p.push_back(uint8_t((0 - sum) & 0x7F));
    return p;
}
