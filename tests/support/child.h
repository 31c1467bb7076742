// child.h: a program of the suite run as a child process for a test: arguments, environment
// changes, standard output and error captured into files.
#pragma once
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// Environment changes: (name, value), or (name, nullptr) to remove the name.
using Env_changes = std::vector<std::pair<std::string, const char*>>;

// Starts CADNZ_BIN_DIR/program (or `program` itself, an absolute path) with `args` (argv[1..]) and the test's own environment
// changed by `env`; standard input is /dev/null, output and error go to the given files.
pid_t Start_child(const std::string& program, const std::vector<std::string>& args,
                  const Env_changes& env, const std::string& out_path,
                  const std::string& err_path);
// Waits for the child; its exit status, or 128 + signal.
int Wait_child(pid_t pid);

struct Child_result {
    int status;
    std::string out, err;
};
// Start_child and Wait_child, with the output files in `dir`.
Child_result Run_child(const std::string& program, const std::vector<std::string>& args,
                       const Env_changes& env, const std::string& dir);

// True when CADNZ_BIN_DIR/program has no dynamic loader (it was linked whole).
bool Linked_whole(const std::string& program);
