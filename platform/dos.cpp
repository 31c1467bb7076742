// dos.cpp: program start and wait, the command interpreter, environment variables, case-blind
// file names with '\' separators, text mode and the PATH search.
#include "platform/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/terminal.h"

namespace {

bool Is_file(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool Is_program(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool Exists(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The entry of `dir` ("" for the current directory) named `name`: the exact name when it
// exists, else the first entry in byte order that equals it without regard to case.
std::string Match_in_dir(const std::string& dir, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || Exists(Join(dir, name))) return name;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return {};
    std::string best;
    while (const dirent* e = readdir(d))
        if (strcasecmp(e->d_name, name.c_str()) == 0 && (best.empty() || e->d_name < best))
            best = e->d_name;
    closedir(d);
    return best;
}

// `name` found in `dir` whatever its case, as a path; empty when there is none.
std::string Find_in_dir(const std::string& dir, const std::string& name) {
    std::string match = Match_in_dir(dir, name);
    return match.empty() ? std::string() : Join(dir, match);
}

// The directories of PATH in order; an empty entry is the current directory.
std::vector<std::string> Path_dirs() {
    std::vector<std::string> dirs;
    const char* path = std::getenv("PATH");
    if (!path) return dirs;
    std::string rest = path;
    for (size_t start = 0;;) {
        size_t colon = rest.find(':', start);
        std::string dir = rest.substr(start, colon == std::string::npos ? colon : colon - start);
        dirs.push_back(dir.empty() ? "." : dir);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return dirs;
}

// A DOS program name ("CADNZMCP.EXE") as the executable's name here ("cadnzmcp").
std::string Executable_name(const std::string& program) {
    std::string name = Dos_lower(program);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
    return name;
}

// The program's own directory, then the current directory, then PATH.
std::string Find_program(const std::string& program) {
    if (program.find_first_of("/\\") != std::string::npos) {
        std::string path = Dos_resolve(program);
        if (Is_program(path)) return path;
        std::string dir = path.substr(0, path.rfind('/') + 1);
        path = Find_in_dir(dir, Executable_name(path.substr(dir.size())));
        return !path.empty() && Is_program(path) ? path : std::string();
    }
    std::string name = Executable_name(program);
    std::vector<std::string> dirs = {Dos_program_dir(), "."};
    for (std::string& dir : Path_dirs()) dirs.push_back(std::move(dir));
    for (const std::string& dir : dirs) {
        std::string path = Find_in_dir(dir, name);
        if (!path.empty() && Is_program(path)) return path;
    }
    return {};
}

// Runs `path` with `argv` and waits for it, the terminal handed over for the while. Ctrl+C and
// Ctrl+\ go to the child alone, as under the command interpreter. An exec failure comes back
// through a close-on-exec pipe, so a program that could not start is -1, not a status.
int Run_and_wait(const std::string& path, const std::vector<std::string>& args, bool search) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;

    Terminal_suspend();
    struct sigaction ignore{}, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);

    pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls from here to exec.
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
        close(report[0]);
        if (search)
            execvp(path.c_str(), argv.data());
        else
            execv(path.c_str(), argv.data());
        int err = errno;
        ssize_t written = write(report[1], &err, sizeof err);
        (void)written;
        _exit(127);
    }
    close(report[1]);
    int result = -1;
    if (child > 0) {
        int err = 0;
        ssize_t got;
        while ((got = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {}
        int status = 0;
        pid_t waited;
        while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {}
        if (got == 0 && waited == child) {
            if (WIFEXITED(status)) result = WEXITSTATUS(status);
            else if (WIFSIGNALED(status)) result = 128 + WTERMSIG(status);
        }
    }
    close(report[0]);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    Terminal_resume();
    return result;
}

// Text mode reading: CR LF comes out as LF; a CR before anything else stays a CR. Positions
// (fseek, ftell) are the file's byte offsets, as DOS text mode gives them.
struct Text_reader {
    int fd;
    char buffer[4096];
    size_t begin = 0, end = 0;
    off_t buffer_offset = 0;    // file offset of buffer[0]
    bool at_end = false;
};

bool Fill(Text_reader& r) {
    if (r.begin < r.end || r.at_end) return r.begin < r.end;
    r.buffer_offset += off_t(r.end);
    r.begin = r.end = 0;
    ssize_t got;
    while ((got = read(r.fd, r.buffer, sizeof r.buffer)) < 0 && errno == EINTR) {}
    if (got <= 0) {
        r.at_end = true;
        return false;
    }
    r.end = size_t(got);
    return true;
}

ssize_t Text_read(void* cookie, char* out, size_t size) {
    auto& r = *static_cast<Text_reader*>(cookie);
    size_t n = 0;
    while (n < size && Fill(r)) {
        char c = r.buffer[r.begin++];
        if (c == '\r') {
            // Look at the next byte, which may be in the next buffer.
            if (!Fill(r)) {
                out[n++] = '\r';
                break;
            }
            if (r.buffer[r.begin] == '\n') continue;
        }
        out[n++] = c;
    }
    return ssize_t(n);
}

int Text_seek(void* cookie, off64_t* offset, int whence) {
    auto& r = *static_cast<Text_reader*>(cookie);
    off_t here = r.buffer_offset + off_t(r.begin);
    off_t target = whence == SEEK_SET ? *offset
                 : whence == SEEK_CUR ? here + *offset
                                      : lseek(r.fd, 0, SEEK_END) + *offset;
    if (target < 0 || lseek(r.fd, target, SEEK_SET) < 0) return -1;
    r.buffer_offset = target;
    r.begin = r.end = 0;
    r.at_end = false;
    *offset = target;
    return 0;
}

int Text_close(void* cookie) {
    auto* r = static_cast<Text_reader*>(cookie);
    int rc = close(r->fd);
    delete r;
    return rc;
}

}  // namespace

int Dos_spawn(const std::string& program, const std::vector<std::string>& args) {
    std::string path = Find_program(program);
    if (path.empty()) return -1;
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run_and_wait(path, argv, false);
}

int Dos_shell() {
    const char* shell = std::getenv("COMSPEC");
    if (!shell || !*shell) shell = std::getenv("SHELL");
    if (!shell || !*shell) shell = "/bin/sh";
    std::string path = shell;
    // A bare name is looked for along PATH, as the interpreter would do it.
    return Run_and_wait(path, {path}, path.find('/') == std::string::npos);
}

const char* Dos_getenv(const char* name) {
    if (const char* value = std::getenv(name)) return value;
    if (!std::strchr(name, '-')) return nullptr;
    std::string posix = name;
    std::replace(posix.begin(), posix.end(), '-', '_');
    return std::getenv(posix.c_str());
}

std::string Dos_lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool Dos_has_extension(const std::string& path, const char* extension) {
    const std::size_t n = std::strlen(extension);
    return path.size() > n && strcasecmp(path.c_str() + path.size() - n, extension) == 0;
}

std::string Dos_shown(const std::string& text) {
    std::string shown;
    const auto escape = [&shown](unsigned char b) {
        static const char kHex[] = "0123456789abcdef";
        shown += "\\x";
        shown += kHex[b >> 4];
        shown += kHex[b & 15];
    };
    const std::size_t n = text.size();
    for (std::size_t at = 0; at < n;) {
        const unsigned char b = static_cast<unsigned char>(text[at]);
        if (b >= 0x20 && b < 0x7F) {
            shown += char(b);
            ++at;
            continue;
        }
        // The length of a valid sequence from its lead byte, and the range of its first
        // continuation byte (which rules out overlong forms, surrogates and past U+10FFFF).
        int length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) length = 2;
        else if (b >= 0xE0 && b <= 0xEF) length = 3, low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
        else if (b >= 0xF0 && b <= 0xF4) length = 4, low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
        bool valid = length > 0 && at + std::size_t(length) <= n;
        for (int i = 1; valid && i < length; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[at + std::size_t(i)]);
            valid = i == 1 ? c >= low && c <= high : c >= 0x80 && c <= 0xBF;
        }
        // U+0080..U+009F, the C1 controls, are C2 80..C2 9F.
        if (valid && b == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) valid = false;
        if (!valid) {
            escape(b);
            ++at;
            continue;
        }
        shown.append(text, at, std::size_t(length));
        at += std::size_t(length);
    }
    return shown;
}

