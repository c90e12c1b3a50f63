// What an encoding thread keeps from one picture to the next: one T a
// thread, made at its first use.
//
// Not a thread_local T: the C library registers a thread_local's destructor
// at the thread's first use by allocating, and when that allocation fails
// (a run near its memory limit) it aborts the program instead of letting
// the encoder report the memory it lacks. Here making the T is the only
// allocation, and a failure is std::bad_alloc like any other.
//
// On POSIX systems the T belongs to a thread-specific key made once, whose
// destructor frees it when its thread ends (a key's value for the first
// keys of a process lies in the thread's own descriptor, so setting it
// allocates nothing); the exiting thread's T (no key destructor runs for
// it) is freed with the key at exit. On Windows a thread_local with a
// destructor is not safe with mingw-w64's threads (its destructor can run
// after the thread's storage was freed, and read freed memory), so there
// each thread's T is owned by that list until the program ends, and the
// thread keeps only a pointer; a run's threads are few (at most -j), each T
// as large as the largest picture its thread encoded.
#pragma once

#include <memory>
#include <mutex>
#include <new>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace grptool {

namespace detail {

// The Ts of threads that end only with the program.
template <typename T>
class KeptUntilExit {
  public:
    // Takes `made`; std::bad_alloc when the list cannot grow.
    T* keep(std::unique_ptr<T> made) {
        const std::lock_guard<std::mutex> guard(lock);
        all.push_back(std::move(made));
        return all.back().get();
    }

  private:
    std::mutex lock;
    std::vector<std::unique_ptr<T>> all;
};

}  // namespace detail

template <typename T>
[[nodiscard]] T& perThread() {
    // Made before any thread's T, so destroyed after every other use.
    static detail::KeptUntilExit<T> kept;
    thread_local T* mine = nullptr;
    if (mine != nullptr) return *mine;
#ifdef _WIN32
    mine = kept.keep(std::make_unique<T>());
#else
    struct Key {
        pthread_key_t key{};
        bool made = pthread_key_create(&key, [](void* value) {
                        std::unique_ptr<T> freed(static_cast<T*>(value));
                    }) == 0;
        Key() = default;
        Key(const Key&) = delete;
        Key& operator=(const Key&) = delete;
        // At exit the thread that exits keeps its T: no key destructor runs
        // for it.
        ~Key() {
            if (!made) return;
            std::unique_ptr<T> freed(static_cast<T*>(pthread_getspecific(key)));
            pthread_setspecific(key, nullptr);
            mine = nullptr;
        }
    };
    static const Key key;
    auto made = std::make_unique<T>();
    if (key.made && pthread_setspecific(key.key, made.get()) == 0) {
        mine = made.release();
    } else {
        // No key left in the process: the T stays until the program ends.
        mine = kept.keep(std::move(made));
    }
#endif
    return *mine;
}

}  // namespace grptool
