// form.cpp: the kit's input forms: fields laid out by picture strings, edited in place with
// the cursor keys, checked by their validation functions when left; and the error pop-up
// shown next to the field being edited.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/video.h"
#include "ui/kit.h"
#include "ui/kit_menus.h"

namespace {

constexpr uint8_t kPopupAttr = 0x4E;

// The form being run, for the error pop-up: the screen cell where the current field's first
// input position stands. Row -1 until a form has run.
struct Form_state {
    int screen_row = -1, screen_col = 0;
};
Form_state form_state;

// One picture position: a literal character shown as it stands, or an input position with
// its code (?, 9 or H).
struct Position {
    bool input;
    char code;
};

// The positions of a picture in order; a quote opens and closes literal text.
int Parse_picture(const char* picture, Position* out, int max) {
    int n = 0;
    bool quoted = false;
    for (const char* p = picture ? picture : ""; *p && n < max; ++p) {
        if (*p == '\'') {
            quoted = !quoted;
            continue;
        }
        bool input = !quoted && (*p == '?' || *p == '9' || *p == 'H');
        out[n++] = Position{input, *p};
    }
    return n;
}

bool Accepts(char code, uint8_t ch) {
    switch (code) {
        case '9':
            return std::isdigit(ch) || ch == '+' || ch == '-' || ch == '.';
        case 'H':
            return std::isxdigit(ch);
        default:
            return ch >= 0x20 && ch != 0x7F;
    }
}

// A field while the form runs: the picture's layout and the text being edited.
struct Live_field {
    Position layout[160];
    int positions = 0;  // picture positions, literal and input
    int input_at[160];  // layout index of each input position
    int length = 0;     // input positions
    std::string text;   // `length` characters
    std::string start;  // the text at the start, for Esc
};

void Pad(std::string& text, int length) {
    text.resize(std::size_t(length), ' ');
}

void Load(const Form_field& field, Live_field& live) {
    live.positions = Parse_picture(field.picture, live.layout, 160);
    live.length = 0;
    for (int i = 0; i < live.positions; ++i)
        if (live.layout[i].input) live.input_at[live.length++] = i;
    live.text.clear();
    if (field.from_buffer && field.buffer)
        live.text.assign(field.buffer, strnlen(field.buffer, std::size_t(live.length)));
    Pad(live.text, live.length);
    live.start = live.text;
}

void Store(const Form_field& field, const std::string& text) {
    if (!field.buffer) return;
    std::memcpy(field.buffer, text.data(), text.size());
    field.buffer[text.size()] = '\0';
}

void Draw_field(const Form_field& field, const Live_field& live, uint8_t attr) {
    int k = 0;
    for (int i = 0; i < live.positions; ++i) {
        uint8_t ch = live.layout[i].input ? uint8_t(live.text[std::size_t(k++)])
                                          : uint8_t(live.layout[i].code);
        Write_char_at(field.row, field.col + i, attr, ch);
    }
}

// Right-justifies a numeric field's text: trailing blanks move to the front.
void Justify_right(std::string& text) {
    std::size_t end = text.find_last_not_of(' ');
    if (end == std::string::npos) return;
    text = std::string(text.size() - end - 1, ' ') + text.substr(0, end + 1);
}

// The screen cell of a window cell in the active window.
void Screen_cell(int row, int col, int* screen_row, int* screen_col) {
    int top = 0, left = 0, bottom = 0, right = 0;
    Window_origin(&top, &left, &bottom, &right);
    int border = (right - left + 1 - Window_cols()) / 2;
    *screen_row = top + border + row;
    *screen_col = left + border + col;
}

// Where the running form's cursor is: the field, the input position in it, the insert mode,
// and `fresh` while the field is untouched since it was entered (no key has moved the cursor
// in it or edited it). The first character typed into a fresh field replaces its whole text,
// so that a prompt showing "*.CDZ" takes a shorter name without leaving the rest behind.
struct Form_cursor {
    int field = 0, pos = 0;
    bool insert = false, fresh = true;
};

// One key within the current field: the cursor keys, Ins, Del and Backspace, or a character
// that the picture position accepts (others beep). Keys without a character do nothing.
void Edit_field(const Form_field& field, Live_field& lf, Form_cursor& c, uint16_t key) {
    if (lf.length == 0) return;
    std::string& t = lf.text;
    const std::size_t p = std::size_t(c.pos);
    switch (key) {
        case kKeyLeft:
            if (c.pos > 0) --c.pos;
            c.fresh = false;
            return;
        case kKeyRight:
            if (c.pos < lf.length - 1) ++c.pos;
            c.fresh = false;
            return;
        case kKeyHome:
            c.pos = 0;
            c.fresh = false;
            return;
        case kKeyEnd: {
            std::size_t last = t.find_last_not_of(' ');
            c.pos = last == std::string::npos ? 0 : std::min(int(last) + 1, lf.length - 1);
            c.fresh = false;
            return;
        }
        case kKeyIns:
            c.insert = !c.insert;
            c.fresh = false;
            return;
        case kKeyDel:
            t.erase(p, 1);
            Pad(t, lf.length);
            c.fresh = false;
            return;
        case kKeyBackspace:
            if (c.pos > 0) {
                --c.pos;
                t.erase(p - 1, 1);
                Pad(t, lf.length);
            }
            c.fresh = false;
            return;
        default:
            break;
    }
    uint8_t ch = uint8_t(key & 0xFF);
    if (ch < 0x20 || ch == 0x7F) return;  // keys without a character
    if (!Accepts(lf.layout[lf.input_at[c.pos]].code, ch)) {
        Beep();
        return;
    }
    if (field.mode == kModeUpper || field.mode == kModeNumeric) ch = uint8_t(std::toupper(ch));
    if (c.fresh) {
        t.assign(std::size_t(lf.length), ' ');
        c.pos = 0;
    }
    c.fresh = false;
    if (c.insert) {
        t.insert(std::size_t(c.pos), 1, char(ch));
        Pad(t, lf.length);
    } else {
        t[std::size_t(c.pos)] = char(ch);
    }
    if (c.pos < lf.length - 1) ++c.pos;
}

// Leaves the current field: a numeric text is right-justified, then checked; false keeps the
// cursor in the field, back at its start.
bool Leave_field(const Form& form, Live_field& lf, Form_cursor& c) {
    const Form_field& field = form.fields[c.field];
    if (field.mode == kModeNumeric) Justify_right(lf.text);
    Draw_field(field, lf, form.active_attr);
    if (!field.check || field.check(lf.text.c_str(), field.bounds) == 0) return true;
    c.pos = 0;
    c.fresh = true;
    return false;
}

bool Moves_between_fields(uint16_t key) {
    return key == kKeyCtrlEnter || key == kKeyEnter || key == kKeyTab || key == kKeyDown ||
           key == kKeyShiftTab || key == kKeyUp;
}

}  // namespace

