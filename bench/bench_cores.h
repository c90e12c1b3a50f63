// What the benchmark programs share: paths from the environment and the
// cores a benchmark runs on (one pinned, or every core it was started with).
#pragma once

#include <sched.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace grpbench {

// The path an environment variable names; it must be set.
inline std::string envPath(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

// The cores the process was started with, taken before any benchmark pins.
inline const cpu_set_t& startCores() {
    static const cpu_set_t cores = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0) CPU_SET(0, &set);
        return set;
    }();
    return cores;
}

// Holds the calling thread, and every thread and program it starts, to
// GRP2BMP_BENCH_CPU (else the last core it was given) when `pinned`, or lets
// it use all it was started with. Returns how many.
inline int useCores(bool pinned) {
    cpu_set_t set = startCores();
    if (pinned) {
        int core = -1;
        if (const char* chosen = std::getenv("GRP2BMP_BENCH_CPU"); chosen != nullptr) {
            core = std::atoi(chosen);
        } else {
            for (int c = 0; c < CPU_SETSIZE; ++c) {
                if (CPU_ISSET(c, &set)) core = c;
            }
        }
        CPU_ZERO(&set);
        CPU_SET(core < 0 || core >= CPU_SETSIZE ? 0 : core, &set);
    }
    if (sched_setaffinity(0, sizeof set, &set) != 0) return 0;
    return CPU_COUNT(&set);
}

}  // namespace grpbench
