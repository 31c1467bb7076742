// commands.cpp: the score editor's menu bar and its commands on the line store: move, copy
// and delete of the marked block, find, replace and merge.
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "editor/editor.h"
#include "ui/dialogs.h"
#include "ui/kit.h"
#include "ui/kit_menus.h"

namespace {

constexpr uint8_t kBarAttr = 0x1F, kHotAttr = 0x1E, kSelectAttr = 0xF1, kFormAttr = 0xF1;
constexpr uint16_t kMergeHelp = 6;
constexpr const char* kNoBlock = "There is no marked text.";
constexpr const char* kNotFound = "Search string not found.";
constexpr const char* kSearchPicture = "'Search string: '????????????????????";
constexpr const char* kReplacePicture = "'Replace string: '????????????????????";
constexpr int kReplaceFieldCol = 35;

Editor_state& e = Editor;

// A command of the bar, followed by the Edit key so that the bar goes straight back into the
// edit mode.
template <void (*command)()>
void Then_edit() {
    command();
    Queue_key(kEditKey);
}

// A command that may change the text: what it changed is one step of undo.
template <void (*command)()>
void Changing_then_edit() {
    if (!Read_only_refused()) {
        Undo_command_begin();
        command();
        Undo_command_end();
    }
    Queue_key(kEditKey);
}

void Edit_from_bar();

// Items in bar order: text, column, hot key, result, action (none: the bar ends with the
// result), help category.
struct Bar_item {
    const char* text;
    int col;
    char hot_key;
    int result;
    void (*action)();
    uint16_t help;
};
constexpr Bar_item kBarItems[] = {
    {" Edit ", 0, 'E', 0, Edit_from_bar, 7},
    {" Move ", 7, 'M', 1, Changing_then_edit<Move_block>, 8},
    {" Copy ", 14, 'C', 2, Changing_then_edit<Copy_block>, 9},
    {" Delete ", 21, 'D', 3, Changing_then_edit<Delete_block>, 10},
    {" Find ", 30, 'F', 4, Then_edit<Find>, 11},
    {" Replace ", 37, 'R', 5, Changing_then_edit<Replace>, 12},
    {" MerGe ", 47, 'G', 6, Changing_then_edit<Merge>, 13},
    {" Play ", 55, 'P', 7, Play, 76},   // queues its own key
    {" CaNcel ", 62, 'N', kCancelResult, nullptr, 14},
    {" EXit ", 71, 'X', kExitResult, nullptr, 15},
};

// The bar's selection shows only while the bar has the keys: in the edit mode its item is
// drawn as the others are (the bar draws the selection again when the edit mode ends). Runs
// as the item's action, with the bar's window in front.
void Edit_from_bar() {
    const Bar_item& item = kBarItems[0];
    if (const char* hot = std::strchr(item.text, item.hot_key)) {
        Write_at(0, item.col, kBarAttr, item.text);
        Write_char_at(0, item.col + int(hot - item.text), kHotAttr, uint8_t(*hot));
    }
    Edit_mode();
}

Line* First_marked() {
    for (Line* line = e.begin->next; line != e.end; line = line->next)
        if (line->flags & kLineMarked) return line;
    return nullptr;
}

// The block is the run of marked-line-count lines from the first marked line. True when
// `line` lies in it but is not its last line: a target there would cut the block apart.
bool Inside_block(const Line* line) {
    const Line* run = First_marked();
    for (int n = e.marked_count; n > 1 && run && run != e.end; --n, run = run->next)
        if (run == line) return true;
    return false;
}

int Count_marks() {
    int count = 0;
    for (const Line* line = e.begin->next; line != e.end; line = line->next)
        count += line->flags & kLineMarked;
    return count;
}

// The checks Move and Copy share; false after their message.
bool Block_target_valid(const char* into_block, const char* after_record) {
    const char* message = nullptr;
    if (e.marked_count == 0) message = kNoBlock;
    else if (Inside_block(e.current)) message = into_block;
    else if (e.current == e.end) message = after_record;
    if (message) Message_line(message, kErrorAttr);
    return !message;
}

// Puts the cursor on position k of `line`, shown at the top of the window.
void Show_match(Line* line, int k) {
    e.current = line;
    e.offset = uint16_t(k / kTextCols * kTextCols);
    e.cursor_col = k - e.offset;
    e.cursor_row = 0;
    e.redraw_pending = true;
}

// Runs a form of one row on the message row; each field's text without trailing blanks.
void Ask(char* first, const char* first_picture, char* second, const char* second_picture) {
    const int window = Open_window(23, 1, 23, 78, kBoxNone, kFormAttr, kFormAttr);
    Form form;
    Form_begin(form, kFormAttr, kFormAttr);
    Form_field_add(form, 0, 0, first, first_picture, kModeNone, true, nullptr, {}, 0);
    if (second)
        Form_field_add(form, 0, kReplaceFieldCol, second, second_picture, kModeNone, true, nullptr,
                       {}, 0);
    Form_run(form);
    Hide_cursor();
    if (window && Activate_window(window) == 0) Close_window();
    Trim(first);
    if (second) Trim(second);
}

// The first occurrence of `text` in `line` from position `start`; -1 for none.
int Find_in(const Line* line, const char* text, int start) {
    if (Is_marker(line) || start > line->length) return -1;
    const char* hit = std::strstr(line->text + start, text);
    return hit ? int(hit - line->text) : -1;
}

// Where a search begins: at the remembered place when the same text is searched again (and
// its line still exists), else at the beginning marker.
Line* Search_start(const char* text, const char* last, Line* remembered, int remembered_start, int* start) {
    const bool again = std::strcmp(text, last) == 0 && remembered;
    *start = again ? remembered_start : 0;
    return again ? remembered : e.begin;
}

// The first occurrence of `text` from `*line` at `start` on, later lines from position 0:
// its line in `*line` and its position; -1 when no line up to the end marker holds it.
int Search_on(const char* text, Line** line, int start) {
    for (Line* l = *line; l; l = l->next, start = 0) {
        const int k = Find_in(l, text, start);
        if (k >= 0) {
            *line = l;
            return k;
        }
    }
    return -1;
}

}  // namespace

