// cadnzhlp.cpp: the help compiler: turns the readable help source into CADNZ.HLP, checking
// that every page fits the help window and every cross reference names a category.
//
// Source: lines starting ";;" are comments. "@ <number> <name>" begins a category (name at
// most 29 characters, unique without regard to case; number 1..65535, unique); its text is
// the lines up to the next "@", trailing blank lines dropped. A line "*P" ends a page. In the
// text "^name^" is a cross reference and "^^" one caret.
//
// Output, little-endian: "*I" CR LF; one 36-byte index record per category (u16 number,
// name NUL-padded to 30 bytes, u32 position of the text from the start of the file) and an
// end record with position 0xFFFFFFFF; then the texts, each line ending CR LF and each
// category ending with "*E" CR LF.
//
// Usage: cadnzhlp SOURCE OUTPUT. Errors go to standard error as "file:line: text"; the output
// is written only when there are none.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/staged_file.h"

namespace {

constexpr int kRows = 17, kCols = 62;  // inner size of the help window
constexpr std::size_t kMaxRaw = 77;    // a line and its CR LF in one 79-byte piece
constexpr std::size_t kMaxName = 29;
constexpr uint32_t kIndexEnd = 0xFFFFFFFF;

struct Line {
    std::string text;
    int source_line;
};

struct Category {
    unsigned number;
    std::string name;
    int source_line;
    std::vector<Line> lines;
};

struct Compiler {
    std::string source;
    int errors = 0;
    std::vector<Category> categories;
    // Cross references met, checked once every name is known.
    struct Reference {
        std::string name;
        int source_line;
    };
    std::vector<Reference> references;
};

void Error(Compiler& c, int line, const std::string& text) {
    std::cerr << c.source << ":" << line << ": " << text << "\n";
    ++c.errors;
}

bool Is_page_end(const std::string& s) {
    return s == "*P" || s == "*p";
}

// The width a line takes on the screen, with its cross references collected.
int Visible_width(Compiler& c, const Line& line) {
    int width = 0;
    const std::string& s = line.text;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '^') {
            ++width;
            continue;
        }
        if (i + 1 < s.size() && s[i + 1] == '^') {
            ++width;
            ++i;
            continue;
        }
        std::size_t end = s.find('^', i + 1);
        if (end == std::string::npos) {
            Error(c, line.source_line, "unclosed cross reference");
            return width + int(s.size() - i);
        }
        std::string name = s.substr(i + 1, end - i - 1);
        c.references.push_back({name, line.source_line});
        width += int(name.size());
        i = end;
    }
    return width;
}

void Check_category(Compiler& c, const Category& cat) {
    int rows = 0;
    for (const Line& line : cat.lines) {
        if (Is_page_end(line.text)) {
            rows = 0;
            continue;
        }
        if (++rows > kRows)
            Error(c, line.source_line, "page longer than " + std::to_string(kRows) + " lines");
        if (line.text.size() > kMaxRaw)
            Error(c, line.source_line, "line longer than " + std::to_string(kMaxRaw) + " bytes");
        for (char ch : line.text)
            if (uint8_t(ch) < 0x20) Error(c, line.source_line, "control character in the text");
        if (line.text == "*E" || line.text == "*e")
            Error(c, line.source_line, "a line \"*E\" would end the category early");
        if (Visible_width(c, line) > kCols)
            Error(c, line.source_line, "line wider than " + std::to_string(kCols) + " columns");
    }
}

bool Read_source(Compiler& c) {
    std::ifstream in(c.source);
    if (!in) {
        std::cerr << c.source << ": cannot be read\n";
        return false;
    }
    std::string s;
    for (int n = 1; std::getline(in, s); ++n) {
        if (!s.empty() && s.back() == '\r') s.pop_back();
        if (s.rfind(";;", 0) == 0) continue;
        if (s.rfind("@", 0) == 0) {
            Category cat{0, "", n, {}};
            std::size_t p = s.find_first_not_of(' ', 1);
            std::size_t q = p == std::string::npos ? p : s.find(' ', p);
            std::string number = p == std::string::npos ? "" : s.substr(p, q - p);
            if (q != std::string::npos) cat.name = s.substr(s.find_first_not_of(' ', q));
            char* end = nullptr;
            unsigned long value = std::strtoul(number.c_str(), &end, 10);
            if (number.empty() || *end || value == 0 || value > 0xFFFF)
                Error(c, n, "category number must be 1 to 65535");
            if (cat.name.empty() || cat.name.size() > kMaxName)
                Error(c, n, "category name must have 1 to 29 characters");
            cat.number = unsigned(value);
            for (const Category& other : c.categories) {
                if (other.number == cat.number)
                    Error(c, n,
                          "category " + number + " already defined at line " +
                              std::to_string(other.source_line));
                if (strcasecmp(other.name.c_str(), cat.name.c_str()) == 0)
                    Error(c, n, "category name \"" + cat.name + "\" already used");
            }
            c.categories.push_back(cat);
            continue;
        }
        if (c.categories.empty()) {
            if (s.find_first_not_of(' ') != std::string::npos)
                Error(c, n, "text before the first category");
            continue;
        }
        c.categories.back().lines.push_back({s, n});
    }
    for (Category& cat : c.categories) {
        while (!cat.lines.empty() &&
               (cat.lines.back().text.find_first_not_of(' ') == std::string::npos ||
                Is_page_end(cat.lines.back().text)))
            cat.lines.pop_back();
        if (cat.lines.empty()) Error(c, cat.source_line, "category without text");
    }
    return true;
}

void Put_u16(std::string& out, unsigned v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}

void Put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

std::string Help_file(const Compiler& c) {
    std::string texts;
    std::vector<uint32_t> positions;
    const uint32_t first = uint32_t(4 + 36 * (c.categories.size() + 1));
    for (const Category& cat : c.categories) {
        positions.push_back(first + uint32_t(texts.size()));
        for (const Line& line : cat.lines) texts += line.text + "\r\n";
        texts += "*E\r\n";
    }
    std::string out = "*I\r\n";
    for (std::size_t i = 0; i < c.categories.size(); ++i) {
        Put_u16(out, c.categories[i].number);
        std::string name = c.categories[i].name;
        name.resize(30, '\0');
        out += name;
        Put_u32(out, positions[i]);
    }
    Put_u16(out, 0);
    out += std::string(30, '\0');
    Put_u32(out, kIndexEnd);
    return out + texts;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: cadnzhlp SOURCE OUTPUT\n";
        return 2;
    }
    Compiler c;
    c.source = argv[1];
    if (!Read_source(c)) return 1;
    for (const Category& cat : c.categories) Check_category(c, cat);
    for (const Compiler::Reference& r : c.references) {
        bool known = false;
        for (const Category& cat : c.categories)
            known = known || strcasecmp(cat.name.c_str(), r.name.c_str()) == 0;
        if (!known)
            Error(c, r.source_line, "cross reference to unknown category \"" + r.name + "\"");
    }
    if (c.errors) return 1;
    const std::string bytes = Help_file(c);
    std::string why;
    if (!Write_file_staged(argv[2], bytes.data(), bytes.size(), &why)) {
        std::cerr << argv[2] << ": cannot be written: " << why << "\n";
        return 1;
    }
    return 0;
}
