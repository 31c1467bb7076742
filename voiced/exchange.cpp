// exchange.cpp: the voice editor's messages to the synthesizer: bank and voice selection, the
// voice request and its reply, the voice and configuration sent before test play, and the
// Copy/MFC dialogue.
#include <cstring>
#include <initializer_list>

#include "link/link.h"
#include "ui/dialogs.h"
#include "ui/kit.h"
#include "ui/kit_menus.h"
#include "voiced/voiced.h"

namespace {

constexpr uint16_t kKeyE = 0x1265;
constexpr uint8_t kEnd = 0xF7;

// The bytes in order; the interface's failure (it never took a byte) at the first that fails.
const char* Send(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes)
        if (const char* failure = Put_byte(b)) return failure;
    return nullptr;
}

bool Failed(const char* text, const char** message) {
    *message = text;
    return false;
}

// One number in the small window of Copy/MFC: rows 13 to 15, columns 28 to 49. 0 when the
// user gave up with Esc.
int Ask_number(const char* label, int col, const char* picture, Field_bounds bounds) {
    constexpr uint8_t kAttr = 0xF1;
    const int window = Open_window(13, 28, 15, 49, kBoxSingle, kAttr, kAttr);
    Write_at(0, 1, kAttr, label);
    char text[4] = "";
    Form form;
    Form_begin(form, kAttr, kAttr);
    Form_field_add(form, 0, col, text, picture, kModeNumeric, false, Range_check, bounds, 72);
    const int status = Form_run(form);
    Hide_cursor();
    if (window) Close_window();
    return status == 0 ? Field_value(text) : 0;
}

}  // namespace

const char* Select_bank(int bank) {
    return Send({0xF0, 0x43, 0x75, 0x00, 0x18, 0x04, uint8_t(bank - 1), kEnd});
}

bool Get_voice(int voice, bool* checksum_ok, const char** message) {
    if (const char* failure = Send({0xF0, 0x43, 0x75, 0x00, 0x18, 0x05, uint8_t(voice - 1), kEnd,
                                    0xF0, 0x43, 0x75, 0x00, 0x28, 0x00, 0x00, kEnd}))
        return Failed(failure, message);
    // The reply header F0 43 75 00 08 00 00 holds exactly three zero bytes before the packet.
    for (int zero = 0; zero < 3; ++zero)
        if (!Expect_byte(0x00)) return Failed("Get_voice(1): Synth not responding.", message);
    Voice received = Voiced.voice;   // a short packet leaves the bytes it does not reach
    const Packet_result packet = Get_nibble_packet(received.bytes, kVoiceSize);
    if (packet == Packet_result::timed_out)
        return Failed("Get_voice(2): Synth not responding.", message);
    if (!Expect_byte(kEnd)) return Failed("Get_voice(3): Synth not responding.", message);
    Voiced.voice = received;
    *checksum_ok = packet == Packet_result::ok;
    return true;
}

// The voice, the request to keep it and the configuration, each answered by an F7; the first
// failure ends the exchange.
bool Send_buffers(const char** message) {
    const char* failure = Send({0xF0, 0x43, 0x75, 0x00, 0x08, 0x00, 0x00});
    if (!failure) failure = Put_nibble_packet(Voiced.voice.bytes, kVoiceSize);
    if (!failure) failure = Put_byte(kEnd);
    if (!failure && !Expect_byte(kEnd)) failure = "Send_buffers(1): Synth not responding.";
    if (!failure) failure = Send({0xF0, 0x43, 0x75, 0x00, 0x28, 0x40, 0x00, kEnd});
    if (!failure && !Expect_byte(kEnd)) failure = "Send_buffers(2): Synth not responding.";
    if (!failure) failure = Send_configuration(0, Voiced.configuration.bytes);
    if (!failure && !Expect_byte(kEnd)) failure = "Send_buffers(3): Synth not responding.";
    if (!failure) failure = Select_configuration(0);
    return failure ? Failed(failure, message) : true;
}

void Copy_from_synthesizer() {
    // Esc in either field gives up before the number it asks for is sent.
    if (const int bank = Ask_number(" Bank Number:", 15, "9", {3, 7})) {
        // An interface that failed the bank selection is told once the voice number is given.
        const char* selection = Select_bank(bank);
        if (const int voice = Ask_number(" Voice Number:", 16, "99", {1, 48})) {
            bool checksum_ok = true;
            const char* message = selection;
            if (selection || !Get_voice(voice, &checksum_ok, &message)) {
                Error_message_line(message);
            } else {
                Voiced.voice_loaded = true;
                // The console stream of this PC is the host terminal that draws the screen,
                // not a text line on it; the line goes to the message line instead, so the
                // user sees it and the voice stays taken.
                if (!checksum_ok) Error_message_line("Packet A checksum invalid.");
            }
        }
    }
    Queue_key(kKeyE);
}
