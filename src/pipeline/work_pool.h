// WorkPool: a fixed set of threads that run two queues of tasks, writes
// before decodes, each queue in the order its tasks came. Writes go first
// because each one frees a picture's buffers and lets its entry be told;
// each queue keeps its order because a write may wait for the writes of
// the entries before it (see OutputFile's finish gate), which therefore
// must all have started before it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace grp {

class WorkPool {
  public:
    // A task learns which of the pool's threads runs it (0 to threads - 1),
    // so that it can use that thread's own buffers.
    using Task = std::function<void(unsigned worker)>;
    enum class Queue : std::uint8_t { Write, Decode };

    explicit WorkPool(unsigned threads);
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;
    // Runs every task still queued, then joins the threads.
    ~WorkPool();

    void submit(Queue queue, Task task);
    [[nodiscard]] unsigned threads() const { return static_cast<unsigned>(workers.size()); }

  private:
    void run(unsigned worker);

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> writes;
    std::deque<Task> decodes;
    bool stopping = false;
    std::vector<std::thread> workers;  // last: started once the queues exist
};

}  // namespace grp
