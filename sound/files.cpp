// files.cpp: reading and writing configuration and voice files.
#include <cstdio>
#include <memory>

#include "platform/dos.h"
#include "platform/staged_file.h"
#include "sound/sound.h"

namespace {

// Gives the index just past the last slash of either kind, or 0 without one: "A.B/SONG" gives 4,
// so the dot in the directory is not taken for an extension.
std::size_t Last_component(const std::string& name) {
    const std::size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}

// unique_ptr calls this only for a non-null pointer, so a failed open never reaches fclose.
struct File_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// A dot at either end of the last component counts too: "SONG." keeps its name as it is.
bool Has_extension(const std::string& name) {
    return name.find('.', Last_component(name)) != std::string::npos;
}

std::string With_default_extension(const std::string& name, const char* extension) {
    return Has_extension(name) ? name : name + extension;
}

// Returns the bytes read, at most `size`, or -1; after a short file the rest of `dest` keeps its
// old contents.
long Read_record(const std::string& name, uint8_t* dest, std::size_t size) {
    std::unique_ptr<std::FILE, File_closer> f(Dos_fopen(name, "rb"));
    if (!f) return -1;
    // A directory opens here but cannot be read: it is no record file either.
    const std::size_t n = std::fread(dest, 1, size, f.get());
    return std::ferror(f.get()) ? -1 : long(n);
}

// A short or even empty file succeeds, since only -1 counts as failure.
bool Read_configuration(const std::string& name, Configuration& c) {
    return Read_record(name, c.bytes, sizeof c.bytes) >= 0;
}

bool Read_voice(const std::string& name, Voice& v) {
    return Read_record(name, v.bytes, sizeof v.bytes) >= 0;
}

bool Write_record(const std::string& name, const uint8_t* data, std::size_t size, std::string* why) {
    return Write_file_staged(Dos_resolve(name), data, size, why);
}

bool Write_configuration(const std::string& name, const Configuration& c) {
    return Write_record(name, c.bytes, sizeof c.bytes);
}

bool Write_voice(const std::string& name, const Voice& v) {
    return Write_record(name, v.bytes, sizeof v.bytes);
}
