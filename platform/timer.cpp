// timer.cpp: channel 0 of the interval timer, the interrupt controller's in-service bit, the
// real and the virtual clock that deliver vector 8, and Halt.
//
// How the PC's timer interrupt maps onto Linux:
// - Real clock: ticks lie on a grid that starts when the divisor was written, one period
//   (divisor / 1193182 s, divisor 0 = 65536) apart, on CLOCK_MONOTONIC. Deadlines are computed
//   from the grid, never from the last wake-up, so lateness does not accumulate: whoever wakes
//   late delivers the ticks it missed at once. More than a quarter second of missed ticks (the
//   process was stopped) is not replayed; the grid goes on.
// - Who delivers: a thread in Halt sleeps to the next deadline itself (timer slack 1 ns) and
//   delivers the tick on waking, so a program that halts between ticks costs one wake-up a
//   tick and gets its tick with no second thread in between. The platform's clock thread
//   delivers every tick while nobody halts; while a halting thread keeps up, it only stands by
//   and looks again every few milliseconds (kStandbyNs), delivering at once what a program
//   that stopped halting missed. The thread starts with the first programming of channel 0,
//   the first Set_vector(8) or the first Halt, blocks every signal but its wake signal, and is
//   stopped and joined at exit. A new divisor wakes it with that signal, so the new rate
//   starts at once.
// - Priority: while the timer runs faster than the BIOS rate, the clock thread, each thread
//   that halts and the thread that programmed the rate run under real-time scheduling where
//   the system grants it (realtime.cpp).
// - Virtual clock (CADNZ_CLOCK=virtual): no thread and no real time. Each Halt advances virtual
//   time by one period and delivers the tick at once on the caller's thread; with a tick batch
//   installed for the handler in vector 8, first past the ticks the handler says nobody waits
//   for, which the handler accounts for in one call.
// - Delivering a tick, on either clock: interrupts are disabled (the interrupt flag of cpu.cpp,
//   a lock the program also takes between Disable and Enable, so it changes timer and vector
//   atomically); a tick that comes while the previous one is still in service (no
//   end-of-interrupt written to port 0x20 yet) is not delivered, as the interrupt controller
//   holds back a request of the level in service; otherwise vector 8 is called directly, and a
//   handler that chains calls the previous vector's function directly too.
#include "platform/timer.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/cpu.h"
#include "platform/pc_internal.h"
#include "platform/ports.h"

namespace {

constexpr uint64_t kNsPerSecond = 1000000000;
constexpr int kNoClock = -1;

// Channel 0, the interrupt controller and the clock, with their power-on values.
struct Timer {
    std::mutex lock;   // the channel's registers and the thread's bookkeeping
    uint8_t access = 3;             // control word bits 5-4: 1 low byte, 2 high byte, 3 both
    bool write_high_next = false;   // the low/high flip-flop of writes to port 0x40
    uint8_t low_written = 0;
    bool read_high_next = false;    // the same for reads
    bool latched = false;           // a latch command froze `latch` for reading
    uint16_t latch = 0;
    uint16_t divisor = 0;           // as written; 0 counts 65536
    uint64_t grid_start_ns = 0;     // CLOCK_MONOTONIC when the divisor was written
    uint64_t grid_start_clocks = 0; // Timer_now_pit_clocks at that moment
    uint64_t grid_done = 0;         // ticks of the grid delivered, or lost while in service
    bool running = false;           // the real clock's thread exists
    pthread_t thread{};
    bool exit_hook = false;

    std::atomic<int> clock{kNoClock};
    std::atomic<bool> stopping{false};
    std::atomic<bool> in_service{false};    // the interrupt controller's bit for level 0
    std::atomic<uint64_t> delivered{0};
    std::atomic<int> halters{0};             // threads in Halt on the real clock
    std::atomic<bool> halter_delivered{false};   // the last tick came from a halting thread
    std::atomic<uint64_t> virtual_clocks{0};
    std::atomic<const Tick_batch*> batch{nullptr};
    std::atomic<bool> batches_allowed{true};
};

Timer timer;

uint64_t Now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * kNsPerSecond + uint64_t(ts.tv_nsec);
}

const uint64_t process_start_ns = Now_ns();

// Conversions split at whole seconds, so that neither product overflows in a long run.
uint64_t Clocks_to_ns(uint64_t clocks) {
    return clocks / kPitHz * kNsPerSecond + clocks % kPitHz * kNsPerSecond / kPitHz;
}

uint64_t Ns_to_clocks(uint64_t ns) {
    return ns / kNsPerSecond * kPitHz + ns % kNsPerSecond * kPitHz / kNsPerSecond;
}

