// smf.cpp: the Standard MIDI File writer: format 0, one track. Without a plan of the music,
// division kSmfDivision ticks per quarter note with a tempo event of kSmfTempo microseconds
// per quarter note, so that one file tick is one player tick; with one (Smf_music), the
// music's own quarter note, metre, key, tempo, title and instrument names. Channel messages are written with their status byte each
// (no running status in the file), system-exclusive messages as F0 <length> <data ... F7>;
// system common and real-time bytes have no place in a file and are left out.
#include <algorithm>
#include <string>
#include <vector>

#include "devices/models.h"
#include "devices/outputs.h"
#include "platform/staged_file.h"

struct Smf_writer {
    std::string path;
    std::vector<uint8_t> track;
    uint32_t last_tick = 0;
    uint8_t status = 0;          // running status of the incoming bytes, 0 for none
    std::vector<uint8_t> message;
    bool in_sysex = false;
    Smf_plan plan;
    uint32_t division = kSmfDivision;
    std::vector<uint64_t> section_file_tick;   // where each section starts in the file
    std::size_t next_section = 1;               // the first section whose events are to come
    uint32_t last_file_tick = 0;
};

Smf_plan Smf_music;

namespace {

void Put_varlen(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t bytes[5];
    int n = 0;
    do {
        bytes[n++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value);
    while (n > 1) out.push_back(uint8_t(bytes[--n] | 0x80));
    out.push_back(bytes[0]);
}

void Put_be(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(value >> (8 * i)));
}

// The file tick of a player tick: within its section, scaled from the section's quarter to
// the file's, rounded to the nearest.
uint32_t File_tick(const Smf_writer* w, uint32_t now) {
    const auto& sections = w->plan.sections;
    if (sections.empty()) return now;
    // What comes before the music's first measure (the player's set-up and pause) is at 0.
    if (now < sections[0].tick) return 0;
    std::size_t k = 0;
    while (k + 1 < sections.size() && sections[k + 1].tick <= now) ++k;
    const uint64_t span = now >= sections[k].tick ? now - sections[k].tick : 0;
    const uint64_t q = sections[k].quarter_ticks ? sections[k].quarter_ticks : w->division;
    return uint32_t(w->section_file_tick[k] + (span * w->division + q / 2) / q);
}

void Put_file_delta(Smf_writer* w, uint32_t file_tick) {
    Put_varlen(w->track, file_tick >= w->last_file_tick ? file_tick - w->last_file_tick : 0);
    if (file_tick > w->last_file_tick) w->last_file_tick = file_tick;
}

void Put_meta(std::vector<uint8_t>& out, uint8_t type, const std::vector<uint8_t>& data) {
    out.insert(out.end(), {0xFF, type});
    Put_varlen(out, uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

// The tempo, metre and key events of section k that differ from section k - 1 (all of them
// for the first), each after a delta of 0 but the first.
void Put_section(Smf_writer* w, std::size_t k, bool first_delta_written) {
    const Smf_section& s = w->plan.sections[k];
    const Smf_section* before = k ? &w->plan.sections[k - 1] : nullptr;
    std::vector<std::vector<uint8_t>> events;
    if (!before || before->quarter_ticks != s.quarter_ticks) {
        const uint32_t tempo = uint32_t((uint64_t(s.quarter_ticks) * kSmfTempo + 500) / 1000);
        events.push_back({0x51, uint8_t(tempo >> 16), uint8_t(tempo >> 8), uint8_t(tempo)});
    }
    if (!before || before->beats != s.beats || before->beat_type != s.beat_type) {
        uint8_t log2 = 0;
        while ((1u << log2) < s.beat_type && log2 < 10) ++log2;
        // MIDI clocks (24 a quarter) per beat: a dotted quarter in compound metre.
        const bool compound = s.beat_type == 8 && s.beats % 3 == 0 && s.beats > 3;
        const uint8_t clocks = uint8_t(96 / std::max<int>(1, s.beat_type) * (compound ? 3 : 1));
        events.push_back({0x58, s.beats, log2, clocks, 8});
    }
    if (!before || before->fifths != s.fifths) events.push_back({0x59, uint8_t(s.fifths), 0});
    for (std::size_t e = 0; e < events.size(); ++e) {
        if (e > 0 || !first_delta_written) w->track.push_back(0);
        Put_meta(w->track, events[e][0], std::vector<uint8_t>(events[e].begin() + 1, events[e].end()));
    }
}

void Put_delta(Smf_writer* w) {
    const uint32_t now = Midi_clock();
    // The sections that begin before this event come first.
    while (w->next_section < w->plan.sections.size() && w->plan.sections[w->next_section].tick <= now) {
        const std::size_t k = w->next_section++;
        Put_file_delta(w, uint32_t(w->section_file_tick[k]));
        Put_section(w, k, true);
    }
    Put_file_delta(w, File_tick(w, now));
    if (now > w->last_tick) w->last_tick = now;
}


}  // namespace

Smf_writer* Smf_open(const std::string& path) {
    Smf_writer* w = new Smf_writer;
    w->path = path;
    w->plan = Smf_music;
    auto& sections = w->plan.sections;
    if (sections.empty() || sections[0].quarter_ticks == 0) {
        sections.clear();
        // Tempo at tick 0: FF 51 03 and three bytes of microseconds per quarter note.
        w->track = {0x00, 0xFF, 0x51, 0x03};
        Put_be(w->track, kSmfTempo, 3);
        return w;
    }
    w->division = sections[0].quarter_ticks;
    uint64_t at = 0;
    for (std::size_t k = 0; k < sections.size(); ++k) {
        if (k) {
            const uint64_t q = sections[k - 1].quarter_ticks ? sections[k - 1].quarter_ticks : w->division;
            at += ((sections[k].tick - sections[k - 1].tick) * uint64_t(w->division) + q / 2) / q;
        }
        w->section_file_tick.push_back(at);
    }
    // At tick 0: the title, the first section's events, then the instruments by channel.
    w->track.push_back(0);
    Put_meta(w->track, 0x03, std::vector<uint8_t>(w->plan.title.begin(), w->plan.title.end()));
    Put_section(w, 0, false);
    for (const auto& [channel, name] : w->plan.instruments) {
        w->track.push_back(0);
        Put_meta(w->track, 0x20, {uint8_t(channel & 15)});
        w->track.push_back(0);
        Put_meta(w->track, 0x04, std::vector<uint8_t>(name.begin(), name.end()));
    }
    return w;
}

void Smf_byte(Smf_writer* w, uint8_t b) {
    if (b >= 0xF8) return;
    if (w->in_sysex) {
        if (b < 0x80 || b == 0xF7) {
            w->message.push_back(b);
            if (b != 0xF7) return;
            Put_delta(w);
            w->track.push_back(0xF0);
            Put_varlen(w->track, uint32_t(w->message.size()));
            w->track.insert(w->track.end(), w->message.begin(), w->message.end());
            w->in_sysex = false;
            w->message.clear();
            return;
        }
        w->in_sysex = false;   // a status byte ends an unfinished message, which is dropped
        w->message.clear();
    }
    if (b >= 0x80) {
        w->message.clear();
        w->in_sysex = b == 0xF0;
        w->status = b < 0xF0 ? b : 0;
        return;
    }
    if (w->status == 0) return;
    w->message.push_back(b);
    if (int(w->message.size()) < Midi_data_bytes(w->status)) return;
    Put_delta(w);
    w->track.push_back(w->status);
    w->track.insert(w->track.end(), w->message.begin(), w->message.end());
    w->message.clear();
}

bool Smf_close(Smf_writer* w, bool keep, std::string* why) {
    if (!w) return true;
    if (!keep) {
        delete w;
        return true;
    }
    Put_delta(w);
    w->track.insert(w->track.end(), {0xFF, 0x2F, 0x00});   // end of track
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
    Put_be(file, w->division, 2);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    Put_be(file, uint32_t(w->track.size()), 4);
    file.insert(file.end(), w->track.begin(), w->track.end());
    // An export: made again by running again, so the writer does not wait for the disk.
    const bool written = Write_file_staged(w->path, file.data(), file.size(), why, Staged_sync::remade);
    delete w;
    return written;
}
