// ports.cpp: the I/O port bus.
#include "platform/ports.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/pc_internal.h"

namespace {

constexpr int kPorts = 65536;
constexpr int kSlots = 256;   // slot 0 is the empty bus

// Each port holds the number of a device slot, so a lookup is one byte load and the table
// stays 64 KiB. Slots are filled before a port points at them (release/acquire); a slot that
// no port points at any more is reused by a later Port_map. Each slot counts the ports that
// point at it, so mapping costs the ports mapped and a look over the slots, never a pass
// over the whole table.
struct Bus {
    std::atomic<uint8_t> slot_of[kPorts];
    Port_device slots[kSlots] = {};
    uint32_t ports_of[kSlots] = {};   // under `lock`; slot 0, the empty bus, is not counted
    std::mutex lock;   // Port_map and Port_unmap
    std::atomic<bool> ready{false};
};

constinit Bus bus;

uint8_t Empty_read(void*, uint16_t) { return 0xFF; }
void Empty_write(void*, uint16_t, uint8_t) {}

bool Same(const Port_device& a, const Port_device& b) {
    return a.read == b.read && a.write == b.write && a.ctx == b.ctx;
}

// The slot holding `device`, else a free one (a slot no port points at).
int Slot_for(const Port_device& device) {
    for (int i = 1; i < kSlots; ++i)
        if (bus.ports_of[i] != 0 && Same(bus.slots[i], device)) return i;
    for (int i = 1; i < kSlots; ++i)
        if (bus.ports_of[i] == 0) {
            bus.slots[i] = device;
            return i;
        }
    std::fprintf(stderr, "port bus: more than %d devices mapped\n", kSlots - 1);
    std::abort();
}

void Fill(uint16_t first, uint16_t last, uint8_t slot) {
    for (uint32_t port = first; port <= last; ++port) {
        const uint8_t old = bus.slot_of[port].load(std::memory_order_relaxed);
        if (old) --bus.ports_of[old];
        if (slot) ++bus.ports_of[slot];
        bus.slot_of[port].store(slot, std::memory_order_release);
    }
}

thread_local bool mapping_builtins = false;

// Maps the PC's own devices before anything else touches the bus, so that a program's own
// mapping over one of their ports wins.
void Bus_ready() {
    if (bus.ready.load(std::memory_order_acquire) || mapping_builtins) return;
    static std::once_flag once;
    std::call_once(once, [] {
        mapping_builtins = true;
        bus.slots[0] = Port_device{Empty_read, Empty_write, nullptr};
        Map_timer_ports();
        Map_video_ports();
        mapping_builtins = false;
        bus.ready.store(true, std::memory_order_release);
    });
}

const Port_device& Device_at(uint16_t port) {
    Bus_ready();
    return bus.slots[bus.slot_of[port].load(std::memory_order_acquire)];
}

}  // namespace

uint8_t inp(uint16_t port) {
    const Port_device& d = Device_at(port);
    return d.read(d.ctx, port);
}

void outp(uint16_t port, uint8_t value) {
    const Port_device& d = Device_at(port);
    d.write(d.ctx, port, value);
}

void Port_map(uint16_t first, uint16_t last, Port_device device) {
    if (first > last) return;
    if (!device.read) device.read = Empty_read;
    if (!device.write) device.write = Empty_write;
    Bus_ready();
    std::lock_guard<std::mutex> hold(bus.lock);
    Fill(first, last, uint8_t(Slot_for(device)));
}

void Port_unmap(uint16_t first, uint16_t last) {
    if (first > last) return;
    Bus_ready();
    std::lock_guard<std::mutex> hold(bus.lock);
    Fill(first, last, 0);
}
