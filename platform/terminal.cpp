// terminal.cpp: the terminal and headless backends. One platform thread polls the tty, decodes
// its bytes into the keyboard ring and presents video memory through ncursesw whenever its
// generation moves; the signal handlers put the terminal back before the process ends.
#include "platform/terminal.h"

// Video memory comes before term.h, which names capabilities by macro (cursor_visible).
#include "platform/bios.h"
#include "platform/dynload.h"
#include "platform/keyboard.h"
#include "platform/pc_internal.h"
#include "platform/runtime_dir.h"
#include "platform/staged_file.h"
#include "platform/video.h"

// Routines only, no macros: every call goes through the table bound by Load_curses.
#define NCURSES_NOMACROS
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <linux/kd.h>
#include <linux/tiocl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <term.h>
#undef cursor_visible
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// ncursesw and its terminfo library, loaded when the terminal backend first opens a terminal,
// so that a program that never shows a screen (cadnzplay) does not load them: the routines
// and variables used here, bound by name and typed as curses.h and term.h declare them.
struct Curses_library {
    decltype(&::tigetstr) tigetstr = nullptr;
    decltype(&::tigetflag) tigetflag = nullptr;
    decltype(&::tiparm) tiparm = nullptr;
    decltype(&::setupterm) setupterm = nullptr;
    decltype(&::del_curterm) del_curterm = nullptr;
    decltype(&::start_color) start_color = nullptr;
    decltype(&::init_extended_pair) init_extended_pair = nullptr;
    decltype(&::setcchar) setcchar = nullptr;
    decltype(&::attrset) attrset = nullptr;
    decltype(&::erase) erase = nullptr;
    decltype(&::curs_set) curs_set = nullptr;
    decltype(&::wnoutrefresh) wnoutrefresh = nullptr;
    decltype(&::doupdate) doupdate = nullptr;
    decltype(&::clearok) clearok = nullptr;
    decltype(&::mvadd_wch) mvadd_wch = nullptr;
    decltype(&::mvaddnstr) mvaddnstr = nullptr;
    decltype(&::resize_term) resize_term = nullptr;
    decltype(&::move) move = nullptr;
    decltype(&::raw) raw = nullptr;
    decltype(&::noecho) noecho = nullptr;
    decltype(&::nonl) nonl = nullptr;
    decltype(&::intrflush) intrflush = nullptr;
    decltype(&::leaveok) leaveok = nullptr;
    decltype(&::endwin) endwin = nullptr;
    decltype(&::newterm) newterm = nullptr;
    decltype(&::set_term) set_term = nullptr;
    decltype(&::delscreen) delscreen = nullptr;
    decltype(&::COLS) COLS = nullptr;
    decltype(&::LINES) LINES = nullptr;
    decltype(&::COLORS) COLORS = nullptr;
    decltype(&::COLOR_PAIRS) COLOR_PAIRS = nullptr;
    decltype(&::stdscr) stdscr = nullptr;
    decltype(&::curscr) curscr = nullptr;
    decltype(&::cur_term) cur_term = nullptr;
};
Curses_library nc;

