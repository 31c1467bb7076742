// kit.cpp: the window kit core: the window stack with the cells under each window, output into
// windows and their borders, the window text output with its control characters and ESC
// sequences, the cursor, and the key reader with its queue, hot keys and mouse translation.
#include "ui/kit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/terminal.h"
#include "platform/video.h"

namespace {

constexpr int kMaxWindows = 64;
constexpr int kMaxHotKeys = 32;
constexpr int kQueueSize = 64;
constexpr int kTypedSize = 128;   // room for the arrow keys of one large mouse movement
constexpr uint16_t kMonoPortBase = 0x3B4;

// Box characters per style: top-left, top-right, bottom-left, bottom-right, top line, bottom
// line, left side, right side (CP437).
struct Box_chars {
    uint8_t tl, tr, bl, br, top, bottom, left, right;
};
constexpr Box_chars kBoxes[6] = {
    {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xC4, 0xB3, 0xB3},   // 0 single
    {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xCD, 0xBA, 0xBA},   // 1 double
    {0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xC4, 0xBA, 0xBA},   // 2 double vertical, single horizontal
    {0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xCD, 0xB3, 0xB3},   // 3 single vertical, double horizontal
    {0xDC, 0xDC, 0xDF, 0xDF, 0xDC, 0xDF, 0xDB, 0xDB},   // 4 half blocks
    {0, 0, 0, 0, 0, 0, 0, 0},                           // 5 none
};

// Cursor shapes in scan lines of the 8-line cell.
constexpr uint8_t kInsertStart = 1, kInsertEnd = 7, kOvertypeStart = 6, kOvertypeEnd = 7;

// Where Window_puts stands inside an ESC sequence.
enum class Esc_state : uint8_t { none, letter, arg_a, arg_f, arg_b, arg_c, arg_r, arg_d_char,
                                 arg_d_count, arg_e };

struct Window {
    int handle;
    int top, left, bottom, right;   // outer screen position, border included
    int box;
    uint8_t border_attr, inner_attr, text_attr;
    int row, col;                   // window cursor; col == cols: wrap pending, row == rows: scroll pending
    int saved_cursor_row, saved_cursor_col;   // hardware cursor when the window opened
    Esc_state esc;
    uint8_t esc_char;               // ESC D: the character to repeat
    std::vector<uint16_t> under;    // screen cells under the outer area, row by row
    std::vector<uint16_t> own;      // the window's cells, kept while another window lies on it
};

struct Hot_key {
    uint16_t key;
    void (*action)();
};

struct Kit_state {
    Adapter adapter = Adapter::vga;
    bool snow_check = false;
    Window windows[kMaxWindows];    // bottom of the stack first; the last one is active
    int count = 0;
    int next_handle = 1;
    uint8_t saved_shape_start = kOvertypeStart, saved_shape_end = kOvertypeEnd;
    Hot_key hot[kMaxHotKeys];
    int hot_count = 0;
    uint16_t queue[kQueueSize];
    int queue_head = 0, queue_count = 0;
    uint16_t typed[kTypedSize];     // keys taken from the keyboard (typed or made from mouse
    int typed_head = 0, typed_count = 0;   // reports), not yet read
    uint8_t mouse_buttons = 0;      // buttons held in the last report
    bool esc_flag = true;
};

Kit_state kit;

Window* Top() { return kit.count ? &kit.windows[kit.count - 1] : nullptr; }

int Inner_top(const Window& w) { return w.box == kBoxNone ? w.top : w.top + 1; }
int Inner_left(const Window& w) { return w.box == kBoxNone ? w.left : w.left + 1; }
int Rows(const Window& w) { return w.box == kBoxNone ? w.bottom - w.top + 1 : w.bottom - w.top - 1; }
int Cols(const Window& w) { return w.box == kBoxNone ? w.right - w.left + 1 : w.right - w.left - 1; }

void Put(int row, int col, uint8_t ch, uint8_t attr) {
    Video().cells[row][col] = Video_cell(ch, Kit_map_attr(attr));
}

// Copies the outer area of `w` between the screen image `screen` and `cells`.
void Save_area(const Window& w, const uint16_t (*screen)[kScreenCols], std::vector<uint16_t>& cells) {
    cells.clear();
    for (int r = w.top; r <= w.bottom; ++r)
        for (int c = w.left; c <= w.right; ++c) cells.push_back(screen[r][c]);
}

void Restore_area(const Window& w, uint16_t (*screen)[kScreenCols], const std::vector<uint16_t>& cells) {
    size_t i = 0;
    for (int r = w.top; r <= w.bottom; ++r)
        for (int c = w.left; c <= w.right; ++c) screen[r][c] = cells[i++];
}

// The hardware cursor at the active window's cursor, kept inside the window.
void Sync_cursor() {
    Window* w = Top();
    if (!w) return;
    int row = w->row < Rows(*w) ? w->row : Rows(*w) - 1;
    int col = w->col < Cols(*w) ? w->col : Cols(*w) - 1;
    Video().cursor_row = uint8_t(Inner_top(*w) + row);
    Video().cursor_col = uint8_t(Inner_left(*w) + col);
}

void Fill_inner(const Window& w, int first_row, int first_col, int last_row, int last_col, uint8_t ch,
                uint8_t attr) {
    for (int r = first_row; r <= last_row; ++r)
        for (int c = first_col; c <= last_col; ++c) Put(Inner_top(w) + r, Inner_left(w) + c, ch, attr);
}

void Draw_outline(int top, int left, int bottom, int right, int box, uint8_t attr) {
    const Box_chars& b = kBoxes[box];
    for (int c = left + 1; c < right; ++c) {
        Put(top, c, b.top, attr);
        Put(bottom, c, b.bottom, attr);
    }
    for (int r = top + 1; r < bottom; ++r) {
        Put(r, left, b.left, attr);
        Put(r, right, b.right, attr);
    }
    Put(top, left, b.tl, attr);
    Put(top, right, b.tr, attr);
    Put(bottom, left, b.bl, attr);
    Put(bottom, right, b.br, attr);
}

// Scrolls inner rows first..last of `w` by one line.
void Scroll(const Window& w, int first, int last, bool up, uint8_t attr) {
    Video_memory& v = Video();
    int top = Inner_top(w), left = Inner_left(w), cols = Cols(w);
    size_t bytes = size_t(cols) * sizeof(uint16_t);
    if (up) {
        for (int r = first; r < last; ++r) std::memmove(&v.cells[top + r][left], &v.cells[top + r + 1][left], bytes);
        Fill_inner(w, last, 0, last, cols - 1, ' ', attr);
    } else {
        for (int r = last; r > first; --r) std::memmove(&v.cells[top + r][left], &v.cells[top + r - 1][left], bytes);
        Fill_inner(w, first, 0, first, cols - 1, ' ', attr);
    }
}

// One printable character at the window cursor: a pending wrap or scroll happens first.
void Put_text_char(Window& w, uint8_t ch) {
    if (w.col >= Cols(w)) {
        w.col = 0;
        ++w.row;
    }
    for (; w.row >= Rows(w); --w.row) Scroll(w, 0, Rows(w) - 1, true, w.text_attr);
    Put(Inner_top(w) + w.row, Inner_left(w) + w.col, ch, w.text_attr);
    ++w.col;
}

// Clears from the cursor to the end of its row, and with `to_end` all rows below it.
void Clear_from_cursor(Window& w, bool to_end) {
    int rows = Rows(w), cols = Cols(w);
    if (w.row < rows && w.col < cols) Fill_inner(w, w.row, w.col, w.row, cols - 1, ' ', w.text_attr);
    if (to_end && w.row + 1 < rows) Fill_inner(w, w.row + 1, 0, rows - 1, cols - 1, ' ', w.text_attr);
}

void Clear_all(Window& w) {
    Fill_inner(w, 0, 0, Rows(w) - 1, Cols(w) - 1, ' ', w.text_attr);
    w.row = w.col = 0;
}

// The argument byte of an ESC sequence.
void Esc_argument(Window& w, uint8_t ch) {
    Esc_state state = w.esc;
    w.esc = Esc_state::none;
    switch (state) {
    case Esc_state::arg_a: w.text_attr = ch; break;
    case Esc_state::arg_f: w.text_attr = uint8_t((w.text_attr & ~0x07) | (ch & 0x07)); break;
    case Esc_state::arg_b: w.text_attr = uint8_t((w.text_attr & ~0x70) | (ch & 0x70)); break;
    case Esc_state::arg_c:
        if (ch < Cols(w)) w.col = ch;
        break;
    case Esc_state::arg_r:
        if (ch < Rows(w)) w.row = ch;
        break;
    case Esc_state::arg_d_char:
        w.esc_char = ch;
        w.esc = Esc_state::arg_d_count;
        break;
    case Esc_state::arg_d_count:
        for (int i = 0; i < ch; ++i) Put_text_char(w, w.esc_char);
        break;
    case Esc_state::arg_e:
        switch (ch & ~0x20) {   // upper case
        case 'L': Clear_from_cursor(w, false); break;
        case 'S': Clear_from_cursor(w, true); break;
        case 'W': Clear_all(w); break;
        default: break;
        }
        break;
    default: break;
    }
}

// The letter after ESC.
void Esc_letter(Window& w, uint8_t ch) {
    w.esc = Esc_state::none;
    uint8_t a = w.text_attr;
    switch (ch >= 'a' && ch <= 'z' ? ch - 0x20 : ch) {
    case '+': w.text_attr = uint8_t(a + 1); break;
    case '-': w.text_attr = uint8_t(a - 1); break;
    case 'I': w.text_attr = a ^ 0x08; break;
    case 'L': w.text_attr = a ^ 0x80; break;
    case 'X': w.text_attr = uint8_t((a & 0x88) | ((a & 0x07) << 4) | ((a & 0x70) >> 4)); break;
    case 'A': w.esc = Esc_state::arg_a; break;
    case 'F': w.esc = Esc_state::arg_f; break;
    case 'B': w.esc = Esc_state::arg_b; break;
    case 'C': w.esc = Esc_state::arg_c; break;
    case 'R': w.esc = Esc_state::arg_r; break;
    case 'D': w.esc = Esc_state::arg_d_char; break;
    case 'E': w.esc = Esc_state::arg_e; break;
    default: break;
    }
}

void Text_char(Window& w, uint8_t ch) {
    if (w.esc == Esc_state::letter) return Esc_letter(w, ch);
    if (w.esc != Esc_state::none) return Esc_argument(w, ch);
    switch (ch) {
    case 7: Beep(); break;
    case 8:
        if (w.col > 0) {
            w.col = (w.col > Cols(w) ? Cols(w) : w.col) - 1;
        } else if (w.row > 0) {
            --w.row;
            w.col = Cols(w) - 1;
        }
        break;
    case 9: w.col = (w.col / 8 + 1) * 8 < Cols(w) ? (w.col / 8 + 1) * 8 : Cols(w); break;
    case 10:
        // A line end below the last row does the scroll still pending from the one before.
        if (w.row >= Rows(w)) {
            Scroll(w, 0, Rows(w) - 1, true, w.text_attr);
            w.row = Rows(w) - 1;
        }
        w.col = 0;
        ++w.row;
        break;
    case 13: w.col = 0; break;
    case 27: w.esc = Esc_state::letter; break;
    default: Put_text_char(w, ch); break;
    }
}

// Position and text checks of the output operations: 0 when `len` cells fit at (row, col).
int Check_inner(const Window* w, int row, int col, int len) {
    if (!w || row < 0 || row >= Rows(*w) || col < 0 || len < 0 || col + len > Cols(*w)) return -1;
    return 0;
}

// Recomposes the screen after the stack order changed: `screen` holds the screen of the old
// order, `old_order` the windows from the bottom. Each window's cells under it are taken anew
// from the new order, so every cell shows what the new order puts there.
void Recompose(const int* old_order) {
    static uint16_t screen[kScreenRows][kScreenCols];
    std::memcpy(screen, Video().cells, sizeof screen);
    for (int i = kit.count - 1; i >= 0; --i) Restore_area(kit.windows[old_order[i]], screen, kit.windows[old_order[i]].under);
    for (int i = 0; i < kit.count; ++i) {
        Window& w = kit.windows[i];
        Save_area(w, screen, w.under);
        Restore_area(w, screen, w.own);
    }
    std::memcpy(Video().cells, screen, sizeof screen);
}

void Add_typed(uint16_t key) {
    if (kit.typed_count < kTypedSize) kit.typed[(kit.typed_head + kit.typed_count++) % kTypedSize] = key;
}

// Mouse reports into keys: movement first, one arrow key per cell, then presses.
void Mouse_to_keys(const Input_event& ev) {
    for (int i = 0; i < ev.dx; ++i) Add_typed(kKeyRight);
    for (int i = 0; i > ev.dx; --i) Add_typed(kKeyLeft);
    for (int i = 0; i < ev.dy; ++i) Add_typed(kKeyDown);
    for (int i = 0; i > ev.dy; --i) Add_typed(kKeyUp);
    uint8_t pressed = ev.buttons & ~kit.mouse_buttons;
    kit.mouse_buttons = ev.buttons;
    if (pressed & 1) Add_typed(kKeyEnter);
    if (pressed & 2) Add_typed(kKeyEsc);
}

// Takes the key that Next_key found: the queue's first, else the first typed one.
void Take_key() {
    if (kit.queue_count) {
        kit.queue_head = (kit.queue_head + 1) % kQueueSize;
        --kit.queue_count;
    } else {
        kit.typed_head = (kit.typed_head + 1) % kTypedSize;
        --kit.typed_count;
    }
}

void (*Hot_action(uint16_t key))() {
    for (int i = 0; i < kit.hot_count; ++i)
        if (kit.hot[i].key == key) return kit.hot[i].action;
    return nullptr;
}

// The next key in reading order (queue, keys made from the mouse, the keyboard) without taking
// it; hot keys met on the way are taken and run. False when none is ready and `wait` is off.
bool Next_key(uint16_t* key, bool wait) {
    for (;;) {
        if (kit.queue_count) {
            *key = kit.queue[kit.queue_head];
        } else if (kit.typed_count) {
            *key = kit.typed[kit.typed_head];
        } else {
            Input_event ev{};
            if (wait) {
                ev = Kbd_wait();
            } else if (!Kbd_poll(&ev)) {
                return false;
            }
            if (ev.kind == Input_event::Kind::mouse) {
                Mouse_to_keys(ev);
            } else {
                Add_typed(ev.key);
            }
            continue;
        }
        void (*action)() = Hot_action(*key);
        if (!action) return true;
        Take_key();
        action();
    }
}

}  // namespace

