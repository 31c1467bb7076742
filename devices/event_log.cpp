// event_log.cpp: the event log, every byte on the MIDI output stamped with the MIDI clock:
// one line per tick at which bytes were sent, "<tick> <byte> <byte> ...", each byte as two
// upper-case hexadecimal digits. Written with write(2) from its own buffer, so the signal
// path can end the log too.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "devices/outputs.h"

struct Event_log {
    int fd;
    bool flush_each;
    int error = 0;                 // errno of the first failed write, told at the close
    bool line_open = false;
    uint32_t line_tick = 0;
    char buffer[4096];
    std::size_t used = 0;
};

namespace {

void Flush(Event_log* log) {
    std::size_t done = 0;
    while (done < log->used) {
        const ssize_t n = write(log->fd, log->buffer + done, log->used - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (!log->error) log->error = n < 0 ? errno : EIO;
            break;
        }
        done += std::size_t(n);
    }
    log->used = 0;
}

void Put(Event_log* log, char c) {
    if (log->used == sizeof log->buffer) Flush(log);
    log->buffer[log->used++] = c;
}

void Put_number(Event_log* log, uint32_t value) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    while (n) Put(log, digits[--n]);
}

}  // namespace

Event_log* Event_log_open(int fd, bool flush_each_byte) {
    Event_log* log = new Event_log;
    log->fd = fd;
    log->flush_each = flush_each_byte;
    return log;
}

void Event_log_byte(Event_log* log, uint8_t b) {
    static const char kHex[] = "0123456789ABCDEF";
    const uint32_t tick = Midi_clock();
    if (!log->line_open || tick != log->line_tick) {
        if (log->line_open) Put(log, '\n');
        Put_number(log, tick);
        log->line_open = true;
        log->line_tick = tick;
    }
    Put(log, ' ');
    Put(log, kHex[b >> 4]);
    Put(log, kHex[b & 15]);
    if (log->flush_each) Flush(log);
}

bool Event_log_close(Event_log* log, std::string* why) {
    if (!log) return true;
    if (log->line_open) Put(log, '\n');
    Flush(log);
    const int error = log->error;
    delete log;
    if (error && why) *why = std::strerror(error);
    return error == 0;
}