bool Load_curses(std::string* why) {
    void* library = Dyn_open({"libncursesw.so.6", "libncursesw.so.5"}, why);
    return library &&
           Dyn_bind(library, "tigetstr", &nc.tigetstr, why) &&
           Dyn_bind(library, "tigetflag", &nc.tigetflag, why) &&
           Dyn_bind(library, "tiparm", &nc.tiparm, why) &&
           Dyn_bind(library, "setupterm", &nc.setupterm, why) &&
           Dyn_bind(library, "del_curterm", &nc.del_curterm, why) &&
           Dyn_bind(library, "start_color", &nc.start_color, why) &&
           Dyn_bind(library, "init_extended_pair", &nc.init_extended_pair, why) &&
           Dyn_bind(library, "setcchar", &nc.setcchar, why) &&
           Dyn_bind(library, "attrset", &nc.attrset, why) &&
           Dyn_bind(library, "erase", &nc.erase, why) &&
           Dyn_bind(library, "curs_set", &nc.curs_set, why) &&
           Dyn_bind(library, "wnoutrefresh", &nc.wnoutrefresh, why) &&
           Dyn_bind(library, "doupdate", &nc.doupdate, why) &&
           Dyn_bind(library, "clearok", &nc.clearok, why) &&
           Dyn_bind(library, "mvadd_wch", &nc.mvadd_wch, why) &&
           Dyn_bind(library, "mvaddnstr", &nc.mvaddnstr, why) &&
           Dyn_bind(library, "resize_term", &nc.resize_term, why) &&
           Dyn_bind(library, "move", &nc.move, why) &&
           Dyn_bind(library, "raw", &nc.raw, why) &&
           Dyn_bind(library, "noecho", &nc.noecho, why) &&
           Dyn_bind(library, "nonl", &nc.nonl, why) &&
           Dyn_bind(library, "intrflush", &nc.intrflush, why) &&
           Dyn_bind(library, "leaveok", &nc.leaveok, why) &&
           Dyn_bind(library, "endwin", &nc.endwin, why) &&
           Dyn_bind(library, "newterm", &nc.newterm, why) &&
           Dyn_bind(library, "set_term", &nc.set_term, why) &&
           Dyn_bind(library, "delscreen", &nc.delscreen, why) &&
           Dyn_bind(library, "COLS", &nc.COLS, why) &&
           Dyn_bind(library, "LINES", &nc.LINES, why) &&
           Dyn_bind(library, "COLORS", &nc.COLORS, why) &&
           Dyn_bind(library, "COLOR_PAIRS", &nc.COLOR_PAIRS, why) &&
           Dyn_bind(library, "stdscr", &nc.stdscr, why) &&
           Dyn_bind(library, "curscr", &nc.curscr, why) &&
           Dyn_bind(library, "cur_term", &nc.cur_term, why);
}


constexpr int kPollMs = 10;       // the thread's round: input wait and the look at video memory
constexpr int kEscDelayMs = 25;   // a lone Esc with no byte after it for this long is the key
constexpr int kMaxAtSignal = 8;
constexpr size_t kMaxPending = 512;   // undecodable input beyond this is dropped
// Decoded events that found the ring full wait here for room, so that text pasted into the
// terminal (far more keys at once than the ring holds) arrives whole; beyond this many the
// ring's own rule applies (the event is dropped with a beep).
constexpr size_t kMaxHeld = 65536;

// The VGA text palette in PC colour order (0x00/0xAA/0x55/0xFF levels, brown 0xAA5500).
constexpr uint32_t kVgaPalette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};
// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to ANSI order
// (black, red, green, yellow, blue, magenta, cyan, white).
constexpr short kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Set while the terminal is in program mode; the reset sequences undo it.
constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1002h\x1b[?1006h";
constexpr char kMouseOff[] = "\x1b[?1006l\x1b[?1002l\x1b[?1000l";
// xterm's modifyOtherKeys, level 1: keys that would send the same byte as another key with
// a modifier held arrive as CSI 27 ; modifiers ; code ~ instead (Ctrl+Enter is not CR), the
// rest as before. Terminals without it ignore both sequences; the reset (no value) gives
// back the terminal's own setting. The Linux console has none and tells Ctrl by its shift
// state, so it is not asked.
constexpr char kKeysOn[] = "\x1b[>4;1m";
constexpr char kKeysOff[] = "\x1b[>4m";

enum class Phase { off, headless, running, suspended, stopped };
enum class Colours { direct, sixteen, eight };

struct Terminal_state {
    std::mutex lock;   // start, stop, suspend and resume
    Phase phase = Phase::off;
    std::thread thread;
    std::atomic<bool> quit{false};
    std::atomic<bool> resized{false};
    std::atomic<bool> tty_active{false};   // the signal handlers restore the tty while set
    std::atomic<unsigned> beeps_pending{0};

    // The terminal.
    int in_fd = 0, out_fd = 1;
    FILE* out = nullptr;
    SCREEN* screen = nullptr;
    termios shell_mode{};
    Colours colours = Colours::eight;
    bool short_of_pairs = false;   // no pair for black on black: pair numbers are one lower
    bool console = false;          // the Linux console: the shift state can be read
    bool both_shift = false;       // ... and its keymap tells the left shift key from the right
    bool line_drawing = false;     // no UTF-8: boxes in the terminal's line-drawing characters
    std::string shape_block, shape_underline, shape_reset;   // DECSCUSR, when the terminal has it
    std::string show_cursor;     // cnorm: sent on the way out whatever ncurses thinks it shows
    char reset[512] = {};          // written by the signal handlers: no allocation there
    size_t reset_len = 0;

    // What the terminal shows now.
    uint16_t shown[kScreenRows][kScreenCols] = {};
    bool shown_valid = false;
    uint8_t shown_blink = 0;
    uint32_t shown_generation = 0;
    int shown_shape = -1;   // 0 hidden, 1 underline, 2 block
    bool too_small = false;
    bool asked_to_grow = false;   // the window operation that asks for 80 x 25 went out

    // Input.
    std::string pending;
    int64_t last_byte_ms = 0;
    bool input_closed = false;
    int mouse_row = -1, mouse_col = -1;
    std::deque<Input_event> held;   // delivered, waiting for room in the ring, in order

    void (*at_signal[kMaxAtSignal])() = {};
    std::atomic<int> at_signal_count{0};
};

Terminal_state tstate;

int64_t Now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Write_all(int fd, const char* bytes, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, bytes, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        bytes += w;
        n -= size_t(w);
    }
}

