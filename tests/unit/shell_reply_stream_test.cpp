// The stream that serves scheme replies, read the way WebKit reads one: 8 KiB asked at a time,
// each next read asked for from inside the answer to the last, on the main loop.
#include "shell/linux/reply_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

struct Reader {
    GInputStream* stream = nullptr;
    std::uint8_t buffer[8192];
    std::vector<std::uint8_t> got;
    std::size_t pieces = 0;
    std::size_t largest = 0;
    int depth = 0;
    int deepest = 0;
    bool done = false;
    GError* error = nullptr;

    void ask(GCancellable* cancellable = nullptr) {
        g_input_stream_read_async(stream, buffer, sizeof buffer, G_PRIORITY_DEFAULT, cancellable,
                                  &Reader::answered, this);
    }
    static void answered(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Reader*>(data);
        ++self->depth;
        self->deepest = std::max(self->deepest, self->depth);
        gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &self->error);
        if (n <= 0) {
            self->done = true;
        } else {
            ++self->pieces;
            self->largest = std::max(self->largest, static_cast<std::size_t>(n));
            self->got.insert(self->got.end(), self->buffer, self->buffer + n);
            self->ask();
        }
        --self->depth;
    }
};

class ReplyStreamTest : public ::testing::Test {
  protected:
    void SetUp() override { g_main_context_push_thread_default(context); }
    void TearDown() override {
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }
    // Runs the loop until the reader is done; answers the number of turns it took.
    int run(Reader& reader) {
        int turns = 0;
        while (!reader.done && turns < 100000) {
            g_main_context_iteration(context, TRUE);
            ++turns;
        }
        return turns;
    }
    GMainContext* context = g_main_context_new();
};

TEST_F(ReplyStreamTest, ServesAScreenshotInAFewTurnsInPiecesThatStayInlineWithBoundedNesting) {
    std::vector<std::uint8_t> bytes(1300 * 1024);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 % 251);
    Reader reader;
    reader.stream = shell::detail::reply_stream_new(g_bytes_new(bytes.data(), bytes.size()));
    reader.ask();
    int turns = run(reader);
    g_object_unref(reader.stream);

    ASSERT_TRUE(reader.done);
    EXPECT_EQ(reader.error, nullptr);
    EXPECT_EQ(reader.got, bytes);
    // A piece over 4 KiB would cross to the web process through a shared memory segment of its own.
    EXPECT_LE(reader.largest, 4096u - 128u);
    // A turn per piece is what makes the reply slow; answers nested without end would overflow the stack.
    EXPECT_LT(turns * 16, static_cast<int>(reader.pieces));
    EXPECT_LE(reader.deepest, 65);
}

TEST_F(ReplyStreamTest, AnEmptyReplyEndsAtOnceAndACancelledReadFails) {
    Reader empty;
    empty.stream = shell::detail::reply_stream_new(g_bytes_new(nullptr, 0));
    empty.ask();
    run(empty);
    EXPECT_TRUE(empty.done);
    EXPECT_TRUE(empty.got.empty());
    EXPECT_EQ(empty.error, nullptr);
    g_object_unref(empty.stream);

    std::uint8_t byte = 7;
    Reader cancelled;
    cancelled.stream = shell::detail::reply_stream_new(g_bytes_new(&byte, 1));
    GCancellable* cancellable = g_cancellable_new();
    g_cancellable_cancel(cancellable);
    cancelled.ask(cancellable);
    run(cancelled);
    ASSERT_NE(cancelled.error, nullptr);
    EXPECT_TRUE(g_error_matches(cancelled.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
    EXPECT_TRUE(cancelled.got.empty());
    g_error_free(cancelled.error);
    g_object_unref(cancellable);
    g_object_unref(cancelled.stream);
}

}  // namespace
