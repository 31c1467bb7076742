// fuzz_banktxt.cpp: the converter both ways on any text. A text that converts to a record
// converts back to a text of the converter's own form, and that text converts to the same
// record and back to the same text: text to record to text gives the same bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"

// The converter's own entry point, compiled into this target under this name.
int Banktxt_main(int argc, char** argv);

namespace {

constexpr std::size_t kMaxInput = 1024;

int Convert(std::string a, std::string b, std::string c = "") {
    std::string program = "banktxt";
    char* argv[] = {program.data(), a.data(), b.data(), c.empty() ? nullptr : c.data(), nullptr};
    return Banktxt_main(c.empty() ? 3 : 4, argv);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz_start();
    if (!std::freopen("/dev/null", "w", stdout)) return 1;   // the converter's messages
    // The converter takes its first name in upper case: the files are named from here.
    return chdir(Fuzz_file("").c_str()) == 0 ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    const std::string text = "IN.CDZ";
    Fuzz_write(text, data, size);
    for (const char* name : {"OUT.CFG", "OUT.VCE", "BACK.CDZ", "AGAIN.CFG", "AGAIN.VCE", "TWICE.CDZ"})
        std::remove(name);
    if (Convert(text, "OUT") != 0) return 0;
    const bool configuration = size >= 2 && data[1] >= '0' && data[1] <= '9';
    const char* extension = configuration ? ".CFG" : ".VCE";
    const std::string record = std::string("OUT") + extension;
    const std::string reg(1, char(data[1] >= 'a' && data[1] <= 'z' ? data[1] - 32 : data[1]));
    FUZZ_CHECK(Convert(record, reg, "BACK") == 0);
    FUZZ_CHECK(Convert("BACK.CDZ", "AGAIN") == 0);
    FUZZ_CHECK(Fuzz_read(std::string("AGAIN") + extension) == Fuzz_read(record));
    FUZZ_CHECK(Convert(std::string("AGAIN") + extension, reg, "TWICE") == 0);
    FUZZ_CHECK(Fuzz_read("TWICE.CDZ") == Fuzz_read("BACK.CDZ"));
    return 0;
}