void Write_str(const std::string& s) { Write_all(tstate.out_fd, s.data(), s.size()); }

// ----------------------------------------------------------------------------------------
// Signals

void On_winch(int) { tstate.resized.store(true); }

void On_fatal_signal(int sig) {
    if (tstate.tty_active.load()) {
        Write_all(tstate.out_fd, tstate.reset, tstate.reset_len);
        tcsetattr(tstate.in_fd, TCSANOW, &tstate.shell_mode);
    }
    int n = tstate.at_signal_count.load();
    for (int i = 0; i < n && i < kMaxAtSignal; ++i)
        if (tstate.at_signal[i]) tstate.at_signal[i]();
    Staged_files_abandon_all();
    End_with_signal(sig);
}

void Install_signal_handlers() {
    struct sigaction sa{};
    sa.sa_handler = On_fatal_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    // A crash (an uncaught exception aborts) must not leave the terminal raw either; a
    // handler already there (a sanitizer's) is left alone.
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGQUIT}) {
        struct sigaction old{};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL &&
            !(old.sa_flags & SA_SIGINFO))
            sigaction(sig, &sa, nullptr);
    }
    struct sigaction winch{};
    winch.sa_handler = On_winch;
    sigemptyset(&winch.sa_mask);
    winch.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &winch, nullptr);
}

// ----------------------------------------------------------------------------------------
// Colours and cells

void Add_reset(const char* s) {
    if (!s || s == reinterpret_cast<const char*>(-1)) return;
    size_t n = strlen(s);
    if (tstate.reset_len + n >= sizeof tstate.reset) return;
    memcpy(tstate.reset + tstate.reset_len, s, n);
    tstate.reset_len += n;
}

std::string Cap(const char* name) {
    char* s = nc.tigetstr(name);
    if (!s || s == reinterpret_cast<char*>(-1)) return {};
    return s;
}

// The pair number of PC foreground/background colours (0..15 each, or 0..7 with 8 colours).
int Pair_of(int fg, int bg) {
    int base = tstate.colours == Colours::eight ? 8 : 16;
    int n = fg + bg * base;
    return tstate.short_of_pairs ? n : n + 1;
}

int Colour_number(int pc) {
    switch (tstate.colours) {
        case Colours::direct:
            // Direct-colour terminfo sends numbers below 8 as the terminal's own palette
            // entries: black goes as (1, 1, 1), not as the theme's black.
            return kVgaPalette[pc] == 0 ? 0x010101 : int(kVgaPalette[pc]);
        case Colours::sixteen: return kPcToAnsi[pc & 7] + (pc & 8);
        case Colours::eight: return kPcToAnsi[pc & 7];
    }
    return 0;
}