void Kit_init() {
    Terminal_start();
    const char* forced = Dos_getenv("CADNZ_ADAPTER");
    if (forced && !strcasecmp(forced, "mda")) {
        kit.adapter = Adapter::mda;
    } else if (forced && !strcasecmp(forced, "cga")) {
        kit.adapter = Adapter::cga;
    } else if (forced && !strcasecmp(forced, "ega")) {
        kit.adapter = Adapter::ega;
    } else if (forced && !strcasecmp(forced, "vga")) {
        kit.adapter = Adapter::vga;
    } else {
        // The terminal shows the VGA palette, so a colour port base reads as VGA.
        kit.adapter = Bios().video_port_base == kMonoPortBase ? Adapter::mda : Adapter::vga;
    }
    Video_changed();
}

Adapter Kit_adapter() { return kit.adapter; }

// The terminal has no retrace to wait for and never shows snow: the flag is only kept.
void Kit_set_snow_check(bool on) { kit.snow_check = on; }
bool Kit_snow_check() { return kit.snow_check; }

uint8_t Kit_map_attr(uint8_t attr) {
    if (kit.adapter != Adapter::mda) return attr;
    int fg = attr & 0x07, bg = (attr >> 4) & 0x07;
    if (bg == 7) return 0x70;
    if (bg == 0 && fg == 0) return 0x00;
    if (bg == 0 && fg == 1) return uint8_t(0x01 | (attr & 0x08));
    return uint8_t(0x07 | (attr & 0x08));
}

