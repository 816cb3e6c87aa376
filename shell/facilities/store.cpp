#include "shell/facilities/store.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "log/log.hpp"
#include "shell/json_reader.hpp"

namespace shell::store {
namespace {

std::string errno_text(int error) {
    return std::strerror(error);
}

// Missing file: nothing. A file that cannot be read, or is no JSON object: the reason.
std::expected<std::optional<Entries>, std::string> read_entries(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return std::nullopt;
        return std::unexpected(fmt::format("{}: {}", path.string(), errno_text(error)));
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::unexpected(fmt::format("{}: read failed", path.string()));
    // The parser would skip a byte order mark; the settings reader of the program refuses it, and
    // both must agree on what the file holds.
    if (text.str().starts_with("\xEF\xBB\xBF"))
        return std::unexpected(fmt::format("{}: a byte order mark is not JSON", path.string()));
    if (auto deep = json_too_deep(text.str()))
        return std::unexpected(fmt::format("{}: {}", path.string(), json_depth_message(*deep)));
    try {
        // The top level keeps the file's order; the values become ordinary (sorted) JSON.
        auto top = nlohmann::ordered_json::parse(text.str());
        if (!top.is_object()) return std::unexpected(fmt::format("{}: not a JSON object", path.string()));
        Entries entries;
        for (auto& [key, value] : top.items()) entries[key] = json::parse(value.dump());
        return entries;
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("{}: {}", path.string(), e.what()));
    }
}

// "<name>.<pid>-<n>.tmp" with a name of at least one character: the pid, or 0 for any other name.
pid_t temp_file_pid(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    if (!name.ends_with(suffix)) return 0;
    name.remove_suffix(suffix.size());
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return 0;
    const std::string_view tag = name.substr(dot + 1);
    const auto dash = tag.find('-');
    if (dash == std::string_view::npos) return 0;
    const std::string_view pid = tag.substr(0, dash), count = tag.substr(dash + 1);
    auto digits = [](std::string_view text, std::size_t most) {
        return !text.empty() && text.size() <= most &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(pid, 9) || !digits(count, 10)) return 0;
    return static_cast<pid_t>(std::stol(std::string(pid)));
}

std::string program_of(pid_t pid) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec).string();
    // A program file replaced while running reads as "… (deleted)".
    constexpr std::string_view deleted = " (deleted)";
    if (exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
    return ec ? std::string() : exe;
}

// A temporary file of a process that runs this program may be a save in progress.
bool in_use(pid_t pid) {
    if (pid == ::getpid()) return true;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    const std::string program = program_of(pid);
    return !program.empty() && program == program_of(::getpid());
}

Entries overlay(Entries base, const Entries& over) {
    for (const auto& [key, value] : over) base[key] = value;
    return base;
}

// The changes that turn `before` into `after`, as the listeners see them.
std::vector<Change> differences(ResourceId rid, const Entries& before, const Entries& after) {
    std::vector<Change> changes;
    for (const auto& [key, value] : before) {
        if (!after.contains(key)) changes.push_back({rid, key, false, nullptr});
    }
    for (const auto& [key, value] : after) {
        auto old = before.find(key);
        if (old == before.end() || old->second != value) changes.push_back({rid, key, true, value});
    }
    return changes;
}

}  // namespace

json change_payload(const Change& change) {
    return json{{"resourceId", change.resource_id},
                {"key", change.key},
                {"exists", change.exists},
                {"value", change.value}};
}

std::expected<std::string, std::string> default_writer(const Entries& entries) {
    nlohmann::ordered_json top = nlohmann::ordered_json::object();
    for (const auto& [key, value] : entries) top[key] = nlohmann::ordered_json::parse(value.dump());
    return top.dump(2);
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        return std::unexpected(
            fmt::format("could not create {}: {}", path.parent_path().string(), ec.message()));

    auto temp = path;
    temp += fmt::format(".{}-{}.tmp", ::getpid(), counter.fetch_add(1));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::unexpected(fmt::format("could not write {}: {}", path.string(), errno_text(errno)));
    auto fail = [&](int error) -> std::expected<void, std::string> {
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(fmt::format("could not write {}: {}", path.string(), errno_text(error)));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return std::unexpected(fmt::format("could not write {}: {}", path.string(), errno_text(error)));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return std::unexpected(fmt::format("could not write {}: {}", path.string(), errno_text(error)));
    }
    // The rename itself must reach the disk, or a crash could bring back the old file.
    const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

std::vector<std::filesystem::path> remove_stale_temp_files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> removed;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const pid_t pid = temp_file_pid(it->path().filename().native());
        if (pid <= 0) continue;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec) || in_use(pid)) continue;
        std::error_code remove_ec;
        if (std::filesystem::remove(it->path(), remove_ec)) removed.push_back(it->path());
    }
    return removed;
}

