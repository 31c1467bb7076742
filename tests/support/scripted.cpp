// scripted.cpp: the scripted test device. It logs every access, queues the script's replies
// when their writes happen and shows a reply's first byte only after its delay in status polls.
#include "tests/support/scripted.h"

#include "platform/ports.h"

namespace {

bool Waiting(const Scripted_device& d) { return !d.input.empty() && d.input.front().delay == 0; }

// A reply delayed by n polls is seen by the (n + 1)-th, and only a byte a poll has seen can
// be read: one that arrives just after a wait gave up is left for the next wait.
uint8_t Status(Scripted_device& d) {
    uint8_t status = 0;
    if (Waiting(d)) d.input.front().seen = true;
    if (Waiting(d) == d.data_bit_set) status |= d.data_bit;
    if (d.accepts == d.accept_bit_set) status |= d.accept_bit;
    if (!d.input.empty() && d.input.front().delay > 0) --d.input.front().delay;
    return status;
}

uint8_t Scripted_read(void* ctx, uint16_t port) {
    Scripted_device& d = *static_cast<Scripted_device*>(ctx);
    uint8_t value = 0xFF;
    if (port == d.status_port) {
        value = Status(d);
    } else if (port == d.data_port && Waiting(d) && d.input.front().seen) {
        value = d.input.front().value;
        d.input.pop_front();
    }
    d.log.push_back({false, port, value});
    return value;
}

void Scripted_write(void* ctx, uint16_t port, uint8_t value) {
    Scripted_device& d = *static_cast<Scripted_device*>(ctx);
    d.log.push_back({true, port, value});
    for (Script_reply& r : d.replies) {
        if (r.port != port || r.value != value) continue;
        ++r.seen;
        if (r.occurrence == 0 || r.occurrence == r.seen) Scripted_queue(d, r.bytes, r.delay);
    }
}

}  // namespace

Scripted_device Scripted_card() {
    Scripted_device d;
    d.first = kCardDataIn;
    d.last = kCardHigh;
    d.data_port = kCardDataIn;
    d.status_port = kCardStatus;
    d.data_bit = 0x08;
    d.data_bit_set = true;
    d.accept_bit = 0x01;
    d.accept_bit_set = true;
    return d;
}

Scripted_device Scripted_mpu(uint16_t port) {
    Scripted_device d;
    d.first = port;
    d.last = uint16_t(port + 1);
    d.data_port = port;
    d.status_port = uint16_t(port + 1);
    d.data_bit = kMpuNoData;
    d.data_bit_set = false;
    d.accept_bit = kMpuNotReady;
    d.accept_bit_set = false;
    return d;
}

void Scripted_queue(Scripted_device& d, std::vector<uint8_t> bytes, uint32_t delay) {
    for (std::size_t i = 0; i < bytes.size(); ++i) d.input.push_back({bytes[i], i == 0 ? delay : 0, false});
}

void Scripted_install(Scripted_device& d) {
    Port_map(d.first, d.last, Port_device{Scripted_read, Scripted_write, &d});
}

void Scripted_remove(Scripted_device& d) { Port_unmap(d.first, d.last); }

std::vector<std::pair<uint16_t, uint8_t>> Scripted_writes(const Scripted_device& d) {
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    for (const Port_access& a : d.log)
        if (a.write) writes.emplace_back(a.port, a.value);
    return writes;
}