int Open_window(int top, int left, int bottom, int right, int box, uint8_t border_attr, uint8_t inner_attr) {
    if (kit.count == kMaxWindows || box < kBoxSingle || box > kBoxNone) return 0;
    if (top < 0 || left < 0 || bottom >= kScreenRows || right >= kScreenCols) return 0;
    int min_size = box == kBoxNone ? 0 : 2;   // a border needs one inner cell between its sides
    if (bottom - top < min_size || right - left < min_size) return 0;

    Video_memory& v = Video();
    if (Window* below = Top()) Save_area(*below, v.cells, below->own);
    Window& w = kit.windows[kit.count++];
    w.handle = kit.next_handle++;
    w.top = top;
    w.left = left;
    w.bottom = bottom;
    w.right = right;
    w.box = box;
    w.border_attr = border_attr;
    w.inner_attr = inner_attr;
    w.text_attr = inner_attr;
    w.row = w.col = 0;
    w.saved_cursor_row = v.cursor_row;
    w.saved_cursor_col = v.cursor_col;
    w.esc = Esc_state::none;
    w.esc_char = ' ';
    Save_area(w, v.cells, w.under);
    w.own.clear();
    if (box != kBoxNone) Draw_outline(top, left, bottom, right, box, border_attr);
    Fill_inner(w, 0, 0, Rows(w) - 1, Cols(w) - 1, ' ', inner_attr);
    Sync_cursor();
    Video_changed();
    return w.handle;
}

