// A program the benchmarks start and time: its wall time, its CPU time and
// its exit code.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace grpbench {

struct Child {
    double seconds = 0;
    double cpuSeconds = 0;  // user and system of the child
    int exitCode = -1;
};

// Runs `args` (looked up on the PATH when the first has no '/') with
// standard input from `input`, standard output to `output` and standard
// error to `errors`. GRP2BMP_THREADS is set to `threads`, or left unset for 0.
inline Child runChild(const std::vector<std::string>& args, const std::string& input,
                      const std::string& output = "/dev/null",
                      const std::string& errors = "/dev/null", int threads = 0) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "GRP2BMP_THREADS=", 16) != 0) env.emplace_back(*e);
    }
    if (threads > 0) env.push_back("GRP2BMP_THREADS=" + std::to_string(threads));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    Child child;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned =
        args[0].find('/') == std::string::npos
            ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data())
            : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return child;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return child;
    const auto stop = std::chrono::steady_clock::now();
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    child.seconds = std::chrono::duration<double>(stop - start).count();
    child.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    child.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return child;
}

}  // namespace grpbench
