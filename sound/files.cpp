// files.cpp: reading and writing configuration and voice files; staged writes that replace
// the target only once every byte is on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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
    return long(std::fread(dest, 1, size, f.get()));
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
    const std::size_t at = Last_component(s.target);
    std::string templ = s.target.substr(0, at) + "." + s.target.substr(at) + ".XXXXXX";
    const int fd = mkstemp(templ.data());
    if (fd < 0) return false;
    s.temp = templ;
    // mkstemp creates 0600; a converted file gets the usual permissions of a new file.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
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