int Close_window() {
    Window* w = Top();
    if (!w) return -1;
    Video_memory& v = Video();
    Restore_area(*w, v.cells, w->under);
    v.cursor_row = uint8_t(w->saved_cursor_row);
    v.cursor_col = uint8_t(w->saved_cursor_col);
    --kit.count;
    Video_changed();
    return 0;
}

void Close_all_windows() {
    while (Close_window() == 0) {
    }
}

int Activate_window(int handle) {
    int at = -1;
    for (int i = 0; i < kit.count; ++i)
        if (kit.windows[i].handle == handle) at = i;
    if (at < 0) return -1;
    if (at == kit.count - 1) {
        Sync_cursor();
        Video_changed();
        return 0;
    }
    Window* top = Top();
    Save_area(*top, Video().cells, top->own);
    // Old order as indices into the array after the move: the moved window now sits last.
    int old_order[kMaxWindows];
    for (int i = 0; i < kit.count; ++i) old_order[i] = i < at ? i : (i == at ? kit.count - 1 : i - 1);
    Window moved = std::move(kit.windows[at]);
    for (int i = at; i < kit.count - 1; ++i) kit.windows[i] = std::move(kit.windows[i + 1]);
    kit.windows[kit.count - 1] = std::move(moved);
    Recompose(old_order);
    Sync_cursor();
    Video_changed();
    return 0;
}

