// WorkerThreads: the threads a walk starts, numbered from 1, and those that
// the system will not start: after the first refusal none is tried again,
// and the threads that did start run and are joined.
#include "pipeline/worker_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace {

using grp::WorkerThreads;

TEST(WorkerThreads, ThreadsThatCannotStartLeaveThoseThatDid) {
    // The system starts `starting` threads and refuses the next; 8 are
    // asked for.
    for (const unsigned starting : {0U, 1U, 3U, 8U}) {
        SCOPED_TRACE(std::to_string(starting) + " threads start");
        unsigned tries = 0;
        std::mutex mutex;
        std::vector<unsigned> ran;
        unsigned started = 0;
        {
            WorkerThreads threads([&](std::function<void()> body) {
                if (tries++ == starting) {
                    throw std::system_error(
                        std::make_error_code(std::errc::resource_unavailable_try_again));
                }
                return std::thread(std::move(body));
            });
            for (unsigned i = 0; i < 8; ++i) {
                if (threads.start([&](unsigned worker) {
                        const std::lock_guard lock(mutex);
                        ran.push_back(worker);
                    })) {
                    ++started;
                }
            }
            EXPECT_FALSE(starting < 8 && threads.start([](unsigned) {}));
            EXPECT_EQ(threads.started(), starting);
            threads.join();
            std::sort(ran.begin(), ran.end());
        }
        EXPECT_EQ(started, starting);
        EXPECT_EQ(tries, starting < 8 ? starting + 1 : 8);
        std::vector<unsigned> workers;
        for (unsigned w = 1; w <= starting; ++w) workers.push_back(w);
        EXPECT_EQ(ran, workers);
    }
}

}  // namespace
