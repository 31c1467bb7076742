// event_pipe.cpp: the FIFO reader and the loose-ends check over an event log.
#include "tests/support/event_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

// Gathers an event log from a FIFO into text_ while another process writes it, and checks logs and
// signal delivery. The constructor makes and opens the FIFO, so the object must exist before the
// writer opens the path. Read_until and Read_to_end repeat Read_some until their condition holds,
// or until their deadline of ten seconds. Check_loose_ends works on plain log text, and
// Send_signals uses Sigint_taken to space out signals.
Event_pipe::Event_pipe(const std::string& path) : path_(path) {
    mkfifo(path.c_str(), 0600);
    // Non-blocking, so that the open does not wait for the writer; reads wait in poll.
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
}

Event_pipe::~Event_pipe() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
}

// Before the writer opens the FIFO, and after it closed, poll reports hang-up or a read
// gives 0; the end counts only once something was read.
bool Event_pipe::Read_some(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    // A time-out or poll error leaves text_ and ended_ as they were; the callers go by those two
    // and ignore the result.
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
        text_.append(buffer, std::size_t(n));
        return true;
    }
    if (n == 0 && !text_.empty()) ended_ = true;
    if (n == 0 && text_.empty()) {
        // No writer yet: wait a little for it without spinning.
        poll(nullptr, 0, 5);
    }
    return n == 0 || errno == EAGAIN;
}

// Searches everything read so far, so text that arrived earlier matches at once. The search comes
// before the ended_ check, so a match in the last bytes still counts.
bool Event_pipe::Read_until(const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (text_.find(what) == std::string::npos) {
        if (ended_ || std::chrono::steady_clock::now() > deadline) return false;
        Read_some(100);
    }
    return true;
}

bool Event_pipe::Read_to_end() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A writer that closes without writing anything does not set ended_, so this then runs into
    // the deadline and gives false.
    while (!ended_) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Read_some(100);
    }
    return true;
}

// Replays the log's hexadecimal MIDI bytes, skipping the first word of each line. The status and a
// half-filled message carry over from one line to the next.
Loose_ends Check_loose_ends(const std::string& log) {
    bool sounding[16][128] = {};
    bool owes_all_off[16] = {};
    uint8_t status = 0, data[2] = {};
    int have = 0;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;   // the tick
        while (words >> word) {
            const uint8_t b = uint8_t(std::strtoul(word.c_str(), nullptr, 16));
            if (b >= 0x80) {
                // Bytes from 0xF0 up clear the status, so data bytes after them are skipped until
                // the next channel status.
                status = b < 0xF0 ? b : 0;
                have = 0;
                continue;
            }
            if (!status) continue;
            data[have++] = b;
            // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other
            // channel messages two.
            const int need = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
            if (have < need) continue;
            // The status is kept for running status: 90 3C 40 3E 40 starts notes 60 and 62.
            have = 0;
            const int c = status & 15;
            // A note-on with velocity 0 is a note-off, so it falls through to the next branch.
            if ((status & 0xF0) == 0x90 && data[1]) {
                sounding[c][data[0]] = true;
                owes_all_off[c] = true;
            } else if ((status & 0xF0) == 0x90 || (status & 0xF0) == 0x80) {
                sounding[c][data[0]] = false;
            } else if ((status & 0xF0) == 0xB0 && data[0] == 0x7B) {
                // Controller 0x7B settles the channel's debt but leaves the sounding table alone;
                // a note without its own note-off is still reported.
                owes_all_off[c] = false;
            }
        }
    }
    Loose_ends ends;
    for (int c = 0; c < 16; ++c) {
        for (int n = 0; n < 128; ++n)
            if (sounding[c][n]) ends.sounding += std::to_string(c) + "/" + std::to_string(n) + " ";
        if (owes_all_off[c]) ends.without_all_notes_off += std::to_string(c) + " ";
    }
    return ends;
}

bool Sigint_taken(pid_t pid) {
    for (int polls = 0; polls < 1000000; ++polls) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        bool pending = false;
        // SIGINT is 2, so its bit is bit 1 of the hexadecimal mask: 0000000000000002 means
        // pending. ShdPnd covers signals sent to the process, SigPnd those sent to the thread.
        // With no status file to read, nothing counts as pending.
        while (std::getline(status, line))
            if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0)
                pending = pending || (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
        if (!pending) return true;
    }
    return false;
}

bool Send_signals(pid_t pid, const std::vector<int>& signals) {
    bool taken = true;
    for (int sig : signals) {
        kill(pid, sig);
        // Sigint_taken stands first so that the wait still happens after an earlier one has
        // failed.
        if (sig == SIGINT) taken = Sigint_taken(pid) && taken;
    }
    return taken;
}
