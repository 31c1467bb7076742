// picklist.cpp: the kit's file pick list: the files of a directory that match a pattern and
// its subdirectories in a grid of names with a selection bar, walked without ever changing
// the program's current directory.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/dos.h"
#include "platform/keyboard.h"
#include "ui/kit.h"
#include "ui/kit_menus.h"

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string name;  // a subdirectory with a trailing '/'
    bool dir;
};

// DOS-style wildcard match, case-blind: * any run, ? one character; "NAME.*" also matches a
// name without an extension, as "*.*" matches every file.
bool Matches(const char* pattern, const char* name) {
    if (*pattern == '\0') return *name == '\0';
    if (*pattern == '*') {
        for (const char* n = name;; ++n) {
            if (Matches(pattern + 1, n)) return true;
            if (*n == '\0') return false;
        }
    }
    if (*name == '\0') return std::string(pattern) == ".*";
    if (*pattern != '?' && std::toupper(uint8_t(*pattern)) != std::toupper(uint8_t(*name)))
        return false;
    return Matches(pattern + 1, name + 1);
}

bool Name_less(const Entry& a, const Entry& b) {
    if (a.name == "../" || b.name == "../") return a.name == "../" && b.name != "../";
    return std::lexicographical_compare(
        a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
        [](char x, char y) { return std::toupper(uint8_t(x)) < std::toupper(uint8_t(y)); });
}

// The entries of `dir`: matching files and all subdirectories (dot names hidden), sorted by
// name, the parent first unless `dir` is the root.
std::vector<Entry> List(const fs::path& dir, const std::string& pattern) {
    std::vector<Entry> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code ec2;
        if (it->is_directory(ec2))
            out.push_back(Entry{name + "/", true});
        else if (Matches(pattern.c_str(), name.c_str()))
            out.push_back(Entry{name, false});
    }
    if (dir.has_relative_path()) out.push_back(Entry{"../", true});
    std::sort(out.begin(), out.end(), Name_less);
    return out;
}

// The directory and the name pattern of `pattern`: '\' is a separator, a drive letter is
// dropped, a relative directory is taken from the current one and found case-blind.
void Split(const char* pattern, fs::path* dir, std::string* name) {
    std::string p = pattern ? pattern : "";
    std::replace(p.begin(), p.end(), '\\', '/');
    if (p.size() >= 2 && std::isalpha(uint8_t(p[0])) && p[1] == ':') p.erase(0, 2);
    std::size_t slash = p.rfind('/');
    *name = slash == std::string::npos ? p : p.substr(slash + 1);
    if (name->empty()) name->push_back('*');  // a bare directory lists all its files
    std::string d = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    std::error_code ec;
    fs::path resolved = fs::absolute(Dos_resolve(d), ec);
    *dir = resolved.lexically_normal();
    if (dir->has_relative_path() && !dir->has_filename()) *dir = dir->parent_path();
}

struct Grid {
    int rows, cols;  // inner size of the window
    int width;       // cells per entry
    int per_row;     // entries per grid row
};

Grid Layout(const std::vector<Entry>& entries) {
    Grid g{Window_rows(), Window_cols(), 0, 1};
    std::size_t longest = 0;
    for (const Entry& e : entries) longest = std::max(longest, e.name.size());
    g.width = std::min(int(longest) + 2, std::max(g.cols, 1));
    g.per_row = std::max(1, g.cols / std::max(g.width, 1));
    return g;
}

void Draw(const std::vector<Entry>& entries, const Grid& g, int first_row, int current,
          uint8_t entry_attr, uint8_t bar_attr) {
    Clear_window();
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.per_row; ++c) {
            int i = (first_row + r) * g.per_row + c;
            if (i >= int(entries.size())) return;
            std::string cell = " " + entries[std::size_t(i)].name;
            cell.resize(std::size_t(g.width), ' ');
            Write_at(r, c * g.width, i == current ? bar_attr : entry_attr, cell.c_str());
        }
    }
}

}  // namespace

std::string Pick_file(int top, int left, int bottom, int right, int box, uint8_t border_attr,
                      uint8_t entry_attr, uint8_t bar_attr, int title, const char* pattern,
                      bool* cancelled) {
    if (cancelled) *cancelled = false;
    fs::path dir;
    std::string name_pattern;
    Split(pattern, &dir, &name_pattern);
    std::vector<Entry> entries = List(dir, name_pattern);
    bool any = std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return !e.dir; });
    if (!any) return "";

    const int window = Open_window(top, left, bottom, right, box, border_attr, entry_attr);
    std::string chosen;
    // The bar starts on the first file, the entry the user most likely wants.
    auto first_file = [](const std::vector<Entry>& list) {
        auto it = std::find_if(list.begin(), list.end(), [](const Entry& e) { return !e.dir; });
        return it == list.end() ? 0 : int(it - list.begin());
    };
    int current = first_file(entries), first_row = 0;
    for (;;) {
        Grid g = window ? Layout(entries) : Grid{1, 1, 1, 1};
        const int count = int(entries.size());
        if (current >= count) current = count - 1;
        if (current < 0) current = 0;
        int row = current / g.per_row;
        if (row < first_row) first_row = row;
        if (row >= first_row + g.rows) first_row = row - g.rows + 1;
        if (window) {
            Draw(entries, g, first_row, current, entry_attr, bar_attr);
            if (title && box != kBoxNone)
                Write_title(dir.string().c_str(), Border::top, Align::centre, border_attr);
        }
        uint16_t key = Read_key();
        const int page = g.rows * g.per_row;
        switch (key) {
            case kKeyLeft:
                current = std::max(current - 1, 0);
                continue;
            case kKeyRight:
                current = std::min(current + 1, count - 1);
                continue;
            case kKeyUp:
                if (current >= g.per_row) current -= g.per_row;
                continue;
            case kKeyDown:
                if (current + g.per_row < count) current += g.per_row;
                continue;
            case kKeyPgUp:
                current = std::max(current - page, 0);
                continue;
            case kKeyPgDn:
                current = std::min(current + page, count - 1);
                continue;
            case kKeyHome:
                current = 0;
                continue;
            case kKeyEnd:
                current = count - 1;
                continue;
            case kKeyEsc:
                if (cancelled) *cancelled = true;
                break;
            case kKeyEnter: {
                const Entry& e = entries[std::size_t(current)];
                if (!e.dir) {
                    chosen = (dir / e.name).string();
                    break;
                }
                dir =
                    e.name == "../" ? dir.parent_path() : dir / e.name.substr(0, e.name.size() - 1);
                entries = List(dir, name_pattern);
                current = first_file(entries);
                first_row = 0;
                continue;
            }
            default:
                continue;
        }
        break;
    }
    if (window) Close_window();
    return chosen;
}
