// harness.cpp: starting a program of the suite headless, typing into it, waiting on its state
// and reading its screen.
#include "tests/support/harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/bios.h"
#include "platform/runtime_dir.h"
#include "platform/handoff.h"
#include "platform/video.h"

// Drives a suite program from a test through keyboard, video and BIOS state shared with it. The
// constructor prepares arguments, environment and an output file, then forks; the Type functions
// push events into the keyboard ring, and the waits tell when the screen or exit code can be
// looked at. Reap is the one place that collects the exit status, and exit_code_ below zero means
// it has not been collected yet. Failures go through Fail, which adds the screen and the output to
// the test's report.
extern char** environ;

namespace {

constexpr int kIdleSliceMs = 50;   // between looks at whether the program still runs

// The monotonic clock keeps deadlines right when the system time is changed during a wait.
int64_t Now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string Bin_dir() {
    // The environment variable wins over the built-in directory; an empty one counts as unset.
    if (const char* dir = getenv("CADNZ_BIN_DIR"); dir && *dir) return dir;
    return CADNZ_BIN_DIR;
}

// Handles code points up to 0xFFFF, three bytes at most: U+2500, a box-drawing line, becomes E2 94
// 80.
void Append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

}  // namespace

Program_run::Program_run(const std::string& program, std::vector<std::string> args,
                         Run_options options)
    : program_(program) {
    std::string path = program.find('/') == std::string::npos ? Bin_dir() + "/" + program : program;
    // Checked before the fork so that a missing program is reported by path and reason, not as
    // exit status 127. The early returns leave pid_ at -1, which the other methods take as not
    // started.
    if (access(path.c_str(), X_OK) != 0) {
        Fail("cannot run " + path + ": " + strerror(errno));
        return;
    }
    std::string templ = (std::filesystem::temp_directory_path() / "cadnz-run-XXXXXX").string();
    int out_fd = mkstemp(templ.data());
    if (out_fd < 0) {
        Fail("cannot create the output file");
        return;
    }
    // mkstemp has replaced the X's with the real name. The path is stored once the file exists, so
    // the destructor does not unlink a file that was not made.
    output_path_ = templ;
    // Read before the fork, so that a beep made right at the child's start is counted.
    beeps_at_start_ = Bios().beeps.load();

    // Everything the child needs is built before the fork: after it only exec-safe calls.
    std::vector<std::string> argv_text{path};
    if (options.launch_token) argv_text.emplace_back(kLaunchToken);
    for (std::string& a : args) argv_text.push_back(std::move(a));
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::pair<std::string, std::string>> env = std::move(options.env);
    env.emplace_back("CADNZ_RUNTIME_DIR", Runtime_dir());
    env.emplace_back("CADNZ_HEADLESS", "1");
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // Compares whole names, and drops the inherited entry so that the child does not see two
        // values for one name.
        for (const auto& [n, v] : env) replaced = replaced || n == name;
        if (!replaced) env_text.push_back(entry);
    }
    for (const auto& [n, v] : env) env_text.push_back(n + "=" + v);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string dir = options.work_dir;

    pid_ = fork();
    if (pid_ < 0) {
        close(out_fd);
        Fail("fork failed");
        return;
    }
    // In the child, both outputs share one descriptor and so land in one file in the order
    // written. _exit skips the exit handlers and buffered output copied from the test process.
    // Status 126 means the working directory could not be entered, 127 that execve failed.
    if (pid_ == 0) {
        int in_fd = open("/dev/null", O_RDONLY);
        if (in_fd >= 0) dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(out_fd, 2);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out_fd);
    // The descriptor becomes readable when the child ends, which lets Wait_exit sleep until then.
    // It is -1 when the call fails, and Wait_exit then looks again every 5 ms.
    pidfd_ = int(syscall(SYS_pidfd_open, pid_, 0));
}

Program_run::~Program_run() {
    // Kills a child whose status has not been collected; after collection the process id could
    // belong to another process. The blocking Reap then leaves no zombie behind.
    if (pid_ > 0 && exit_code_ < 0) {
        kill(pid_, SIGKILL);
        Reap(true);
    }
    if (pidfd_ >= 0) close(pidfd_);
    if (!output_path_.empty()) unlink(output_path_.c_str());
}

// Collects the exit status once the program has ended; true when it has.
bool Program_run::Reap(bool block) {
    // waitpid gives the status of an ended child once, so later calls answer from the stored code.
    if (exit_code_ >= 0) return true;
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    // With WNOHANG a child still running gives 0, which counts as not ended.
    if (r != pid_) return false;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

// Asking also collects the status of a program that has ended, so exit_code_ is set once this
// gives false for a started program.
bool Program_run::Running() { return pid_ > 0 && !Reap(false); }

void Program_run::Type(uint16_t key) { Kbd_push(Key_press(key)); }

void Program_run::Type(std::initializer_list<uint16_t> keys) {
    for (uint16_t k : keys) Type(k);
}

// The whole text is decoded in one call before the first event is pushed, so a key sent as several
// bytes is not split.
void Program_run::Type_text(const std::string& bytes) {
    std::vector<Input_event> events;
    Decode_terminal_input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true,
                          events);
    for (const Input_event& ev : events) Kbd_push(ev);
}

