// bios.cpp: the BIOS data area.
#include "platform/bios.h"

#include <new>

#include "platform/runtime_dir.h"

namespace {

constexpr uint32_t kBiosMagic = 0x43444231;   // "CDB1"
constexpr uint8_t kStopFlags = 0x03;          // right and left shift held: the stop request

Shared_cache bios_cache;

void Prepare_bios(void* memory, bool created) {
    auto* b = static_cast<Bios_data*>(memory);
    if (!created && b->magic == kBiosMagic) return;
    // As after the power-on self test: the colour adapter at 0x3D4, mode-select 0x29
    // (80-column text, video enabled, blink on), no keys held, no hand-off.
    b = new (memory) Bios_data{};
    b->video_port_base = 0x3D4;
    b->mode_select = 0x29;
    b->magic = kBiosMagic;
}

}  // namespace

Bios_data& Bios() {
    return *static_cast<Bios_data*>(
        Map_shared_cached(bios_cache, "bios", sizeof(Bios_data), Prepare_bios));
}

uint8_t Bios_keyboard_flags(bool consume_stop) {
    Bios_data& bios = Bios();
    uint8_t flags = bios.keyboard_flags.load(std::memory_order_acquire);
    bool stop = consume_stop ? bios.stop_latch.exchange(0) != 0 : bios.stop_latch.load() != 0;
    return stop ? uint8_t(flags | kStopFlags) : flags;
}