void Set_up_colours() {
    nc.start_color();
    if (*nc.COLORS >= 0x1000000 || nc.tigetflag(const_cast<char*>("RGB")) > 0)
        tstate.colours = Colours::direct;
    else if (*nc.COLORS >= 16)
        tstate.colours = Colours::sixteen;
    else
        tstate.colours = Colours::eight;
    int base = tstate.colours == Colours::eight ? 8 : 16;
    // Pair 0 is the terminal's default colours and cannot be set: with only base * base
    // pairs, black on black has none (Make_cchar draws it another way).
    tstate.short_of_pairs = *nc.COLOR_PAIRS <= base * base;
    for (int bg = 0; bg < base; ++bg)
        for (int fg = 0; fg < base; ++fg) {
            int pair = Pair_of(fg, bg);
            if (pair > 0) nc.init_extended_pair(pair, Colour_number(fg), Colour_number(bg));
        }
}

// The ncurses cell of a PC cell. With blinking on, bit 7 blinks and the background is one of
// 8; with it off, bit 7 is the background's intensity.
void Make_cchar(uint16_t cell, bool blink, cchar_t* out) {
    uint8_t ch = uint8_t(cell), attr = uint8_t(cell >> 8);
    int fg = attr & 0x0F, bg = (attr >> 4) & (blink ? 0x07 : 0x0F);
    attr_t a = A_NORMAL;
    if (blink && (attr & 0x80)) a |= A_BLINK;
    if (tstate.colours == Colours::eight) {
        if (fg & 8) a |= A_BOLD;
        fg &= 7;
        bg &= 7;
    }
    wchar_t text[2] = {wchar_t(Cp437_to_unicode(ch)), 0};
    if (text[0] == 0) text[0] = L' ';
    if (tstate.short_of_pairs && fg == 0 && bg == 0) {
        // Black on black is a blank in grey on black; dark grey (bold black) is dim grey.
        fg = 7;
        if (a & A_BOLD)
            a = (a & ~A_BOLD) | A_DIM;
        else
            text[0] = L' ';
    }
    if (tstate.line_drawing && text[0] > 0x7E) {
        const char drawn = Cp437_to_line_drawing(ch);
        text[0] = drawn ? wchar_t(drawn) : L'?';
        if (drawn) a |= A_ALTCHARSET;
    }
    int pair = Pair_of(fg, bg);
    nc.setcchar(out, text, a, 0, &pair);
}

// ----------------------------------------------------------------------------------------
// Presenting video memory

uint16_t Cell_now(Video_memory& v, int r, int c) {
    // Another process or thread writes the cells while they are read: one atomic word each.
    return std::atomic_ref<uint16_t>(v.cells[r][c]).load(std::memory_order_relaxed);
}

void Show_too_small() {
    // How to grow: tmux lets no program resize its window, and many terminals let none.
    std::string tmux = "tmux resize-window";
    if (*nc.COLS < kScreenCols) tmux += " -x " + std::to_string(kScreenCols);
    if (*nc.LINES < kScreenRows) tmux += " -y " + std::to_string(kScreenRows);
    char text[192];
    snprintf(text, sizeof text,
             "Cadenz needs a terminal of at least %d x %d; this one is %d x %d. Make the window "
             "larger, or in tmux run: %s",
             kScreenCols, kScreenRows, *nc.COLS, *nc.LINES, tmux.c_str());
    nc.attrset(A_NORMAL);
    nc.erase();
    // Broken between words over as many rows as it needs, so that a narrow terminal shows
    // the whole message and its own size.
    const int length = int(std::strlen(text));
    for (int start = 0, row = 0; start < length && row < *nc.LINES; ++row) {
        int end = std::min(start + *nc.COLS, length);
        if (end < length) {
            int blank = end;
            while (blank > start && text[blank] != ' ') --blank;
            if (blank > start) end = blank;
        }
        nc.mvaddnstr(row, 0, text + start, end - start);
        for (start = end; text[start] == ' ';) ++start;
    }
    nc.curs_set(0);
    tstate.shown_shape = 0;
    nc.wnoutrefresh(*nc.stdscr);
    nc.doupdate();
}