Stores::Stores(DataDir data_dir, Writer writer, Notify notify)
    : data_dir_(std::move(data_dir)),
      writer_(writer ? std::move(writer) : Writer(default_writer)),
      notify_(std::move(notify)) {}

std::expected<std::filesystem::path, std::string> Stores::resolve(std::string_view name) const {
    const bool plain = !name.empty() && name != "." && name != ".." &&
                       name.find_first_of(std::string_view("/:\\\0", 4)) == std::string_view::npos;
    if (!plain) {
        return std::unexpected(fmt::format(
            "invalid store file name {}: a store is a plain file name in the application data folder",
            json(std::string(name)).dump(-1, ' ', false, json::error_handler_t::replace)));
    }
    auto dir = data_dir_();
    if (!dir) return std::unexpected(dir.error());
    return *dir / std::filesystem::path(std::string(name));
}

std::expected<ResourceId, std::string> Stores::load(std::string_view name, LoadOptions options) {
    auto path = resolve(name);
    if (!path) return std::unexpected(path.error());
    std::lock_guard lock(mutex_);
    if (auto it = by_path_.find(*path); it != by_path_.end()) return it->second->rid;

    auto store = std::make_unique<Store>();
    store->rid = next_rid_++;
    store->path = *path;
    store->defaults = std::move(options.defaults);
    store->auto_save = options.auto_save;
    auto read = read_entries(*path);
    if (!read) {
        log::warn("shell::store", "store {} opened empty: {}", path->string(), read.error());
        store->entries = store->defaults;
    } else {
        store->entries = read->has_value() ? overlay(store->defaults, **read) : store->defaults;
    }
    const auto rid = store->rid;
    by_path_.emplace(*path, std::move(store));
    return rid;
}

std::optional<ResourceId> Stores::find(std::string_view name) const {
    auto path = resolve(name);
    if (!path) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto it = by_path_.find(*path);
    if (it == by_path_.end()) return std::nullopt;
    return it->second->rid;
}

Stores::Store* Stores::find_store(ResourceId rid) const {
    for (const auto& [path, store] : by_path_)
        if (store->rid == rid) return store.get();
    return nullptr;
}

static std::string unknown_store(ResourceId rid) {
    return fmt::format("store resource {} not found", rid);
}

std::expected<void, std::string> Stores::finish_change(std::unique_lock<std::mutex>& lock, Store& store,
                                                       std::vector<Change> changes) {
    std::expected<void, std::string> saved;
    if (!changes.empty()) {
        store.changed = true;
        if (store.auto_save) saved = save_locked(store);
    }
    lock.unlock();
    if (notify_)
        for (const auto& change : changes) notify_(change);
    return saved;
}

std::expected<void, std::string> Stores::set(ResourceId rid, std::string key, json value) {
    std::unique_lock lock(mutex_);
    Store* store = find_store(rid);
    if (!store) return std::unexpected(unknown_store(rid));
    auto old = store->entries.find(key);
    const bool differs = old == store->entries.end() || old->second != value;
    store->entries[key] = value;
    std::vector<Change> changes{{rid, std::move(key), true, std::move(value)}};
    if (!differs) {
        // Listeners still hear about every set; the file only needs writing for a real change.
        lock.unlock();
        if (notify_) notify_(changes.front());
        return {};
    }
    return finish_change(lock, *store, std::move(changes));
}

std::expected<std::optional<json>, std::string> Stores::get(ResourceId rid, std::string_view key) const {
    std::lock_guard lock(mutex_);
    Store* store = find_store(rid);
    if (!store) return std::unexpected(unknown_store(rid));
    auto it = store->entries.find(key);
    if (it == store->entries.end()) return std::optional<json>{};
    return std::optional<json>{it->second};
}

