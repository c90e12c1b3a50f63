// WorkPool: the order in which it takes the tasks of its two queues, a task
// that steps aside for another, and the tasks still queued when it goes.
#include "pipeline/work_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using grp::WorkPool;
using Queue = WorkPool::Queue;

// What the tasks did, in the order they did it.
class Log {
  public:
    void add(std::string what) {
        const std::lock_guard lock(mutex);
        lines.push_back(std::move(what));
    }
    [[nodiscard]] std::vector<std::string> read() {
        const std::lock_guard lock(mutex);
        return lines;
    }

  private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

// One task at work at a time: a first task holds the pool while the others
// are queued and lets it go just as the pool goes, so that they run in the
// order the pool takes them, and its destructor, which as a rule finds them
// still queued, runs them all.
TEST(WorkPool, WritesGoBeforeDecodesEachQueueInOrderAndAllRunBeforeThePoolGoes) {
    struct Case {
        const char* name;
        std::vector<std::pair<Queue, std::string>> tasks;  // in the order submitted
        std::vector<std::string> ran;
    };
    const Case cases[] = {
        {"decodes", {{Queue::Decode, "d1"}, {Queue::Decode, "d2"}}, {"d1", "d2"}},
        {"writes", {{Queue::Write, "w1"}, {Queue::Write, "w2"}}, {"w1", "w2"}},
        {"writes behind decodes",
         {{Queue::Decode, "d1"}, {Queue::Decode, "d2"}, {Queue::Write, "w1"}, {Queue::Write, "w2"}},
         {"w1", "w2", "d1", "d2"}},
        {"the queues taking turns",
         {{Queue::Write, "w1"},
          {Queue::Decode, "d1"},
          {Queue::Write, "w2"},
          {Queue::Decode, "d2"},
          {Queue::Decode, "d3"},
          {Queue::Write, "w3"}},
         {"w1", "w2", "w3", "d1", "d2", "d3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        {
            WorkPool pool(1);
            std::promise<void> holding;
            std::promise<void> release;
            std::shared_future<void> released = release.get_future().share();
            pool.submit(Queue::Decode, [&holding, released](unsigned) {
                holding.set_value();
                released.wait();
            });
            holding.get_future().wait();
            for (const auto& [queue, name] : c.tasks) {
                pool.submit(queue, [&log, name](unsigned) { log.add(name); });
            }
            release.set_value();
        }
        EXPECT_EQ(log.read(), c.ran);
    }
}

// A task that waits for another steps aside: the other runs on another of
// the pool's threads although one task at a time may be at work.
TEST(WorkPool, ATaskSteppingAsideLetsAnotherRun) {
    std::promise<unsigned> otherRan;
    std::future<unsigned> other = otherRan.get_future();
    unsigned waiting = 0;
    bool ran = false;
    unsigned otherWorker = 0;
    {
        WorkPool pool(1);
        pool.submit(Queue::Write, [&](unsigned worker) {
            waiting = worker;
            // Queued while this task is at work: it cannot start yet.
            pool.submit(Queue::Decode, [&otherRan](unsigned w) { otherRan.set_value(w); });
            pool.stepAside();
            // Bounded only so that a pool that never runs it fails the test
            // rather than waits for good; it then runs once this task ends.
            ran = other.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
            if (!ran) return;
            otherWorker = other.get();
            pool.stepBack();
        });
    }
    ASSERT_TRUE(ran);
    EXPECT_NE(otherWorker, waiting);
    EXPECT_LT(waiting, WorkPool::threadsFor(1));
    EXPECT_LT(otherWorker, WorkPool::threadsFor(1));
}

}  // namespace
