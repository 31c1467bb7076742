// banktxt.cpp: the converter between configuration (.CFG) and voice (.VCE) files and one-line
// J record text ("J", the register, "*", two upper-case hexadecimal digits per byte). Messages
// go to standard output; the exit status is 0 after a conversion or the usage text, 1 after
// any error. A failed conversion never leaves its output behind: the output is written under a
// temporary name and moved onto filename2 only when every check has passed, so a file already
// standing under that name stays as it was. A read or write failure of the disk is reported
// too ("unable to read filename1.", "unable to write filename2.") and never taken as success.
// A file that cannot be opened is named on a line of its own below the message, with the
// reason, as the name was given: "       MISSING.CFG: No such file or directory".
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/dos.h"
#include "platform/staged_file.h"
#include "sound/sound.h"

namespace {

constexpr const char* kBanner = "Cadenz, J File Convert Utility\n\n";

constexpr const char* kUsage[] = {
    "Examples - BANKTXT filename1.CDZ filename2[.CFG|.VCE]",
    "           BANKTXT filename1.CFG # filename2[.CDZ]",
    "           BANKTXT filename1.VCE # filename2[.CDZ]",
    "",
    "Where: filename1 is the .CDZ, .CFG, or .VCE input filename.  The",
    "       extension MUST be specified.  For conversion of voice editor",
    "       files to text, the # parameter MUST be specified and is the",
    "       tone color register number to be defined in filename2.  filename2",
    "       is the output filename.  An extension for filename2 is not",
    "       required.",
};

struct File_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, File_closer>;

// A directory opens for reading on this system, but it is no file to convert. Null with the
// reason in `why` when nothing was opened.
File Open_input(const std::string& name, const char* mode, std::string* why) {
    std::error_code ec;
    if (std::filesystem::is_directory(Dos_resolve(name), ec)) {
        *why = std::strerror(EISDIR);
        return nullptr;
    }
    File in(Dos_fopen(name, mode));
    if (!in) *why = std::strerror(errno);
    return in;
}

int Fail(const char* message) {
    std::printf("Error: %s\n", message);
    return 1;
}

// The message, then the file it is about (control bytes and invalid UTF-8 as \xNN) and the
// reason.
int Fail_on(const char* message, const std::string& name, const std::string& why) {
    Fail(message);
    std::printf("       %s: %s\n", Dos_shown(name).c_str(), why.c_str());
    return 1;
}

int Unable_to_open_input(const std::string& name, const std::string& why) {
    return Fail_on("unable to open filename1.", name, why);
}

// Moves the finished output onto its name; a file that cannot be completed is not left behind.
int Finish(Staged_file& out) {
    if (!Staged_commit(out)) return Fail("unable to write filename2.");
    return 0;
}

// The end of either conversion: the input read without an error, the record's exact length
// (160 bytes for a configuration, 64 for a voice), then the output moved onto its name.
int End_conversion(File& in, Staged_file& out, std::size_t count, bool configuration) {
    const bool read_failed = std::ferror(in.get());
    in.reset();
    if (read_failed) return Fail("unable to read filename1.");
    if (count != (configuration ? kConfigurationSize : kVoiceSize))
        return Fail("Input file wrong length.");
    return Finish(out);
}

// `given1` is filename1 as typed, for the messages.
int Binary_to_text(const std::string& name1, const char* given1, bool configuration, char reg,
                   const std::string& name2) {
    std::string why;
    File in = Open_input(name1, "rb", &why);
    if (!in) return Unable_to_open_input(given1, why);
    Staged_file out;
    const std::string output = With_default_extension(name2, ".CDZ");
    if (!Staged_open(out, Dos_resolve(output), &why))
        return Fail_on("unable to open filename2.", output, why);
    std::fprintf(out.file, "J%c*", reg);
    std::size_t count = 0;
    for (int c; (c = std::fgetc(in.get())) != EOF; ++count) std::fprintf(out.file, "%02X", c);
    std::fputc('\n', out.file);
    return End_conversion(in, out, count, configuration);
}

// Digit value: 0-9, a-f and A-F as hexadecimal, any other character as its code minus 55.
int Digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 55;
}

int Text_to_binary(const std::string& name1, const char* given1, const std::string& name2) {
    std::string why;
    File in = Open_input(name1, "r", &why);
    if (!in) return Unable_to_open_input(given1, why);
    const int j = std::fgetc(in.get());
    const int reg = std::fgetc(in.get());
    const int star = std::fgetc(in.get());
    if (j != 'J' || reg == EOF || !std::isalnum(reg) || star != '*')
        return Fail("Invalid text in filename1.");
    const bool configuration = std::isdigit(reg);
    Staged_file out;
    const std::string output = With_default_extension(name2, configuration ? ".CFG" : ".VCE");
    if (!Staged_open(out, Dos_resolve(output), &why))
        return Fail_on("unable to open filename2.", output, why);
    std::size_t count = 0;
    for (int c; (c = std::fgetc(in.get())) != EOF;) {
        if (c == '\n' || c == '\r') continue;  // the digits may be spread over several lines
        const int low = std::fgetc(in.get());
        if (low == EOF) return Fail("Unexpected EOF on filename1.");
        std::fputc((Digit_value(c) * 16 + Digit_value(low)) & 0xFF, out.file);
        ++count;
    }
    return End_conversion(in, out, count, configuration);
}

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::fputs(kBanner, stdout);
    if (argc == 1) {
        for (const char* line : kUsage) std::printf("%s\n", line);
        return 0;
    }
    const std::string name1 = Upper(argv[1]);
    if (!Has_extension(name1)) return Fail("filename1 extension not specified.");
    const std::size_t slash = name1.find_last_of("/\\");
    const std::string extension = name1.substr(name1.find('.', slash == std::string::npos ? 0 : slash + 1));
    if (extension == ".CDZ") {
        if (argc != 3) return Fail("Invalid number of parameters.");
        return Text_to_binary(name1, argv[1], argv[2]);
    }
    const bool configuration = extension == ".CFG";
    if (!configuration && extension != ".VCE") return Fail("filename1 extension invalid.");
    if (argc != 4) return Fail("Invalid number of parameters.");
    const std::string reg = Upper(argv[2]);
    if (reg.size() != 1) return Fail("Tone color register invalid.");
    const unsigned char r = static_cast<unsigned char>(reg[0]);
    if (configuration ? !std::isdigit(r) : !std::isupper(r))
        return Fail("Tone color register invalid for filename1 extension.");
    return Binary_to_text(name1, argv[1], configuration, reg[0], argv[3]);
}
