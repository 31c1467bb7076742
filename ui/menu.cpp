// menu.cpp: the kit's bar menus: items with hot-key letters and actions, a selection bar that
// remembers the item chosen last, and the help category of the item under the bar.
#include <cctype>
#include <cstring>

#include "platform/keyboard.h"
#include "ui/kit.h"
#include "ui/kit_menus.h"

namespace {

// Where the hot-key letter stands in the item text: its first occurrence in the same case,
// else in either case; -1 when the text lacks it.
int Hot_position(const Menu_item& item) {
    if (!item.text || !item.hot_key) return -1;
    if (const char* p = std::strchr(item.text, item.hot_key)) return int(p - item.text);
    for (int i = 0; item.text[i]; ++i)
        if (std::toupper(uint8_t(item.text[i])) == std::toupper(uint8_t(item.hot_key))) return i;
    return -1;
}

void Draw_item(const Menu& menu, int i) {
    const Menu_item& item = menu.items[i];
    if (!item.text) return;
    if (i == menu.current) {
        Write_at(item.row, item.col, menu.bar_attr, item.text);
        return;
    }
    Write_at(item.row, item.col, menu.text_attr, item.text);
    int hot = Hot_position(item);
    if (hot >= 0) Write_char_at(item.row, item.col + hot, menu.hot_attr, uint8_t(item.text[hot]));
}

void Draw_menu(const Menu& menu) {
    for (int i = 0; i < menu.count; ++i) Draw_item(menu, i);
}

bool Selectable(const Menu& menu, int i) {
    return !(menu.items[i].flags & kItemDisabled);
}

// The next selectable item from `from` in direction `step` (wrapping); `from` itself when no
// other item is selectable.
int Step(const Menu& menu, int from, int step) {
    for (int n = 1; n <= menu.count; ++n) {
        int i = ((from + step * n) % menu.count + menu.count) % menu.count;
        if (Selectable(menu, i)) return i;
    }
    return from;
}

// The item that `key` chooses directly: its extra key, else its letter; -1 for none.
int Chosen_by(const Menu& menu, uint16_t key) {
    for (int i = 0; i < menu.count; ++i)
        if (Selectable(menu, i) && menu.items[i].extra_key && menu.items[i].extra_key == key)
            return i;
    uint8_t ch = uint8_t(key & 0xFF);
    if (ch < 0x20 || ch == 0x7F) return -1;
    for (int i = 0; i < menu.count; ++i)
        if (Selectable(menu, i) && menu.items[i].hot_key &&
            std::toupper(ch) == std::toupper(uint8_t(menu.items[i].hot_key)))
            return i;
    return -1;
}

// The title into the top border, then the items: into the active window.
void Draw_whole_menu(const Menu& menu) {
    if (menu.title && *menu.title)
        Write_title(menu.title, Border::top, Align::centre, menu.border_attr);
    Draw_menu(menu);
}

}  // namespace

void Menu_begin(Menu& menu, int top, int left, int bottom, int right, int box, uint8_t border_attr,
                uint8_t inner_attr, const char* title) {
    menu = Menu{};
    menu.top = top;
    menu.left = left;
    menu.bottom = bottom;
    menu.right = right;
    menu.box = box;
    menu.border_attr = border_attr;
    menu.inner_attr = inner_attr;
    menu.title = title;
    menu.kind = kMenuHorizontal;
}

int Menu_item_add(Menu& menu, int row, int col, const char* text, char hot_key, int result,
                  unsigned flags, void (*action)(), uint16_t extra_key, uint16_t help) {
    if (menu.count >= kMenuItems) return -1;
    menu.items[menu.count++] =
        Menu_item{row, col, text, hot_key, result, flags, action, extra_key, help};
    return 0;
}

void Menu_end(Menu& menu, int start, unsigned kind, uint8_t text_attr, uint8_t hot_attr,
              uint8_t bar_attr) {
    menu.current = start;
    menu.kind = kind ? kind : kMenuHorizontal;
    menu.text_attr = text_attr;
    menu.hot_attr = hot_attr;
    menu.bar_attr = bar_attr;
}

int Menu_show(Menu& menu) {
    const int window = Open_window(menu.top, menu.left, menu.bottom, menu.right, menu.box,
                                   menu.border_attr, menu.inner_attr);
    if (window) Draw_whole_menu(menu);
    return window;
}

int Menu_run(Menu& menu) {
    if (menu.count == 0) return -1;
    if (menu.current < 0 || menu.current >= menu.count || !Selectable(menu, menu.current))
        menu.current = Step(menu, menu.current < 0 ? menu.count - 1 : menu.current, 1);
    const uint16_t caller_category = Help_category();
    const int window = Menu_show(menu);
    auto redraw = [&] {
        if (!window) return;
        Activate_window(window);
        Draw_whole_menu(menu);
    };

    const bool across = menu.kind & kMenuHorizontal, down = menu.kind & kMenuVertical;
    int result = -1;
    for (;;) {
        Set_help_category(menu.items[menu.current].help);
        uint16_t key = Read_key();
        int chosen = Chosen_by(menu, key);
        int moved = menu.current;
        if (chosen < 0) {
            if ((across && key == kKeyLeft) || (down && key == kKeyUp))
                moved = Step(menu, menu.current, -1);
            else if ((across && key == kKeyRight) || (down && key == kKeyDown))
                moved = Step(menu, menu.current, 1);
            else if (key == kKeyHome)
                moved = Step(menu, menu.count - 1, 1);
            else if (key == kKeyEnd)
                moved = Step(menu, 0, -1);
            else if (key == kKeyEnter)
                chosen = menu.current;
            else if (key == kKeyEsc && Esc_flag())
                break;
        }
        if (chosen >= 0) moved = chosen;
        if (moved != menu.current) {
            int old = menu.current;
            menu.current = moved;
            if (window) {
                Draw_item(menu, old);
                Draw_item(menu, moved);
            }
        }
        if (chosen < 0) continue;
        const Menu_item& item = menu.items[chosen];
        if (!item.action) {
            result = item.result;
            break;
        }
        // The item's letter may have chosen it away from the bar: help inside the action
        // (a prompt, a pick list) is about this item.
        Set_help_category(item.help);
        item.action();
        redraw();
    }
    if (window) {
        Activate_window(window);
        Close_window();
    }
    Set_help_category(caller_category);
    return result;
}