int Active_window() { return kit.count ? Top()->handle : 0; }
int Window_rows() { return kit.count ? Rows(*Top()) : 0; }
int Window_cols() { return kit.count ? Cols(*Top()) : 0; }

void Window_origin(int* top, int* left, int* bottom, int* right) {
    Window* w = Top();
    *top = w ? w->top : 0;
    *left = w ? w->left : 0;
    *bottom = w ? w->bottom : 0;
    *right = w ? w->right : 0;
}

int Write_at(int row, int col, uint8_t attr, const char* text) {
    Window* w = Top();
    int len = int(std::strlen(text));
    if (Check_inner(w, row, col, len)) return -1;
    for (int i = 0; i < len; ++i) Put(Inner_top(*w) + row, Inner_left(*w) + col + i, uint8_t(text[i]), attr);
    Video_changed();
    return 0;
}

int Write_centred(int row, uint8_t attr, const char* text) {
    Window* w = Top();
    int len = int(std::strlen(text));
    if (!w || len > Cols(*w)) return -1;
    return Write_at(row, (Cols(*w) - len) / 2, attr, text);
}

int Write_char_at(int row, int col, uint8_t attr, uint8_t ch) {
    Window* w = Top();
    if (Check_inner(w, row, col, 1)) return -1;
    Put(Inner_top(*w) + row, Inner_left(*w) + col, ch, attr);
    Video_changed();
    return 0;
}

