// child.cpp: test programs run as child processes through posix_spawn.
#include "tests/support/child.h"

#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "tests/support/test_env.h"

// Starts suite programs with a changed environment and collects their exit status and output.
// Run_child chains the steps: Start_child spawns with output going to files, Wait_child collects
// the status, and the files are read after that, when the child has finished writing. Linked_whole
// runs nothing and inspects the program's ELF headers instead.
extern char** environ;

pid_t Start_child(const std::string& program, const std::vector<std::string>& args,
                  const Env_changes& env, const std::string& out_path,
                  const std::string& err_path) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        bool changed = false;
        // The '=' check after the name keeps a change to PATH from also matching PATHEXT.
        for (auto& [name, value] : env)
            if (std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=')
                changed = true;
        if (!changed) vars.push_back(*e);
    }
    // A null value adds nothing here, and the inherited entry was already dropped above, so the
    // name is gone for the child.
    for (auto& [name, value] : env)
        if (value) vars.push_back(name + "=" + value);

    std::string path = program[0] == '/' ? program : std::string(CADNZ_BIN_DIR) + "/" + program;
    std::vector<char*> argv{path.data()};
    // argv needs writable char pointers, which the const args cannot give. The copies, like path
    // and vars, must stay alive and unresized until posix_spawn has returned.
    std::vector<std::string> arg_copies(args);
    for (auto& a : arg_copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, so the message is built from
    // rc.
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
    return pid;
}

int Wait_child(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A child killed by SIGKILL, signal 9, gives 137; a failed wait gives -1 above.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Child_result Run_child(const std::string& program, const std::vector<std::string>& args,
                       const Env_changes& env, const std::string& dir) {
    std::string out = dir + "/child.out", err = dir + "/child.err";
    Child_result r;
    // The wait must come before the reads, or they could see half-written files.
    r.status = Wait_child(Start_child(program, args, env, out, err));
    r.out = Read_file(out);
    r.err = Read_file(err);
    return r;
}

bool Linked_whole(const std::string& program) {
    std::ifstream in(std::string(CADNZ_BIN_DIR) + "/" + program, std::ios::binary);
    Elf64_Ehdr header{};
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) throw std::runtime_error("cannot read " + program);
    // Walks the program header table, stepping by the entry size the file states. A PT_INTERP
    // segment names the dynamic loader, so one is enough to answer false; an unreadable header
    // throws rather than passing for an answer.
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        in.seekg(std::streamoff(header.e_phoff + std::size_t(i) * header.e_phentsize));
        if (!in.read(reinterpret_cast<char*>(&segment), sizeof segment)) throw std::runtime_error("cannot read " + program);
        if (segment.p_type == PT_INTERP) return false;
    }
    return true;
}
