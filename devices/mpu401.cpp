// mpu401.cpp: an MPU-401 compatible interface. In its intelligent mode every command is
// acknowledged with 0xFE; 0x3F switches to UART mode, where only a reset (0xFF, also
// acknowledged) is a command and data-port writes go out unchanged on the MIDI output.
#include "devices/devices.h"
#include "devices/models.h"

namespace {

constexpr uint8_t kAcknowledge = 0xFE;

uint8_t Mpu_read(void*, uint16_t port) {
    Mpu401_model& m = Devices.mpu;
    if (port == m.port + 1) {
        Midi_in_pump();
        return uint8_t(m.input.empty() ? kMpuNoData : 0);  // always ready
    }
    Devices.idle_polls = 0;   // the host reads the data port: a wait ends
    if (m.input.empty()) return 0xFF;
    const uint8_t b = m.input.front();
    m.input.pop_front();
    return b;
}

void Mpu_write(void*, uint16_t port, uint8_t value) {
    Mpu401_model& m = Devices.mpu;
    Devices.idle_polls = 0;   // the host writes: it is not waiting for a byte
    if (port == m.port) {
        if (m.uart) Midi_out_send(value);
        return;
    }
    if (value == 0xFF) {
        m.uart = false;
        m.input.clear();
        m.input.push_back(kAcknowledge);
    } else if (!m.uart) {
        if (value == 0x3F) m.uart = true;
        m.input.push_back(kAcknowledge);
    }
}

}  // namespace

Port_device Mpu401_device() { return Port_device{Mpu_read, Mpu_write, &Devices.mpu}; }
