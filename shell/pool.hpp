#pragma once
// A pool of worker threads for the shell's tasks. Every task body is guarded: an exception ends
// that task alone and is logged.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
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
    void work();
    void start_worker();

    std::string name_;
    std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace shell
