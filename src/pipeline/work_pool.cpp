#include "pipeline/work_pool.h"

#include <utility>

namespace grp {

WorkPool::WorkPool(unsigned threads) {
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

void WorkPool::run(unsigned worker) {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return stopping || !writes.empty() || !decodes.empty(); });
            std::deque<Task>& queue = !writes.empty() ? writes : decodes;
            if (queue.empty()) return;  // stopping, and nothing left to run
            task = std::move(queue.front());
            queue.pop_front();
        }
        task(worker);
    }
}

}  // namespace grp