void Form_begin(Form& form, uint8_t normal_attr, uint8_t active_attr) {
    form.normal_attr = normal_attr;
    form.active_attr = active_attr;
    form.esc_keeps = false;
    form.count = 0;
}

int Form_field_add(Form& form, int row, int col, char* buffer, const char* picture, char mode,
                   bool from_buffer, Field_check check, Field_bounds bounds, uint16_t help) {
    if (form.count >= kFormFields) return -1;
    form.fields[form.count++] =
        Form_field{row, col, buffer, picture, mode, from_buffer, check, bounds, help};
    return 0;
}

int Picture_length(const char* picture) {
    Position layout[160];
    int n = Parse_picture(picture, layout, 160), length = 0;
    for (int i = 0; i < n; ++i) length += layout[i].input;
    return length;
}

int Form_run(Form& form) {
    if (form.count == 0) return 0;
    std::vector<Live_field> live(std::size_t(form.count));  // per run: a hot key may run a form
    for (int i = 0; i < form.count; ++i) {
        Load(form.fields[i], live[std::size_t(i)]);
        Draw_field(form.fields[i], live[std::size_t(i)], form.normal_attr);
    }
    const uint16_t caller_category = Help_category();
    const bool cursor_was_visible = Video().cursor_visible;
    Show_cursor();

    Form_cursor c;
    int status = 0;
    for (;;) {
        const Form_field& field = form.fields[c.field];
        Live_field& lf = live[std::size_t(c.field)];
        Set_help_category(field.help);
        Draw_field(field, lf, form.active_attr);
        if (lf.length > 0 && c.pos >= lf.length) c.pos = lf.length - 1;
        int col = field.col + (lf.length ? lf.input_at[c.pos] : 0);
        Screen_cell(field.row, col, &form_state.screen_row, &form_state.screen_col);
        Place_cursor(field.row, col);

        const uint16_t key = Read_key();
        if (key == kKeyEsc) {
            if (!Esc_flag()) continue;
            if (form.esc_keeps) {
                // Leaving by Esc is leaving the field: a refused value keeps the cursor, so
                // that no value outside its range is kept.
                if (!Leave_field(form, lf, c)) continue;
            } else {
                for (int i = 0; i < form.count; ++i)
                    live[std::size_t(i)].text = live[std::size_t(i)].start;
            }
            status = -1;
            break;
        }
        if (!Moves_between_fields(key)) {
            Edit_field(field, lf, c, key);
            continue;
        }
        if (!Leave_field(form, lf, c)) continue;
        Draw_field(field, lf, form.normal_attr);
        if (key == kKeyCtrlEnter || (key == kKeyEnter && c.field == form.count - 1)) break;
        const bool back = key == kKeyShiftTab || key == kKeyUp;
        c.field = (c.field + (back ? form.count - 1 : 1)) % form.count;
        c.pos = 0;
        c.fresh = true;
    }
    for (int i = 0; i < form.count; ++i) {
        Store(form.fields[i], live[std::size_t(i)].text);
        Draw_field(form.fields[i], live[std::size_t(i)], form.normal_attr);
    }
    if (!cursor_was_visible) Hide_cursor();
    Set_help_category(caller_category);
    return status;
}

void Field_error(const char* text) {
    const int len = int(std::strlen(text));
    const int width = std::max(len + 4, 13);  // a blank either side, and room for the title
    int row = form_state.screen_row, col = form_state.screen_col;
    if (row < 0) {
        row = kScreenRows / 2 - 2;
        col = (kScreenCols - width) / 2;
    }
    int top = row + 1 <= kScreenRows - 3 ? row + 1 : row - 3;
    if (top < 0) top = 0;
    int left = std::min(col, kScreenCols - width);
    if (left < 0) left = 0;
    int right = std::min(left + width - 1, kScreenCols - 1);
    const int window = Open_window(top, left, top + 2, right, kBoxSingle, kPopupAttr, kPopupAttr);
    if (window) {
        Write_title("[ Error ]", Border::top, Align::centre, kPopupAttr);
        Write_at(0, 1, kPopupAttr, text);
    }
    Beep();
    Read_key();
    if (window) Close_window();
}
