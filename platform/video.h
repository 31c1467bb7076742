// video.h: the 80 x 25 colour text screen as PC video memory: cells of (CP437 character,
// attribute byte), the hardware cursor and the blink/intensity switch. It lives in a shared
// mapping of the runtime directory, so a child program starts on the screen its parent left
// and the parent shows what the child left, as on one PC. Writers change cells and then call
// Video_changed; the terminal backend (terminal.h) presents the cells.
#pragma once
#include <atomic>
#include <cstdint>

constexpr int kScreenRows = 25;
constexpr int kScreenCols = 80;

struct Video_memory {
    uint32_t magic;                         // layout check; a stale file of another layout is reset
    std::atomic<uint32_t> generation;       // bumped by Video_changed
    uint16_t cells[kScreenRows][kScreenCols];  // low byte CP437 character, high byte attribute
    uint8_t cursor_row, cursor_col;
    uint8_t cursor_start, cursor_end;       // cursor shape in scan lines 0..7, as the BIOS keeps it
    uint8_t cursor_visible;                 // 0: hidden
    uint8_t blink;                          // 1: attribute bit 7 blinks; 0: it selects a bright background
};

Video_memory& Video();       // maps on first use; a new screen is blanks in 0x07, blinking on
void Video_changed();       // after any change of cells, cursor or blink: bumps `generation`
                            // and wakes a presenter of this process asleep in
                            // Video().generation.wait(seen)

inline uint16_t Video_cell(uint8_t ch, uint8_t attr) { return uint16_t(ch | (attr << 8)); }

// Video BIOS interrupt 10h function 10h, subfunction 03h: BL = 0 intensity (bright
// backgrounds), BL = 1 blinking. Like a write to the mode-control register (port base + 4:
// 0x3D8, or 0x3B8 for monochrome), it also keeps bit 5 of the BIOS mode-select value.
void Video_bios_toggle_blink(uint8_t bl);

// The CP437 character as a Unicode code point (box drawing, blocks, accented letters;
// 0 maps to a blank, control positions to their CP437 glyphs).
char32_t Cp437_to_unicode(uint8_t ch);
// For a terminal without UTF-8: the CP437 character as the VT100 line-drawing character that
// stands for it (double lines as single ones, shades and half blocks as the board and the
// block), or 0 when there is none.
char Cp437_to_line_drawing(uint8_t ch);
