// test_env.cpp: private runtime and scratch directories for tests.
#include "tests/support/test_env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/runtime_dir.h"

// Gives each test its own directories and environment. The fixture's members create both
// directories before SetUp runs, so the variables can name an existing path, and their destructors
// remove them only after TearDown.
Temp_dir::Temp_dir() {
    std::string templ = (std::filesystem::temp_directory_path() / "cadnz-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so templ holds the real name afterwards.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path = templ;
}

Temp_dir::~Temp_dir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing from a destructor.
    std::filesystem::remove_all(path, ec);
}

void Write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string Read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Platform_test::SetUp() {
    setenv("CADNZ_RUNTIME_DIR", runtime.path.c_str(), 1);
    setenv("CADNZ_HEADLESS", "1", 1);
    setenv("XDG_STATE_HOME", runtime.path.c_str(), 1);   // the synthesizer's memory
    Runtime_dir_reset_for_tests();
}

void Platform_test::TearDown() { Runtime_dir_reset_for_tests(); }