const char* Dos_base_name(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
    return base;
}

std::string Dos_default_extension(const std::string& name, const char* extension) {
    return name.find('.') == std::string::npos ? name + extension : name;
}

std::string Dos_resolve(const std::string& name) {
    std::string given = name;
    std::replace(given.begin(), given.end(), '\\', '/');
    if (given.empty() || Exists(given)) return given;
    // Component by component; where one has no match the rest is kept as given, so that a
    // new file in an existing directory is created there.
    std::string resolved = given[0] == '/' ? "/" : "";
    size_t start = given[0] == '/' ? 1 : 0;
    bool matching = true;
    while (start <= given.size()) {
        size_t slash = given.find('/', start);
        std::string part = given.substr(start, slash == std::string::npos ? slash : slash - start);
        if (matching && !part.empty()) {
            std::string match = Match_in_dir(resolved, part);
            if (match.empty()) matching = false;
            else part = match;
        }
        resolved += part;
        if (slash == std::string::npos) break;
        resolved += '/';
        start = slash + 1;
    }
    return resolved;
}

std::FILE* Dos_fopen(const std::string& name, const char* mode) {
    std::string m;
    for (const char* c = mode; *c; ++c)
        if (*c != 't') m += *c;
    std::string path = Dos_resolve(name);
    bool text_read = m == "r";
    if (!text_read) return std::fopen(path.c_str(), m.c_str());
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto* reader = new Text_reader{fd, {}};
    cookie_io_functions_t io{Text_read, nullptr, Text_seek, Text_close};
    std::FILE* f = fopencookie(reader, "r", io);
    if (!f) {
        close(fd);
        delete reader;
    }
    return f;
}

std::string Dos_search_path(const std::string& name) {
    if (name.find_first_of("/\\") != std::string::npos) {
        std::string path = Dos_resolve(name);
        return Is_file(path) ? path : std::string();
    }
    std::vector<std::string> dirs = {""};
    for (std::string& dir : Path_dirs()) dirs.push_back(std::move(dir));
    for (const std::string& dir : dirs) {
        std::string path = Find_in_dir(dir, name);
        if (!path.empty() && Is_file(path)) {
            if (dir.empty()) {
                char cwd[4096];
                if (getcwd(cwd, sizeof cwd)) return Join(cwd, path);
            }
            return path;
        }
    }
    return {};
}

const std::string& Dos_program_dir() {
    static const std::string dir = [] {
        char buffer[4096];
        ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n <= 0) return std::string(".");
        std::string exe(buffer, size_t(n));
        return exe.substr(0, std::max<size_t>(exe.rfind('/'), 1));
    }();
    return dir;
}
