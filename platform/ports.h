// ports.h: the I/O port bus. inp and outp route each port to the device model mapped there
// (timer, interrupt controller, video mode-control and status registers, and the emulated
// music hardware of devices/); an unmapped port reads 0xFF and ignores writes, like an empty
// ISA slot. The status register (0x3DA, 0x3BA) alternates retrace and display on every read,
// so a wait for the vertical retrace always ends.
#pragma once
#include <cstdint>

uint8_t inp(uint16_t port);
void outp(uint16_t port, uint8_t value);

// A device model: both callbacks get the full port number. Callbacks run on the caller's
// thread and must not call Port_map or Port_unmap.
struct Port_device {
    uint8_t (*read)(void* ctx, uint16_t port);
    void (*write)(void* ctx, uint16_t port, uint8_t value);
    void* ctx;
};

// Maps ports first..last to `device`, replacing what was there.
void Port_map(uint16_t first, uint16_t last, Port_device device);
void Port_unmap(uint16_t first, uint16_t last);
