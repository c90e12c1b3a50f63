// What an encoding thread keeps from one picture to the next: one T a
// thread, made at its first use. Elsewhere a thread_local, freed when its
// thread ends. On Windows a thread_local with a destructor is not safe with
// mingw-w64's threads (its destructor can run after the thread's storage
// was freed, and read freed memory), so there each thread's T is owned by
// one list, freed when the program ends, and the thread keeps only a
// pointer; a run's threads are few (at most -j), each T as large as the
// largest picture its thread encoded.
#pragma once

#ifdef _WIN32
#include <memory>
#include <mutex>
#include <vector>
#endif

namespace grptool {

template <typename T>
[[nodiscard]] T& perThread() {
#ifdef _WIN32
    static std::mutex lock;
    static std::vector<std::unique_ptr<T>> all;
    thread_local T* mine = nullptr;
    if (mine == nullptr) {
        auto made = std::make_unique<T>();
        const std::lock_guard<std::mutex> guard(lock);
        all.push_back(std::move(made));
        mine = all.back().get();
    }
    return *mine;
#else
    thread_local T mine;
    return mine;
#endif
}

}  // namespace grptool