namespace {

Menu bar;

}  // namespace

int Menu_bar(bool edit_first) {
    Menu& menu = bar;
    static bool built = false;
    if (!built) {
        Menu_begin(menu, 6, 1, 6, 78, kBoxNone, kBarAttr, kBarAttr, nullptr);
        for (const Bar_item& item : kBarItems)
            Menu_item_add(menu, 0, item.col, item.text, item.hot_key, item.result, 0, item.action,
                          0, item.help);
        Menu_end(menu, 0, kMenuHorizontal, kBarAttr, kHotAttr, kSelectAttr);
        built = true;
    }
    if (edit_first) Queue_key(kEditKey);
    int result;
    // The Esc flag is off: only CaNcel and EXit end the bar.
    while ((result = Menu_run(menu)) != kCancelResult && result != kExitResult) {
    }
    return result;
}

int Show_menu_bar() { return Menu_show(bar); }

void Move_block() {
    if (!Block_target_valid("Move into marked block is invalid.", "Move after this record is invalid."))
        return;
    Line* line = First_marked();
    Line* after = e.current;
    for (int n = e.marked_count; n > 0 && line != e.end; --n) {
        Line* next = line->next;
        line->flags &= ~kLineMarked;
        if (line != after) {
            Unlink(line);
            Link_after(after, line);
        }
        after = line;
        line = next;
    }
    Empty_block();
    Renumber_all();
    e.redraw_pending = true;
}

void Copy_block() {
    if (!Block_target_valid("Copy into marked block is invalid.", "Copy after this record is invalid."))
        return;
    Line* line = First_marked();
    Line* after = e.current;
    bool complete = true;
    for (int n = e.marked_count; n > 0 && line != e.end; --n, line = line->next) {
        Line* copy = New_record();
        if (!copy) {
            complete = false;
            break;
        }
        Link_after(after, copy);
        after = copy;
        // A copy without room for its text stays as an empty line.
        if (!Set_line_text(copy, line->text, line->length)) {
            complete = false;
            break;
        }
        line->flags &= ~kLineMarked;
    }
    if (complete) {
        Empty_block();
    } else {
        e.marked_count = Count_marks();
        Message_line("Insufficient memory to copy all of text.", kErrorAttr);
    }
    Renumber_all();
    e.redraw_pending = true;
}

