// Credentials in the Secret Service (gnome-keyring, KWallet's bridge, …) through libsecret. A missing
// or locked service is reported as the store's failure; there is deliberately no fallback to a file.
// Every call is bounded: a service that does not answer within kAnswerTime is given up (NoAnswer),
// except while it shows the user a prompt (an unlock, a new keyring's password), which may take
// as long as the user needs.
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/linux/credentials_secret.hpp"

namespace platform {

namespace {

// The budget covers a whole call, opening the service and the operation together, because both
// share the one Deadline of their Session.
constexpr std::chrono::seconds kAnswerTime{10};
// The prompt hooks receive only the GCancellable, so the Deadline is attached to it under this key
// and found again by Deadline::of.
constexpr const char* kDeadlineKey = "varnex-deadline";

// The generic schema, so that other Secret Service tools can find the entry by its attributes.
const SecretSchema* credential_schema() {
    // Static, so the pointer handed to libsecret stays valid. The attribute names must match those
    // passed to secret_attributes_build in Session, and the null name ends the list.
    static const SecretSchema schema = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &schema;
}

// Cancels one call's exchanges with the service once it has waited kAnswerTime for an answer.
// The clock stands still while a prompt is open and starts afresh when it closes.
class Deadline {
  public:
    Deadline() : cancellable_(g_cancellable_new()) {
        g_object_set_data(G_OBJECT(cancellable_), kDeadlineKey, this);
        // Started last, when the cancellable and the other members the thread reads are ready.
        watcher_ = std::thread([this] { watch(); });
    }
    ~Deadline() {
        {
            // Setting the flag under the mutex keeps the watcher from missing it between its check
            // and its wait. The join must come before the cancellable is released, since the
            // watcher may still be cancelling it. The attached pointer is cleared so that nobody
            // else holding the cancellable can find a destroyed Deadline.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        watcher_.join();
        g_object_set_data(G_OBJECT(cancellable_), kDeadlineKey, nullptr);
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    bool expired() const {
        std::lock_guard lock(mutex_);
        return expired_;
    }

    // Null when there is no cancellable or when it carries no Deadline, so callers test the
    // result.
    static Deadline* of(GCancellable* cancellable) {
        return cancellable ? static_cast<Deadline*>(g_object_get_data(G_OBJECT(cancellable), kDeadlineKey))
                           : nullptr;
    }
    // No wake-up is needed. The watcher wakes at the old limit at the latest, sees the open prompt
    // before it looks at the clock, and then waits without a limit.
    void prompt_opened() {
        std::lock_guard lock(mutex_);
        ++prompts_;
    }
    void prompt_closed() {
        {
            std::lock_guard lock(mutex_);
            --prompts_;
            // A full new period, not the remainder: a prompt opened at second 4 and closed at
            // second 60 moves the limit to second 70. The notification is required because the
            // watcher may be in its wait without a limit.
            until_ = std::chrono::steady_clock::now() + kAnswerTime;
        }
        wake_.notify_all();
    }

  private:
    void watch() {
        pthread_setname_np(pthread_self(), "keyring-wait");
        std::unique_lock lock(mutex_);
        for (;;) {
            // Checked first, so a call that has finished is not cancelled afterwards.
            if (done_) return;
            if (prompts_ > 0) {
                wake_.wait(lock);
                continue;
            }
            // The time is tested again after each wake-up, which covers both spurious wake-ups and
            // a limit moved by prompt_closed.
            if (std::chrono::steady_clock::now() >= until_) break;
            wake_.wait_until(lock, until_);
        }
        // Set before cancelling, so that the call which fails from the cancellation already finds
        // expired() true. The mutex is released first because g_cancellable_cancel runs connected
        // handlers on this thread, and they could need the same lock.
        expired_ = true;
        lock.unlock();
        g_cancellable_cancel(cancellable_);
    }

    GCancellable* cancellable_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::chrono::steady_clock::time_point until_ = std::chrono::steady_clock::now() + kAnswerTime;
    int prompts_ = 0;
    bool expired_ = false;
    bool done_ = false;
    std::thread watcher_;
};

// ---- a service proxy that tells the call's deadline when a prompt is open

struct VarnexSecretService {
    // GObject requires the parent instance to be the first member; the same holds for the class
    // struct below.
    SecretService parent;
};
struct VarnexSecretServiceClass {
    SecretServiceClass parent_class;
};

// Generates varnex_secret_service_get_type, which Session::open passes to libsecret, and the
// parent class pointer through which the hooks reach the original behaviour.
G_DEFINE_TYPE(VarnexSecretService, varnex_secret_service, SECRET_TYPE_SERVICE)

struct PromptCall {
    // The caller's callback and data are kept here while prompt_done takes their place.
    GAsyncReadyCallback callback;
    gpointer user_data;
    Deadline* deadline;
};

void prompt_done(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes over the object allocated in prompt_async and frees it on return.
    std::unique_ptr<PromptCall> call(static_cast<PromptCall*>(data));
    // The clock restarts before the callback runs, because the callback may complete the operation
    // and the deadline is not to be touched after that.
    if (call->deadline) call->deadline->prompt_closed();
    if (call->callback) call->callback(source, result, call->user_data);
}

void prompt_async(SecretService* self, SecretPrompt* prompt, const GVariantType* return_type,
                  GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
    Deadline* deadline = Deadline::of(cancellable);
    // Counted before the parent shows the prompt, so the user's time is not charged to the
    // service.
    if (deadline) deadline->prompt_opened();
    auto* call = new PromptCall{callback, user_data, deadline};
    SECRET_SERVICE_CLASS(varnex_secret_service_parent_class)
        ->prompt_async(self, prompt, return_type, cancellable, &prompt_done, call);
}

// The blocking counterpart: open and close bracket the parent's call, whatever its result. Its
// cancellable and return type come in the opposite order from prompt_async.
GVariant* prompt_sync(SecretService* self, SecretPrompt* prompt, GCancellable* cancellable,
                      const GVariantType* return_type, GError** error) {
    Deadline* deadline = Deadline::of(cancellable);
    if (deadline) deadline->prompt_opened();
    GVariant* result = SECRET_SERVICE_CLASS(varnex_secret_service_parent_class)
                           ->prompt_sync(self, prompt, cancellable, return_type, error);
    if (deadline) deadline->prompt_closed();
    return result;
}

void varnex_secret_service_class_init(VarnexSecretServiceClass* klass) {
    SecretServiceClass* service = SECRET_SERVICE_CLASS(klass);
    // Only the two prompt methods are replaced; the rest is inherited from SecretService.
    service->prompt_async = &prompt_async;
    service->prompt_sync = &prompt_sync;
}

void varnex_secret_service_init(VarnexSecretService*) {}

// ---- failures

CredentialError from_gerror(GError* error, const Deadline& deadline) {
    // Takes ownership of the error, which may be null. Expiry is tested first because a cancelled
    // call otherwise looks like an ordinary G_IO_ERROR and would be reported as unreachable
    // storage.
    if (deadline.expired()) {
        g_clear_error(&error);
        return {CredentialError::Kind::NoAnswer, "No answer from the Secret Service"};
    }
    std::string text = error && error->message ? error->message : "unknown error";
    bool unreachable = error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR);
    g_clear_error(&error);
    return {CredentialError::Kind::Other,
            unreachable ? "Couldn't access platform storage: " + text : "Platform failure: " + text};
}

// With an explicit length, g_utf8_validate also rejects embedded null bytes, so such a secret is
// reported as invalid.
bool valid_utf8(const char* data, std::size_t size) {
    return g_utf8_validate(data, static_cast<gssize>(size), nullptr);
}

// One call's service proxy, bounded by the call's deadline.
struct Session {
    // Declared first, so it is destroyed last, after the destructor body has released the proxy
    // that uses its cancellable. The time starts running when the Session is constructed.
    Deadline deadline;
    SecretService* service = nullptr;
    GHashTable* attributes = nullptr;