uint32_t Period(uint16_t divisor) { return divisor ? divisor : 65536u; }

timespec To_timespec(uint64_t ns) {
    return timespec{time_t(ns / kNsPerSecond), long(ns % kNsPerSecond)};
}

int Wake_signal() { return SIGRTMIN + 2; }

void Ignore_wake(int) {}

// While a halting thread keeps up, the clock thread looks again after this long.
constexpr uint64_t kStandbyNs = 8000000;

// Called with interrupts disabled. False when the previous tick is still in service.
bool Deliver_tick() {
    if (timer.in_service.exchange(true, std::memory_order_acq_rel)) return false;
    timer.delivered.fetch_add(1, std::memory_order_release);
    Get_vector(8)();
    return true;
}

// Called with timer.lock held: when tick `k` of the current grid is due (tick 0 is the
// grid's start).
uint64_t Deadline_ns(uint64_t k) {
    return timer.grid_start_ns + Clocks_to_ns(k * Period(timer.divisor));
}

// Called with timer.lock held: the ticks of the current grid due at `now_ns`.
uint64_t Ticks_due(uint64_t now_ns) {
    if (now_ns < timer.grid_start_ns) return 0;
    uint64_t k = Ns_to_clocks(now_ns - timer.grid_start_ns) / Period(timer.divisor);
    while (Deadline_ns(k + 1) <= now_ns) ++k;   // the conversions round down
    return k;
}

// Called with interrupts disabled: delivers the ticks due now that nobody has delivered yet,
// one at a time (a handler may write a new divisor, which starts a new grid).
void Deliver_due(bool halter) {
    bool any = false;
    while (!timer.stopping.load(std::memory_order_relaxed) || halter) {
        {
            std::lock_guard<std::mutex> hold(timer.lock);
            const uint64_t due = Ticks_due(Now_ns());
            if (timer.grid_done >= due) break;
            const uint64_t catch_up = std::max<uint64_t>(1, kPitHz / 4 / Period(timer.divisor));
            if (due - timer.grid_done > catch_up) timer.grid_done = due - catch_up;
            ++timer.grid_done;
        }
        Deliver_tick();
        any = true;
    }
    if (any) timer.halter_delivered.store(halter, std::memory_order_relaxed);
}

// Virtual clock, called with interrupts disabled before a Halt's tick: the ticks the installed
// handler's batch says nobody waits for pass in one step. Not while a tick is in service: then
// the next tick is held back, and so would all of these be.
void Skip_quiet_ticks(uint32_t period) {
    const Tick_batch* batch = timer.batch.load(std::memory_order_acquire);
    if (!batch || !timer.batches_allowed.load(std::memory_order_relaxed) ||
        Get_vector(8) != batch->handler || timer.in_service.load(std::memory_order_acquire))
        return;
    const uint64_t ticks = batch->quiet();
    if (ticks == 0) return;
    batch->account(ticks);
    timer.virtual_clocks.fetch_add(ticks * period, std::memory_order_relaxed);
    timer.delivered.fetch_add(ticks, std::memory_order_release);
}

// Sleeps to an absolute CLOCK_MONOTONIC time; false when a signal ended the sleep.
bool Sleep_until(uint64_t ns) {
    const timespec deadline = To_timespec(ns);
    return clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == 0;
}

void* Clock_thread(void*) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, Wake_signal());
    pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);

    while (!timer.stopping.load(std::memory_order_acquire)) {
        uint64_t wake_ns;
        bool fast;
        {
            std::lock_guard<std::mutex> hold(timer.lock);
            fast = timer.divisor != 0;
            wake_ns = Deadline_ns(timer.grid_done + 1);
            // A halting thread delivers its ticks itself: stand by, and look again later.
            if (timer.halters.load(std::memory_order_relaxed) > 0 ||
                timer.halter_delivered.load(std::memory_order_relaxed))
                wake_ns = std::max(wake_ns, Now_ns() + kStandbyNs);
        }
        Realtime_follow(fast);
        if (!Sleep_until(wake_ns)) continue;   // woken: a new divisor, or the end
        {
            // Standing by, it usually finds every tick delivered: interrupts stay enabled.
            std::lock_guard<std::mutex> hold(timer.lock);
            if (Ticks_due(Now_ns()) <= timer.grid_done) continue;
        }
        if (!Disable_unless(timer.stopping)) break;
        Deliver_due(false);
        Enable();
    }
    Enable();
    Realtime_follow(false);
    return nullptr;
}

