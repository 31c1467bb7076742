// default_bank.cpp: the built-in default voice bank of the compiler/player and the working
// voice bank that a score's J records change.
#include "compiler/compiler.h"

namespace {

// The three bytes of an operator block that differ between the default voices: Total Level
// (+0), the VSTL byte (+1) and the Multiple byte (+3).
struct Operator_bytes {
    uint8_t tl, b1, m;
};
using Slot_operators = Operator_bytes[4];

// Operators 1..4 by slot.
constexpr Slot_operators kVoicesAToE[5] = {
    {{0x11, 0x30, 0x01}, {0x10, 0x30, 0x02}, {0x15, 0x30, 0x03}, {0x1A, 0x30, 0x04}},   // A
    {{0x1A, 0x30, 0x01}, {0x16, 0x30, 0x02}, {0x0F, 0x30, 0x03}, {0x16, 0x30, 0x04}},   // B
    {{0x15, 0x30, 0x01}, {0x1B, 0x30, 0x03}, {0x7F, 0x30, 0x01}, {0x7F, 0x30, 0x01}},   // C
    {{0x14, 0x30, 0x01}, {0x1C, 0x30, 0x02}, {0x19, 0x30, 0x04}, {0x7F, 0x30, 0x01}},   // D
    {{0x1B, 0x30, 0x01}, {0x11, 0x30, 0x02}, {0x1D, 0x30, 0x03}, {0x18, 0x30, 0x04}},   // E
};
// Slots 6..26 (F..Z) and 28..48.
constexpr Slot_operators kSilent = {
    {0x7F, 0x00, 0x01}, {0x7F, 0x00, 0x01}, {0x7F, 0x00, 0x01}, {0x7F, 0x00, 0x01}};
// Slot 27, the J template.
constexpr Slot_operators kTemplate = {
    {0x7F, 0x30, 0x01}, {0x7F, 0x30, 0x01}, {0x7F, 0x30, 0x01}, {0x7F, 0x30, 0x01}};

constexpr char kBankName[8] = {'r', 'o', 'm', '5', ' ', ' ', ' ', ' '};
constexpr char kVoiceName[7] = {'C', 'd', 'z', ' ', 'V', 'c', 'e'};
// Bytes 7..15 of every voice: Algorithm 7 with all four operators on, Wave Form 1.
constexpr uint8_t kVoiceCommon[9] = {0x00, 0x00, 0x00, 0x00, 0x78, 0xC7, 0x00, 0x20, 0x00};

constexpr Voice_bank Build_default_bank() {
    Voice_bank bank{};
    for (int i = 0; i < 8; ++i) bank.bytes[i] = uint8_t(kBankName[i]);
    for (int slot = 1; slot <= 48; ++slot) {
        const Slot_operators& ops = slot <= 5 ? kVoicesAToE[slot - 1]
                                    : slot == kTemplateSlot ? kTemplate
                                                             : kSilent;
        uint8_t* v = bank.bytes + kBankHeaderSize + 64 * (slot - 1);
        for (int i = 0; i < 7; ++i) v[i] = uint8_t(kVoiceName[i]);
        for (int i = 0; i < 9; ++i) v[7 + i] = kVoiceCommon[i];
        for (int k = 0; k < 4; ++k) {
            // TL, B1, 00, M, 1F, 80, 00, 0F; bytes 48..63 stay 0.
            const uint8_t block[8] = {ops[k].tl, ops[k].b1, 0x00, ops[k].m, 0x1F, 0x80, 0x00, 0x0F};
            for (int i = 0; i < 8; ++i) v[16 + 8 * k + i] = block[i];
        }
    }
    return bank;
}

}  // namespace

constexpr Voice_bank kDefaultBank = Build_default_bank();
Voice_bank Working_bank = kDefaultBank;
