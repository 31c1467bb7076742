// terminal_pty_test.cpp: the terminal backend on a pseudo-terminal: keys through the platform
// thread, the screen drawn, the size request and message, and the terminal restored on a normal end and
// on SIGTERM; the stop latch.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/bios.h"
#include "platform/keyboard.h"
#include "platform/runtime_dir.h"
#include "platform/terminal.h"
#include "platform/video.h"
#include "tests/support/test_env.h"

namespace {

constexpr int kDeadlineMs = 10000;

// A child process on a pseudo-terminal of the given size, running `body` with the terminal
// backend; everything it writes is collected by a reader thread.
class Pty_child {
public:
    Pty_child(int cols, int rows, const std::function<void()>& body) {
        winsize ws{};
        ws.ws_col = uint16_t(cols);
        ws.ws_row = uint16_t(rows);
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            unsetenv("CADNZ_HEADLESS");
            setenv("TERM", "xterm-256color", 1);
            unsetenv("COLORTERM");
            body();
            exit(0);   // atexit restores the terminal
        }
        reader_ = std::thread([this] {
            char buf[4096];
            for (;;) {
                ssize_t n = read(master_, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                std::lock_guard<std::mutex> hold(lock_);
                if (n <= 0) {
                    closed_ = true;
                    changed_.notify_all();
                    return;
                }
                output_.append(buf, size_t(n));
                changed_.notify_all();
            }
        });
    }
    ~Pty_child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (reader_.joinable()) reader_.join();
        close(master_);
    }

    bool Read_until(const std::string& text) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::milliseconds(kDeadlineMs), [&] {
            return closed_ || output_.find(text) != std::string::npos;
        }) && output_.find(text) != std::string::npos;
    }
    // The exit status, once the child has ended and all its output is read.
    int Wait() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        if (reader_.joinable()) reader_.join();
        return status;
    }
    std::string Output() {
        std::lock_guard<std::mutex> hold(lock_);
        return output_;
    }
    void Write(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    termios Modes() {
        termios t{};
        tcgetattr(master_, &t);
        return t;
    }
    void Resize(int cols, int rows) {
        winsize ws{};
        ws.ws_col = uint16_t(cols);
        ws.ws_row = uint16_t(rows);
        ioctl(master_, TIOCSWINSZ, &ws);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    bool reaped_ = false;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::string output_;
    bool closed_ = false;
};

// Puts a mark on the screen, then reads keys into the hand-off area (two bytes each) until
// it has `count`.
void Draw_and_read_keys(int count) {
    Terminal_start();
    Video().cells[0][0] = Video_cell('Q', 0x1F);
    Video_changed();
    for (int i = 0; i < count; ++i) {
        uint16_t key = Kbd_wait().key;
        Bios().handoff[2 * i] = uint8_t(key);
        Bios().handoff[2 * i + 1] = uint8_t(key >> 8);
    }
}

uint16_t Handoff_word(int i) { return uint16_t(Bios().handoff[2 * i] | Bios().handoff[2 * i + 1] << 8); }

class Terminal_pty : public Platform_test {};

TEST_F(Terminal_pty, keys_screen_and_restore_on_a_normal_end) {
    Pty_child child(80, 25, [] { Draw_and_read_keys(4); });
    ASSERT_TRUE(Kbd_wait_idle(kDeadlineMs));
    termios raw_modes = child.Modes();
    EXPECT_EQ(raw_modes.c_lflag & (ICANON | ECHO | ISIG), 0u);   // Ctrl+C must be a key
    ASSERT_TRUE(child.Read_until("Q"));
    // a lone Esc only after the delay: nothing follows it
    child.Write("e\x1b[A\x03");
    ASSERT_TRUE(Kbd_wait_idle(kDeadlineMs));
    child.Write("\x1b");
    int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Handoff_word(0), 0x1265);
    EXPECT_EQ(Handoff_word(1), 0x4800);
    EXPECT_EQ(Handoff_word(2), 0x2E03);
    EXPECT_EQ(Handoff_word(3), 0x011B);
    EXPECT_EQ(Bios().stop_latch.load(), 0);   // a program was reading: no stop request
    std::string out = child.Output();
    size_t enter = out.find("\x1b[?1049h"), leave = out.rfind("\x1b[?1049l");
    ASSERT_NE(enter, std::string::npos);
    ASSERT_NE(leave, std::string::npos);
    EXPECT_LT(enter, leave);
    EXPECT_NE(out.find("\x1b[?1006h"), std::string::npos);           // mouse reports on
    EXPECT_NE(out.find("\x1b[?1006l", enter), std::string::npos);    // and off again
    // modifyOtherKeys asked for, and the terminal's own setting given back
    const size_t keys_on = out.find("\x1b[>4;1m");
    ASSERT_NE(keys_on, std::string::npos);
    EXPECT_NE(out.find("\x1b[>4m", keys_on), std::string::npos);
    EXPECT_NE(out.find("\x1b[?25h", out.rfind("\x1b[?1006l")), std::string::npos)
        << ::testing::PrintToString(out.substr(out.rfind("\x1b[?1006l")));
    termios after = child.Modes();
    EXPECT_NE(after.c_lflag & ICANON, 0u);
    EXPECT_NE(after.c_lflag & ECHO, 0u);
}

