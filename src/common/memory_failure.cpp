#include "common/memory_failure.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

namespace grp {
namespace {

thread_local const MemoryUse* t_memoryUse = nullptr;
thread_local bool t_handsOn = false;  // a MemoryFailureHandedOn lives on this thread

const char* g_program = "";
void (*g_cleanUp)() = nullptr;
std::thread::id g_mainThread;

// The message of the first failure handed on to another thread: written
// once, by the thread that set g_handedOn.
char g_handedOnLine[512];
std::atomic<bool> g_handedOn{false};
std::atomic<bool> g_handlerInstalled{false};

// The line of a failure on this thread, formatted into `line`.
void formatLine(char (&line)[512]) {
    const MemoryUse* use = t_memoryUse;
    if (use == nullptr) {
        std::snprintf(line, sizeof line, "error: %s: not enough memory for the run to go on\n",
                      g_program);
    } else {
        std::snprintf(line, sizeof line,
                      "error: %s%snot enough memory for %s (%" PRIu64 " bytes)\n",
                      use->subject != nullptr ? use->subject->c_str() : "",
                      use->subject != nullptr ? ": " : "", use->what, use->bytes);
    }
}

[[noreturn]] void endTheRun(const char* line) {
    // What the main thread wrote to standard output goes out first; another
    // thread's flush could meet the main thread writing.
    if (std::this_thread::get_id() == g_mainThread) std::fflush(stdout);
    std::fputs(line, stderr);
    if (g_cleanUp != nullptr) g_cleanUp();
    std::_Exit(1);
}

// The new-handler: nothing here may allocate. The line is formatted on the
// stack (or into its one place, for a failure handed on) and written to
// standard error, which has no buffer.
void outOfMemory() {
    if (t_handsOn) {
        if (!g_handedOn.exchange(true)) formatLine(g_handedOnLine);
        throw std::bad_alloc();
    }
    char line[512];
    formatLine(line);
    endTheRun(line);
}

}  // namespace

MemoryUse::MemoryUse(const char* what, std::uint64_t bytes, const std::string* subject)
    : what(what), bytes(bytes), subject(subject), outer(t_memoryUse) {
    t_memoryUse = this;
}

MemoryUse::~MemoryUse() { t_memoryUse = outer; }

MemoryFailureHandedOn::MemoryFailureHandedOn() : outer(t_handsOn) { t_handsOn = true; }

MemoryFailureHandedOn::~MemoryFailureHandedOn() { t_handsOn = outer; }

void memoryRanOut() {
    if (!g_handlerInstalled) throw std::bad_alloc();
    if (g_handedOn) endTheRun(g_handedOnLine);
    // A std::bad_alloc that no allocation under the handler threw.
    char line[512];
    formatLine(line);
    endTheRun(line);
}

void endTheRunWhenMemoryRunsOut(const char* program, void (*cleanUp)()) {
    g_program = program;
    g_cleanUp = cleanUp;
    g_mainThread = std::this_thread::get_id();
    g_handlerInstalled = true;
    std::set_new_handler(outOfMemory);
}

bool retryAfterFailedAllocation() {
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) return false;
    handler();
    return true;
}

}  // namespace grp