// Cursor shape from the BIOS scan lines: three or more lines are the insert block, fewer the
// underline; a start line above the end line (or bit 5 of the start) hides it.
int Cursor_shape(const Video_memory& v) {
    if (!v.cursor_visible || (v.cursor_start & 0x20) || v.cursor_start > v.cursor_end) return 0;
    if (v.cursor_row >= kScreenRows || v.cursor_col >= kScreenCols) return 0;
    return v.cursor_end - v.cursor_start >= 2 ? 2 : 1;
}

void Present() {
    Video_memory& v = Video();
    tstate.shown_generation = v.generation.load(std::memory_order_acquire);
    if (*nc.LINES < kScreenRows || *nc.COLS < kScreenCols) {
        tstate.too_small = true;
        tstate.shown_valid = false;
        Show_too_small();
        if (!tstate.asked_to_grow) {
            // The xterm window operation "resize to rows x columns"; a terminal that grants it
            // reports the new size, and the screen is drawn then.
            tstate.asked_to_grow = true;
            char request[32];
            snprintf(request, sizeof request, "\x1b[8;%d;%dt", std::max(*nc.LINES, kScreenRows),
                     std::max(*nc.COLS, kScreenCols));
            Write_str(request);
        }
        return;
    }
    if (tstate.too_small) {
        tstate.too_small = false;
        nc.erase();
        nc.clearok(*nc.curscr, TRUE);
    }
    bool blink = v.blink != 0;
    bool all = !tstate.shown_valid || blink != (tstate.shown_blink != 0);
    for (int r = 0; r < kScreenRows; ++r)
        for (int c = 0; c < kScreenCols; ++c) {
            uint16_t cell = Cell_now(v, r, c);
            if (!all && cell == tstate.shown[r][c]) continue;
            cchar_t cc;
            Make_cchar(cell, blink, &cc);
            nc.mvadd_wch(r, c, &cc);   // the bottom right cell reports ERR yet is drawn
            tstate.shown[r][c] = cell;
        }
    tstate.shown_valid = true;
    tstate.shown_blink = blink;
    int shape = Cursor_shape(v);
    if (shape) nc.move(v.cursor_row, v.cursor_col);
    if (shape != tstate.shown_shape) {
        nc.curs_set(shape == 0 ? 0 : tstate.shape_block.empty() ? shape : 1);
    }
    nc.wnoutrefresh(*nc.stdscr);
    nc.doupdate();   // flushes: what is written below comes after the screen
    if (shape != tstate.shown_shape && shape != 0 && !tstate.shape_block.empty())
        Write_str(shape == 2 ? tstate.shape_block : tstate.shape_underline);
    tstate.shown_shape = shape;
}

