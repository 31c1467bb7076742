// dialogs.h: the small dialogs every interactive program carries on top of the kit: the
// message line in its two forms, blank trimming, the file-name prompt with its pick list, the
// range checks of form fields, and the help set-up. None of them fails: a window that cannot
// be opened is not shown and the dialog goes on.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ui/kit_menus.h"

// Message line attributes.
constexpr uint8_t kErrorAttr = 0x4E, kNoticeAttr = 0x1F, kStopAttr = 0xF1;
// Characters of a file name buffer (the prompt's name, the launcher's names, the editor's
// merge name), which holds them and the NUL.
constexpr std::size_t kNameLength = 64;

// The message line: a borderless window on row 23, columns 1 to 78, in `attr`; `text` centred
// in it; a beep; keys typed before discarded; one key (or a mouse button) awaited through the
// kit's key reader; the window closed. A text longer than the window is not shown, but the
// beep and the wait still happen. "press a key" stands at the row's right end while the text
// leaves room for it (in the bordered forms below: in the bottom border).
void Message_line(const char* text, uint8_t attr);
// The same line without the wait, for a notice that must not hold up what goes on: the window
// opened with `text` and a beep; it stays, whatever opens after it, until Message_line_remove
// takes it away (or the program closes all windows). Returns its handle, 0 when not opened.
int Message_line_show(const char* text, uint8_t attr);
void Message_line_remove(int handle);
// The message line as a question: the key that ended the wait is the answer (the question
// says which keys; no "press a key").
uint16_t Message_line_answer(const char* text, uint8_t attr);

// The voice editor's message line: a single-line box on rows 13 to 15, columns 1 to 78; the
// error form (border and text 0x4E) and the notice form (border 0x1F, text 0xF1).
void Error_message_line(const char* text);
void Notice_message_line(const char* text);

// Removes trailing blanks in place; a text of only blanks keeps one blank; "" stays "".
void Trim(char* text);

// The file-name prompt in the form of each program. `name` holds at least 65 bytes and its
// content is the field's start value; `pattern` (score editor and launcher) receives the text
// entered. Returns true when a name is ready in `name`.
enum class Prompt_form { voice_editor, score_editor, launcher };
bool File_prompt(Prompt_form form, char* name, uint16_t help_category, char* pattern = nullptr);

// The range check: the validation function of numeric form fields, with the field's bounds as
// its range. A field text that converts to an integer within the bounds is accepted (0);
// otherwise the kit's error pop-up shows "Valid Range: lo ~ hi" and the cursor stays in the
// field (non-zero).
int Range_check(const char* text, Field_bounds bounds);


// Help set-up: CADNZ.HLP looked for in the current directory, each PATH directory, the
// program's own directory, then the suite's data directory; when found it is registered with F1 and the attributes 0x2E, 0x2F,
// 0x2F, 0xF2. Returns whether it was found.
bool Help_setup_suite();
