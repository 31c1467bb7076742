// fb01.cpp: the byte and nibble packets and the FB-01 system-exclusive uploads, sent through
// whichever pair is installed.
#include <initializer_list>

#include "link/link.h"
#include "link/link_internal.h"

namespace {

void Put_bytes(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) Put_byte(b);
}

void Put_length(std::size_t count) {
    Put_byte(uint8_t((count >> 7) & 0x7F));
    Put_byte(uint8_t(count & 0x7F));
}

// The three answers of an upload, each with its own message in the order waited for.
void Expect_upload_answer(const char* first, const char* error, const char* last) {
    if (!Expect_byte(0x60)) return Link_fail(first);
    if (!Expect_byte(0x02)) return Link_fail(error);
    if (!Expect_byte(0xF7)) return Link_fail(last);
}

}  // namespace

void Put_byte_packet(const uint8_t* data, std::size_t size) {
    Put_length(size);
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        Put_byte(data[i]);
        sum += data[i];
    }
    Put_byte(uint8_t((0 - sum) & 0x7F));
}

void Put_nibble_packet(const uint8_t* data, std::size_t size) {
    Put_length(2 * size);
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const uint8_t low = data[i] & 0x0F, high = data[i] >> 4;
        Put_byte(low);
        Put_byte(high);
        sum += low + high;
    }
    Put_byte(uint8_t((0 - sum) & 0x7F));
}

Packet_result Get_nibble_packet(uint8_t* data, std::size_t size) {
    const uint8_t high_length = Get_byte();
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
        if (at < size) data[at] = uint8_t(low | high << 4);
    }
    const uint8_t checksum = Get_byte();
    if (Active_link.timed_out) return Packet_result::timed_out;
    return checksum == ((0 - sum) & 0x7F) ? Packet_result::ok : Packet_result::checksum_invalid;
}

void Send_configuration(uint8_t n, const uint8_t data[160]) {
    Put_bytes({0xF0, 0x43, 0x75, 0x00, 0x00, 0x02, n});
    Put_byte_packet(data, 160);
    Put_byte(0xF7);
}

void Put_configuration(uint8_t n, const uint8_t data[160]) {
    Send_configuration(n, data);
    Expect_upload_answer("Put_configuration(1): Synth not responding.", "Put configuration error.",
                         "Put_configuration(2): Synth not responding.");
}

void Put_bank(const uint8_t bank[kBank_size]) {
    Put_bytes({0xF0, 0x43, 0x75, 0x00, 0x00, 0x00, 0x00});
    Put_nibble_packet(bank, kBank_header_size);
    for (int voice = 0; voice < 48; ++voice) Put_nibble_packet(bank + kBank_header_size + 64 * voice, 64);
    Put_byte(0xF7);
    Expect_upload_answer("Put_bank(1): Synth not responding.", "Put bank error.",
                         "Put_bank(2): Synth not responding.");
}

void Select_configuration(uint8_t n) { Put_bytes({0xF0, 0x43, 0x75, 0x00, 0x10, 0x22, n, 0xF7}); }