void Take_resize() {
    winsize ws{};
    if (ioctl(tstate.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        nc.resize_term(ws.ws_row, ws.ws_col);
    nc.clearok(*nc.curscr, TRUE);
    tstate.shown_valid = false;
}

// ----------------------------------------------------------------------------------------
// Input

// The Linux console's shift state (TIOCLINUX subcode 6: the KG_* bits) as BIOS flag bits
// 0 right shift, 1 left shift, 2 Ctrl, 3 Alt. A keymap without separate shift keys reports
// only "shift": that counts as the left one.
void Read_console_shift() {
    char arg = TIOCL_GETSHIFTSTATE;
    if (ioctl(tstate.in_fd, TIOCLINUX, &arg) != 0) return;
    unsigned kg = uint8_t(arg);
    uint8_t bits = 0;
    if (kg & (1u << 5)) bits |= 0x01;   // KG_SHIFTR
    if (kg & (1u << 4)) bits |= 0x02;   // KG_SHIFTL
    if ((kg & 1u) && !(bits & 0x03)) bits |= 0x02;   // KG_SHIFT
    if (kg & ((1u << 2) | (1u << 6) | (1u << 7))) bits |= 0x04;   // KG_CTRL, KG_CTRLL, KG_CTRLR
    if (kg & ((1u << 3) | (1u << 1))) bits |= 0x08;                 // KG_ALT, KG_ALTGR
    auto& flags = Bios().keyboard_flags;
    uint8_t old = flags.load();
    while (!flags.compare_exchange_weak(old, uint8_t((old & 0xF0) | bits))) {
    }
}

void Decode_pending(bool final) {
    std::vector<Input_event> events;
    auto* p = reinterpret_cast<const uint8_t*>(tstate.pending.data());
    size_t used = Decode_terminal_input(p, tstate.pending.size(), final, events);
    tstate.pending.erase(0, used);
    for (Input_event& ev : events) {
        if (tstate.console && ev.kind == Input_event::Kind::key)
            ev.key = Console_key(ev.key, Bios().keyboard_flags.load());
        Terminal_deliver(ev);
    }
}

void Read_input() {
    pollfd pfd{tstate.in_fd, POLLIN, 0};
    int ready = poll(&pfd, tstate.input_closed ? 0 : 1, kPollMs);
    if (ready > 0 && (pfd.revents & POLLIN)) {
        char buf[256];
        ssize_t n = read(tstate.in_fd, buf, sizeof buf);
        if (n > 0) {
            tstate.pending.append(buf, size_t(n));
            tstate.last_byte_ms = Now_ms();
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            tstate.input_closed = true;   // the terminal hung up: SIGHUP ends the program
        }
    } else if (ready > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        tstate.input_closed = true;
    }
    if (tstate.pending.empty()) return;
    Decode_pending(false);
    if (!tstate.pending.empty() &&
        (Now_ms() - tstate.last_byte_ms >= kEscDelayMs || tstate.pending.size() > kMaxPending))
        Decode_pending(true);
}

void Thread_loop() {
    while (!tstate.quit.load()) {
        Terminal_deliver_held();
        Read_input();
        if (tstate.console) Read_console_shift();
        bool resized = tstate.resized.exchange(false);
        if (resized) Take_resize();
        // While the size message shows, only a resize or a change of the screen redraws.
        if (resized || (!tstate.shown_valid && !tstate.too_small) ||
            Video().generation.load(std::memory_order_acquire) != tstate.shown_generation)
            Present();
        for (unsigned b = tstate.beeps_pending.exchange(0); b > 0; --b) Write_all(tstate.out_fd, "\a", 1);
    }
}

// ----------------------------------------------------------------------------------------
// Program mode in and out

void Enter_program_mode() {
    nc.raw();   // no ISIG: Ctrl+C is a key; no IXON: Ctrl+S and Ctrl+Q too
    nc.noecho();
    nc.nonl();
    nc.intrflush(*nc.stdscr, FALSE);
    nc.leaveok(*nc.stdscr, FALSE);
    tstate.tty_active.store(true);
    nc.clearok(*nc.curscr, TRUE);
    tstate.shown_valid = false;
    tstate.shown_shape = -1;
    Present();
    Write_str(kMouseOn);
    if (!tstate.console) Write_str(kKeysOn);
}

void Leave_program_mode() {
    if (!tstate.console) Write_str(kKeysOff);
    Write_str(kMouseOff);
    if (!tstate.shape_reset.empty()) Write_str(tstate.shape_reset);
    nc.curs_set(1);
    nc.endwin();
    Write_str(tstate.show_cursor);
    tcsetattr(tstate.in_fd, TCSANOW, &tstate.shell_mode);
    tstate.tty_active.store(false);
}

void Start_thread() {
    tstate.quit.store(false);
    tstate.pending.clear();
    tstate.held.clear();
    tstate.thread = std::thread(Thread_loop);
}

void Stop_thread() {
    tstate.quit.store(true);
    if (tstate.thread.joinable()) tstate.thread.join();
}

bool Utf8_character_type() {
    const char* set = nl_langinfo(CODESET);
    return set && (strcasecmp(set, "UTF-8") == 0 || strcasecmp(set, "utf8") == 0);
}

// The keymap's plain entries of the two shift keys (key codes 42 and 54) are the left and the
// right shift (type 7, values 4 and 5); the default keymap has plain shift on both.
bool Keymap_has_both_shifts() {
    constexpr unsigned short kShiftType = 7 << 8, kLeft = 4, kRight = 5;
    for (auto [code, value] : {std::pair{42, kShiftType | kLeft}, {54, kShiftType | kRight}}) {
        kbentry entry{K_NORMTAB, static_cast<unsigned char>(code), 0};
        if (ioctl(tstate.in_fd, KDGKBENT, &entry) != 0 || entry.kb_value != value) return false;
    }
    return true;
}

// Opens the terminal: ncursesw on the tty, the colour mode, the cursor shapes, the reset
// sequences for the signal handlers.
bool Open_terminal() {
    setlocale(LC_ALL, "");
    // ncursesw writes the PC characters in the locale's character set: without UTF-8 (LANG
    // unset, the POSIX locale) they would come out blank. The C.UTF-8 character type takes
    // over where the system has it, else the terminal's line-drawing characters stand in.
    // CADNZ_LINE_DRAWING=1 asks for them outright, for a terminal that takes no UTF-8.
    const char* line_drawing = getenv("CADNZ_LINE_DRAWING");
    tstate.line_drawing = (line_drawing && !strcmp(line_drawing, "1")) ||
                          (!Utf8_character_type() &&
                           !(setlocale(LC_CTYPE, "C.UTF-8") && Utf8_character_type()) &&
                           !(setlocale(LC_CTYPE, "C.utf8") && Utf8_character_type()));
    tstate.in_fd = 0;
    tstate.out_fd = 1;
    tstate.out = stdout;
    if (!isatty(1)) {
        int fd = open("/dev/tty", O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        tstate.out_fd = fd;
        tstate.out = fdopen(fd, "w");
    }
    std::string why;
    if (!Load_curses(&why)) {
        std::fprintf(stderr, "%s: the terminal library cannot be loaded (%s).\n",
                     program_invocation_short_name, why.c_str());
        std::exit(1);
    }
    tcgetattr(tstate.in_fd, &tstate.shell_mode);
    const char* name = getenv("TERM");
    std::string chosen = name && *name ? name : "xterm";
    // A terminal that announces true colour is driven through the direct-colour description
    // of its family when the system has one.
    const char* colorterm = getenv("COLORTERM");
    if (colorterm && (!strcmp(colorterm, "truecolor") || !strcmp(colorterm, "24bit")) &&
        chosen.find("direct") == std::string::npos) {
        std::string family = chosen.substr(0, chosen.find('-'));
        std::string direct = (family == "screen" ? std::string("tmux") : family) + "-direct";
        int err = 0;
        if (nc.setupterm(direct.c_str(), tstate.out_fd, &err) == OK) {
            chosen = direct;
            nc.del_curterm(*nc.cur_term);
        }
    }
    tstate.asked_to_grow = false;
    tstate.screen = nc.newterm(chosen.c_str(), tstate.out, stdin);
    if (!tstate.screen) tstate.screen = nc.newterm("xterm", tstate.out, stdin);
    if (!tstate.screen) return false;
    nc.set_term(tstate.screen);
    // A terminal that cannot place the cursor (TERM=dumb, an editor's shell buffer) would show
    // nothing while the program waits for keys: say so and end, before anything is drawn.
    const char* cup = nc.tigetstr(const_cast<char*>("cup"));
    if (!cup || cup == reinterpret_cast<const char*>(-1)) {
        nc.endwin();
        nc.delscreen(tstate.screen);
        tstate.screen = nullptr;
        tcsetattr(tstate.in_fd, TCSANOW, &tstate.shell_mode);
        std::fprintf(stderr,
                     "%s: the terminal \"%s\" cannot place the cursor; start it in a full-screen "
                     "terminal (TERM=xterm-256color, for one).\n",
                     program_invocation_short_name, chosen.c_str());
        std::exit(1);
    }
    Set_up_colours();
    tstate.shape_reset = Cap("Se");
    tstate.show_cursor = Cap("cnorm");
    std::string ss = Cap("Ss");
    if (!ss.empty() && !tstate.shape_reset.empty()) {
        // 1: blinking block, 3: blinking underline, as the PC's cursor blinks
        tstate.shape_block = nc.tiparm(ss.c_str(), 1);
        tstate.shape_underline = nc.tiparm(ss.c_str(), 3);
    }
    char probe = TIOCL_GETSHIFTSTATE;
    tstate.console = ioctl(tstate.in_fd, TIOCLINUX, &probe) == 0;
    tstate.both_shift = tstate.console && Keymap_has_both_shifts();
    tstate.reset_len = 0;
    if (!tstate.console) Add_reset(kKeysOff);
    Add_reset(kMouseOff);
    Add_reset(tstate.shape_reset.c_str());
    Add_reset(nc.tigetstr(const_cast<char*>("sgr0")));
    Add_reset(nc.tigetstr(const_cast<char*>("cnorm")));
    Add_reset(nc.tigetstr(const_cast<char*>("rmcup")));
    return true;
}

bool Want_headless() {
    const char* h = getenv("CADNZ_HEADLESS");
    if (h && !strcmp(h, "1")) return true;
    return !isatty(0);
}

}  // namespace

void Terminal_deliver(Input_event ev) {
    if (ev.kind == Input_event::Kind::mouse) {
        if (tstate.mouse_row >= 0) {
            int dx = ev.col - tstate.mouse_col, dy = ev.row - tstate.mouse_row;
            ev.dx = int8_t(dx < -127 ? -127 : dx > 127 ? 127 : dx);
            ev.dy = int8_t(dy < -127 ? -127 : dy > 127 ? 127 : dy);
        }
        tstate.mouse_row = ev.row;
        tstate.mouse_col = ev.col;
    } else if ((ev.key == kKeyEsc || ev.key == kKeyCtrlC) && Kbd_readers_asleep() == 0) {
        // Nobody reads keys: the program is compiling or playing, and this is a stop request.
        Bios().stop_latch.store(1);
    }
    Terminal_deliver_held();
    if (tstate.held.empty() && Kbd_try_push(ev)) return;
    if (tstate.held.size() < kMaxHeld)
        tstate.held.push_back(ev);
    else
        Kbd_push(ev);
}

void Terminal_deliver_held() {
    while (!tstate.held.empty() && Kbd_try_push(tstate.held.front())) tstate.held.pop_front();
}

void Terminal_start() {
    std::lock_guard<std::mutex> hold(tstate.lock);
    switch (tstate.phase) {
        case Phase::headless:
        case Phase::running: return;
        case Phase::suspended:
        case Phase::stopped:
            Enter_program_mode();
            Start_thread();
            tstate.phase = Phase::running;
            return;
        case Phase::off: break;
    }
    // The screen and the keyboard live in the runtime directory. One that cannot be used
    // (made by hand with the wrong mode, say) ends the program here, before the terminal
    // changes mode: later, the first use of the screen would end it with an abort, from the
    // presenting thread, on a terminal left in program mode.
    Runtime_dir_check();
    Install_signal_handlers();
    if (Want_headless() || !Open_terminal()) {
        tstate.phase = Phase::headless;
        return;
    }
    Enter_program_mode();
    Start_thread();
    tstate.phase = Phase::running;
    atexit(Terminal_stop);
}

void Terminal_stop() {
    std::lock_guard<std::mutex> hold(tstate.lock);
    if (tstate.phase != Phase::running) return;
    Stop_thread();
    Leave_program_mode();
    tstate.phase = Phase::stopped;
}

void Terminal_suspend() {
    std::lock_guard<std::mutex> hold(tstate.lock);
    if (tstate.phase != Phase::running) return;
    Stop_thread();
    Leave_program_mode();
    tstate.phase = Phase::suspended;
}

void Terminal_resume() {
    std::lock_guard<std::mutex> hold(tstate.lock);
    if (tstate.phase != Phase::suspended) return;
    Enter_program_mode();
    Start_thread();
    tstate.phase = Phase::running;
}

bool Terminal_reads_both_shift() { return tstate.both_shift; }

bool Terminal_headless() {
    std::lock_guard<std::mutex> hold(tstate.lock);
    return tstate.phase == Phase::headless || (tstate.phase == Phase::off && Want_headless());
}

void Terminal_beep() {
    Bios().beeps.fetch_add(1);
    if (tstate.tty_active.load()) tstate.beeps_pending.fetch_add(1);
}

unsigned Terminal_beep_count() { return Bios().beeps.load(); }

void Terminal_at_signal(void (*routine)()) {
    int n = tstate.at_signal_count.load();
    if (n >= kMaxAtSignal) return;
    tstate.at_signal[n] = routine;
    tstate.at_signal_count.store(n + 1);
}
