// fb01.cpp: the FB-01 compatible responder. It takes system-exclusive messages F0 43 75 00 ..
// F7 and ignores every other MIDI byte for now. Answers, queued on the interface's MIDI input:
//   configuration upload (00 02 n, byte packet)      60 02 F7, or 60 03 F7 for a bad packet
//   bank upload (00 00 00, 1 + 48 nibble packets)    60 02 F7, or 60 03 F7 for a bad packet
//   voice data (08 00 00, nibble packet)             F7
//   message after voice data (28 40 00)              F7
//   voice request (28 00 00)                         F0 43 75 00 08 00 00, the voice as a
//                                                    nibble packet, F7
//   bank and voice selection (18 04 b, 18 05 v), configuration selection (10 22 n): none
#include <cstring>
#include <initializer_list>

#include "devices/devices.h"

namespace {

constexpr std::size_t kHeader = 7;          // F0 43 75 00 and three bytes saying what follows
constexpr std::size_t kLongest = 8192;      // a bank upload is 6356 bytes

bool Header_is(const std::vector<uint8_t>& m, uint8_t a, uint8_t b, uint8_t c) {
    return m.size() >= kHeader && m[1] == 0x43 && m[2] == 0x75 && m[3] == 0x00 && m[4] == a &&
           m[5] == b && (c == 0xFF || m[6] == c);
}

bool Configuration_upload(const std::vector<uint8_t>& m) { return Header_is(m, 0x00, 0x02, 0xFF); }

void Answer(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) Midi_in_receive(b);
}

// A byte packet at m[at]: length, data, checksum. Advances `at` past it.
bool Take_byte_packet(const std::vector<uint8_t>& m, std::size_t& at, uint8_t* data, std::size_t size) {
    if (at + 2 > m.size()) return false;
    const std::size_t count = std::size_t(m[at]) << 7 | m[at + 1];
    if (count != size || at + 2 + count + 1 > m.size()) return false;
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += data[i] = m[at + 2 + i];
    const bool good = m[at + 2 + count] == ((0 - sum) & 0x7F);
    at += 2 + count + 1;
    return good;
}

// A nibble packet of `size` bytes at m[at], low nibble first.
bool Take_nibble_packet(const std::vector<uint8_t>& m, std::size_t& at, uint8_t* data, std::size_t size) {
    if (at + 2 > m.size()) return false;
    const std::size_t count = std::size_t(m[at]) << 7 | m[at + 1];
    if (count != 2 * size || at + 2 + count + 1 > m.size()) return false;
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const uint8_t low = m[at + 2 + 2 * i], high = m[at + 3 + 2 * i];
        if (low > 0x0F || high > 0x0F) return false;
        data[i] = uint8_t(low | high << 4);
        sum += low + high;
    }
    const bool good = m[at + 2 + count] == ((0 - sum) & 0x7F);
    at += 2 + count + 1;
    return good;
}

void Fill_presets(Fb01_model& s) {
    for (int bank = 3; bank <= kFb01Banks; ++bank) {
        uint8_t* image = s.banks[bank - 1];
        std::memcpy(image, "Preset  ", 8);
        for (int v = 1; v <= 48; ++v) {
            const Voice voice = Fb01_preset(bank, v);
            std::memcpy(image + kBankHeaderSize + 64 * (v - 1), voice.bytes, kVoiceSize);
        }
    }
    s.presets_filled = true;
}

void Answer_upload(bool good) { Answer({0x60, uint8_t(good ? 0x02 : 0x03), 0xF7}); }

void Send_voice_reply(const uint8_t* voice) {
    Answer({0xF0, 0x43, 0x75, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00});
    unsigned sum = 0;
    for (std::size_t i = 0; i < kVoiceSize; ++i) {
        const uint8_t low = voice[i] & 0x0F, high = voice[i] >> 4;
        Answer({low, high});
        sum += low + high;
    }
    Answer({uint8_t((0 - sum) & 0x7F), 0xF7});
}

void Act_on(const std::vector<uint8_t>& m) {
    Fb01_model& s = Devices.fb01;
    std::size_t at = kHeader;
    if (Configuration_upload(m)) {
        Configuration c;
        const bool good = Take_byte_packet(m, at, c.bytes, kConfigurationSize) && at + 1 == m.size();
        const uint8_t n = m[6] & 0x7F;
        if (good) {
            s.configurations[n] = c;
            s.configuration_received[n] = true;
        }
        Answer_upload(good);
    } else if (Header_is(m, 0x00, 0x00, 0x00)) {
        uint8_t bank[kBankSize];
        bool good = Take_nibble_packet(m, at, bank, kBankHeaderSize);
        for (int v = 0; v < 48 && good; ++v)
            good = Take_nibble_packet(m, at, bank + kBankHeaderSize + 64 * v, 64);
        good = good && at + 1 == m.size();
        if (good) std::memcpy(s.banks[0], bank, kBankSize);
        Answer_upload(good);
    } else if (Header_is(m, 0x08, 0x00, 0x00)) {
        Voice v;
        if (Take_nibble_packet(m, at, v.bytes, kVoiceSize)) s.edit_voice = v;
        Answer({0xF7});
    } else if (Header_is(m, 0x28, 0x40, 0x00)) {
        Answer({0xF7});
    } else if (Header_is(m, 0x28, 0x00, 0x00)) {
        if (!s.presets_filled) Fill_presets(s);
        Send_voice_reply(s.banks[s.bank % kFb01Banks] + kBankHeaderSize + 64 * (s.voice % 48));
    } else if (Header_is(m, 0x18, 0x04, 0xFF)) {
        s.bank = m[6];
    } else if (Header_is(m, 0x18, 0x05, 0xFF)) {
        s.voice = m[6];
    } else if (Header_is(m, 0x10, 0x22, 0xFF)) {
        s.current_configuration = m[6];
    }
}

}  // namespace

void Fb01_receive(uint8_t b) {
    Fb01_model& s = Devices.fb01;
    if (!s.in_message) {
        if (b == 0xF0) {
            s.message.assign(1, b);
            s.in_message = true;
        }
        return;
    }
    // The configuration's bytes travel unchanged and may look like status bytes: that
    // message ends by its length, every other one at F7.
    if (Configuration_upload(s.message) && s.message.size() >= kHeader + 2) {
        const std::size_t total = kHeader + 2 + (std::size_t(s.message[7]) << 7 | s.message[8]) + 2;
        s.message.push_back(b);
        if (s.message.size() == total) {
            s.in_message = false;
            if (b == 0xF7) Act_on(s.message);
        }
        return;
    }
    if (b >= 0xF8) return;  // real-time bytes may come between the bytes of a message
    if (b & 0x80 && b != 0xF7) {
        s.in_message = b == 0xF0;  // another status byte ends the message unfinished
        s.message.assign(1, b);
        return;
    }
    s.message.push_back(b);
    if (b == 0xF7) {
        s.in_message = false;
        Act_on(s.message);
    } else if (s.message.size() > kLongest) {
        s.in_message = false;
    }
}

Voice Fb01_preset(int bank, int voice) {
    Voice v = J_template();
    const char name[8] = {'P', 'r', 'e', char('0' + bank), '-', char('0' + voice / 10), char('0' + voice % 10), 0};
    std::memcpy(v.bytes + kVceName, name, kVceNameSize);
    return v;
}
