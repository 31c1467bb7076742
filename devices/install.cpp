// install.cpp: mapping the interface the link settings name, with the responder behind it.
#include <memory>

#include "devices/devices.h"
#include "devices/models.h"

namespace {

void Responder_sink(void*, uint8_t b) { Fb01_receive(b); }

// Made anew in place: assigning a fresh record would build it on the stack first, some 30 KB
// of pages touched at every installation. The preset banks are filled when a voice request
// first reads a bank (Fb01_receive).
void Reset_fb01(Fb01_model& s) {
    std::destroy_at(&s);
    std::construct_at(&s);
}

}  // namespace

void Devices_remove() {
    if (!Devices.mapped) return;
    if (Devices.installed == Interface::mpu401)
        Port_unmap(Devices.mpu.port, uint16_t(Devices.mpu.port + 1));
    else
        Port_unmap(kCardDataIn, kCardHigh);
    Devices.mapped = false;
}

void Devices_install(const Link_settings& settings) {
    Devices_remove();
    Devices.installed = settings.interface;
    Devices.fb01_messages = settings.fb01_messages;
    Devices.mpu = Mpu401_model{};
    Devices.mpu.port = settings.mpu_port;
    Devices.card = Card_model{};
    Reset_fb01(Devices.fb01);
    Devices.midi_out = Midi_output{};
    Devices.idle_polls = 0;
    Midi_out_add(Midi_sink{Responder_sink, &Devices.fb01});
    if (settings.interface == Interface::music_card) {
        Port_map(kCardDataIn, kCardHigh, Card_device());
        Devices.mapped = true;
    } else if (settings.mpu_port >= 0x100 && settings.mpu_port < 0xFFFF) {
        Port_map(settings.mpu_port, uint16_t(settings.mpu_port + 1), Mpu401_device());
        Devices.mapped = true;
    }
}