    Session(const std::string& service_name, const std::string& user) {
        attributes = secret_attributes_build(credential_schema(), "service", service_name.c_str(), "username",
                                             user.c_str(), nullptr);
    }
    ~Session() {
        if (service) g_object_unref(service);
        if (attributes) g_hash_table_unref(attributes);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::expected<void, CredentialError> open() {
        GError* error = nullptr;
        // Passing the subclass type is what routes prompts through the hooks above; a plain
        // SecretService would let the clock run during an unlock.
        service = secret_service_open_sync(varnex_secret_service_get_type(), nullptr, SECRET_SERVICE_NONE,
                                           deadline.cancellable(), &error);
        if (error || !service) return std::unexpected(from_gerror(error, deadline));
        return {};
    }
};

class SecretServiceStore final : public CredentialStore {
  public:
    std::expected<std::string, CredentialError> get_password(std::string_view service,
                                                             std::string_view user) override {
        Session session{std::string(service), std::string(user)};
        if (auto opened = session.open(); !opened) return std::unexpected(opened.error());
        GError* error = nullptr;
        SecretValue* value = secret_service_lookup_sync(
            session.service, credential_schema(), session.attributes, session.deadline.cancellable(), &error);
        // The error has to be checked before the value: a null value without an error means that
        // no entry matches.
        if (error) return std::unexpected(from_gerror(error, session.deadline));
        if (!value) return std::unexpected(CredentialError::no_entry());
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        std::expected<std::string, CredentialError> result;
        if (!valid_utf8(data, length)) {
            result = std::unexpected(
                CredentialError{CredentialError::Kind::Other, "Password data is not valid UTF-8"});
        } else {
            result = std::string(data, length);
        }
        // Released only after the copy, since the data pointer belongs to the value.
        secret_value_unref(value);
        return result;
    }