uint8_t Read_char_at(int row, int col, uint8_t* attr) {
    Window* w = Top();
    if (Check_inner(w, row, col, 1)) {
        if (attr) *attr = 0;
        return 0;
    }
    uint16_t cell = Video().cells[Inner_top(*w) + row][Inner_left(*w) + col];
    if (attr) *attr = uint8_t(cell >> 8);
    return uint8_t(cell);
}

int Write_border_at(const char* text, Border where, int col, uint8_t attr) {
    Window* w = Top();
    int len = int(std::strlen(text));
    if (!w || w->box == kBoxNone || col < 0 || col + len > Cols(*w)) return -1;
    int row = where == Border::top ? w->top : w->bottom;
    for (int i = 0; i < len; ++i) Put(row, w->left + 1 + col + i, uint8_t(text[i]), attr);
    Video_changed();
    return 0;
}

int Write_title(const char* text, Border where, Align align, uint8_t attr) {
    Window* w = Top();
    int len = int(std::strlen(text));
    if (!w || len > Cols(*w)) return -1;
    int col = align == Align::left ? 0 : align == Align::centre ? (Cols(*w) - len) / 2 : Cols(*w) - len;
    return Write_border_at(text, where, col, attr);
}

int Fill_region(int top, int left, int bottom, int right, uint8_t ch, uint8_t attr) {
    Window* w = Top();
    if (top > bottom || Check_inner(w, top, left, right - left + 1) || Check_inner(w, bottom, left, 1)) return -1;
    Fill_inner(*w, top, left, bottom, right, ch, attr);
    Video_changed();
    return 0;
}

int Draw_box(int top, int left, int bottom, int right, int box, uint8_t attr) {
    Window* w = Top();
    if (box < kBoxSingle || box >= kBoxNone || bottom <= top || right <= left) return -1;
    if (Check_inner(w, top, left, right - left + 1) || Check_inner(w, bottom, left, 1)) return -1;
    Draw_outline(Inner_top(*w) + top, Inner_left(*w) + left, Inner_top(*w) + bottom, Inner_left(*w) + right, box, attr);
    Video_changed();
    return 0;
}

int Draw_hline(int row, int col, int length, int box, uint8_t attr) {
    Window* w = Top();
    if (box < kBoxSingle || box >= kBoxNone || Check_inner(w, row, col, length)) return -1;
    Fill_inner(*w, row, col, row, col + length - 1, kBoxes[box].top, attr);
    Video_changed();
    return 0;
}

int Window_putc(uint8_t ch) {
    Window* w = Top();
    if (!w) return -1;
    Text_char(*w, ch);
    Sync_cursor();
    Video_changed();
    return 0;
}

