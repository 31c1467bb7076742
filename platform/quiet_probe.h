// quiet_probe.h: the scope in which a library probes for its system (a MIDI or sound
// server, a device): standard error goes into a memory file, so the library's own complaints
// stay off the terminal (the caller says in one line what is missing) and the caller can
// still tell whether the library said anything; the signals the programs handle are
// blocked, so that threads the library starts leave them to the program's own thread.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

struct Quiet_probe {
    int saved = -1, kept = -1;
    sigset_t old_mask{};
    Quiet_probe() {
        sigset_t block;
        sigemptyset(&block);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&block, s);
        pthread_sigmask(SIG_BLOCK, &block, &old_mask);
        std::fflush(stderr);
        saved = dup(2);
        kept = memfd_create("cadnz-probe", MFD_CLOEXEC);
        const int into = kept >= 0 ? kept : open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (into >= 0) dup2(into, 2);
        if (into >= 0 && into != kept) close(into);
    }
    // True when the library said something since the probe began.
    bool Said_anything() const { return Said_anything_but({}); }
    // The same, not counting lines that begin with one of `notes`: what a library tells and
    // then goes on regardless.
    bool Said_anything_but(std::initializer_list<const char*> notes) const {
        struct stat st{};
        if (kept < 0 || fstat(kept, &st) != 0 || st.st_size == 0) return false;
        std::string text(std::size_t(st.st_size), '\0');
        if (pread(kept, text.data(), text.size(), 0) != ssize_t(text.size())) return true;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string_view line(text.data() + at, end - at);
            bool note = line.empty();
            for (const char* n : notes) note = note || line.starts_with(n);
            if (!note) return true;
            at = end + 1;
        }
        return false;
    }
    ~Quiet_probe() {
        if (saved >= 0) {
            dup2(saved, 2);
            close(saved);
        }
        if (kept >= 0) close(kept);
        pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    }
    Quiet_probe(const Quiet_probe&) = delete;
    Quiet_probe& operator=(const Quiet_probe&) = delete;
};
