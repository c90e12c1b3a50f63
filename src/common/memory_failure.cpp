#include "common/memory_failure.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

namespace grp {
namespace {

thread_local const MemoryUse* t_memoryUse = nullptr;

const char* g_program = "";
void (*g_cleanUp)() = nullptr;
std::thread::id g_mainThread;

// The new-handler: nothing here may allocate. The line is formatted on the
// stack and written to standard error, which has no buffer.
void outOfMemory() {
    char line[512];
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
    // What the main thread wrote to standard output goes out first; another
    // thread's flush could meet the main thread writing.
    if (std::this_thread::get_id() == g_mainThread) std::fflush(stdout);
    std::fputs(line, stderr);
    if (g_cleanUp != nullptr) g_cleanUp();
    std::_Exit(1);
}

}  // namespace

MemoryUse::MemoryUse(const char* what, std::uint64_t bytes, const std::string* subject)
    : what(what), bytes(bytes), subject(subject), outer(t_memoryUse) {
    t_memoryUse = this;
}

MemoryUse::~MemoryUse() { t_memoryUse = outer; }

void endTheRunWhenMemoryRunsOut(const char* program, void (*cleanUp)()) {
    g_program = program;
    g_cleanUp = cleanUp;
    g_mainThread = std::this_thread::get_id();
    std::set_new_handler(outOfMemory);
}

bool retryAfterFailedAllocation() {
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) return false;
    handler();
    return true;
}

}  // namespace grp
