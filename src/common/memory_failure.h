// What a run does when memory runs out (an address space limited with
// `ulimit -v`, say): an allocation that fails ends the program with one
// line on standard error that names what the memory was for, the run's
// temporaries removed, and exit status 1; on any thread but those of the
// walk's pool at once. Files already written keep their content. The
// threads of the walk's pool unwind instead (MemoryFailureHandedOn): their
// walk stops, and the calling thread ends the run with their message once
// they are joined.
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

// While this lives, memory that runs out on this thread under the handler
// above does not end the run here but throws std::bad_alloc, the message
// kept for the thread that ends it (memoryRanOut): a thread of the walk's
// pool, whose walk stops and whose calling thread ends the run as it ends
// when memory runs out there, after what it printed before. Without the
// handler (the library) std::bad_alloc is thrown on every thread alike.
class MemoryFailureHandedOn {
  public:
    MemoryFailureHandedOn();
    MemoryFailureHandedOn(const MemoryFailureHandedOn&) = delete;
    MemoryFailureHandedOn& operator=(const MemoryFailureHandedOn&) = delete;
    ~MemoryFailureHandedOn();

  private:
    bool outer;
};

// On the thread that a failure was handed on to: ends the run with the
// message of the first failure handed on, as the handler would have where
// memory ran out; throws std::bad_alloc when no handler is installed.
[[noreturn]] void memoryRanOut();

// Asks for memory again after a failed allocation that did not come through
// operator new (calloc): false when there is no more to be had (no handler
// is installed, or it returned), where the caller throws std::bad_alloc.
[[nodiscard]] bool retryAfterFailedAllocation();

}  // namespace grp