int Window_puts(const char* text) {
    Window* w = Top();
    if (!w) return -1;
    for (const char* p = text; *p; ++p) Text_char(*w, uint8_t(*p));
    Sync_cursor();
    Video_changed();
    return 0;
}

int Write_formatted(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return -1;
    if (size_t(n) < sizeof small) return Window_puts(small);
    std::vector<char> big(size_t(n) + 1);
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    return Window_puts(big.data());
}

void Set_text_attr(uint8_t attr) {
    if (Window* w = Top()) w->text_attr = attr;
}

uint8_t Text_attr() { return kit.count ? Top()->text_attr : 0; }

int Place_cursor(int row, int col) {
    Window* w = Top();
    if (Check_inner(w, row, col, 1)) return -1;
    w->row = row;
    w->col = col;
    Sync_cursor();
    Video_changed();
    return 0;
}

void Window_cursor(int* row, int* col) {
    Window* w = Top();
    *row = w ? (w->row < Rows(*w) ? w->row : Rows(*w) - 1) : 0;
    *col = w ? (w->col < Cols(*w) ? w->col : Cols(*w) - 1) : 0;
}

void Hide_cursor() {
    Video_memory& v = Video();
    if (v.cursor_visible) {
        kit.saved_shape_start = v.cursor_start;
        kit.saved_shape_end = v.cursor_end;
    }
    v.cursor_visible = 0;
    Video_changed();
}

void Show_cursor() {
    Video_memory& v = Video();
    if (!v.cursor_visible) {
        v.cursor_start = kit.saved_shape_start;
        v.cursor_end = kit.saved_shape_end;
    }
    v.cursor_visible = 1;
    Video_changed();
}

namespace {
// A shape set while the cursor is hidden is the one Show_cursor brings back.
void Set_cursor_shape(uint8_t start, uint8_t end) {
    Video_memory& v = Video();
    v.cursor_start = start;
    v.cursor_end = end;
    kit.saved_shape_start = start;
    kit.saved_shape_end = end;
    Video_changed();
}
}  // namespace

void Insert_cursor() { Set_cursor_shape(kInsertStart, kInsertEnd); }
void Overtype_cursor() { Set_cursor_shape(kOvertypeStart, kOvertypeEnd); }

int Clear_window() {
    Window* w = Top();
    if (!w) return -1;
    Clear_all(*w);
    Sync_cursor();
    Video_changed();
    return 0;
}

int Scroll_region(int first, int last, bool up, uint8_t attr) {
    Window* w = Top();
    if (!w || first < 0 || first > last || last >= Rows(*w)) return -1;
    Scroll(*w, first, last, up, attr);
    Video_changed();
    return 0;
}

void Beep() { Terminal_beep(); }

uint16_t Read_key() {
    uint16_t key = 0;
    Next_key(&key, true);
    Take_key();
    return key;
}

bool Key_waiting() {
    uint16_t key;
    return Next_key(&key, false);
}

void Queue_key(uint16_t key) {
    if (kit.queue_count == kQueueSize) return;
    kit.queue[(kit.queue_head + kit.queue_count++) % kQueueSize] = key;
}

void Discard_keys() {
    Kbd_flush();
    kit.typed_count = 0;
}

int Set_hot_key(uint16_t key, void (*action)()) {
    for (int i = 0; i < kit.hot_count; ++i) {
        if (kit.hot[i].key == key) {
            kit.hot[i].action = action;
            return 0;
        }
    }
    if (kit.hot_count == kMaxHotKeys) return -1;
    kit.hot[kit.hot_count++] = {key, action};
    return 0;
}

int Remove_hot_key(uint16_t key) {
    for (int i = 0; i < kit.hot_count; ++i) {
        if (kit.hot[i].key == key) {
            kit.hot[i] = kit.hot[--kit.hot_count];
            return 0;
        }
    }
    return -1;
}

void Set_esc_flag(bool on) { kit.esc_flag = on; }
bool Esc_flag() { return kit.esc_flag; }
