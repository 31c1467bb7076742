// fb01.cpp: the byte and nibble packets and the FB-01 system-exclusive uploads, sent through
// whichever pair is installed.
#include <initializer_list>

#include "link/link.h"
#include "link/link_internal.h"

namespace {

// Stops at the first byte the link refuses, so the rest of the list stays unsent and the caller
// gets that byte's failure text.
const char* Put_bytes(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes)
        if (const char* failure = Put_byte(b)) return failure;
    return nullptr;
}

// Two 7-bit halves carry at most 16383; higher bits of a larger count would be lost.
const char* Put_length(std::size_t count) {
    return Put_bytes({uint8_t((count >> 7) & 0x7F), uint8_t(count & 0x7F)});
}

// The three answers of an upload, each with its own message in the order waited for.
const char* Expect_upload_answer(const char* first, const char* error, const char* last) {
    // The order matters: Expect_byte drops whatever precedes the byte it waits for. A different
    // code in place of 0x02 is therefore discarded too, and surfaces as `error` once that wait
    // gives up.
    if (!Expect_byte(0x60)) return first;
    if (!Expect_byte(0x02)) return error;
    if (!Expect_byte(0xF7)) return last;
    return nullptr;
}

}  // namespace

// Data bytes go out unmasked, so each must be below 0x80: inside a system-exclusive message a set
// bit 7 marks a status byte.
const char* Put_byte_packet(const uint8_t* data, std::size_t size) {
    if (const char* failure = Put_length(size)) return failure;
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (const char* failure = Put_byte(data[i])) return failure;
        sum += data[i];
    }
    // The low 7 bits of sum plus checksum come to zero: a sum of 0x1234 leaves 0x34, and the
    // checksum is 0x4C.
    return Put_byte(uint8_t((0 - sum) & 0x7F));
}

const char* Put_nibble_packet(const uint8_t* data, std::size_t size) {
    if (const char* failure = Put_length(2 * size)) return failure;
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const uint8_t low = data[i] & 0x0F, high = data[i] >> 4;
        if (const char* failure = Put_bytes({low, high})) return failure;
        // The checksum covers the nibbles as sent, not the bytes: 0xA5 adds 5 + 10 = 15.
        sum += low + high;
    }
    return Put_byte(uint8_t((0 - sum) & 0x7F));
}

Packet_result Get_nibble_packet(uint8_t* data, std::size_t size) {
    const uint8_t high_length = Get_byte();
    // Each Get_byte clears the flag again, so it must be tested after every read, before the next
    // one.
    if (Active_link.timed_out) return Packet_result::timed_out;
    const uint8_t low_length = Get_byte();
    if (Active_link.timed_out) return Packet_result::timed_out;
    std::size_t nibbles = std::size_t(high_length) * 128 + low_length;
    unsigned sum = 0;
    for (std::size_t at = 0; nibbles > 0; ++at) {
        const uint8_t low = Get_byte();
        if (Active_link.timed_out) return Packet_result::timed_out;
        uint8_t high = 0;
        if (nibbles >= 2) {
            high = Get_byte();
            if (Active_link.timed_out) return Packet_result::timed_out;
        }
        nibbles -= nibbles >= 2 ? 2 : 1;
        sum += low + high;
        // The sum takes both values unmasked, while the cast drops what `high << 4` pushes past
        // bit 7. A packet shorter than `size` leaves the rest of `data` as it was.
        if (at < size) data[at] = uint8_t(low | high << 4);
    }
    const uint8_t checksum = Get_byte();
    if (Active_link.timed_out) return Packet_result::timed_out;
    // By now `data` is already overwritten, even when the checksum proves invalid.
    return checksum == ((0 - sum) & 0x7F) ? Packet_result::ok : Packet_result::checksum_invalid;
}

const char* Send_configuration(uint8_t n, const uint8_t data[160]) {
    if (const char* failure = Put_bytes({0xF0, 0x43, 0x75, 0x00, 0x00, 0x02, n})) return failure;
    if (const char* failure = Put_byte_packet(data, 160)) return failure;
    return Put_byte(0xF7);
}

const char* Put_configuration(uint8_t n, const uint8_t data[160]) {
    if (const char* failure = Send_configuration(n, data)) return failure;
    return Expect_upload_answer("Put_configuration(1): Synth not responding.",
                                "Put configuration error.",
                                "Put_configuration(2): Synth not responding.");
}

const char* Put_bank(const uint8_t bank[kBankSize]) {
    if (const char* failure = Put_bytes({0xF0, 0x43, 0x75, 0x00, 0x00, 0x00, 0x00})) return failure;
    if (const char* failure = Put_nibble_packet(bank, kBankHeaderSize)) return failure;
    // Each voice is a packet with its own length and checksum, all inside one message, so the
    // closing 0xF7 must wait until after the last.
    for (int voice = 0; voice < 48; ++voice) {
        const uint8_t* record = bank + kBankHeaderSize + kVoiceSize * voice;
        if (const char* failure = Put_nibble_packet(record, kVoiceSize)) return failure;
    }
    if (const char* failure = Put_byte(0xF7)) return failure;
    return Expect_upload_answer("Put_bank(1): Synth not responding.", "Put bank error.",
                                "Put_bank(2): Synth not responding.");
}

const char* Select_configuration(uint8_t n) {
    // Null means only that the bytes were accepted by the link.
    return Put_bytes({0xF0, 0x43, 0x75, 0x00, 0x10, 0x22, n, 0xF7});
}
