// realtime.cpp: real-time scheduling for the threads that deliver timer ticks while the timer
// runs faster than the BIOS rate, and the process's memory locked for that time.
//
// A tick at 849 Hz is due every 1.18 ms; at normal priority a busy machine makes a waking
// thread wait for its time slice now and then, which puts a byte late by milliseconds. A
// thread that follows the fast timer asks for SCHED_FIFO at kPriority (or at the highest
// priority RLIMIT_RTPRIO allows, when that is lower) and drops back to the policy it had when
// the timer returns to the BIOS rate. SCHED_RESET_ON_FORK keeps programs started from here at
// normal priority. Where the system refuses (no RLIMIT_RTPRIO, no CAP_SYS_NICE) the first
// refusal is remembered and nothing is said: timing is then the scheduler's. A thread the
// user already runs under a real-time policy (chrt) is left as it is.
//
// With real-time scheduling granted, the pages the process has touched are locked as well
// (mlockall MCL_CURRENT | MCL_ONFAULT: the score's measures, the code and the stacks in use;
// untouched stack reserve stays unpopulated), so a tick never waits for a page brought back
// from swap. Memory allocated later is not locked: MCL_FUTURE would make allocations fail
// once RLIMIT_MEMLOCK is reached. Where locking is refused the process runs unlocked.
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <atomic>

#include "platform/pc_internal.h"

namespace {

constexpr int kPriority = 10;

std::atomic<bool> refused{false};
std::atomic<bool> memory_locked{false};

struct Thread_policy {
    bool raised = false;
    int policy = SCHED_OTHER;
    sched_param param{};
};
thread_local Thread_policy own;

bool Set_fifo(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

void Raise() {
    if (refused.load(std::memory_order_relaxed)) return;
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    if (policy == SCHED_FIFO || policy == SCHED_RR) return;   // the user's choice stands
    sched_param param{};
    sched_getparam(0, &param);
    bool granted = Set_fifo(kPriority);
    rlimit limit{};
    if (!granted && getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur >= 1 &&
        limit.rlim_cur < rlim_t(kPriority))
        granted = Set_fifo(int(limit.rlim_cur));
    if (!granted) {
        refused.store(true, std::memory_order_relaxed);
        return;
    }
    own = Thread_policy{true, policy, param};
    if (!memory_locked.exchange(true)) mlockall(MCL_CURRENT | MCL_ONFAULT);
}

void Lower() {
    sched_setscheduler(0, own.policy | SCHED_RESET_ON_FORK, &own.param);
    own.raised = false;
}

}  // namespace

void Realtime_follow(bool fast) {
    if (fast && !own.raised) Raise();
    else if (!fast && own.raised) Lower();
}
