/*
 * Runs the context build on a thread of its own and checks that thread's stack and name, and how
 * an exception thrown there reaches the caller: as an error value from run_context_thread, or as
 * the end of the process from context_or_exit.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "manifest/context_thread.hpp"

using namespace varnex::manifest;

TEST(ManifestContextThread, BuildsOnItsOwnThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    // Linux limits a thread name to 16 bytes, closing zero included.
    char name[16] = {};
    bool other_thread = false;
    const pthread_t caller = pthread_self();
    auto context = run_context_thread([&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof name);
        other_thread = !pthread_equal(pthread_self(), caller);
        return build_app_context();
    });
    ASSERT_TRUE(context) << context.error().message;
    EXPECT_EQ(context->config.product_name, "Varnex");
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_STREQ(name, "gen-context");
}

TEST(ManifestContextThread, AFailureIsOneLine) {
    // The line break in the exception text becomes a space, so the message stays on one line.
    auto context = run_context_thread([]() -> AppContext { throw std::runtime_error("bad\naddress"); });
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error().kind, ContextThreadError::Kind::Panicked);
    EXPECT_EQ(context.error().message, "the generated context panicked during creation: bad address");
}

TEST(ManifestContextThreadDeathTest, AFailingBuildEndsWithExitCode101AndOneLine) {
    // The threadsafe style starts the test program afresh for the child instead of only forking,
    // which matters because the code under test starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(context_or_exit([]() -> AppContext { throw std::runtime_error("invalid package version"); }),
                testing::ExitedWithCode(101),
                "^the generated context panicked during creation: invalid package version\n$");
}
