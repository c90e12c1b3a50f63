#include "pipeline/work_pool.h"

#include <utility>

namespace grp {

WorkPool::WorkPool(unsigned running) : maxRunning(running == 0 ? 1 : running) {
    const unsigned threads = threadsFor(maxRunning);
    workers.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) workers.emplace_back([this, i] { run(i); });
}

WorkPool::~WorkPool() {
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& worker : workers) worker.join();
}

void WorkPool::submit(Queue queue, Task task) {
    {
        const std::lock_guard lock(mutex);
        (queue == Queue::Write ? writes : decodes).push_back(std::move(task));
    }
    wake.notify_one();
}

void WorkPool::stepAside() {
    {
        const std::lock_guard lock(mutex);
        --runningNow;
    }
    wake.notify_all();
}

void WorkPool::stepBack() {
    std::unique_lock lock(mutex);
    wake.wait(lock, [&] { return runningNow < maxRunning; });
    ++runningNow;
}

void WorkPool::run(unsigned worker) {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] {
                const bool queued = !writes.empty() || !decodes.empty();
                return (stopping && !queued) || (queued && runningNow < maxRunning);
            });
            std::deque<Task>& queue = !writes.empty() ? writes : decodes;
            if (queue.empty()) return;  // stopping, and nothing left to run
            task = std::move(queue.front());
            queue.pop_front();
            ++runningNow;
        }
        task(worker);
        {
            const std::lock_guard lock(mutex);
            --runningNow;
        }
        wake.notify_all();
    }
}

}  // namespace grp