void Program_run::Type_event(const Input_event& ev) { Kbd_push(ev); }

bool Program_run::Wait_idle(int timeout_ms) {
    int64_t deadline = Now_ms() + timeout_ms;
    for (;;) {
        // Idleness is asked for before the deadline is looked at, so even a time-out of 0 gets one
        // slice of 50 ms.
        if (Kbd_wait_idle(kIdleSliceMs)) return true;
        // An ended program cannot become idle, so a crash is reported after about one slice
        // instead of the full time-out.
        if (!Running()) {
            Fail("ended (status " + std::to_string(exit_code_) + ") instead of waiting for a key");
            return false;
        }
        if (Now_ms() >= deadline) {
            Kbd_counts c = Kbd_counters();
            Fail("not idle after " + std::to_string(timeout_ms) + " ms (keys pushed " +
                 std::to_string(c.pushed) + ", taken " + std::to_string(c.taken) + ")");
            return false;
        }
    }
}

bool Program_run::Wait_exit(int timeout_ms) {
    int64_t deadline = Now_ms() + timeout_ms;
    // Reap runs before the time check, so a program that ended just at the deadline still counts
    // as ended. One that was not started fails at once.
    while (!Reap(false)) {
        int64_t left = deadline - Now_ms();
        if (pid_ <= 0 || left <= 0) {
            Fail("still running after " + std::to_string(timeout_ms) + " ms");
            return false;
        }
        if (pidfd_ >= 0) {
            pollfd p{pidfd_, POLLIN, 0};
            // The result of poll is not needed: after an exit, a time-out or an interruption the
            // loop asks Reap again.
            poll(&p, 1, int(left));
        } else {
            // No pidfd on this kernel: look again shortly.
            timespec ts{0, 5 * 1000000L};
            nanosleep(&ts, nullptr);
        }
    }
    return true;
}

std::string Program_run::Row_text(int row) const {
    std::string text;
    for (int c = 0; c < kScreenCols; ++c) text += char(Char_at(row, c));
    return text;
}

std::string Program_run::Message_text() const {
    std::string text = Row_text(23).substr(1, 78);
    const std::string hint = "press a key";
    // The hint counts when it ends one column before the end of the text: 78 - 11 - 1 = 66 is
    // where it must begin. The same words elsewhere in a message stay.
    if (text.size() > hint.size() + 1 && text.compare(text.size() - hint.size() - 1, hint.size(), hint) == 0)
        text.erase(text.size() - hint.size() - 1);
    const std::size_t begin = text.find_first_not_of(' '), end = text.find_last_not_of(' ');
    // A row of blanks has no first character to find and gives an empty string.
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

uint8_t Program_run::Char_at(int row, int col) const {
    // A cell holds the character in its low byte and the attribute in its high byte: 0x1F41 is 'A'
    // with attribute 0x1F.
    return uint8_t(Video().cells[row][col]);
}

uint8_t Program_run::Attr_at(int row, int col) const {
    return uint8_t(Video().cells[row][col] >> 8);
}

std::string Program_run::Screen_dump() const {
    const Video_memory& v = Video();
    std::ostringstream s;
    for (int r = 0; r < kScreenRows; ++r) {
        std::string line;
        for (int c = 0; c < kScreenCols; ++c) {
            char32_t u = Cp437_to_unicode(Char_at(r, c));
            // A character that maps to 0 is drawn as a blank, so the columns stay aligned and no
            // zero byte gets into the dump.
            Append_utf8(line, u ? u : U' ');
        }
        s << (r < 10 ? " " : "") << r << " |" << line << "|\n";
    }
    s << "cursor " << int(v.cursor_row) << "," << int(v.cursor_col)
      << (v.cursor_visible ? " shown" : " hidden") << ", blink " << int(v.blink) << "\n";
    return s.str();
}

std::vector<uint8_t> Program_run::Handoff() const {
    const Bios_data& b = Bios();
    // Returns a copy of the whole area, which later writes by the program do not change.
    return {b.handoff, b.handoff + sizeof b.handoff};
}

// The counter is not reset for a run, so the value from the start is subtracted.
unsigned Program_run::Beeps() const { return Bios().beeps.load() - beeps_at_start_; }

std::string Program_run::Output() const {
    // The path is empty when the start failed before the file was made; Fail calls this in that
    // case too.
    if (output_path_.empty()) return {};
    std::ifstream in(output_path_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Program_run::Fail(const std::string& what) const {
    // ADD_FAILURE records the failure without ending the test, so callers still have to return
    // false and tests to act on it.
    ADD_FAILURE() << program_ << ": " << what << "\nscreen:\n"
                  << Screen_dump() << "output:\n"
                  << Output();
}
