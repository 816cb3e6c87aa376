/*
 * Keeps named JSON key-value stores in memory and backs each with a file in the data folder. A
 * name is resolved to a path, the path leads to the one store of that file, and callers then work
 * by numeric id. Loading lays the file's entries over the caller's defaults; a change is made in
 * memory under the shared mutex, saved at once if the store asks for it, and announced after the
 * mutex is released. A store's changed flag carries unsaved work forward to the final save at
 * exit.
 */
#include "shell/facilities/store.hpp"

#include <fmt/format.h>
#include <cerrno>
#include <cstring>

#include "log/log.hpp"
#include "shell/file.hpp"
#include "shell/json_reader.hpp"

namespace shell::store {
namespace {

std::string errno_text(int error) {
    return std::strerror(error);
}

// Missing file: nothing. A file that cannot be read, or is no JSON object: the reason.
std::expected<std::optional<Entries>, std::string> read_entries(const std::filesystem::path& path) {
    auto read = read_settings_bytes(path);
    if (!read) {
        // This kind is reported without a system error text; the other kinds carry an error number
        // that is turned into one.
        if (read.error().kind == FileError::Kind::Read)
            return std::unexpected(fmt::format("{}: read failed", path.string()));
        return std::unexpected(fmt::format("{}: {}", path.string(), errno_text(read.error().error)));
    }
    // Missing and empty stay distinct here: no file gives nullopt, while a file holding {} gives
    // an Entries with nothing in it.
    if (!read->has_value()) return std::nullopt;
    // The parser would skip a byte order mark; the settings reader of the program refuses it, and
    // both must agree on what the file holds.
    if ((*read)->byte_order_mark)
        return std::unexpected(fmt::format("{}: a byte order mark is not JSON", path.string()));
    const std::string& text = (*read)->bytes;
    // Depth is checked on the raw text because dump() below recurses once per nesting level.
    if (auto deep = json_too_deep(text))
        return std::unexpected(fmt::format("{}: {}", path.string(), json_depth_message(*deep)));
    try {
        // The top level keeps the file's order; the values become ordinary (sorted) JSON.
        auto top = nlohmann::ordered_json::parse(text);
        if (!top.is_object()) return std::unexpected(fmt::format("{}: not a JSON object", path.string()));
        Entries entries;
        // The two JSON types differ, so each value crosses over as text. {"b":1,"a":{"d":2,"c":3}}
        // keeps b before a, while the object under a comes out as c, d.
        for (auto& [key, value] : top.items()) entries[key] = json::parse(value.dump());
        return entries;
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("{}: {}", path.string(), e.what()));
    }
}

// Keys of base keep their places and keys found only in over are appended. Defaults {a:1,b:2}
// under a file {b:5,c:3} give {a:1,b:5,c:3}. Nested objects are replaced whole, not merged.
Entries overlay(Entries base, const Entries& over) {
    for (const auto& [key, value] : over) base[key] = value;
    return base;
}

// The changes that turn `before` into `after`, as the listeners see them.
std::vector<Change> differences(ResourceId rid, const Entries& before, const Entries& after) {
    // Removals come first, then new or altered keys. From {a:1,b:2} to {b:3,c:4} this yields a
    // gone, b=3, c=4. A mere difference in key order yields nothing.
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

static std::expected<void, std::string> save_file(const std::filesystem::path& path, std::string_view bytes) {
    auto written = write_file_atomically(path, bytes);
    if (written) return {};
    // The shift turns bytes into whole MiB for the message, so 1048576 prints as 1.
    if (written.error().kind == FileError::Kind::TooLarge)
        return std::unexpected(
            fmt::format("{} not written: {} bytes, more than the {} MiB a store file may hold", path.string(),
                        bytes.size(), kMaxReadBytes >> 20));
    // The message names the parent folder, since that is what failed and the file was never
    // reached.
    if (written.error().kind == FileError::Kind::CreateFolder)
        return std::unexpected(fmt::format("could not create {}: {}", path.parent_path().string(),
                                           errno_text(written.error().error)));
    return std::unexpected(
        fmt::format("could not write {}: {}", path.string(), errno_text(written.error().error)));
}

// An empty writer is replaced by default_writer, so save_locked calls writer_ without a test.
// notify may stay empty, which is why it is tested before each use.
Stores::Stores(DataDir data_dir, Writer writer, Notify notify)
    : data_dir_(std::move(data_dir)),
      writer_(writer ? std::move(writer) : Writer(default_writer)),
      notify_(std::move(notify)) {}

std::expected<std::filesystem::path, std::string> Stores::resolve(std::string_view name) const {
    // The explicit length 4 keeps the NUL in the set of refused characters; built from the literal
    // alone, the view would end before it.
    const bool plain = !name.empty() && name != "." && name != ".." &&
                       name.find_first_of(std::string_view("/:\\\0", 4)) == std::string_view::npos;
    if (!plain) {
        // Dumping the name as JSON quotes it and escapes control characters; the replace handler
        // keeps a name that is not valid UTF-8 from throwing.
        return std::unexpected(fmt::format(
            "invalid store file name {}: a store is a plain file name in the application data folder",
            json(std::string(name)).dump(-1, ' ', false, json::error_handler_t::replace)));
    }
    // The folder is asked for on every call, and its spelling becomes part of the key in by_path_.
    // load and find resolve before taking the mutex, so this callback runs unlocked.
    auto dir = data_dir_();
    if (!dir) return std::unexpected(dir.error());
    return *dir / std::filesystem::path(std::string(name));
}

std::expected<ResourceId, std::string> Stores::load(std::string_view name, LoadOptions options) {
    auto path = resolve(name);
    if (!path) return std::unexpected(path.error());
    std::lock_guard lock(mutex_);
    // Lookup and insertion share one lock, so two simultaneous loads of a file get the same id.
    // For a store already loaded, the new options are ignored and the first ones stay.
    if (auto it = by_path_.find(*path); it != by_path_.end()) return it->second->rid;

    auto store = std::make_unique<Store>();
    store->rid = next_rid_++;
    store->path = *path;
    store->defaults = std::move(options.defaults);
    store->auto_save = options.auto_save;
    auto read = read_entries(*path);
    // An unreadable file is only a warning. The store starts from its defaults with changed still
    // false, so save_changed does not overwrite that file unless something changes first.
    if (!read) {
        varnex::log::warn("shell::store", "store {} opened empty: {}", path->string(), read.error());
        store->entries = store->defaults;
    } else {
        store->entries = read->has_value() ? overlay(store->defaults, **read) : store->defaults;
    }
    // The id is copied out first because the next line moves the store away and leaves the pointer
    // null.
    const auto rid = store->rid;
    by_path_.emplace(*path, std::move(store));
    return rid;
}

// Only looks up stores already loaded and never reads a file. A refused name or an unavailable
// data folder also gives nullopt.
std::optional<ResourceId> Stores::find(std::string_view name) const {
    auto path = resolve(name);
    if (!path) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto it = by_path_.find(*path);
    if (it == by_path_.end()) return std::nullopt;
    return it->second->rid;
}

// The caller must hold mutex_. The map is keyed by path, so an id needs a scan. The pointer stays
// good after the scan because stores live on the heap and are not removed from the map.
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
        // A failed save does not undo the change: memory keeps the new content, changed stays true
        // for a later attempt, listeners are still told, and the caller gets the error.
        if (store.auto_save) saved = save_locked(store);
    }
    // The mutex is not recursive, so a listener that calls back into these methods would lock up
    // if it were still held. The store must not be touched past this point.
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
    // Compared before the write, which would otherwise overwrite the old value, or grow the vector
    // and invalidate the iterator. Setting null on an absent key counts as a difference, since the
    // key then exists.
    const bool differs = old == store->entries.end() || old->second != value;
    // Copied here because the change record below takes the original by move.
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

// An unknown id is an error and an absent key is an empty optional; a key stored as null returns
// an optional holding JSON null.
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
    // An absent key is no change, so nothing is saved or announced.
    if (store->entries.erase(key) == 0) return false;
    auto done = finish_change(lock, *store, {{rid, std::string(key), false, nullptr}});
    // Even when this reports a failed save, the key is already gone from memory.
    if (!done) return std::unexpected(done.error());
    return true;
}

