#include "pipeline/worker_threads.h"

#include <system_error>
#include <utility>

namespace grp {

std::thread WorkerThreads::startThread(std::function<void()> body) {
    return std::thread(std::move(body));
}

WorkerThreads::WorkerThreads(Starter starter) : starter(std::move(starter)) {}

WorkerThreads::~WorkerThreads() { join(); }

bool WorkerThreads::start(const std::function<void(unsigned worker)>& body) {
    if (refused) return false;
    const auto worker = static_cast<unsigned>(threads.size()) + 1;
    // Room first: a thread started is never dropped unjoined.
    threads.reserve(threads.size() + 1);
    try {
        threads.push_back(starter([body, worker] { body(worker); }));
    } catch (const std::system_error&) {
        // The system starts no more threads: the walk goes on with those
        // it has.
        refused = true;
        return false;
    }
    return true;
}

void WorkerThreads::join() {
    for (std::thread& thread : threads) {
        if (thread.joinable()) thread.join();
    }
}

}  // namespace grp