    std::expected<void, CredentialError> set_password(std::string_view service, std::string_view user,
                                                      std::string_view secret) override {
        Session session{std::string(service), std::string(user)};
        if (auto opened = session.open(); !opened) return std::unexpected(opened.error());
        // The label is for display, such as "me@mail" for user "me" and service "mail"; lookups go
        // by the attributes.
        std::string label = std::string(user) + "@" + std::string(service);
        SecretValue* value =
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        GError* error = nullptr;
        gboolean stored = secret_service_store_sync(session.service, credential_schema(), session.attributes,
                                                    SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                    session.deadline.cancellable(), &error);
        // Released before the checks, so each return path below is covered.
        secret_value_unref(value);
        if (error) return std::unexpected(from_gerror(error, session.deadline));
        if (!stored)
            return std::unexpected(
                CredentialError{CredentialError::Kind::Other, "Platform failure: not stored"});
        return {};
    }

    std::expected<void, CredentialError> delete_credential(std::string_view service,
                                                           std::string_view user) override {
        Session session{std::string(service), std::string(user)};
        if (auto opened = session.open(); !opened) return std::unexpected(opened.error());
        GError* error = nullptr;
        gboolean removed = secret_service_clear_sync(session.service, credential_schema(), session.attributes,
                                                     session.deadline.cancellable(), &error);
        if (error) return std::unexpected(from_gerror(error, session.deadline));
        // False without an error means that nothing matched, which is reported as a missing entry
        // and not as a failure.
        if (!removed) return std::unexpected(CredentialError::no_entry());
        return {};
    }
};

}  // namespace

// Each call makes a new store. It holds no state, as every operation opens its own Session;
// sharing one instance is left to credential_store.
std::shared_ptr<CredentialStore> make_secret_service_store() {
    return std::make_shared<SecretServiceStore>();
}

}  // namespace platform
