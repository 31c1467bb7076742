// kit.h: the text-window kit. A stack of windows on the 80 x 25 screen, each saving the cells
// under it and restoring them when it closes; text, titles and hints written into windows and
// their borders; the hardware cursor; the key reader with its key queue, hot keys and mouse
// translation; the Esc flag; the help state (categories, the save stack). Coordinates inside a
// window count from 0 at its first inner cell. Operations return a status that callers may
// ignore: 0 for success, -1 when refused (no window, text wider than the window, a position
// outside it). Everything draws into video memory (platform/video.h) only.
#pragma once
#include <cstdarg>
#include <cstdint>

// Box styles: 0 single line, 1 double line, 2 double vertical with single horizontal lines,
// 3 single vertical with double horizontal lines, 4 half-block characters, 5 none (the whole
// window is inner area).
constexpr int kBoxSingle = 0, kBoxDouble = 1, kBoxDoubleVertical = 2, kBoxDoubleHorizontal = 3,
              kBoxBlock = 4, kBoxNone = 5;

enum class Adapter { mda, cga, ega, vga };

// Start of a program with a screen: starts the terminal backend, detects the adapter (from the
// BIOS data area's port base; CADNZ_ADAPTER=cga|mda|ega|vga overrides for tests).
void Kit_init();
Adapter Kit_adapter();
void Kit_set_snow_check(bool on);   // screen writes synchronised with the retrace (CGA only)
bool Kit_snow_check();
// The attribute actually written: on a monochrome adapter a colour attribute becomes the
// monochrome one that reads alike (light background: reverse 0x70; blue on black: underline
// 0x01; black on black stays 0x00; anything else normal 0x07; the intensity bit kept: 0x0F,
// 0x09); elsewhere as given.
uint8_t Kit_map_attr(uint8_t attr);

// Windows. Open_window returns a handle > 0, or 0 when it cannot be opened (outside the
// screen, a border without an inner cell, 64 windows open); the new window is active and its
// inner area cleared.
int Open_window(int top, int left, int bottom, int right, int box, uint8_t border_attr,
                uint8_t inner_attr);
int Close_window();        // the active window; the screen under it comes back
void Close_all_windows();
int Activate_window(int handle);   // brings it to the front; it receives the output
int Active_window();               // its handle, 0 when none is open
int Window_rows();                 // inner size of the active window
int Window_cols();
void Window_origin(int* top, int* left, int* bottom, int* right);   // outer screen position

// Output into the active window. A text that does not fit between its column and the right
// border is refused whole (nothing is written); Write_centred refuses a text wider than the
// window. Titles and hints go between the border's corners (a window of style 5 has none).
int Write_centred(int row, uint8_t attr, const char* text);
int Write_at(int row, int col, uint8_t attr, const char* text);
int Write_char_at(int row, int col, uint8_t attr, uint8_t ch);
uint8_t Read_char_at(int row, int col, uint8_t* attr = nullptr);

enum class Border { top, bottom };
enum class Align { left, centre, right };
int Write_title(const char* text, Border where, Align align, uint8_t attr);
int Write_border_at(const char* text, Border where, int col, uint8_t attr);   // col: window column

// Drawing inside the active window (window coordinates, clipped to nothing: a region that
// does not lie inside the inner area is refused). Fill_region fills rows top..bottom, columns
// left..right with `ch`; Draw_box draws a box of style `box` on the region's outline;
// Draw_hline draws `length` horizontal line characters of style `box` from (row, col).
int Fill_region(int top, int left, int bottom, int right, uint8_t ch, uint8_t attr);
int Draw_box(int top, int left, int bottom, int right, int box, uint8_t attr);
int Draw_hline(int row, int col, int length, int box, uint8_t attr);

// Window text output at the window cursor in the window's text attribute (the inner attribute
// when the window opens): printable characters advance and wrap at the right border, the window
// scrolls up past its last row (only when a character is written there, so a text whose last
// line ends in LF on the last row does not scroll);
// BEL beeps, BS goes back one cell (to the end of the row above from column 0), TAB to the
// next multiple of 8, CR to column 0, LF to the next row at column 0. ESC sequences change the
// text attribute or move the cursor: ESC + and ESC - (attribute +1/-1), ESC A a (set), ESC F a
// (foreground bits 0-2), ESC B a (background bits 4-6), ESC I (intensity), ESC L (blink),
// ESC X (swap foreground and background), ESC C n (column), ESC R n (row), ESC D c n
// (c n times), ESC E L / S / W (clear to row end / window end / whole window). Clearing uses the
// text attribute and leaves the cursor in place (the whole window: home). Letters are taken in
// either case; an unknown sequence letter is dropped; a sequence may continue in the next call.
int Window_puts(const char* text);
int Window_putc(uint8_t ch);
int Write_formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Set_text_attr(uint8_t attr);
uint8_t Text_attr();

// The window cursor; the hardware cursor follows the active window's cursor (also when it is
// hidden, so that it shows in place). Opening a window homes it; closing one puts the hardware
// cursor back where it was when the window opened.
int Place_cursor(int row, int col);
void Window_cursor(int* row, int* col);   // a pending wrap at the right border reads as the last column
void Hide_cursor();       // saves the cursor shape
void Show_cursor();       // restores the saved shape
void Insert_cursor();     // the insert-mode shape: scan lines 1 to 7
void Overtype_cursor();   // the overtype shape: scan lines 6 and 7 (also what Show restores
                          // when set while hidden)

int Clear_window();
// Scrolls inner rows first..last of the active window by one line, up (the rows move up,
// the last row becomes blank) or down; the new row is filled with `attr` blanks.
int Scroll_region(int first, int last, bool up, uint8_t attr);

void Beep();   // BEL through the terminal

// Keys. Read_key returns the next key word: first from the key queue, then from the
// keyboard; mouse reports become keys (a press of the left button Enter, of the right button
// Esc, movement one arrow key per cell, dy > 0 down); a hot key, queued or typed, runs its
// action and is not returned.
uint16_t Read_key();
bool Key_waiting();               // a key is ready that Read_key returns at once (hot keys
                                  // waiting are run here, not counted)
void Queue_key(uint16_t key);     // read before any key typed, first in first out; 64 at most
void Discard_keys();              // drops typed keys and mouse reports (not the queue)
int Set_hot_key(uint16_t key, void (*action)());   // replaces the key's action; -1 when 32 are set
int Remove_hot_key(uint16_t key);                  // -1 when it is no hot key

// The Esc flag: when off, Esc does nothing in menus and forms. On at start.
void Set_esc_flag(bool on);
bool Esc_flag();

// Help state: the registered help file and key with the four attributes (window and hints,
// text, cross references, selected cross reference); the current category (0 = none) and a
// save stack of 20 (a save beyond 20 is refused).
struct Help_setup {
    char path[256];   // upper-cased full path; empty when no help is registered
    uint16_t key;
    uint8_t window_attr, text_attr, xref_attr, select_attr;
};
void Set_help(const char* path, uint16_t key, uint8_t window_attr, uint8_t text_attr,
              uint8_t xref_attr, uint8_t select_attr);   // registers `key` as a hot key (the
                                                         // previous help key is released)
const Help_setup& Help();
void Set_help_category(uint16_t category);
uint16_t Help_category();
int Save_help_category();      // -1 when the stack holds 20
int Restore_help_category();   // -1 when the stack is empty
uint16_t Saved_help_category();   // the top of the stack, 0 when empty
void Show_help();              // the help window (help.cpp); the help key's action