// A runtime directory open to others (made by hand, say) is refused before the terminal
// changes mode: one line names it, the status is 1, no abort.
TEST_F(Terminal_pty, an_unusable_runtime_directory_ends_the_program_with_one_line) {
    static std::string open_dir;
    open_dir = scratch.file("shared");
    ASSERT_EQ(0, mkdir(open_dir.c_str(), 0700));
    ASSERT_EQ(0, chmod(open_dir.c_str(), 0755));
    Pty_child child(80, 25, [] {
        setenv("CADNZ_RUNTIME_DIR", open_dir.c_str(), 1);
        Runtime_dir_reset_for_tests();
        Terminal_start();
        Video().cells[0][0] = Video_cell('Q', 0x1F);
    });
    int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string out = child.Output();
    EXPECT_NE(out.find("runtime directory " + open_dir + ": is open to other users"),
              std::string::npos) << out;
    EXPECT_EQ(out.find("terminate"), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos);   // the screen was never taken
}

// A terminal without cursor addressing would show nothing: one line says so, status 1.
TEST_F(Terminal_pty, a_terminal_that_cannot_place_the_cursor_is_refused) {
    Pty_child child(80, 25, [] {
        setenv("TERM", "dumb", 1);
        Terminal_start();
        Video().cells[0][0] = Video_cell('Q', 0x1F);
    });
    int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(child.Output().find("the terminal \"dumb\" cannot place the cursor"),
              std::string::npos) << child.Output();
}

// The routine registered for signals leaves a mark in this file.
const char* marker_path = nullptr;
void Mark_signal() {
    int fd = open(marker_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        (void)!write(fd, "stopped", 7);
        close(fd);
    }
}

// SIGINT, SIGTERM and SIGHUP from outside, and an abort inside the program (an uncaught
// exception): the terminal comes back (modifyOtherKeys too), the signal routine runs, the
// status is the signal's.
TEST_F(Terminal_pty, signals_restore_the_terminal_and_end_with_the_signal) {
    std::string marker = scratch.file("marker");
    marker_path = marker.c_str();
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGABRT}) {
        SCOPED_TRACE(strsignal(sig));
        unlink(marker_path);
        Pty_child child(80, 25, [] {
            Terminal_at_signal(Mark_signal);
            Draw_and_read_keys(1);
            abort();
        });
        ASSERT_TRUE(Kbd_wait_idle(kDeadlineMs));
        ASSERT_TRUE(child.Read_until("Q"));
        if (sig == SIGABRT)
            Kbd_push(Key_press(kKeyEnter));
        else
            kill(child.pid(), sig);
        int status = child.Wait();
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(Read_file(marker), "stopped");
        std::string out = child.Output();
        size_t reset = out.rfind("\x1b[?1006l");
        ASSERT_NE(reset, std::string::npos);
        const size_t keys_off = out.rfind("\x1b[>4m");   // modifyOtherKeys given back
        ASSERT_NE(keys_off, std::string::npos);
        EXPECT_LT(out.find("\x1b[>4;1m"), keys_off);
        EXPECT_NE(out.find("\x1b[?25h", reset), std::string::npos);
        EXPECT_NE(out.find("\x1b[?1049l", reset), std::string::npos);
        termios after = child.Modes();
        EXPECT_NE(after.c_lflag & ICANON, 0u);
        EXPECT_NE(after.c_lflag & ECHO, 0u);
    }
}

// The terminal is asked once to become 80 x 25 (the xterm window operation) and the message says
// how to do it by hand; a terminal that grants it changes its size, and the screen is drawn.
TEST_F(Terminal_pty, too_small_a_terminal_asks_to_grow_and_shows_a_message_until_resized) {
    Pty_child child(72, 20, [] { Draw_and_read_keys(1); });
    ASSERT_TRUE(child.Read_until("Cadenz needs a terminal of at least 80 x 25; this one is 72 x 20."))
        << child.Output();
    ASSERT_TRUE(child.Read_until("tmux resize-window -x 80 -y 25")) << child.Output();
    ASSERT_TRUE(child.Read_until("\x1b[8;25;80t")) << child.Output();
    EXPECT_EQ(child.Output().find('Q'), std::string::npos);
    child.Resize(76, 22);   // a resize that is still too small asks no more
    ASSERT_TRUE(child.Read_until("this one is 76 x 22.")) << child.Output();
    child.Resize(80, 25);
    ASSERT_TRUE(child.Read_until("Q")) << child.Output();
    const std::string out = child.Output();
    EXPECT_EQ(out.find("\x1b[8;", out.find("\x1b[8;") + 1), std::string::npos) << "asked twice";
    ASSERT_TRUE(Kbd_wait_idle(kDeadlineMs));
    child.Write("x");
    int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(Handoff_word(0), 0x2D78);
}

