// kit_menus.h: the kit's bar menus, input forms and file pick list. A menu is built with
// Menu_begin, Menu_item and Menu_end into a caller's Menu record and run with Menu_run; a form
// likewise with Form_begin, Form_field and Form_run inside the window the caller has opened;
// the pick list is one call. All three read keys through the kit's key reader (so hot keys,
// the key queue and the mouse work in them), make the help category of the item or field
// under the cursor the current one and give back the category they found. None of them fails:
// a window that cannot be opened is not drawn and the dialog goes on; a record that is full
// refuses further items or fields (-1).
#pragma once
#include <cstdint>
#include <string>

// ---- Bar menus

constexpr int kMenuItems = 16;

// Item flags.
constexpr unsigned kItemDisabled = 0x01;  // shown, but the bar and the letter pass it by

// Menu kinds (Menu_end): the arrow keys that move the bar.
constexpr unsigned kMenuHorizontal = 0x01;  // Left and Right (a bar on one row)
constexpr unsigned kMenuVertical = 0x02;    // Up and Down (a pull-down column)

struct Menu_item {
    int row, col;      // inside the menu window
    const char* text;  // shown as it stands; the caller keeps it alive
    char hot_key;      // letter that chooses and runs the item at once (either case)
    int result;        // returned by Menu_run when the item has no action
    unsigned flags;
    void (*action)();    // run with the menu staying; nullptr ends the menu with `result`
    uint16_t extra_key;  // a further key word that chooses the item, 0 for none
    uint16_t help;       // current help category while the item is under the bar
};

struct Menu {
    // Menu_begin
    int top, left, bottom, right, box;
    uint8_t border_attr, inner_attr;
    const char* title;  // centred in the top border; nullptr or "" for none
    // Menu_item
    Menu_item items[kMenuItems];
    int count;
    // Menu_end
    unsigned kind;
    uint8_t text_attr, hot_attr, bar_attr;
    int current;  // item under the bar: the starting item, then the item chosen last
};

void Menu_begin(Menu& menu, int top, int left, int bottom, int right, int box, uint8_t border_attr,
                uint8_t inner_attr, const char* title);
int Menu_item_add(Menu& menu, int row, int col, const char* text, char hot_key, int result,
                  unsigned flags, void (*action)(), uint16_t extra_key, uint16_t help);
void Menu_end(Menu& menu, int start, unsigned kind, uint8_t text_attr, uint8_t hot_attr,
              uint8_t bar_attr);

// Opens the menu's window and runs the bar: a hot-key letter or extra key chooses its item at
// once, the arrow keys of the kind move the bar (wrapping), Home and End go to the ends,
// Enter chooses the item under the bar. A chosen item with an action runs it and the bar
// stays on it; one without ends the menu. Esc ends it with -1 when the kit's Esc flag is on
// and does nothing otherwise. The window is closed before the result is returned; the menu
// record keeps the item chosen last, so the next run starts on it.
int Menu_run(Menu& menu);
// Opens the menu's window and draws the menu with the bar on the item chosen last, reading no
// key: the menu stays in view while the caller carries out what was chosen. Returns the
// window (0 when it could not be opened); the caller closes it.
int Menu_show(Menu& menu);

// ---- Input forms

constexpr int kFormFields = 96;

// The bounds a field's validation function checks against (a range check's low and high).
struct Field_bounds {
    long low = 0, high = 0;
};
// Validation function of a field, given the field's text and bounds: 0 accepts the text,
// anything else refuses it (the function shows its own message, normally through Field_error).
using Field_check = int (*)(const char* text, Field_bounds bounds);

// Mode letters.
constexpr char kModeNone = 0;
constexpr char kModeUpper = 'U';    // typed letters become upper case
constexpr char kModeNumeric = '9';  // the text is right-justified when the field is left

struct Form_field {
    int row, col;         // inside the active window, where the picture starts
    char* buffer;         // the field text: at least length + 1 bytes
    const char* picture;  // 'text' shown as it stands; ? any character; 9 a digit, sign or
                          // point; H a hexadecimal digit. Length = number of positions.
    char mode;
    bool from_buffer;   // start from the buffer's text (else blank)
    Field_check check;  // nullptr: every text is accepted
    Field_bounds bounds;
    uint16_t help;
};

struct Form {
    uint8_t normal_attr, active_attr;
    // Esc ends the form keeping what was typed, as a screen that edits a record in place
    // needs; false (Form_begin's value) makes Esc cancel, as a prompt needs.
    bool esc_keeps;
    Form_field fields[kFormFields];
    int count;
};

void Form_begin(Form& form, uint8_t normal_attr, uint8_t active_attr);
int Form_field_add(Form& form, int row, int col, char* buffer, const char* picture, char mode,
                   bool from_buffer, Field_check check, Field_bounds bounds, uint16_t help);
int Picture_length(const char* picture);  // number of input positions

// Runs the form in the active window. Enter and Tab or Down go to the next field (Enter in the
// last field ends the form), Shift+Tab or Up to the previous one, Ctrl+Enter ends it from any
// field; Left, Right, Home, End, Backspace, Del and Ins edit within the field. The first
// character typed in a field just entered replaces its whole text; after an editing or cursor
// key it overtypes (or inserts) at the cursor. A field is
// checked when it is left; a refused field keeps the cursor. Returns 0 with every buffer
// holding its text padded with blanks to the field length, or -1 when Esc ended the form
// (Esc flag on): the buffers then hold their starting texts padded likewise, or with
// `esc_keeps` the texts typed, Esc then leaving the current field as Enter would (checked, and
// refused values keep the cursor).
int Form_run(Form& form);

// The kit's error pop-up: a small bordered window titled "[ Error ]" next to the field being
// edited (or the one edited last), `text` in 0x4E, a beep, a wait for one key, the window
// closed.
void Field_error(const char* text);

// ---- File pick list

// Lists the files matching `pattern` (a name with * and ?, optionally after a directory;
// matched case-blind) and every subdirectory, sorted by name, a subdirectory shown with a
// trailing "/" and the parent as "../". The bar starts on the first file; the arrow keys,
// PgUp, PgDn, Home and End move it; Enter on a subdirectory lists it with the same pattern,
// Enter on a file returns its full path, Esc returns "" (whatever the Esc flag says, so that
// the list can always be left) and sets `*cancelled` when given. Returns "" without showing
// anything when no file in the pattern's directory matches (subdirectories do not count).
// The current directory is never changed. `title` non-zero writes the directory listed into
// the top border.
std::string Pick_file(int top, int left, int bottom, int right, int box, uint8_t border_attr,
                      uint8_t entry_attr, uint8_t bar_attr, int title, const char* pattern,
                      bool* cancelled = nullptr);
