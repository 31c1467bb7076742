// records.cpp: derived voice fields, the carrier flags and the newly created records.
#include <cstring>

#include "sound/sound.h"

unsigned Op_kls_curve(const Voice& v, int k) {
    return 2 * Get_field(v, Op_kls_high(k)) + Get_field(v, Op_kls_low(k));
}

void Set_op_kls_curve(Voice& v, int k, unsigned curve) {
    Set_field(v, Op_kls_high(k), int(curve >> 1));
    Set_field(v, Op_kls_low(k), int(curve));
}

bool Is_J_voice(const Voice& v) { return v.bytes[0] == 'C' && v.bytes[1] == 'V'; }

// Instrument block of a new configuration; byte +1 becomes n - 1.
constexpr uint8_t kNewInstrument[16] = {1, 0, 127, 0, 0, 0, 0, 2, 127, 64, 1, 0, 0, 0, 0, 0};

Configuration New_configuration() {
    Configuration c{};
    std::memcpy(c.bytes + kCfgName, "Cdz Cfg ", kCfgNameSize);
    c.bytes[8] = 1;
    c.bytes[12] = 1;
    for (int n = 1; n <= 8; ++n) {
        std::memcpy(c.bytes + Instrument_base(n), kNewInstrument, sizeof kNewInstrument);
        c.bytes[Instrument_base(n) + 1] = uint8_t(n - 1);
    }
    return c;
}

// Bytes 7..15 of the J template, then the block of each of its four operators.
constexpr uint8_t kJCommon[9] = {0x00, 0x00, 0x00, 0x00, 0x78, 0xC7, 0x00, 0x20, 0x00};
constexpr uint8_t kJOperator[8] = {0x7F, 0x30, 0x00, 0x01, 0x1F, 0x80, 0x00, 0x0F};

Voice J_template() {
    Voice v{};
    std::memcpy(v.bytes + kVceName, "Cdz Vce", kVceNameSize);
    std::memcpy(v.bytes + 7, kJCommon, sizeof kJCommon);
    for (int k = 1; k <= 4; ++k)
        std::memcpy(v.bytes + Operator_base(k), kJOperator, sizeof kJOperator);
    return v;
}

Voice New_J_voice() {
    Voice v = J_template();
    v.bytes[0] = 'C';
    v.bytes[1] = 'V';
    std::memset(v.bytes + 2, 0, 6);
    return v;
}