// On a terminal narrower than the message, the message goes on over further rows, broken
// between words, so that the terminal's own size is still shown.
TEST_F(Terminal_pty, too_small_a_message_wraps_on_a_narrow_terminal) {
    Pty_child child(40, 20, [] { Draw_and_read_keys(1); });
    ASSERT_TRUE(child.Read_until("this one is 40 x 20.")) << child.Output();
    EXPECT_NE(child.Output().find("Cadenz needs a terminal of at least"), std::string::npos);
    ASSERT_TRUE(Kbd_wait_idle(kDeadlineMs));
    child.Write("x");
    int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status));
}

// Handing the terminal to a child program and taking it back: normal modes in between, raw
// again after, and the whole screen drawn anew.
TEST_F(Terminal_pty, suspend_hands_over_and_resume_redraws) {
    Pty_child child(80, 25, [] {
        Draw_and_read_keys(0);
        Terminal_suspend();
        Kbd_wait();
        Terminal_resume();
        Kbd_wait();
    });
    ASSERT_TRUE(Kbd_wait_idle(kDeadlineMs));
    EXPECT_NE(child.Modes().c_lflag & ICANON, 0u);
    Input_event ev = Key_press(kKeyEnter);
    Kbd_push(ev);
    ASSERT_TRUE(Kbd_wait_idle(kDeadlineMs));
    EXPECT_EQ(child.Modes().c_lflag & (ICANON | ECHO | ISIG), 0u);
    Kbd_push(ev);
    int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    std::string out = child.Output();
    size_t handed = out.find("\x1b[?1049l");
    ASSERT_NE(handed, std::string::npos);
    size_t back = out.find("\x1b[?1049h", handed);
    ASSERT_NE(back, std::string::npos);
    EXPECT_NE(out.find('Q', back), std::string::npos);   // redrawn
}

class Stop_latch : public Platform_test {};

// Esc or Ctrl+C while no program reads keys (compiling, playing) is a stop request: both
// shift bits until a stop test has seen it. The key still goes into the ring.
TEST_F(Stop_latch, esc_or_ctrl_c_with_no_reader) {
    for (uint16_t key : {kKeyEsc, kKeyCtrlC}) {
        Terminal_deliver(Key_press(key));
        EXPECT_EQ(Bios_keyboard_flags() & 0x03, 0x03);
        EXPECT_EQ(Bios_keyboard_flags(true) & 0x03, 0x03);   // the stop test sees it
        EXPECT_EQ(Bios_keyboard_flags() & 0x03, 0x00);       // and it is gone
        Input_event ev{};
        ASSERT_TRUE(Kbd_poll(&ev));
        EXPECT_EQ(ev.key, key);
    }
    Terminal_deliver(Key_press(0x1265));   // other keys are no stop request
    EXPECT_EQ(Bios().stop_latch.load(), 0);
}

TEST_F(Stop_latch, not_while_a_program_reads_keys) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(Kbd_wait().key == kKeyEsc ? 0 : 1);
    ASSERT_TRUE(Kbd_wait_idle(kDeadlineMs));
    Terminal_deliver(Key_press(kKeyEsc));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Bios().stop_latch.load(), 0);
}

// An Esc typed while a program was busy stays a key for that program once it reads keys
// again; it does not stop the next program's compiling or playing.
TEST_F(Stop_latch, cleared_when_a_program_waits_for_keys) {
    Terminal_deliver(Key_press(kKeyEsc));
    ASSERT_EQ(Bios().stop_latch.load(), 1);
    EXPECT_EQ(Kbd_wait().key, kKeyEsc);
    EXPECT_EQ(Bios_keyboard_flags() & 0x03, 0x00);
}

class Terminal_mouse : public Platform_test {};

TEST_F(Terminal_mouse, movement_counts_from_the_previous_report) {
    Input_event a{};
    a.kind = Input_event::Kind::mouse;
    a.row = 10;
    a.col = 20;
    Terminal_deliver(a);
    Input_event b = a;
    b.row = 8;
    b.col = 23;
    Terminal_deliver(b);
    Input_event ev{};
    ASSERT_TRUE(Kbd_poll(&ev));
    ASSERT_TRUE(Kbd_poll(&ev));
    EXPECT_EQ(ev.dx, 3);
    EXPECT_EQ(ev.dy, -2);
}

}  // namespace
