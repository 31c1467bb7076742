// card.cpp: the Music Feature Card pair and the card's commands. The card answers a command
// with its command byte once it has carried it out; everything before the answer is dropped.
#include "link/link.h"
#include "link/link_internal.h"

namespace {

uint8_t Card_get_byte() {
    Active_link.timed_out = !Poll_status(kCard_status, 0x08, 0x08);
    return inp(kCard_data_in);
}

void Card_put_byte(uint16_t word) {
    if (!Poll_status(kCard_status, 0x01, 0x01)) {
        Link_fail("Put_byte(): MFC not responding.");
        return;
    }
    outp(kCard_high, uint8_t(word >> 8));
    outp(kCard_data_out, uint8_t(word));
}

void Put_words(const uint16_t* words, int count) {
    for (int i = 0; i < count; ++i) Put_byte(words[i]);
}

// The two path commands differ only in which parameter word is 0x101F.
constexpr uint16_t kSP_path[6] = {0x10E2, 0x1000, 0x1000, 0x1000, 0x101F, 0x1000};
constexpr uint16_t kMIDI_out_path[6] = {0x10E2, 0x1000, 0x101F, 0x1000, 0x1000, 0x1000};

bool Card_init() {
    outp(kCard_control, kCard_mode_word);  // mode 1 on both sides
    outp(kCard_control, 0x09);             // input interrupt request on: status bit 3 works
    outp(kCard_control, 0x05);             // output interrupt request on: status bit 0 works
    Active_link.get = Card_get_byte;
    Active_link.put = Card_put_byte;
    Active_link.timed_out = false;
    Active_link.command_mode = false;
    if (Link.card_synthesizer) {
        Reboot();
        if (Active_link.failure) return false;
        Set_System_to_SP_path();
    } else {
        Set_System_to_MIDI_out_path();
    }
    return !Active_link.failure;
}

}  // namespace

void Reboot() {
    Put_byte(0x10E5);
    if (Expect_byte(0xE5)) return;
    // The compiler/player gives a card that is still starting a second wait.
    if (Active_link.mode == Link_mode::player && Expect_byte(0xE5)) return;
    Link_fail("Reboot(): MFC not responding.");
}

void Set_System_to_SP_path() {
    Put_words(kSP_path, 6);
    if (!Expect_byte(0xE2)) Link_fail("Set_System_to_SP_path(): MFC not responding.");
}

void Set_System_to_MIDI_out_path() {
    Put_words(kMIDI_out_path, 6);
    if (!Expect_byte(0xE2)) Link_fail("Set_System_to_MIDI_out_path(): Synth not responding.");
}

void MFC_init() {
    Active_link.mode = Link_mode::player;
    Card_init();
}

bool Voice_editor_MFC_init() {
    Active_link.mode = Link_mode::voice_editor;
    Active_link.failure = nullptr;
    return Card_init();
}
