// install.cpp: mapping the interface the link settings name, with the responder behind it.
#include "devices/devices.h"
#include "devices/models.h"

namespace {

void Responder_sink(void*, uint8_t b) { Fb01_receive(b); }

// The responder: the factory state, then what the state file keeps; its answers go to the
// installed interface, and its writable memory back to the state file when it changes. It
// sounds through copies only, so its own chip is left unwritten (every note would cost a
// recomputation of its operators for nothing).
void Reset_fb01(Fb01_model& s) {
    Fb01_reset(s, 48000);
    Devices.state_notice = Fb01_load_state(s);
    s.answer = Midi_in_receive;
    s.keeps_state = true;
    s.silent = true;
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
