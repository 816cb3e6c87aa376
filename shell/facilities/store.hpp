#pragma once
// Persisted key-value stores, one JSON object per file in the application data folder. Every
// window that loads a file gets the one store of that file; a change is announced to every window
// as "store://change". The file's bytes come from a replaceable writer.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell::store {

using json = nlohmann::json;
// A store's content. The top level keeps the order of the file, then of insertion; nested objects
// are ordinary JSON values and so sorted by key.
class Entries {
  public:
    using value_type = std::pair<std::string, json>;
    using const_iterator = std::vector<value_type>::const_iterator;

    Entries() = default;
    Entries(std::initializer_list<value_type> entries) {
        for (const auto& [key, value] : entries) (*this)[key] = value;
    }

    json& operator[](std::string_view key) {
        if (auto it = find_mut(key); it != entries_.end()) return it->second;
        return entries_.emplace_back(std::string(key), json()).second;
    }
    const_iterator find(std::string_view key) const {
        return std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
    }
    [[nodiscard]] bool contains(std::string_view key) const { return find(key) != end(); }
    // Number of entries removed (0 or 1).
    std::size_t erase(std::string_view key) {
        auto it = find_mut(key);
        if (it == entries_.end()) return 0;
        entries_.erase(it);
        return 1;
    }
    void clear() { entries_.clear(); }
    [[nodiscard]] bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    friend bool operator==(const Entries&, const Entries&) = default;

  private:
    std::vector<value_type>::iterator find_mut(std::string_view key) {
        return std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
    }
    std::vector<value_type> entries_;
};
using Writer = std::function<std::expected<std::string, std::string>(const Entries&)>;
using ResourceId = std::uint64_t;

inline constexpr std::string_view kChangeEvent = "store://change";

struct Change {
    ResourceId resource_id = 0;
    std::string key;
    bool exists = false;
    json value;  // null when the key is gone
};
// {"resourceId","key","exists","value"}
json change_payload(const Change& change);

struct LoadOptions {
    Entries defaults;        // the content of a store whose file is missing or unreadable; reset's target
    bool auto_save = false;  // save after every change
};

// Pretty-printed JSON; what a store is written with when the program installs no writer of its own.
[[nodiscard]] std::expected<std::string, std::string> default_writer(const Entries& entries);

class Stores {
  public:
    using DataDir = std::function<std::expected<std::filesystem::path, std::string>()>;
    using Notify = std::function<void(const Change&)>;

    Stores(DataDir data_dir, Writer writer, Notify notify);

    // A store file name is a plain name (no "/", "\\", ":" or NUL, not "." or "..") inside the data folder.
    [[nodiscard]] std::expected<std::filesystem::path, std::string> resolve(std::string_view name) const;

    // The store of that file, read from disk on first use. A file that is missing, unreadable or
    // not a JSON object gives a store holding just the defaults.
    [[nodiscard]] std::expected<ResourceId, std::string> load(std::string_view name, LoadOptions options);
    std::optional<ResourceId> find(std::string_view name) const;

    [[nodiscard]] std::expected<void, std::string> set(ResourceId rid, std::string key, json value);
    [[nodiscard]] std::expected<std::optional<json>, std::string> get(ResourceId rid,
                                                                      std::string_view key) const;
    [[nodiscard]] std::expected<bool, std::string> has(ResourceId rid, std::string_view key) const;
    [[nodiscard]] std::expected<bool, std::string> erase(ResourceId rid, std::string_view key);
    [[nodiscard]] std::expected<void, std::string> clear(ResourceId rid);
    [[nodiscard]] std::expected<void, std::string> reset(ResourceId rid);
    [[nodiscard]] std::expected<std::vector<std::string>, std::string> keys(ResourceId rid) const;
    [[nodiscard]] std::expected<std::vector<json>, std::string> values(ResourceId rid) const;
    [[nodiscard]] std::expected<Entries, std::string> entries(ResourceId rid) const;
    [[nodiscard]] std::expected<std::size_t, std::string> length(ResourceId rid) const;
    // Reads the file again; a file that cannot be read or parsed leaves the store as it was.
    [[nodiscard]] std::expected<void, std::string> reload(ResourceId rid);
    [[nodiscard]] std::expected<void, std::string> save(ResourceId rid);

    // At exit: writes only the stores changed since they were loaded or last saved, so a file the
    // program could not read (or did not understand) is left exactly as it was.
    void save_changed();

  private:
    struct Store {
        ResourceId rid = 0;
        std::filesystem::path path;
        Entries entries;
        Entries defaults;
        bool auto_save = false;
        bool changed = false;
    };
    Store* find_store(ResourceId rid) const;
    [[nodiscard]] std::expected<void, std::string> save_locked(Store& store);
    // Marks the store changed, saves it when it saves itself, then announces the changes. Called
    // with the lock held; releases it before notifying.
    [[nodiscard]] std::expected<void, std::string> finish_change(std::unique_lock<std::mutex>& lock,
                                                                 Store& store, std::vector<Change> changes);

    DataDir data_dir_;
    Writer writer_;
    Notify notify_;
    mutable std::mutex mutex_;
    std::map<std::filesystem::path, std::unique_ptr<Store>> by_path_;
    ResourceId next_rid_ = 1;
};

}  // namespace shell::store

#include "shell/facility.hpp"

namespace shell::store {

// The page commands "store:<command>" over the process's stores: load, get_store, set, get, has,
// delete, clear, reset, keys, values, entries, length, reload, save. Arguments: "path" (load,
// get_store; load also takes "options": {"defaults": object, "autoSave": bool}), "rid", "key",
// "value". Replies: load -> rid; get_store -> rid or null; get -> [value, exists]; has, delete ->
// bool; keys, values -> arrays; entries -> [[key, value], …]; length -> number; the rest null.
class StoreFacility final : public Facility {
  public:
    explicit StoreFacility(Writer writer = {});

    // From on_build on; nothing before.
    Stores* stores() const { return stores_.get(); }

    // Creates the stores over that data folder, announcing changes through notify. on_build does
    // this with the application's folder and events; tests call it directly.
    void set_up(Stores::DataDir data_dir, Stores::Notify notify);

    [[nodiscard]] std::expected<void, Error> on_build(App& app) override;
    void on_exit(App& app, int code) override;

  private:
    Writer writer_;
    std::unique_ptr<Stores> stores_;
};

}  // namespace shell::store
