// fb01.cpp: the module's MIDI reader and its system-exclusive messages F0 43 75 00 .. F7.
// Channel messages go to the sound (fb01_sound.cpp). Answers, through the record's `answer`:
//   configuration upload (00 02 n, byte packet)      60 02 F7, or 60 03 F7 for a bad packet
//   bank upload (00 00 b, b = 0 or 1: bank 1 or 2;   60 02 F7, or 60 03 F7 for a bad packet
//     1 + 48 nibble packets)
//   voice data for instrument i (08+i 00 00,         F7
//     nibble packet)
//   message after voice data (28 40 00)              F7
//   voice request of instrument i (28+i 00 00)       F0 43 75 00 08+i 00 00, the voice the
//                                                    instrument plays as a nibble packet, F7
//   instrument parameter (18+i p v, p < 40; 18 04 b and 18 05 v select bank and voice),
//   voice parameter (18+i 40+k lo hi: voice byte k), configuration selection (10 22 n): none
#include <cstring>
#include <initializer_list>
#include <string>

#include "devices/devices.h"
#include "devices/models.h"
#include "devices/outputs.h"

namespace {

constexpr std::size_t kHeader = 7;          // F0 43 75 00 and three bytes saying what follows

// The message received so far, as the packet readers take it.
struct Message {
    const uint8_t* bytes;
    std::size_t count;
    std::size_t size() const { return count; }
    uint8_t operator[](std::size_t i) const { return bytes[i]; }
};

bool Header_is(const Message& m, uint8_t a, uint8_t b, uint8_t c) {
    return m.size() >= kHeader && m[1] == 0x43 && m[2] == 0x75 && m[3] == 0x00 && m[4] == a &&
           m[5] == b && (c == 0xFF || m[6] == c);
}

bool Configuration_upload(const Message& m) { return Header_is(m, 0x00, 0x02, 0xFF); }

void Answer(const Fb01_model& s, std::initializer_list<uint8_t> bytes) {
    if (!s.answer) return;
    for (uint8_t b : bytes) s.answer(b);
}

// A byte packet at m[at]: length, data, checksum. Advances `at` past it.
bool Take_byte_packet(const Message& m, std::size_t& at, uint8_t* data, std::size_t size) {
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
bool Take_nibble_packet(const Message& m, std::size_t& at, uint8_t* data, std::size_t size) {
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

void Answer_upload(const Fb01_model& s, bool good) { Answer(s, {0x60, uint8_t(good ? 0x02 : 0x03), 0xF7}); }

void Send_voice_reply(const Fb01_model& s, int instrument) {
    const uint8_t* voice = s.instrument[instrument].voice.bytes;
    Answer(s, {0xF0, 0x43, 0x75, 0x00, uint8_t(0x08 + instrument), 0x00, 0x00, 0x01, 0x00});
    unsigned sum = 0;
    for (std::size_t i = 0; i < kVoiceSize; ++i) {
        const uint8_t low = voice[i] & 0x0F, high = voice[i] >> 4;
        Answer(s, {low, high});
        sum += low + high;
    }
    Answer(s, {uint8_t((0 - sum) & 0x7F), 0xF7});
}

// A failed save is told once, and again only after a save succeeded in between.
void Memory_changed(const Fb01_model& s) {
    static std::string told;
    if (!s.keeps_state) return;
    std::string why;
    if (Fb01_save_state(s, &why))
        told.clear();
    else if (why != told)
        Midi_outputs_notice((told = why).c_str());
}

void Act_on(Fb01_model& s, const Message& m) {
    std::size_t at = kHeader;
    if (m.size() < kHeader) return;
    const int instrument = m[4] & 7;
    if (Configuration_upload(m)) {
        Configuration c;
        const bool good = Take_byte_packet(m, at, c.bytes, kConfigurationSize) && at + 1 == m.size();
        const uint8_t n = m[6] & 0x7F;
        if (good) {
            s.configurations[n] = c;
            s.configuration_received[n] = true;
            if (n == s.current_configuration) Fb01_use_configuration(s, n);
            if (n < kFb01StoredConfigurations) Memory_changed(s);
        }
        Answer_upload(s, good);
    } else if (Header_is(m, 0x00, 0x00, 0x00) || Header_is(m, 0x00, 0x00, 0x01)) {
        uint8_t bank[kBankSize];
        bool good = Take_nibble_packet(m, at, bank, kBankHeaderSize);
        for (int v = 0; v < 48 && good; ++v)
            good = Take_nibble_packet(m, at, bank + kBankHeaderSize + 64 * v, 64);
        good = good && at + 1 == m.size();
        if (good) {
            std::memcpy(s.banks[m[6]], bank, kBankSize);
            Memory_changed(s);
        }
        Answer_upload(s, good);
    } else if ((m[4] & 0xF8) == 0x08 && m[5] == 0x00 && m[6] == 0x00) {
        Voice v;
        if (Take_nibble_packet(m, at, v.bytes, kVoiceSize)) {
            s.edit_voice = v;
            s.instrument[instrument].voice = v;
            Fb01_voice_changed(s, instrument);
        }
        Answer(s, {0xF7});
    } else if (Header_is(m, 0x28, 0x40, 0x00)) {
        Answer(s, {0xF7});
    } else if ((m[4] & 0xF8) == 0x28 && m[5] == 0x00 && m[6] == 0x00) {
        Send_voice_reply(s, instrument);
    } else if ((m[4] & 0xF8) == 0x18 && m[5] < 0x40 && m.size() == kHeader + 1) {
        Fb01_instrument_parameter(s, instrument, m[5], m[6]);
    } else if ((m[4] & 0xF8) == 0x18 && m.size() == kHeader + 2) {
        const int k = m[5] - 0x40;
        s.instrument[instrument].voice.bytes[k] = uint8_t((m[6] & 0x0F) | m[7] << 4);
        Fb01_voice_changed(s, instrument);
    } else if (Header_is(m, 0x10, 0x22, 0xFF)) {
        s.current_configuration = m[6] & 0x7F;
        Fb01_use_configuration(s, s.current_configuration);
    }
}

void Start_message(Fb01_model& s, uint8_t b) {
    s.message[0] = b;
    s.message_size = 1;
}

}  // namespace

void Fb01_byte(Fb01_model& s, uint8_t b) {
    const Message m{s.message, s.message_size};
    if (s.in_message) {
        // The configuration's bytes travel unchanged and may look like status bytes: that
        // message ends by its length, every other one at F7.
        if (Configuration_upload(m) && m.size() >= kHeader + 2) {
            const std::size_t total = kHeader + 2 + (std::size_t(m[7]) << 7 | m[8]) + 2;
            s.message[s.message_size++] = b;
            if (s.message_size == total || s.message_size == kFb01LongestMessage) {
                s.in_message = false;
                if (b == 0xF7 && s.message_size == total) Act_on(s, Message{s.message, s.message_size});
            }
            return;
        }
        if (b >= 0xF8) return;   // real-time bytes may come between the bytes of a message
        if (b == 0xF7) {
            s.message[s.message_size++] = b;
            s.in_message = false;
            Act_on(s, Message{s.message, s.message_size});
            return;
        }
        if (!(b & 0x80)) {
            s.message[s.message_size++] = b;
            if (s.message_size == kFb01LongestMessage) s.in_message = false;
            return;
        }
        s.in_message = false;   // another status byte ends the message unfinished
    }
    if (b >= 0xF8) return;   // real-time bytes leave running status alone
    if (b == 0xF0) {
        Start_message(s, b);
        s.in_message = true;
        s.status = 0;
        return;
    }
    if (b & 0x80) {
        // A channel status starts running status; system common messages cancel it.
        s.status = b < 0xF0 ? b : 0;
        s.data_count = 0;
        return;
    }
    if (!s.status) return;
    s.data[s.data_count++] = b;
    if (s.data_count == Midi_data_bytes(s.status)) {
        s.data_count = 0;
        Fb01_channel_message(s, s.status, s.data);
    }
}

void Fb01_receive(uint8_t b) { Fb01_byte(Devices.fb01, b); }
