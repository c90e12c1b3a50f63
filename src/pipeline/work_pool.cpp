/*
 * Runs queued tasks on threads started as work arrives. submit queues a task and may start a
 * thread; run takes tasks once a running slot is free. The mutex guards the queues and counts, and
 * wake serves both workers and tasks waiting in stepBack.
 */
#include "pipeline/work_pool.h"

#include <utility>

namespace grp {

WorkPool::WorkPool(unsigned running) : maxRunning(running == 0 ? 1 : running) {}

WorkPool::~WorkPool() {
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    // A task still at work may start a thread of its own (stepAside): the
    // threads are counted again after each join.
    for (std::size_t i = 0;; ++i) {
        std::thread* worker = nullptr;
        {
            const std::lock_guard lock(mutex);
            if (i == workers.size()) break;
            worker = &workers[i];
        }
        // Joined without the mutex, which the worker needs to finish.
        worker->join();
    }
}

void WorkPool::startThreadIfWanted() {
    const std::size_t queued = writes.size() + decodes.size();
    // With 4 allowed and 4 threads at work, a task stepping aside leaves runningNow at 3; if a
    // task is queued, a fifth thread starts, within the limit of 8.
    if (queued > idle && runningNow + idle < maxRunning &&
        workers.size() < threadsFor(maxRunning)) {
        const auto worker = static_cast<unsigned>(workers.size());
        // Counted idle before it runs, so that the next submit does not start another for the same
        // task.
        ++idle;
        workers.emplace_back([this, worker] { run(worker); });
    }
}

void WorkPool::submit(Queue queue, Task task) {
    {
        const std::lock_guard lock(mutex);
        (queue == Queue::Write ? writes : decodes).push_back(std::move(task));
        startThreadIfWanted();
    }
    wake.notify_one();
}

void WorkPool::stepAside() {
    {
        const std::lock_guard lock(mutex);
        --runningNow;
        startThreadIfWanted();
    }
    wake.notify_all();
}

void WorkPool::stepBack() {
    std::unique_lock lock(mutex);
    // The slot may have gone to another task; one that ends or steps aside wakes this wait.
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
            --idle;
            ++runningNow;
        }
        task(worker);
        {
            const std::lock_guard lock(mutex);
            --runningNow;
            ++idle;
        }
        wake.notify_all();
    }
}

}  // namespace grp
