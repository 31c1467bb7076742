// keyboard_ring_test.cpp: the shared keyboard ring within one process and across processes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/bios.h"
#include "platform/keyboard.h"
#include "platform/terminal.h"
#include "tests/support/test_env.h"

namespace {

class Keyboard_ring : public Platform_test {};

TEST_F(Keyboard_ring, keeps_order_and_flushes) {
    EXPECT_FALSE(Kbd_hit());
    Input_event ev{};
    EXPECT_FALSE(Kbd_poll(&ev));
    // More than one lap of the ring, so the positions wrap past the slots.
    for (uint16_t lap = 0; lap < 3; ++lap) {
        for (uint16_t i = 0; i < 50; ++i) Kbd_push(Key_press(uint16_t(lap * 100 + i)));
        for (uint16_t i = 0; i < 50; ++i) {
            ASSERT_TRUE(Kbd_hit());
            ASSERT_TRUE(Kbd_poll(&ev));
            EXPECT_EQ(ev.key, lap * 100 + i);
        }
        EXPECT_FALSE(Kbd_hit());
    }
    Kbd_push(Key_press(kKeyEsc));
    Kbd_push(Key_press(kKeyEnter));
    Kbd_flush();
    EXPECT_FALSE(Kbd_poll(&ev));
    Kbd_push(Key_press(kKeyF1));
    ASSERT_TRUE(Kbd_poll(&ev));
    EXPECT_EQ(ev.key, kKeyF1);
}

TEST_F(Keyboard_ring, full_ring_drops_and_beeps) {
    unsigned beeps = Terminal_beep_count();
    for (uint16_t i = 0; i < 64; ++i) Kbd_push(Key_press(i + 1));
    Kbd_push(Key_press(0xFFFF));
    EXPECT_EQ(Terminal_beep_count(), beeps + 1);
    EXPECT_EQ(Kbd_counters().dropped, 1u);
    Input_event ev{};
    for (uint16_t i = 0; i < 64; ++i) {
        ASSERT_TRUE(Kbd_poll(&ev));
        EXPECT_EQ(ev.key, i + 1);
    }
    EXPECT_FALSE(Kbd_poll(&ev));
}

// Text pasted into the terminal comes as far more keys at once than the ring holds: the
// terminal backend keeps the rest, in order, until the program has taken enough.
TEST_F(Keyboard_ring, a_paste_longer_than_the_ring_arrives_whole) {
    const unsigned beeps = Terminal_beep_count();
    constexpr uint16_t kPasted = 300;
    for (uint16_t i = 0; i < kPasted; ++i) Terminal_deliver(Key_press(uint16_t(0x1E00 + i)));
    EXPECT_EQ(Kbd_counters().dropped, 0u);
    EXPECT_EQ(Terminal_beep_count(), beeps);
    Input_event ev{};
    uint16_t taken = 0;
    for (int rounds = 0; taken < kPasted && rounds < 100; ++rounds) {
        while (Kbd_poll(&ev)) EXPECT_EQ(ev.key, 0x1E00 + taken++);
        Terminal_deliver_held();   // the terminal thread's round
    }
    EXPECT_EQ(taken, kPasted);
    EXPECT_FALSE(Kbd_poll(&ev));
}

TEST_F(Keyboard_ring, mouse_reports_travel_whole) {
    Input_event in{};
    in.kind = Input_event::Kind::mouse;
    in.buttons = 2;
    in.dx = -3;
    in.dy = 4;
    in.row = 24;
    in.col = 79;
    Kbd_push(in);
    Input_event out{};
    ASSERT_TRUE(Kbd_poll(&out));
    EXPECT_EQ(out.kind, Input_event::Kind::mouse);
    EXPECT_EQ(out.buttons, 2);
    EXPECT_EQ(out.dx, -3);
    EXPECT_EQ(out.dy, 4);
    EXPECT_EQ(out.row, 24);
    EXPECT_EQ(out.col, 79);
}

// A child program reads keys with Kbd_wait; the parent types only once the child is asleep
// with every key taken, and the child's exit status carries what it read.
TEST_F(Keyboard_ring, wait_across_processes_and_idle) {
    EXPECT_FALSE(Kbd_wait_idle(20));   // nobody reads yet
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        uint16_t a = Kbd_wait().key;
        uint16_t b = Kbd_wait().key;
        _exit(a == 0x1265 && b == 0x2D78 ? 42 : 1);
    }
    ASSERT_TRUE(Kbd_wait_idle(10000));
    EXPECT_EQ(Kbd_readers_asleep(), 1);
    Kbd_push(Key_press(0x1265));
    ASSERT_TRUE(Kbd_wait_idle(10000));
    EXPECT_EQ(Kbd_counters().taken, 1u);
    Kbd_push(Key_press(0x2D78));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
    EXPECT_EQ(Kbd_readers_asleep(), 0);
    EXPECT_FALSE(Kbd_wait_idle(20));
}

// A reader killed in its sleep must not count as a reader for ever: the stop latch and the
// harness rely on the count.
TEST_F(Keyboard_ring, killed_reader_is_not_counted) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Kbd_wait();
        _exit(0);
    }
    ASSERT_TRUE(Kbd_wait_idle(10000));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(Kbd_readers_asleep(), 0);
    EXPECT_FALSE(Kbd_wait_idle(20));
}

}  // namespace
