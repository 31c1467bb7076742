// formats.cpp: the audio file formats that an export writes, one table for the writer, the
// usage text and the errors.
#include <sndfile.h>

#include "audio/audio.h"
#include "platform/dos.h"

const Audio_format kAudio_formats[2] = {
    {".wav", "WAV", 16, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {".flac", "FLAC", 24, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
};

const Audio_format* Audio_format_of(const std::string& path) {
    for (const Audio_format& f : kAudio_formats)
        if (Dos_has_extension(path, f.extension)) return &f;
    return nullptr;
}

std::string Audio_format_list(const char* before, const char* between, const char* last) {
    std::string list;
    const std::size_t n = sizeof kAudio_formats / sizeof kAudio_formats[0];
    for (std::size_t i = 0; i < n; ++i) {
        if (i) list += i + 1 == n ? last : between;
        list += std::string(before) + kAudio_formats[i].extension;
    }
    return list;
}

bool Audio_file_kind(const std::string& path) { return Audio_format_of(path) != nullptr; }
