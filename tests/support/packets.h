// packets.h: a nibble packet as the synthesizer sends it (length, low and high nibbles, the
// 7-bit checksum), for the tests that script the synthesizer's replies.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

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
