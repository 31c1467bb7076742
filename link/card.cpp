// card.cpp: the Music Feature Card pair and the card's commands. The card answers a command
// with its command byte once it has carried it out; everything before the answer is dropped.
#include "link/link.h"
#include "link/link_internal.h"

namespace {

uint8_t Card_get_byte() {
    Active_link.timed_out = !Poll_status(kCardStatus, 0x08, 0x08);
    return inp(kCardDataIn);
}

const char* Card_put_byte(uint16_t word) {
    if (!Poll_status(kCardStatus, 0x01, 0x01)) return "Put_byte(): MFC not responding.";
    outp(kCardHigh, uint8_t(word >> 8));
    outp(kCardDataOut, uint8_t(word));
    return nullptr;
}

// A card command with its parameter words, then the wait for its answer.
const char* Card_command(const uint16_t (&words)[6], const char* silent) {
    for (uint16_t w : words)
        if (const char* failure = Put_byte(w)) return failure;
    return Expect_byte(0xE2) ? nullptr : silent;
}

// The two path commands differ only in which parameter word is 0x101F.
constexpr uint16_t kSPPath[6] = {0x10E2, 0x1000, 0x1000, 0x1000, 0x101F, 0x1000};
constexpr uint16_t kMIDIOutPath[6] = {0x10E2, 0x1000, 0x101F, 0x1000, 0x1000, 0x1000};

}  // namespace

const char* Reboot(int waits) {
    if (const char* failure = Put_byte(0x10E5)) return failure;
    for (int wait = 0; wait < waits; ++wait)
        if (Expect_byte(0xE5)) return nullptr;
    return "Reboot(): MFC not responding.";
}

const char* Set_System_to_SP_path() {
    return Card_command(kSPPath, "Set_System_to_SP_path(): MFC not responding.");
}

const char* Set_System_to_MIDI_out_path() {
    return Card_command(kMIDIOutPath, "Set_System_to_MIDI_out_path(): Synth not responding.");
}

const char* MFC_init(int reboot_waits) {
    outp(kCardControl, kCardModeWord);  // mode 1 on both sides
    outp(kCardControl, 0x09);             // input interrupt request on: status bit 3 works
    outp(kCardControl, 0x05);             // output interrupt request on: status bit 0 works
    Active_link.get = Card_get_byte;
    Active_link.put = Card_put_byte;
    Active_link.timed_out = false;
    Active_link.command_mode = false;
    if (!Link.card_synthesizer) return Set_System_to_MIDI_out_path();
    if (const char* failure = Reboot(reboot_waits)) return failure;
    return Set_System_to_SP_path();
}
