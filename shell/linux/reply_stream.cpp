// WebKit reads a scheme reply 8 KiB at a time and asks for each next piece from its answer to the
// last one. A stream that answers in the next turn of the main loop, as GIO's own memory stream
// does, costs a turn per piece: more than a hundred for a screenshot, each waiting behind whatever
// else the loop has to do, and each piece over 4 KiB travels to the web process through a shared
// memory segment made for it alone. This stream answers at once in pieces that fit into an IPC
// message of their own, so a megabyte goes over in a few turns. Every `kRun` answers it answers in
// the next turn instead: that bounds how deep the answers nest (each one asks for the next from
// inside the callback) and lets the loop go on with its other work meanwhile.
#include "shell/linux/reply_stream.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace shell::detail {

namespace {

constexpr unsigned kRun = 64;
// Below WebKit's 4 KiB limit for a message's inline body, with room for the message's own fields.
constexpr gsize kPiece = 3840;

struct ReplyStream {
    GInputStream parent;
    GBytes* bytes;
    gsize offset;
    unsigned run;
};
struct ReplyStreamClass {
    GInputStreamClass parent_class;
};

// An answer given at once: the count read, and what GAsyncResult must tell about it.
struct ReplyRead {
    GObject parent;
    GObject* source;
    gpointer user_data;
    gssize count;
};
struct ReplyReadClass {
    GObjectClass parent_class;
};

void reply_read_result_init(GAsyncResultIface* iface);

G_DEFINE_TYPE_WITH_CODE(ReplyRead, reply_read, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_ASYNC_RESULT, reply_read_result_init))

void reply_read_dispose(GObject* object) {
    g_clear_object(&reinterpret_cast<ReplyRead*>(object)->source);
    G_OBJECT_CLASS(reply_read_parent_class)->dispose(object);
}

void reply_read_class_init(ReplyReadClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = reply_read_dispose;
}

void reply_read_init(ReplyRead*) {}

void reply_read_result_init(GAsyncResultIface* iface) {
    iface->get_user_data = [](GAsyncResult* result) {
        return reinterpret_cast<ReplyRead*>(result)->user_data;
    };
    iface->get_source_object = [](GAsyncResult* result) -> GObject* {
        GObject* source = reinterpret_cast<ReplyRead*>(result)->source;
        return source ? G_OBJECT(g_object_ref(source)) : nullptr;
    };
    iface->is_tagged = [](GAsyncResult*, gpointer) -> gboolean { return FALSE; };
}

G_DEFINE_TYPE(ReplyStream, reply_stream, G_TYPE_INPUT_STREAM)

gssize take(ReplyStream* self, void* buffer, gsize count) {
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(self->bytes, &size));
    gsize n = std::min({count, size - self->offset, kPiece});
    if (n > 0) std::memcpy(buffer, data + self->offset, n);
    self->offset += n;
    return static_cast<gssize>(n);
}

gssize reply_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
    return take(reinterpret_cast<ReplyStream*>(stream), buffer, count);
}

void reply_stream_read_async(GInputStream* stream, void* buffer, gsize count, int priority,
                             GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
    auto* self = reinterpret_cast<ReplyStream*>(stream);
    if (self->run < kRun && !g_cancellable_is_cancelled(cancellable)) {
        ++self->run;
        auto* result = static_cast<ReplyRead*>(g_object_new(reply_read_get_type(), nullptr));
        result->source = G_OBJECT(g_object_ref(stream));
        result->user_data = user_data;
        result->count = take(self, buffer, count);
        callback(G_OBJECT(stream), G_ASYNC_RESULT(result), user_data);
        g_object_unref(result);
        return;
    }
    self->run = 0;
    GTask* task = g_task_new(stream, cancellable, callback, user_data);
    g_task_set_priority(task, priority);
    if (!g_task_return_error_if_cancelled(task)) g_task_return_int(task, take(self, buffer, count));
    g_object_unref(task);
}

gssize reply_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
    if (G_IS_TASK(result)) return g_task_propagate_int(G_TASK(result), error);
    return reinterpret_cast<ReplyRead*>(result)->count;
}

void reply_stream_finalize(GObject* object) {
    g_bytes_unref(reinterpret_cast<ReplyStream*>(object)->bytes);
    G_OBJECT_CLASS(reply_stream_parent_class)->finalize(object);
}

void reply_stream_class_init(ReplyStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = reply_stream_finalize;
    GInputStreamClass* stream = G_INPUT_STREAM_CLASS(klass);
    stream->read_fn = reply_stream_read;
    stream->read_async = reply_stream_read_async;
    stream->read_finish = reply_stream_read_finish;
}

void reply_stream_init(ReplyStream*) {}

}  // namespace

GInputStream* reply_stream_new(GBytes* bytes) {
    auto* self = static_cast<ReplyStream*>(g_object_new(reply_stream_get_type(), nullptr));
    self->bytes = bytes;
    return G_INPUT_STREAM(self);
}

}  // namespace shell::detail
