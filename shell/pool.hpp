#pragma once
// A pool of worker threads for the shell's tasks. Every task body is guarded: an exception ends
// that task alone and is logged.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace shell {

class Pool {
  public:
    using Task = std::move_only_function<void()>;

    // Starts `min_threads` workers at once and grows up to `max_threads` while every worker is busy.
    Pool(std::string name, std::size_t min_threads, std::size_t max_threads);
    ~Pool();  // finishes the queued tasks, then joins
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void submit(Task task);

  private:
    // What the workers use lives apart from the pool, so that a task that ends the pool from
    // inside leaves its worker something to come back to.
    struct Shared {
        std::string name;
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Task> tasks;
        std::size_t idle = 0;
        bool stopping = false;
    };

    static void work(const std::shared_ptr<Shared>& shared);
    void start_worker();

    std::shared_ptr<Shared> shared_;
    std::size_t max_threads_;
    std::vector<std::thread> threads_;  // under shared_->mutex
};

}  // namespace shell
