// video.cpp: video memory, the blink switch (mode-control register and video BIOS) and the
// CP437 character set.
#include "platform/video.h"

#include <utility>

#include "platform/bios.h"
#include "platform/pc_internal.h"
#include "platform/ports.h"
#include "platform/runtime_dir.h"

namespace {

constexpr uint32_t kVideoMagic = 0x43445631;   // "CDV1"
constexpr uint8_t kBlankCell = 0x20, kNormalAttribute = 0x07;
constexpr uint8_t kModeBlink = 0x20;           // mode-control register bit 5: blink enable

// The unchanging part of the display adapter: the cached mapping and the retrace phase.
struct Video_state {
    Shared_cache cache;
    std::atomic<uint8_t> retrace_phase{0};
};

Video_state video;

void Prepare_video(void* memory, bool created) {
    auto* v = static_cast<Video_memory*>(memory);
    if (!created && v->magic == kVideoMagic) return;
    // A new screen as the BIOS leaves it after a mode set: blanks in light grey on black, the
    // cursor at the top left as an underline in scan lines 6 to 7, blinking on.
    for (auto& row : v->cells)
        for (uint16_t& cell : row) cell = Video_cell(kBlankCell, kNormalAttribute);
    v->cursor_row = 0;
    v->cursor_col = 0;
    v->cursor_start = 6;
    v->cursor_end = 7;
    v->cursor_visible = 1;
    v->blink = 1;
    v->generation.store(0);
    v->magic = kVideoMagic;
}

// The mode-select value is kept where the BIOS keeps it; its blink bit is the switch the
// presenter follows.
void Store_mode_select(uint8_t value) {
    Bios().mode_select = value;
    Video().blink = (value & kModeBlink) ? 1 : 0;
    Video_changed();
}

// The mode-control register (colour 0x3D8, monochrome 0x3B8) is write-only: a read finds
// nothing driving the bus. A write is the whole mode; only the blink bit changes anything here.
uint8_t Mode_control_read(void*, uint16_t) { return 0xFF; }

void Mode_control_write(void*, uint16_t, uint8_t value) { Store_mode_select(value); }

// The status register (0x3DA, 0x3BA): bit 0 display disabled, bit 3 vertical retrace. The
// phases alternate on every read, so a loop that waits for the retrace to begin or to end,
// as snow avoidance does, always ends.
uint8_t Status_read(void*, uint16_t) {
    return (video.retrace_phase.fetch_xor(1, std::memory_order_relaxed) & 1) ? 0x09 : 0x00;
}

void Status_write(void*, uint16_t, uint8_t) {}

// CP437 as Unicode, 16 characters a row. Positions 0x01-0x1F and 0x7F are the glyphs the
// adapter's character generator draws there; 0x00 and 0xFF draw as blanks.
constexpr char32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

Video_memory& Video() {
    return *static_cast<Video_memory*>(
        Map_shared_cached(video.cache, "video", sizeof(Video_memory), Prepare_video));
}

void Video_changed() {
    // A presenter of this process may sleep in Video().generation.wait(seen).
    std::atomic<uint32_t>& generation = Video().generation;
    generation.fetch_add(1, std::memory_order_release);
    generation.notify_all();
}

void Video_bios_toggle_blink(uint8_t bl) {
    uint8_t mode = Bios().mode_select;
    Store_mode_select(bl != 0 ? uint8_t(mode | kModeBlink) : uint8_t(mode & ~kModeBlink));
}

char32_t Cp437_to_unicode(uint8_t ch) { return kCp437[ch]; }

namespace {

// CP437 code, line-drawing character (the alternate character set's letters: l k m j corners,
// t u v w tees, q horizontal, x vertical, n cross, a board, 0 block, and the symbols).
constexpr std::pair<uint8_t, char> kLineDrawing[] = {
    {0x04, '`'}, {0x10, '+'}, {0x11, ','}, {0x18, '-'}, {0x19, '.'}, {0x1A, '+'},
    {0x1B, ','}, {0x1E, '-'}, {0x1F, '.'}, {0x9C, '}'}, {0xB0, 'a'}, {0xB1, 'a'},
    {0xB2, 'a'}, {0xB3, 'x'}, {0xB4, 'u'}, {0xB5, 'u'}, {0xB6, 'u'}, {0xB7, 'k'},
    {0xB8, 'k'}, {0xB9, 'u'}, {0xBA, 'x'}, {0xBB, 'k'}, {0xBC, 'j'}, {0xBD, 'j'},
    {0xBE, 'j'}, {0xBF, 'k'}, {0xC0, 'm'}, {0xC1, 'v'}, {0xC2, 'w'}, {0xC3, 't'},
    {0xC4, 'q'}, {0xC5, 'n'}, {0xC6, 't'}, {0xC7, 't'}, {0xC8, 'm'}, {0xC9, 'l'},
    {0xCA, 'v'}, {0xCB, 'w'}, {0xCC, 't'}, {0xCD, 'q'}, {0xCE, 'n'}, {0xCF, 'v'},
    {0xD0, 'v'}, {0xD1, 'w'}, {0xD2, 'w'}, {0xD3, 'm'}, {0xD4, 'm'}, {0xD5, 'l'},
    {0xD6, 'l'}, {0xD7, 'n'}, {0xD8, 'n'}, {0xD9, 'j'}, {0xDA, 'l'}, {0xDB, '0'},
    {0xDC, '0'}, {0xDD, '0'}, {0xDE, '0'}, {0xDF, '0'}, {0xE3, '{'}, {0xF1, 'g'},
    {0xF2, 'z'}, {0xF3, 'y'}, {0xF8, 'f'}, {0xF9, '~'}, {0xFA, '~'}, {0xFE, '~'},
};

}  // namespace

char Cp437_to_line_drawing(uint8_t ch) {
    for (const auto& [code, drawn] : kLineDrawing)
        if (code == ch) return drawn;
    return 0;
}

void Map_video_ports() {
    Port_device mode{Mode_control_read, Mode_control_write, nullptr};
    Port_device status{Status_read, Status_write, nullptr};
    Port_map(0x3D8, 0x3D8, mode);
    Port_map(0x3B8, 0x3B8, mode);
    Port_map(0x3DA, 0x3DA, status);
    Port_map(0x3BA, 0x3BA, status);
}
