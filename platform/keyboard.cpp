// keyboard.cpp: the shared keyboard ring: 64 events in a mapping of the runtime directory,
// filled by the terminal backend or the harness, emptied by the program; readers sleep on a
// process-shared futex.
#include "platform/keyboard.h"

#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <new>

#include "platform/bios.h"
#include "platform/pc_internal.h"
#include "platform/runtime_dir.h"
#include "platform/terminal.h"

namespace {

constexpr uint32_t kRingMagic = 0x4B424431;   // "KBD1"
constexpr uint32_t kRingSize = 64;            // a power of two: positions wrap by masking
constexpr int kMaxSleepers = 8;
constexpr int kRecheckMs = 1000;              // a sleeping reader looks again at least this often

// One slot of the ring. `turn` says whose turn the slot is, relative to its index so that a
// zero-filled file is an empty ring: turn + index == position means free for the writer of
// that position, == position + 1 means holding the event of that position.
struct Slot {
    std::atomic<uint32_t> turn;
    Input_event event;
};

// The shared record. Positions count up for ever (32-bit wrap is harmless: only differences
// are compared). `wake_seq` moves on every push (readers sleep on it), `idle_seq` whenever a
// reader lies down or takes an event (the harness sleeps on it).
struct Key_ring {
    std::atomic<uint32_t> magic;
    std::atomic<uint32_t> head;     // next position to write
    std::atomic<uint32_t> tail;     // next position to read
    std::atomic<uint32_t> pushed;   // events put in
    std::atomic<uint32_t> taken;    // events taken out (flushes included)
    std::atomic<uint32_t> dropped;  // events refused by a full ring
    std::atomic<uint32_t> wake_seq;
    std::atomic<uint32_t> idle_seq;
    std::atomic<int32_t> sleeper_pid[kMaxSleepers];   // processes asleep in Kbd_wait, 0 free
    Slot slots[kRingSize];
};

static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

Shared_cache ring_cache;

// Runs under the file lock of the mapping: a ring of another layout starts over empty (a
// zero-filled ring is an empty one).
void Prepare_ring(void* memory, bool created) {
    auto* ring = static_cast<Key_ring*>(memory);
    if (!created && ring->magic.load() == kRingMagic) return;
    ring = new (memory) Key_ring{};
    ring->magic.store(kRingMagic);
}

Key_ring& Ring() {
    return *static_cast<Key_ring*>(
        Map_shared_cached(ring_cache, "keyboard", sizeof(Key_ring), Prepare_ring));
}

uint32_t* Word(std::atomic<uint32_t>& a) { return reinterpret_cast<uint32_t*>(&a); }

// Sleeps while *word == expected, at most `ms` milliseconds (shared futex: no PRIVATE flag).
void Futex_wait(std::atomic<uint32_t>& word, uint32_t expected, int ms) {
    timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
    syscall(SYS_futex, Word(word), FUTEX_WAIT, expected, &ts, nullptr, 0);
}

void Futex_wake_all(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, Word(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

int64_t Now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// True when the event at the read position is published.
bool Ready(Key_ring& r) {
    uint32_t pos = r.tail.load(std::memory_order_acquire);
    Slot& s = r.slots[pos % kRingSize];
    return s.turn.load(std::memory_order_acquire) + pos % kRingSize == pos + 1;
}

int Live_sleepers(Key_ring& r) {
    int n = 0;
    for (auto& slot : r.sleeper_pid) {
        int32_t pid = slot.load();
        if (pid == 0) continue;
        // A process that died asleep (killed) must not count as a reader for ever.
        if (kill(pid, 0) != 0 && errno == ESRCH) {
            slot.compare_exchange_strong(pid, 0);
            continue;
        }
        ++n;
    }
    return n;
}

std::atomic<int32_t>* Lie_down(Key_ring& r) {
    int32_t me = int32_t(getpid());
    for (auto& slot : r.sleeper_pid) {
        int32_t expected = 0;
        if (slot.compare_exchange_strong(expected, me)) return &slot;
    }
    return nullptr;   // more than 8 readers: this one sleeps uncounted
}

}  // namespace

bool Kbd_hit() { return Ready(Ring()); }

bool Kbd_poll(Input_event* ev) {
    Key_ring& r = Ring();
    uint32_t pos = r.tail.load(std::memory_order_relaxed);
    for (;;) {
        Slot& s = r.slots[pos % kRingSize];
        uint32_t turn = s.turn.load(std::memory_order_acquire) + pos % kRingSize;
        int32_t dif = int32_t(turn - (pos + 1));
        if (dif < 0) return false;   // empty
        if (dif > 0) {               // another reader took it: look again
            pos = r.tail.load(std::memory_order_relaxed);
            continue;
        }
        if (r.tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
            Input_event taken = s.event;
            s.turn.store(pos + kRingSize - pos % kRingSize, std::memory_order_release);
            r.taken.fetch_add(1);
            r.idle_seq.fetch_add(1);
            Futex_wake_all(r.idle_seq);
            if (ev) *ev = taken;
            return true;
        }
    }
}

void Kbd_push(const Input_event& ev) {
    if (Kbd_try_push(ev)) return;
    // Full: the BIOS drops the key and beeps.
    Ring().dropped.fetch_add(1);
    Terminal_beep();
}

bool Kbd_try_push(const Input_event& ev) {
    Key_ring& r = Ring();
    uint32_t pos = r.head.load(std::memory_order_relaxed);
    for (;;) {
        Slot& s = r.slots[pos % kRingSize];
        uint32_t turn = s.turn.load(std::memory_order_acquire) + pos % kRingSize;
        int32_t dif = int32_t(turn - pos);
        if (dif < 0) return false;   // full
        if (dif > 0) {
            pos = r.head.load(std::memory_order_relaxed);
            continue;
        }
        if (r.head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
            s.event = ev;
            s.turn.store(pos + 1 - pos % kRingSize, std::memory_order_release);
            r.pushed.fetch_add(1);
            // A reader reads wake_seq before its last look, so it either sees the event or
            // finds wake_seq changed and does not sleep.
            r.wake_seq.fetch_add(1);
            Futex_wake_all(r.wake_seq);
            return true;
        }
    }
}

Input_event Kbd_wait() {
    Key_ring& r = Ring();
    Input_event ev{};
    // A program that waits for a key is interactive: an Esc typed while it was busy (saving,
    // starting) is a key for it, not a stop request for the next program to compile or play.
    Bios().stop_latch.store(0);
    for (;;) {
        Ending_signal_safe_point();
        if (Kbd_poll(&ev)) return ev;
        uint32_t seq = r.wake_seq.load();
        std::atomic<int32_t>* bed = Lie_down(r);
        // While counted as asleep this reader only looks, never takes: a harness that sees the
        // ring empty with a reader asleep knows the program has handled every key.
        if (!Ready(r)) {
            r.idle_seq.fetch_add(1);
            Futex_wake_all(r.idle_seq);
            Futex_wait(r.wake_seq, seq, kRecheckMs);
        }
        if (bed) bed->store(0);
    }
}

void Kbd_wake_readers() {
    void* memory = ring_cache.memory.load();
    if (!memory) return;
    Key_ring& r = *static_cast<Key_ring*>(memory);
    r.wake_seq.fetch_add(1);
    Futex_wake_all(r.wake_seq);
}

void Kbd_flush() {
    while (Kbd_poll(nullptr)) {
    }
}

int Kbd_readers_asleep() { return Live_sleepers(Ring()); }

Kbd_counts Kbd_counters() {
    Key_ring& r = Ring();
    return {r.pushed.load(), r.taken.load(), r.dropped.load()};
}

bool Kbd_wait_idle(int timeout_ms) {
    Key_ring& r = Ring();
    int64_t deadline = Now_ms() + timeout_ms;
    for (;;) {
        uint32_t seq = r.idle_seq.load();
        bool empty = r.head.load() == r.tail.load() && r.pushed.load() == r.taken.load();
        if (empty && Live_sleepers(r) > 0) return true;
        int64_t left = deadline - Now_ms();
        if (left <= 0) return false;
        // A reader dying asleep changes nothing in the ring: look again now and then.
        Futex_wait(r.idle_seq, seq, int(left < 200 ? left : 200));
    }
}
