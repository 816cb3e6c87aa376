#include "shell/pool.hpp"

#include <pthread.h>

#include <exception>

#include <spdlog/spdlog.h>

namespace shell {

Pool::Pool(std::string name, std::size_t min_threads, std::size_t max_threads)
    : name_(std::move(name)), max_threads_(std::max(min_threads, max_threads)) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < min_threads; ++i) start_worker();
}

Pool::~Pool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();  // a task that ends the pool from inside cannot join itself
        else if (t.joinable())
            t.join();
    }
}

void Pool::start_worker() {
    threads_.emplace_back([this] { work(); });
    std::string thread_name = name_.substr(0, 15);
    pthread_setname_np(threads_.back().native_handle(), thread_name.c_str());
}

void Pool::submit(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        // Blocking work must not wait behind other blocking work: grow while nobody is free.
        if (idle_ < tasks_.size() && threads_.size() < max_threads_) start_worker();
    }
    wake_.notify_one();
}

void Pool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        --idle_;
        if (tasks_.empty()) return;  // stopping and drained
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            spdlog::error("task on {} failed: {}", name_, e.what());
        } catch (...) {
            spdlog::error("task on {} failed with an unknown exception", name_);
        }
        task = nullptr;  // whatever the task held goes before the next one starts
        lock.lock();
    }
}

}  // namespace shell
