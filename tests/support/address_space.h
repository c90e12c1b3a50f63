// Runs under a limit on the address space (RLIMIT_AS, what `ulimit -v`
// sets), for the tests of what a program does when memory runs out.
#pragma once

namespace grptest {

// The sanitizers reserve terabytes of address space for their shadow
// memory: a build with one cannot run under such a limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kAddressSpaceCanBeLimited = false;
#else
inline constexpr bool kAddressSpaceCanBeLimited = true;
#endif

}  // namespace grptest
