// The shell's worker pool: tasks that throw, and a task that ends the pool it runs on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "shell/pool.hpp"

namespace {

using namespace std::chrono_literals;

TEST(ShellPool, AThrowingTaskEndsAloneAndTheWorkerGoesOn) {
    shell::Pool pool("pool-test", 1, 1);
    std::promise<void> after;
    pool.submit([] { throw std::runtime_error("broken"); });
    pool.submit([] { throw 7; });
    pool.submit([&] { after.set_value(); });
    EXPECT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
}

// The last owner of the whole application can let go on a worker: the pool is then destroyed from
// inside one of its own tasks, and that worker must come back to something that still exists.
TEST(ShellPool, ATaskThatEndsItsOwnPoolLeavesItsWorkerSound) {
    for (int round = 0; round < 20; ++round) {
        auto* pool = new shell::Pool("pool-test", 2, 4);
        std::promise<void> ended;
        std::atomic<int> drained = 0;
        for (int i = 0; i < 3; ++i) pool->submit([&] { drained.fetch_add(1); });
        pool->submit([pool, &ended] {
            delete pool;
            ended.set_value();
        });
        ASSERT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
        EXPECT_EQ(drained.load(), 3);
    }
    std::this_thread::sleep_for(100ms);  // the detached workers finish their last steps
}

}  // namespace
