// smf.cpp: the Standard MIDI File writer: format 0, one track, division kSmfDivision ticks
// per quarter note with a tempo event of kSmfTempo microseconds per quarter note, so that one
// file tick is one player tick. Channel messages are written with their status byte each
// (no running status in the file), system-exclusive messages as F0 <length> <data ... F7>;
// system common and real-time bytes have no place in a file and are left out.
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
};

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

void Put_delta(Smf_writer* w) {
    const uint32_t now = Midi_clock();
    Put_varlen(w->track, now >= w->last_tick ? now - w->last_tick : 0);
    if (now > w->last_tick) w->last_tick = now;
}

void Put_be(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(value >> (8 * i)));
}


}  // namespace

Smf_writer* Smf_open(const std::string& path) {
    Smf_writer* w = new Smf_writer;
    w->path = path;
    // Tempo at tick 0: FF 51 03 and three bytes of microseconds per quarter note.
    w->track = {0x00, 0xFF, 0x51, 0x03};
    Put_be(w->track, kSmfTempo, 3);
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

int Smf_close(Smf_writer* w, bool keep) {
    if (!w) return 0;
    if (!keep) {
        delete w;
        return 0;
    }
    Put_delta(w);
    w->track.insert(w->track.end(), {0xFF, 0x2F, 0x00});   // end of track
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
    Put_be(file, kSmfDivision, 2);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    Put_be(file, uint32_t(w->track.size()), 4);
    file.insert(file.end(), w->track.begin(), w->track.end());
    // An export: made again by running again, so the writer does not wait for the disk.
    const int error = Write_file_staged(w->path, file.data(), file.size(), Staged_sync::remade);
    delete w;
    return error;
}