std::expected<void, std::string> Stores::clear(ResourceId rid) {
    std::unique_lock lock(mutex_);
    Store* store = find_store(rid);
    if (!store) return std::unexpected(unknown_store(rid));
    // Taken before the entries are emptied, giving one removal per key. An already empty store
    // gives no changes and so no save. The defaults are not put back; reset does that.
    auto changes = differences(rid, store->entries, {});
    store->entries.clear();
    return finish_change(lock, *store, std::move(changes));
}

std::expected<void, std::string> Stores::reset(ResourceId rid) {
    std::unique_lock lock(mutex_);
    Store* store = find_store(rid);
    if (!store) return std::unexpected(unknown_store(rid));
    // The target is the defaults given at the first load. Keys outside them are announced as
    // removed, and keys already at their default are not announced.
    auto changes = differences(rid, store->entries, store->defaults);
    store->entries = store->defaults;
    return finish_change(lock, *store, std::move(changes));
}

std::expected<std::vector<std::string>, std::string> Stores::keys(ResourceId rid) const {
    std::lock_guard lock(mutex_);
    Store* store = find_store(rid);
    if (!store) return std::unexpected(unknown_store(rid));
    std::vector<std::string> out;
    // Same order as values(), so without a change between the two calls the results match index by
    // index.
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
    // The defaults apply again, so a key dropped from the file returns to its default, and a
    // missing file gives the defaults alone.
    Entries fresh = read->has_value() ? overlay(store->defaults, **read) : store->defaults;
    // Must precede the move below, while the old content is still there. finish_change is bypassed
    // because it would mark the store changed and might write back what was just read.
    auto changes = differences(rid, store->entries, fresh);
    store->entries = std::move(fresh);
    // The store now holds what the file holds: nothing is left to write at exit.
    store->changed = false;
    lock.unlock();
    if (notify_)
        for (const auto& change : changes) notify_(change);
    return {};
}

// The caller must hold mutex_, so the writer must not call back into these stores. Both failure
// paths return before changed is cleared, which leaves the store due for another save.
std::expected<void, std::string> Stores::save_locked(Store& store) {
    auto bytes = writer_(store.entries);
    if (!bytes) return std::unexpected(fmt::format("Failed to serialize store. {}", bytes.error()));
    auto written = save_file(store.path, *bytes);
    if (!written) return written;
    store.changed = false;
    return {};
}

// Writes whether or not the store has changed.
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
        // A failure is logged and the loop goes on, so one bad store does not keep the others from
        // being written.
        if (auto saved = save_locked(*store); !saved)
            varnex::log::error("shell::store", "store {} not saved at exit: {}", path.string(),
                               saved.error());
    }
}

}  // namespace shell::store