std::expected<bool, std::string> Stores::has(ResourceId rid, std::string_view key) const {
    std::lock_guard lock(mutex_);
    Store* store = find_store(rid);
    if (!store) return std::unexpected(unknown_store(rid));
    return store->entries.contains(key);
}

std::expected<bool, std::string> Stores::erase(ResourceId rid, std::string_view key) {
    std::unique_lock lock(mutex_);
    Store* store = find_store(rid);
    if (!store) return std::unexpected(unknown_store(rid));
    if (store->entries.erase(key) == 0) return false;
    auto done = finish_change(lock, *store, {{rid, std::string(key), false, nullptr}});
    if (!done) return std::unexpected(done.error());
    return true;
}

std::expected<void, std::string> Stores::clear(ResourceId rid) {
    std::unique_lock lock(mutex_);
    Store* store = find_store(rid);
    if (!store) return std::unexpected(unknown_store(rid));
    auto changes = differences(rid, store->entries, {});
    store->entries.clear();
    return finish_change(lock, *store, std::move(changes));
}

std::expected<void, std::string> Stores::reset(ResourceId rid) {
    std::unique_lock lock(mutex_);
    Store* store = find_store(rid);
    if (!store) return std::unexpected(unknown_store(rid));
    auto changes = differences(rid, store->entries, store->defaults);
    store->entries = store->defaults;
    return finish_change(lock, *store, std::move(changes));
}

std::expected<std::vector<std::string>, std::string> Stores::keys(ResourceId rid) const {
    std::lock_guard lock(mutex_);
    Store* store = find_store(rid);
    if (!store) return std::unexpected(unknown_store(rid));
    std::vector<std::string> out;
    for (const auto& [key, value] : store->entries) out.push_back(key);
    return out;
}

std::expected<std::vector<json>, std::string> Stores::values(ResourceId rid) const {
    std::lock_guard lock(mutex_);
    Store* store = find_store(rid);
    if (!store) return std::unexpected(unknown_store(rid));
    std::vector<json> out;
    for (const auto& [key, value] : store->entries) out.push_back(value);
    return out;
}

std::expected<Entries, std::string> Stores::entries(ResourceId rid) const {
    std::lock_guard lock(mutex_);
    Store* store = find_store(rid);
    if (!store) return std::unexpected(unknown_store(rid));
    return store->entries;
}

std::expected<std::size_t, std::string> Stores::length(ResourceId rid) const {
    std::lock_guard lock(mutex_);
    Store* store = find_store(rid);
    if (!store) return std::unexpected(unknown_store(rid));
    return store->entries.size();
}

std::expected<void, std::string> Stores::reload(ResourceId rid) {
    std::unique_lock lock(mutex_);
    Store* store = find_store(rid);
    if (!store) return std::unexpected(unknown_store(rid));
    auto read = read_entries(store->path);
    if (!read) return std::unexpected(read.error());
    Entries fresh = read->has_value() ? overlay(store->defaults, **read) : store->defaults;
    auto changes = differences(rid, store->entries, fresh);
    store->entries = std::move(fresh);
    // The store now holds what the file holds: nothing is left to write at exit.
    store->changed = false;
    lock.unlock();
    if (notify_)
        for (const auto& change : changes) notify_(change);
    return {};
}

std::expected<void, std::string> Stores::save_locked(Store& store) {
    auto bytes = writer_(store.entries);
    if (!bytes) return std::unexpected(fmt::format("Failed to serialize store. {}", bytes.error()));
    auto written = write_file_atomically(store.path, *bytes);
    if (!written) return written;
    store.changed = false;
    return {};
}

std::expected<void, std::string> Stores::save(ResourceId rid) {
    std::lock_guard lock(mutex_);
    Store* store = find_store(rid);
    if (!store) return std::unexpected(unknown_store(rid));
    return save_locked(*store);
}

void Stores::save_changed() {
    std::lock_guard lock(mutex_);
    for (auto& [path, store] : by_path_) {
        if (!store->changed) continue;
        if (auto saved = save_locked(*store); !saved)
            log::error("shell::store", "store {} not saved at exit: {}", path.string(), saved.error());
    }
}

}  // namespace shell::store