void Delete_block() {
    if (e.marked_count == 0) {
        Message_line(kNoBlock, kErrorAttr);
        return;
    }
    Line* line = First_marked();
    assert(line);
    for (int n = e.marked_count; n > 0 && line != e.end; --n) {
        Line* next = line->next;
        Unlink(line);
        Free_line(line);
        line = next;
    }
    e.current = line;
    Empty_block();
    Renumber_all();
    e.cursor_row = 0;
    e.cursor_col = 0;
    e.redraw_pending = true;
}

void Find() {
    Ask(e.find_text, kSearchPicture, nullptr, nullptr);
    int start = 0;
    Line* line = Search_start(e.find_text, e.last_found, e.find_line, e.find_start, &start);
    const int k = Search_on(e.find_text, &line, start);
    if (k < 0) {
        e.last_found[0] = '\0';
        Message_line(kNotFound, kNoticeAttr);
        return;
    }
    Show_match(line, k);
    e.find_line = line;
    e.find_start = k + 1;
    std::strcpy(e.last_found, e.find_text);
}

void Replace() {
    Ask(e.replace_text, kSearchPicture, e.replacement, kReplacePicture);
    const int search_length = int(std::strlen(e.replace_text));
    const int replacement_length = int(std::strlen(e.replacement));
    // The same search again goes on after the previous replacement.
    int start = 0;
    Line* line = Search_start(e.replace_text, e.last_replaced, e.replace_line, e.replace_start, &start);
    const int k = Search_on(e.replace_text, &line, start);
    if (k < 0) {
        e.last_replaced[0] = '\0';
        Message_line(kNotFound, kNoticeAttr);
        return;
    }
    // The work buffer holds the longer of the old and the new text.
    const int length = line->length - search_length + replacement_length;
    auto* work = length <= kMaxLineLength
                     ? static_cast<char*>(Editor_alloc(std::size_t(std::max(length, int(line->length))) + 1))
                     : nullptr;
    if (work) {
        std::memcpy(work, line->text, std::size_t(k));
        std::memcpy(work + k, e.replacement, std::size_t(replacement_length));
        std::memcpy(work + k + replacement_length, line->text + k + search_length,
                    std::size_t(line->length - k - search_length));
    }
    const bool replaced = work && Set_line_text(line, work, length);
    std::free(work);
    if (!replaced) {
        Message_line("Insufficient memory to perform replace.", kErrorAttr);
        return;
    }
    Show_match(line, k);
    e.replace_line = line;
    e.replace_start = k + replacement_length;
    std::strcpy(e.last_replaced, e.replace_text);
}

void Merge() {
    if (e.current == e.end) {
        Message_line("It is invalid to merge a file here.", kErrorAttr);
        return;
    }
    Save_help_category();
    Set_help_category(kMergeHelp);
    char entered[kNameLength + 1] = "";
    File_prompt(Prompt_form::score_editor, e.merge_name, kMergeHelp, entered);
    Restore_help_category();
    char name[kNameLength + 1];
    std::memcpy(name, e.merge_name, sizeof name);
    name[kNameLength] = '\0';
    Trim(name);
    // Blanks typed before the name are no part of it; an all-blank name is none.
    const char* given = name + std::strspn(name, " ");

    std::FILE* file = given[0] ? Open_score(given) : nullptr;
    if (!file) {
        Message_line("File not found.", kErrorAttr);
    } else {
        Line* last = nullptr;
        const bool complete = Read_lines(file, e.current, &last);
        std::fclose(file);
        if (!complete) Message_line("Insufficient memory to merge file.", kErrorAttr);
        Renumber_all();
        e.redraw_pending = true;
    }
    // A pattern is offered again at the next merge.
    Trim(entered);
    if (std::strpbrk(entered, "*?")) std::strcpy(e.merge_name, entered);
}
