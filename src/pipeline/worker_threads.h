// WorkerThreads: the threads a walk starts beside the calling thread, each
// running the walk's own loop. A thread that the system will not start (a
// limit on threads or on the address space for its stack: std::system_error
// from std::thread) is no failure: the walk goes on with those that started,
// down to none, when the calling thread does all the work. After one such
// refusal no more are tried.
#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace grp {

class WorkerThreads {
  public:
    // How a thread is started: std::thread unless a test gives one that
    // fails.
    using Starter = std::function<std::thread(std::function<void()> body)>;
    [[nodiscard]] static std::thread startThread(std::function<void()> body);

    explicit WorkerThreads(Starter starter = startThread);
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    // Joins the threads; their loops must have been told to end.
    ~WorkerThreads();

    // Starts a thread running body(worker), worker counting from 1 (0 is the
    // calling thread's); false when the system starts none.
    bool start(const std::function<void(unsigned worker)>& body);
    // Joins every thread started.
    void join();
    [[nodiscard]] unsigned started() const { return static_cast<unsigned>(threads.size()); }

  private:
    Starter starter;
    bool refused = false;
    std::vector<std::thread> threads;
};

}  // namespace grp
