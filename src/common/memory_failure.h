// What a run does when memory runs out (an address space limited with
// `ulimit -v`, say): an allocation that fails, on any thread, ends the
// program at once with one line on standard error that names what the
// memory was for, the run's temporaries removed, and exit status 1. Files
// already written keep their content. No thread unwinds: the walk on
// several threads waits on its entries in order, and one that gave up would
// keep the others waiting.
#pragma once

#include <cstdint>
#include <string>

namespace grp {

// While this lives, an allocation that fails on this thread is named in the
// message: "WHAT (N bytes)", after "SUBJECT: " when a subject (a path) is
// given. The innermost one names it; the text must outlive it.
class MemoryUse {
  public:
    MemoryUse(const char* what, std::uint64_t bytes, const std::string* subject = nullptr);
    MemoryUse(const MemoryUse&) = delete;
    MemoryUse& operator=(const MemoryUse&) = delete;
    ~MemoryUse();

    const char* what;
    std::uint64_t bytes;
    const std::string* subject;

  private:
    const MemoryUse* outer;
};

// Makes a failed allocation end the program as above, from here on:
// `program` begins the message of an allocation that no MemoryUse names,
// and `cleanUp` (which must not allocate) runs before the exit.
void endTheRunWhenMemoryRunsOut(const char* program, void (*cleanUp)());

// Asks for memory again after a failed allocation that did not come through
// operator new (calloc): false when there is no more to be had (no handler
// is installed, or it returned), where the caller throws std::bad_alloc.
[[nodiscard]] bool retryAfterFailedAllocation();

}  // namespace grp
