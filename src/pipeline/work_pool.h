// WorkPool: a fixed set of threads that run two queues of tasks, writes
// before decodes, each queue in the order its tasks came, with at most
// `running` tasks at work at once. Writes go first because each one frees a
// picture's buffers and lets its entry be told; each queue keeps its order
// because a write may wait for the writes of the entries before it (see
// OutputFile's finish gate), which therefore must all have started before
// it. A task that waits so steps aside (stepAside, then stepBack): the pool
// has up to twice as many threads as may run, so that another task takes
// the waiting one's turn and the run keeps `running` cores at work. Threads
// start when there is work for them, so a short run starts few.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace grp {

class WorkPool {
  public:
    // A task learns which of the pool's threads runs it (0 to threads - 1),
    // so that it can use that thread's own buffers.
    using Task = std::function<void(unsigned worker)>;
    enum class Queue : std::uint8_t { Write, Decode };

    explicit WorkPool(unsigned running);
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;
    // Runs every task still queued, then joins the threads.
    ~WorkPool();

    void submit(Queue queue, Task task);
    // The pool's threads, twice `running`: the workers a task may be told.
    [[nodiscard]] static unsigned threadsFor(unsigned running) { return 2 * running; }

    // Called by a task before it waits for something other than the pool's
    // work, and after the wait.
    void stepAside();
    void stepBack();

  private:
    void run(unsigned worker);
    // Starts a thread when more tasks wait than idle threads could take and
    // fewer than `running` are at work. With the mutex held.
    void startThreadIfWanted();

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> writes;
    std::deque<Task> decodes;
    unsigned maxRunning;
    unsigned runningNow = 0;
    std::size_t idle = 0;  // threads started and not at a task
    bool stopping = false;
    std::deque<std::thread> workers;  // a deque: a thread started keeps its place
};

}  // namespace grp
