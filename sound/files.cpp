// files.cpp: reading and writing configuration and voice files; staged writes that replace
// the target only once every byte is on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/dos.h"
#include "sound/sound.h"

namespace {

std::size_t Last_component(const std::string& name) {
    const std::size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}

struct File_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

bool Has_extension(const std::string& name) {
    return name.find('.', Last_component(name)) != std::string::npos;
}

std::string With_default_extension(const std::string& name, const char* extension) {
    return Has_extension(name) ? name : name + extension;
}

long Read_record(const std::string& name, uint8_t* dest, std::size_t size) {
    std::unique_ptr<std::FILE, File_closer> f(Dos_fopen(name, "rb"));
    if (!f) return -1;
    // A directory opens here but cannot be read: it is no record file either.
    const std::size_t n = std::fread(dest, 1, size, f.get());
    return std::ferror(f.get()) ? -1 : long(n);
}

bool Read_configuration(const std::string& name, Configuration& c) {
    return Read_record(name, c.bytes, sizeof c.bytes) >= 0;
}

bool Read_voice(const std::string& name, Voice& v) {
    return Read_record(name, v.bytes, sizeof v.bytes) >= 0;
}

bool Write_record(const std::string& name, const uint8_t* data, std::size_t size) {
    Staged_file out;
    if (!Staged_open(out, name)) return false;
    if (std::fwrite(data, 1, size, out.file) != size) return false;
    return Staged_commit(out);
}

bool Write_configuration(const std::string& name, const Configuration& c) {
    return Write_record(name, c.bytes, sizeof c.bytes);
}

bool Write_voice(const std::string& name, const Voice& v) {
    return Write_record(name, v.bytes, sizeof v.bytes);
}

bool Staged_open(Staged_file& s, const std::string& target) {
    Staged_discard(s);
    s.target = Dos_resolve(target);
    // An existing target must be a file that could be opened for writing: a directory or a
    // read-only file (no write permission for anyone, the read-only attribute of a DOS file,
    // refused even to a superuser) is not replaced. A symbolic link is followed, so the file
    // it names gets the record and the link stays.
    struct stat st{};
    const bool exists = stat(s.target.c_str(), &st) == 0;
    if (exists) {
        if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || access(s.target.c_str(), W_OK) != 0)
            return false;
        if (char* real = realpath(s.target.c_str(), nullptr)) {
            s.target = real;
            std::free(real);
        }
    }
    const std::size_t at = Last_component(s.target);
    std::string templ = s.target.substr(0, at) + "." + s.target.substr(at) + ".XXXXXX";
    const int fd = mkstemp(templ.data());
    if (fd < 0) return false;
    s.temp = templ;
    // mkstemp creates 0600; the file keeps the permissions of the file it replaces, and a new
    // one gets the usual permissions of a new file.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, exists ? st.st_mode & 0777 : 0666 & ~mask);
    s.file = fdopen(fd, "wb");
    if (!s.file) {
        close(fd);
        Staged_discard(s);
        return false;
    }
    return true;
}

bool Staged_commit(Staged_file& s) {
    if (!s.file) return false;
    const bool written = std::fflush(s.file) == 0 && !std::ferror(s.file) && fsync(fileno(s.file)) == 0;
    const bool closed = std::fclose(s.file) == 0;
    s.file = nullptr;
    if (!written || !closed || std::rename(s.temp.c_str(), s.target.c_str()) != 0) {
        Staged_discard(s);
        return false;
    }
    s.temp.clear();
    return true;
}

void Staged_discard(Staged_file& s) {
    if (s.file) std::fclose(s.file);
    s.file = nullptr;
    if (!s.temp.empty()) std::remove(s.temp.c_str());
    s.temp.clear();
}

Staged_file::~Staged_file() { Staged_discard(*this); }
