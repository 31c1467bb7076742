// test_env.h: test isolation. Each test that touches the emulated PC gets a private runtime
// directory and a private scratch directory, removed afterwards, so tests run in parallel.
#pragma once
#include <gtest/gtest.h>

#include <string>

// A fresh directory under the system's temporary directory, removed with its content by the
// destructor.
struct Temp_dir {
    Temp_dir();
    ~Temp_dir();
    Temp_dir(const Temp_dir&) = delete;
    Temp_dir& operator=(const Temp_dir&) = delete;
    std::string path;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

void Write_file(const std::string& path, const std::string& bytes);
std::string Read_file(const std::string& path);

// Sets CADNZ_RUNTIME_DIR and CADNZ_HEADLESS for the test, XDG_STATE_HOME (the synthesizer's
// state file) to the runtime directory, and forgets the platform's cached mappings; `scratch`
// is a second directory for the test's files.
class Platform_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    Temp_dir runtime;
    Temp_dir scratch;
};
