// keyboard_decode.cpp: terminal byte sequences to BIOS key words. Control bytes, printable
// ASCII and UTF-8 characters become the words of the PC's US keyboard; CSI and SS3 sequences
// (xterm, Linux console, tmux/screen, rxvt) go through the sequence table to a key and its
// modifiers, and the key table gives the BIOS word for that key and modifier.
#include <array>

#include "platform/keyboard.h"
#include "platform/video.h"

namespace {

// Modifier bits, as the xterm modifier parameter carries them (parameter = 1 + bits).
constexpr uint8_t kShift = 1, kAlt = 2, kCtrl = 4, kMeta = 8;

// Keys with a scan code of their own and no character of their own.
enum Ext_key : uint8_t {
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Home, Up, PgUp, Left, Centre, Right, End, Down, PgDn, Ins, Del,
    Enter, Tab, Backspace, Esc,
};

// BIOS words of each key: plain, with Shift, with Ctrl, with Alt (0: the BIOS gives none).
// Shifted cursor keys report the keypad digit, as the BIOS does.
struct Key_words {
    uint16_t plain, shift, ctrl, alt;
};
constexpr Key_words kKeyTable[] = {
    {0x3B00, 0x5400, 0x5E00, 0x6800},   // F1
    {0x3C00, 0x5500, 0x5F00, 0x6900},   // F2
    {0x3D00, 0x5600, 0x6000, 0x6A00},   // F3
    {0x3E00, 0x5700, 0x6100, 0x6B00},   // F4
    {0x3F00, 0x5800, 0x6200, 0x6C00},   // F5
    {0x4000, 0x5900, 0x6300, 0x6D00},   // F6
    {0x4100, 0x5A00, 0x6400, 0x6E00},   // F7
    {0x4200, 0x5B00, 0x6500, 0x6F00},   // F8
    {0x4300, 0x5C00, 0x6600, 0x7000},   // F9
    {0x4400, 0x5D00, 0x6700, 0x7100},   // F10
    {0x8500, 0x8700, 0x8900, 0x8B00},   // F11
    {0x8600, 0x8800, 0x8A00, 0x8C00},   // F12
    {0x4700, 0x4737, 0x7700, 0x9700},   // Home
    {0x4800, 0x4838, 0x8D00, 0x9800},   // Up
    {0x4900, 0x4939, 0x8400, 0x9900},   // PgUp
    {0x4B00, 0x4B34, 0x7300, 0x9B00},   // Left
    {0x4C00, 0x4C35, 0x8F00, 0x0000},   // Centre (keypad 5)
    {0x4D00, 0x4D36, 0x7400, 0x9D00},   // Right
    {0x4F00, 0x4F31, 0x7500, 0x9F00},   // End
    {0x5000, 0x5032, 0x9100, 0xA000},   // Down
    {0x5100, 0x5133, 0x7600, 0xA100},   // PgDn
    {0x5200, 0x5230, 0x9200, 0xA200},   // Ins
    {0x5300, 0x532E, 0x9300, 0xA300},   // Del
    {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},   // Enter
    {0x0F09, 0x0F00, 0x9400, 0xA500},   // Tab
    {0x0E08, 0x0E08, 0x0E7F, 0x0E00},   // Backspace
    {0x011B, 0x011B, 0x011B, 0x0100},   // Esc
};

// Scan code of the US keyboard key that types each printable character 0x20..0x7E.
constexpr uint8_t kScanOfChar[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,   //   ! " # $ % & '
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,   // ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,   // 0 1 2 3 4 5 6 7
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,   // 8 9 : ; < = > ?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,   // @ A B C D E F G
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,   // H I J K L M N O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,   // P Q R S T U V W
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,   // X Y Z [ \ ] ^ _
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,   // ` a b c d e f g
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,   // h i j k l m n o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,   // p q r s t u v w
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,         // x y z { | } ~
};

// BIOS words of the control bytes 0x00..0x1F as a terminal sends them for Ctrl+key. BS, TAB,
// CR and ESC are their own keys; LF is what terminals send for Ctrl+Enter (and Ctrl+J).
constexpr uint16_t kControlWords[32] = {
    0x0300, 0x1E01, 0x3002, 0x2E03, 0x2004, 0x1205, 0x2106, 0x2207,   // ^@ ^A .. ^G
    0x0E08, 0x0F09, 0x1C0A, 0x250B, 0x260C, 0x1C0D, 0x310E, 0x180F,   // BS TAB LF ^K ^L CR ^N ^O
    0x1910, 0x1011, 0x1312, 0x1F13, 0x1414, 0x1615, 0x2F16, 0x1117,   // ^P .. ^W
    0x2D18, 0x1519, 0x2C1A, 0x011B, 0x2B1C, 0x1B1D, 0x071E, 0x0C1F,   // ^X ^Y ^Z ESC ^\ ^] ^^ ^_
};

// What a sequence names: an extended key, or (kChar | c) the printable character c.
constexpr uint16_t kChar = 0x100;

// The sequence table. `intro` '[' for CSI, 'O' for SS3, 'L' for the Linux console's
// ESC [ [ letter; `number` the first parameter of '~' sequences (0 otherwise); `mods` the
// modifiers the sequence itself implies (rxvt and the console name shifted keys apart).
struct Sequence {
    char intro;
    uint8_t number;
    char final;
    uint16_t key;
    uint8_t mods;
};
constexpr Sequence kSequences[] = {
    // xterm, tmux, screen: cursor keys and the keypad's centre, normal and application mode
    {'[', 0, 'A', Up, 0},     {'[', 0, 'B', Down, 0},  {'[', 0, 'C', Right, 0},
    {'[', 0, 'D', Left, 0},   {'[', 0, 'H', Home, 0},  {'[', 0, 'F', End, 0},
    {'[', 0, 'E', Centre, 0}, {'[', 0, 'G', Centre, 0},
    {'O', 0, 'A', Up, 0},     {'O', 0, 'B', Down, 0},  {'O', 0, 'C', Right, 0},
    {'O', 0, 'D', Left, 0},   {'O', 0, 'H', Home, 0},  {'O', 0, 'F', End, 0},
    {'O', 0, 'E', Centre, 0},
    // Shift+Tab
    {'[', 0, 'Z', Tab, kShift},
    // F1..F4: SS3 plain, CSI 1;m with modifiers
    {'O', 0, 'P', F1, 0},     {'O', 0, 'Q', F2, 0},    {'O', 0, 'R', F3, 0},
    {'O', 0, 'S', F4, 0},     {'[', 0, 'P', F1, 0},    {'[', 0, 'Q', F2, 0},
    {'[', 0, 'R', F3, 0},     {'[', 0, 'S', F4, 0},
    // the editing keys and function keys as CSI n ~ (VT220 numbering)
    {'[', 1, '~', Home, 0},   {'[', 2, '~', Ins, 0},   {'[', 3, '~', Del, 0},
    {'[', 4, '~', End, 0},    {'[', 5, '~', PgUp, 0},  {'[', 6, '~', PgDn, 0},
    {'[', 7, '~', Home, 0},   {'[', 8, '~', End, 0},
    {'[', 11, '~', F1, 0},    {'[', 12, '~', F2, 0},   {'[', 13, '~', F3, 0},
    {'[', 14, '~', F4, 0},    {'[', 15, '~', F5, 0},   {'[', 17, '~', F6, 0},
    {'[', 18, '~', F7, 0},    {'[', 19, '~', F8, 0},   {'[', 20, '~', F9, 0},
    {'[', 21, '~', F10, 0},   {'[', 23, '~', F11, 0},  {'[', 24, '~', F12, 0},
    // rxvt and the Linux console: Shift+F3..F10 are F13..F20
    {'[', 25, '~', F3, kShift}, {'[', 26, '~', F4, kShift}, {'[', 28, '~', F5, kShift},
    {'[', 29, '~', F6, kShift}, {'[', 31, '~', F7, kShift}, {'[', 32, '~', F8, kShift},
    {'[', 33, '~', F9, kShift}, {'[', 34, '~', F10, kShift},
    // rxvt: shifted cursor keys CSI a..d, Ctrl cursor keys SS3 a..d
    {'[', 0, 'a', Up, kShift},  {'[', 0, 'b', Down, kShift},
    {'[', 0, 'c', Right, kShift}, {'[', 0, 'd', Left, kShift},
    {'O', 0, 'a', Up, kCtrl},   {'O', 0, 'b', Down, kCtrl},
    {'O', 0, 'c', Right, kCtrl}, {'O', 0, 'd', Left, kCtrl},
    // the Linux console: F1..F5
    {'L', 0, 'A', F1, 0},     {'L', 0, 'B', F2, 0},    {'L', 0, 'C', F3, 0},
    {'L', 0, 'D', F4, 0},     {'L', 0, 'E', F5, 0},
    // the keypad in application mode
    {'O', 0, 'M', Enter, 0},
    {'O', 0, 'j', kChar | '*', 0}, {'O', 0, 'k', kChar | '+', 0}, {'O', 0, 'l', kChar | ',', 0},
    {'O', 0, 'm', kChar | '-', 0}, {'O', 0, 'n', kChar | '.', 0}, {'O', 0, 'o', kChar | '/', 0},
    {'O', 0, 'p', kChar | '0', 0}, {'O', 0, 'q', kChar | '1', 0}, {'O', 0, 'r', kChar | '2', 0},
    {'O', 0, 's', kChar | '3', 0}, {'O', 0, 't', kChar | '4', 0}, {'O', 0, 'u', kChar | '5', 0},
    {'O', 0, 'v', kChar | '6', 0}, {'O', 0, 'w', kChar | '7', 0}, {'O', 0, 'x', kChar | '8', 0},
    {'O', 0, 'y', kChar | '9', 0}, {'O', 0, 'X', kChar | '=', 0},
};

uint16_t Ext_word(Ext_key key, uint8_t mods) {
    const Key_words& w = kKeyTable[key];
    // The BIOS looks at Alt first, then Ctrl, then Shift.
    if (mods & (kAlt | kMeta)) return w.alt;
    if (mods & kCtrl) return w.ctrl;
    if (mods & kShift) return w.shift;
    return w.plain;
}

// Alt+character: the scan code alone; the digit row has Alt codes of its own (0x78..0x83).
uint16_t Alt_of_char(uint8_t ch) {
    uint8_t scan = kScanOfChar[ch - 0x20];
    if (ch == ' ') return 0x3920;
    if (scan >= 0x02 && scan <= 0x0D) return uint16_t((scan + 0x76) << 8);
    return uint16_t(scan << 8);
}

// The word of a byte below 0x80 with modifiers (a control byte carries its Ctrl already).
uint16_t Byte_word(uint8_t b, uint8_t mods) {
    switch (b) {
        case 0x08:
        case 0x7F: return Ext_word(Backspace, mods);
        case 0x09: return Ext_word(Tab, mods);
        case 0x0D: return Ext_word(Enter, mods);
        case 0x1B: return Ext_word(Esc, mods);
        default: break;
    }
    if (b < 0x20) {
        if (mods & (kAlt | kMeta)) return uint16_t(kControlWords[b] & 0xFF00);
        return kControlWords[b];
    }
    if (mods & (kAlt | kMeta)) return Alt_of_char(b);
    if ((mods & kCtrl) && ((b | 0x20) >= 'a' && (b | 0x20) <= 'z')) return kControlWords[b & 0x1F];
    return uint16_t(kScanOfChar[b - 0x20] << 8 | b);
}

uint16_t Table_word(uint16_t key, uint8_t mods) {
    if (key & kChar) return Byte_word(uint8_t(key), mods);
    return Ext_word(Ext_key(key), mods);
}

// Code point to CP437; 0 when CP437 has no such character. Only 0x80..0xFF are looked up:
// below them a typed character is ASCII or a control byte.
uint8_t Unicode_to_cp437(char32_t c) {
    static const std::array<char32_t, 128> upper = [] {
        std::array<char32_t, 128> t{};
        for (int i = 0; i < 128; ++i) t[i] = Cp437_to_unicode(uint8_t(0x80 + i));
        return t;
    }();
    for (int i = 0; i < 128; ++i)
        if (upper[i] == c) return uint8_t(0x80 + i);
    return 0;
}

void Emit(std::vector<Input_event>& out, uint16_t word) {
    if (word != 0) out.push_back(Key_press(word));
}

// The parts of one CSI or SS3 sequence.
struct Parsed {
    char intro = '[';
    char priv = 0;        // '<', '?', '>', '=' before the parameters
    int params[8] = {};
    int count = 0;        // parameters given
    char final = 0;
};

enum Outcome { complete, incomplete, broken };

// Parses from `p` (just after ESC [ or ESC O) to the final byte. `used` is set to the bytes
// taken (for `broken`: up to the byte that cannot belong to a sequence).
Outcome Parse_sequence(const uint8_t* p, size_t n, Parsed& s, size_t& used) {
    size_t i = 0;
    if (i < n && (p[i] == '<' || p[i] == '?' || p[i] == '>' || p[i] == '=')) s.priv = char(p[i++]);
    bool in_param = false, sub = false;
    for (; i < n; ++i) {
        uint8_t b = p[i];
        if (b >= '0' && b <= '9') {
            if (sub) continue;   // sub-parameters after ':' are not used
            if (!in_param) {
                if (s.count < 8) s.params[s.count] = 0;
                ++s.count;
                in_param = true;
            }
            int k = s.count - 1;
            if (k < 8 && s.params[k] < 100000) s.params[k] = s.params[k] * 10 + (b - '0');
        } else if (b == ';') {
            if (!in_param) {   // an empty parameter
                if (s.count < 8) s.params[s.count] = 0;
                ++s.count;
            }
            in_param = false;
            sub = false;
        } else if (b == ':') {
            sub = true;
        } else if (b == '$' && s.count > 0) {
            s.final = '$';   // rxvt: Shift on a '~' key
            used = i + 1;
            return complete;
        } else if (b >= 0x20 && b <= 0x2F) {
            // intermediate bytes: no key uses them; keep reading to the final byte
        } else if (b >= 0x40 && b <= 0x7E) {
            s.final = char(b);
            used = i + 1;
            return complete;
        } else {
            used = i;
            return broken;
        }
    }
    used = n;
    return incomplete;
}

// The modifier bits of parameter `k` (xterm: 1 + bits), 0 when absent.
uint8_t Mods_of(const Parsed& s, int k) {
    if (k >= s.count || k >= 8 || s.params[k] < 2) return 0;
    return uint8_t((s.params[k] - 1) & 0x0F);
}

// A character code with modifiers from the CSI u form and from xterm's modifyOtherKeys. A
// character beyond ASCII is its CP437 character as typed plainly (Ctrl and Shift change no
// such key on the PC; with Alt it gives none).
uint16_t Code_word(int code, uint8_t mods) {
    if (code < 0) return 0;
    if (code >= 0x80) return mods & (kAlt | kMeta) ? 0 : Unicode_to_cp437(char32_t(code));
    if ((mods & kShift) && code >= 'a' && code <= 'z') code -= 0x20;
    return Byte_word(uint8_t(code), mods);
}

void Mouse_event(std::vector<Input_event>& out, int b, int x, int y, bool release) {
    if (b & 64) {   // the wheel: one line up or down
        Emit(out, (b & 1) ? kKeyDown : kKeyUp);
        return;
    }
    Input_event ev{};
    ev.kind = Input_event::Kind::mouse;
    static constexpr uint8_t kButtonBits[4] = {1, 4, 2, 0};   // left, middle, right, none
    ev.buttons = release ? 0 : kButtonBits[b & 3];
    ev.row = uint8_t(y < 1 ? 0 : y > 255 ? 254 : y - 1);
    ev.col = uint8_t(x < 1 ? 0 : x > 255 ? 254 : x - 1);
    out.push_back(ev);
}

// Turns a parsed sequence into events. `extra` are modifiers from a preceding ESC (Alt).
void Sequence_events(const Parsed& s, uint8_t extra, std::vector<Input_event>& out) {
    if (s.priv == '<') {   // SGR mouse report: CSI < b ; x ; y M (press, motion) or m (release)
        if ((s.final == 'M' || s.final == 'm') && s.count >= 3)
            Mouse_event(out, s.params[0], s.params[1], s.params[2], s.final == 'm');
        return;
    }
    if (s.priv) return;   // replies to queries nobody sent here
    int number = s.count > 0 ? s.params[0] : 0;
    uint8_t mods = extra;
    char final = s.final;
    if (s.intro == '[' && final == 'u') {   // CSI code ; mods u
        Emit(out, Code_word(number, uint8_t(mods | Mods_of(s, 1))));
        return;
    }
    if (s.intro == '[' && final == '~' && number == 27) {   // CSI 27 ; mods ; code ~
        Emit(out, Code_word(s.count > 2 ? s.params[2] : -1, uint8_t(mods | Mods_of(s, 1))));
        return;
    }
    if (final == '$' || final == '^' || final == '@') {   // rxvt modifiers on '~' keys
        mods |= final == '$' ? kShift : final == '^' ? kCtrl : (kCtrl | kShift);
        final = '~';
    } else {
        mods |= Mods_of(s, 1);
    }
    if (final != '~') {
        if (s.intro == 'O' && s.count == 1) {
            mods |= Mods_of(s, 0);   // an old form: SS3 m P, the modifier alone
        } else if (number > 1) {
            return;   // CSI n A and the like: not a key
        }
        number = 0;
    }
    for (const Sequence& q : kSequences) {
        if (q.intro == s.intro && q.number == number && q.final == final) {
            Emit(out, Table_word(q.key, uint8_t(mods | q.mods)));
            return;
        }
    }
}

// Bytes of the UTF-8 character that starts with `lead` (0: not a lead byte).
size_t Utf8_length(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Decodes one key from the start of the bytes. Returns the bytes taken, 0 when they are the
// start of a sequence that has not come in whole (and `final` is false).
size_t Decode_one(const uint8_t* p, size_t n, bool final, uint8_t extra,
                  std::vector<Input_event>& out);

size_t Decode_escape(const uint8_t* p, size_t n, bool final, uint8_t extra,
                     std::vector<Input_event>& out) {
    if (n == 1) {
        if (!final) return 0;
        Emit(out, Ext_word(Esc, extra));
        return 1;
    }
    uint8_t next = p[1];
    if (next == '[' || next == 'O') {
        if (n == 2) {
            if (!final) return 0;
            Emit(out, Byte_word(next, kAlt));   // Alt+[ or Alt+O typed alone
            return 2;
        }
        Parsed s;
        s.intro = char(next);
        size_t at = 2, used = 0;
        if (next == '[' && p[2] == '[') {   // Linux console F1..F5: ESC [ [ letter
            if (n == 3) return final ? 3 : 0;
            if (p[3] >= 'A' && p[3] <= 'E') {
                s.intro = 'L';
                s.final = char(p[3]);
                Sequence_events(s, extra, out);
            }
            return 4;
        }
        if (next == '[' && p[2] == 'M') {   // X10 mouse report: ESC [ M b x y, offset by 32
            if (n < 6) return final ? n : 0;
            Mouse_event(out, p[3] - 32, p[4] - 32, p[5] - 32, (p[3] & 3) == 3);
            return 6;
        }
        Outcome o = Parse_sequence(p + at, n - at, s, used);
        if (o == incomplete) return final ? n : 0;   // what came of it is dropped
        if (o == complete) Sequence_events(s, extra, out);
        return at + used;
    }
    if (next == 0x1B) {
        // ESC ESC [ ... : rxvt's Alt with a sequence key; otherwise two Esc keys
        if (n == 2) {
            if (!final) return 0;
        } else if (p[2] == '[' || p[2] == 'O') {
            size_t inner = Decode_escape(p + 1, n - 1, final, uint8_t(extra | kAlt), out);
            return inner == 0 ? 0 : inner + 1;
        }
        Emit(out, Ext_word(Esc, extra));
        return 1;
    }
    if (next >= 0x80) {   // Esc, then a character the next call decodes
        Emit(out, Ext_word(Esc, extra));
        return 1;
    }
    return 1 + Decode_one(p + 1, 1, true, uint8_t(extra | kAlt), out);
}

size_t Decode_one(const uint8_t* p, size_t n, bool final, uint8_t extra,
                  std::vector<Input_event>& out) {
    uint8_t b = p[0];
    if (b == 0x1B) return Decode_escape(p, n, final, extra, out);
    if (b < 0x80) {
        Emit(out, Byte_word(b, extra));
        return 1;
    }
    size_t len = Utf8_length(b);
    if (len == 0) return 1;   // a stray continuation or invalid byte
    if (n < len) {
        for (size_t i = 1; i < n; ++i)
            if ((p[i] & 0xC0) != 0x80) return 1;   // broken: drop the lead byte
        return final ? n : 0;
    }
    char32_t c = b & (0xFF >> (len + 1));
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return i;   // broken: drop what came
        c = (c << 6) | (p[i] & 0x3F);
    }
    if (uint8_t ch = Unicode_to_cp437(c)) Emit(out, ch);   // typed with Alt+keypad: scan 0
    return len;
}

}  // namespace

uint16_t Console_key(uint16_t word, uint8_t keyboard_flags) {
    uint8_t mods = 0;
    if (keyboard_flags & 0x03) mods |= kShift;
    if (keyboard_flags & 0x04) mods |= kCtrl;
    if (keyboard_flags & 0x08) mods |= kAlt;
    if (mods == 0) return word;
    if (mods == kShift && word == kKeyTable[F11].plain) return kKeyTable[F1].shift;
    if (mods == kShift && word == kKeyTable[F12].plain) return kKeyTable[F2].shift;
    for (int key = F1; key <= Esc; ++key)
        if (kKeyTable[key].plain == word) {
            uint16_t moved = Ext_word(Ext_key(key), mods);
            return moved ? moved : word;
        }
    return word;
}

std::size_t Decode_terminal_input(const uint8_t* bytes, std::size_t count, bool final,
                                  std::vector<Input_event>& out) {
    std::size_t pos = 0;
    while (pos < count) {
        std::size_t used = Decode_one(bytes + pos, count - pos, final, 0, out);
        if (used == 0) break;
        pos += used;
    }
    return pos;
}
