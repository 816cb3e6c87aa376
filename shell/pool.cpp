/*
 * Runs tasks on worker threads that share one queue, mutex and condition variable. Submitting
 * queues a task, adds a thread if too few are idle, and wakes a worker, which takes the oldest
 * task and runs it with the mutex released. Each worker holds its own reference to the shared
 * state, so that state can outlive the pool object.
 */
#include "shell/pool.hpp"

#include <pthread.h>

#include <exception>

#include <spdlog/spdlog.h>

namespace shell {

Pool::Pool(std::string name, std::size_t min_threads, std::size_t max_threads)
    : shared_(std::make_shared<Shared>()), max_threads_(std::max(min_threads, max_threads)) {
    shared_->name = std::move(name);
    std::lock_guard lock(shared_->mutex);
    for (std::size_t i = 0; i < min_threads; ++i) start_worker();
}

Pool::~Pool() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        // Taken out under the mutex but joined without it, because a worker needs that mutex to
        // drain the queue and leave its loop.
        threads.swap(threads_);
    }
    shared_->wake.notify_all();
    for (auto& t : threads) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();  // a task that ends the pool from inside cannot join itself
        else if (t.joinable())
            t.join();
    }
}

void Pool::start_worker() {
    threads_.emplace_back([shared = shared_] { work(shared); });
    // Linux refuses a thread name longer than 15 characters plus the terminating null.
    std::string thread_name = shared_->name.substr(0, 15);
    pthread_setname_np(threads_.back().native_handle(), thread_name.c_str());
}

void Pool::submit(Task task) {
    {
        std::lock_guard lock(shared_->mutex);
        // A woken worker counts as idle until it gets the mutex, so idle is compared with the
        // queue length: with one idle worker, a second quick submit sees 1 < 2 and adds a thread.
        shared_->tasks.push_back(std::move(task));
        // Blocking work must not wait behind other blocking work: grow while nobody is free.
        if (!shared_->stopping && shared_->idle < shared_->tasks.size() && threads_.size() < max_threads_)
            start_worker();
    }
    shared_->wake.notify_one();
}

void Pool::work(const std::shared_ptr<Shared>& shared) {
    Shared& s = *shared;
    std::unique_lock lock(s.mutex);
    for (;;) {
        ++s.idle;
        s.wake.wait(lock, [&] { return s.stopping || !s.tasks.empty(); });
        --s.idle;
        if (s.tasks.empty()) return;  // stopping and drained
        Task task = std::move(s.tasks.front());
        s.tasks.pop_front();
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            spdlog::error("task on {} failed: {}", s.name, e.what());
        } catch (...) {
            spdlog::error("task on {} failed with an unknown exception", s.name);
        }
        task = nullptr;  // whatever the task held goes before the next one starts
        lock.lock();
    }
}

}  // namespace shell