void Stop_real_clock() {
    pthread_t thread;
    {
        std::lock_guard<std::mutex> hold(timer.lock);
        if (!timer.running) return;
        timer.running = false;
        thread = timer.thread;
        timer.stopping.store(true, std::memory_order_release);
    }
    if (pthread_equal(thread, pthread_self())) {   // exit called by a handler
        pthread_detach(thread);
        return;
    }
    // The wake signal may come just before the thread sleeps again; it is sent until the
    // thread has ended.
    for (;;) {
        pthread_kill(thread, Wake_signal());
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        now.tv_nsec += 2000000;
        if (now.tv_nsec >= long(kNsPerSecond)) {
            now.tv_sec += 1;
            now.tv_nsec -= long(kNsPerSecond);
        }
        if (pthread_timedjoin_np(thread, nullptr, &now) != ETIMEDOUT) break;
    }
}

void Stop_at_exit() { Stop_real_clock(); }

// Starts the real clock's thread when the real clock is selected and it does not run yet.
void Start_real_clock() {
    if (Timer_clock() != Clock_kind::real_time) return;
    std::lock_guard<std::mutex> hold(timer.lock);
    if (timer.running) return;
    struct sigaction sa{};
    sa.sa_handler = Ignore_wake;   // no SA_RESTART: the signal ends clock_nanosleep
    sigemptyset(&sa.sa_mask);
    sigaction(Wake_signal(), &sa, nullptr);
    if (!timer.exit_hook) {
        std::atexit(Stop_at_exit);
        timer.exit_hook = true;
    }
    if (timer.grid_start_ns == 0) {
        timer.grid_start_ns = Now_ns();
        timer.grid_start_clocks = Timer_now_pit_clocks();
        timer.grid_done = 0;
    }
    timer.stopping.store(false, std::memory_order_release);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    timer.running = pthread_create(&timer.thread, nullptr, Clock_thread, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void Wake_real_clock() {
    std::lock_guard<std::mutex> hold(timer.lock);
    if (timer.running && !pthread_equal(timer.thread, pthread_self()))
        pthread_kill(timer.thread, Wake_signal());
}

// The count channel 0 holds now: it runs down from the divisor once per period.
uint16_t Current_count() {
    uint64_t elapsed = Timer_now_pit_clocks() - timer.grid_start_clocks;
    uint32_t period = Period(timer.divisor);
    return uint16_t(period - elapsed % period);
}

// Called with timer.lock held.
void New_divisor(uint16_t divisor) {
    timer.divisor = divisor;
    timer.grid_start_ns = Now_ns();
    timer.grid_start_clocks = Timer_now_pit_clocks();
    timer.grid_done = 0;
}

// Control word at 0x43: bits 7-6 channel (3 is the read-back command), bits 5-4 access
// (0 latches the count), bits 3-1 mode, bit 0 BCD. Only channel 0 drives anything here.
void Pit_write(void*, uint16_t port, uint8_t value) {
    bool programmed = false;
    {
        std::lock_guard<std::mutex> hold(timer.lock);
        if (port == 0x43) {
            if ((value >> 6) != 0) return;
            uint8_t access = (value >> 4) & 3;
            if (access == 0) {
                timer.latch = Current_count();
                timer.latched = true;
            } else {
                timer.access = access;
                timer.latched = false;
            }
            timer.write_high_next = false;
            timer.read_high_next = false;
            return;
        }
        switch (timer.access) {
        case 1: New_divisor(value); programmed = true; break;
        case 2: New_divisor(uint16_t(value << 8)); programmed = true; break;
        default:
            if (!timer.write_high_next) {
                timer.low_written = value;
                timer.write_high_next = true;
            } else {
                timer.write_high_next = false;
                New_divisor(uint16_t(timer.low_written | value << 8));
                programmed = true;
            }
        }
    }
    if (programmed) {
        Start_real_clock();
        Wake_real_clock();
        if (Timer_clock() == Clock_kind::real_time) Realtime_follow(Timer_divisor() != 0);
    }
}

uint8_t Pit_read(void*, uint16_t port) {
    if (port == 0x43) return 0xFF;   // the control register cannot be read
    std::lock_guard<std::mutex> hold(timer.lock);
    uint16_t count = timer.latched ? timer.latch : Current_count();
    bool high = timer.access == 2 || (timer.access == 3 && timer.read_high_next);
    if (timer.access == 3) timer.read_high_next = !timer.read_high_next;
    if (timer.access != 3 || !timer.read_high_next) timer.latched = false;
    return high ? uint8_t(count >> 8) : uint8_t(count);
}

// Port 0x20, operation command word 2: bits 4-3 zero, bit 5 end of interrupt, bit 6 specific
// (level in bits 2-0). Only level 0, the timer, is modelled.
void Pic_write(void*, uint16_t, uint8_t value) {
    if ((value & 0x18) != 0 || (value & 0x20) == 0) return;
    if ((value & 0x40) != 0 && (value & 7) != 0) return;
    timer.in_service.store(false, std::memory_order_release);
}

uint8_t Pic_read(void*, uint16_t) { return timer.in_service.load() ? 0x01 : 0x00; }

}  // namespace

uint64_t Monotonic_ns() { return Now_ns(); }

void Pause_ms(int ms) {
    timespec step{0, long(ms) * 1000000};
    nanosleep(&step, nullptr);
}

void Map_timer_ports() {
    Port_map(0x20, 0x20, Port_device{Pic_read, Pic_write, nullptr});
    Port_device pit{Pit_read, Pit_write, nullptr};
    Port_map(0x40, 0x40, pit);
    Port_map(0x43, 0x43, pit);
}

void Timer_vector_set() { Start_real_clock(); }

void Timer_select_clock(Clock_kind kind) {
    Stop_real_clock();
    timer.clock.store(int(kind), std::memory_order_release);
    timer.in_service.store(false, std::memory_order_release);
}

Clock_kind Timer_clock() {
    int kind = timer.clock.load(std::memory_order_acquire);
    if (kind == kNoClock) {
        const char* env = std::getenv("CADNZ_CLOCK");
        int chosen = int(env && std::strcmp(env, "virtual") == 0 ? Clock_kind::virtual_time
                                                                 : Clock_kind::real_time);
        timer.clock.compare_exchange_strong(kind, chosen);
        kind = timer.clock.load(std::memory_order_acquire);
    }
    return Clock_kind(kind);
}

uint16_t Timer_divisor() {
    std::lock_guard<std::mutex> hold(timer.lock);
    return timer.divisor;
}

uint64_t Timer_ticks_delivered() { return timer.delivered.load(std::memory_order_relaxed); }

uint64_t Timer_now_pit_clocks() {
    if (Timer_clock() == Clock_kind::virtual_time)
        return timer.virtual_clocks.load(std::memory_order_relaxed);
    return Ns_to_clocks(Now_ns() - process_start_ns);
}

void Timer_set_batch(const Tick_batch* batch) {
    timer.batch.store(batch, std::memory_order_release);
}

void Timer_allow_batches(bool allow) {
    timer.batches_allowed.store(allow, std::memory_order_relaxed);
}

void Halt() {
    uint32_t period;
    {
        std::lock_guard<std::mutex> hold(timer.lock);
        period = Period(timer.divisor);
    }
    if (Timer_clock() == Clock_kind::virtual_time) {
        if (Interrupts_disabled_here()) {   // the period passes, the tick cannot come
            timer.virtual_clocks.fetch_add(period, std::memory_order_relaxed);
            return;
        }
        Disable();
        Skip_quiet_ticks(period);
        timer.virtual_clocks.fetch_add(period, std::memory_order_relaxed);
        Deliver_tick();
        Enable();
        return;
    }
    Start_real_clock();
    Realtime_follow(period != 65536);
    // The tick is awaited to the nanosecond, as the clock thread awaits it.
    static thread_local bool slack_set = false;
    if (!slack_set) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        slack_set = true;
    }
    const uint64_t bound = Now_ns() + Clocks_to_ns(period);
    if (Interrupts_disabled_here()) {   // the period passes, the tick cannot come
        while (Now_ns() < bound) Sleep_until(bound);
        return;
    }
    const uint64_t seen = timer.delivered.load(std::memory_order_acquire);
    timer.halters.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
        uint64_t wake_ns;
        {
            std::lock_guard<std::mutex> hold(timer.lock);
            wake_ns = std::min(Deadline_ns(timer.grid_done + 1), bound);
        }
        Sleep_until(wake_ns);   // a signal only shortens the sleep: the tick is still awaited
        if (timer.delivered.load(std::memory_order_acquire) != seen) break;
        // Another thread may hold interrupts disabled: then the tick cannot come this period.
        const uint64_t now = Now_ns();
        if (!Disable_within(bound > now ? bound - now : 0)) break;
        Deliver_due(true);
        Enable();
        if (timer.delivered.load(std::memory_order_acquire) != seen || Now_ns() >= bound) break;
    }
    timer.halters.fetch_sub(1, std::memory_order_relaxed);
}
