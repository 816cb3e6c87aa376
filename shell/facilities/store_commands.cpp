// The store facility's page commands and its hooks on the application's life.
#include "log/log.hpp"
#include "shell/app.hpp"
#include "shell/args.hpp"
#include "shell/facilities/store.hpp"
#include "shell/file.hpp"

namespace shell::store {
namespace {

// Reads "options" of load; absent members keep their defaults.
std::expected<LoadOptions, std::string> load_options(const Invoke& call) {
    LoadOptions options;
    const json* payload = call.json_payload();
    // A missing payload, one that is not an object, or one without "options" is no error: load
    // then runs with the defaults. The contains test must come before the lookup below, because
    // operator[] on a const json has undefined behaviour for an absent key.
    if (!payload || !payload->is_object() || !payload->contains("options")) return options;
    const json& given = (*payload)["options"];
    if (given.is_null()) return options;
    if (!given.is_object())
        return std::unexpected(
            invalid_args("options", call.command(), invalid_type(given, "struct LoadOptions")));
    if (auto defaults = given.find("defaults"); defaults != given.end() && !defaults->is_null()) {
        // A wrong type refuses the whole load instead of falling back to a default, so a page
        // learns of its mistake at once. An explicit null was already let through above as if the
        // member were absent.
        if (!defaults->is_object())
            return std::unexpected(invalid_args("options", call.command(), invalid_type(*defaults, "a map")));
        for (const auto& [key, value] : defaults->items()) options.defaults[key] = value;
    }
    if (auto save = given.find("autoSave"); save != given.end() && !save->is_null()) {
        // A debounce in milliseconds counts as on: every change is written at once.
        if (save->is_boolean()) {
            options.auto_save = save->get<bool>();
        } else if (save->is_number()) {
            // The number itself is not read, so 0 and 100 both switch auto_save on; a page has to
            // pass false to switch it off.
            options.auto_save = true;
        } else {
            return std::unexpected(invalid_args("options", call.command(), invalid_type(*save, "a boolean")));
        }
    }
    return options;
}

// Turns a Stores result into the single answer of a call: an error becomes a rejection, a void
// success becomes null, and other values go through their json conversion. Commands whose answer
// needs another shape, such as get and entries, do not use it.
template <class T>
void answer(Invoke& call, std::expected<T, std::string> result) {
    if (!result) return call.reject(result.error());
    // The choice must be made at compile time, since an expected<void> has no value from which the
    // other branch could build a json.
    if constexpr (std::is_void_v<T>) {
        call.resolve(nullptr);
    } else {
        call.resolve(json(std::move(*result)));
    }
}

}  // namespace

// Only registers the handlers; stores_ stays empty until set_up runs, which is why each handler
// tests it when called and not here. The handlers capture this, so the facility must stay at its
// address for as long as they can be called.
StoreFacility::StoreFacility(Writer writer) : Facility("store"), writer_(std::move(writer)) {
    // Every command but load and get_store acts on a loaded store by its resource id.
    auto with_store = [this](auto body) {
        // body is captured by copy because the handler is called long after this constructor and
        // its locals are gone.
        return [this, body](Invoke&& call) {
            ResourceId rid = 0;
            if (!stores_) return call.reject(std::string("the store facility is not set up"));
            // Nothing is rejected here when take fails, so take itself has to answer the call. The
            // same holds for the other uses of take below.
            if (!take(call, "rid", rid)) return;
            body(call, *stores_, rid);
        };
    };
    add_command("load", [this](Invoke&& call) {
        std::string path;
        if (!take(call, "path", path)) return;
        auto options = load_options(call);
        if (!options) return call.reject(options.error());
        if (!stores_) return call.reject(std::string("the store facility is not set up"));
        answer(call, stores_->load(path, std::move(*options)));
    });
    // Looks a store up without loading it. A path with no loaded store resolves to null, so the
    // page can tell that from a failure, which rejects.
    add_command("get_store", [this](Invoke&& call) {
        std::string path;
        if (!take(call, "path", path)) return;
        if (!stores_) return call.reject(std::string("the store facility is not set up"));
        auto rid = stores_->find(path);
        call.resolve(rid ? json(*rid) : json(nullptr));
    });
    add_command("set", with_store([](Invoke& call, Stores& stores, ResourceId rid) {
                    std::string key;
                    json value;
                    // The || stops at the first argument that fails, so a call lacking both key
                    // and value is not answered twice.
                    if (!take(call, "key", key) || !take(call, "value", value)) return;
                    answer(call, stores.set(rid, std::move(key), std::move(value)));
                }));
    add_command("get", with_store([](Invoke& call, Stores& stores, ResourceId rid) {
                    std::string key;
                    if (!take(call, "key", key)) return;
                    auto value = stores.get(rid, key);
                    if (!value) return call.reject(value.error());
                    // The pair tells a stored null from an absent key: a key holding null gives
                    // [null, true], an unknown key gives [null, false].
                    call.resolve(json::array({value->value_or(nullptr), value->has_value()}));
                }));
    add_command("has", with_store([](Invoke& call, Stores& stores, ResourceId rid) {
                    std::string key;
                    if (!take(call, "key", key)) return;
                    answer(call, stores.has(rid, key));
                }));
    add_command("delete", with_store([](Invoke& call, Stores& stores, ResourceId rid) {
                    std::string key;
                    if (!take(call, "key", key)) return;
                    answer(call, stores.erase(rid, key));
                }));
    add_command("clear", with_store([](Invoke& call, Stores& stores, ResourceId rid) {
                    answer(call, stores.clear(rid));
                }));
    add_command("reset", with_store([](Invoke& call, Stores& stores, ResourceId rid) {
                    answer(call, stores.reset(rid));
                }));
    add_command("keys", with_store([](Invoke& call, Stores& stores, ResourceId rid) {
                    answer(call, stores.keys(rid));
                }));
    add_command("values", with_store([](Invoke& call, Stores& stores, ResourceId rid) {
                    answer(call, stores.values(rid));
                }));
    add_command("entries", with_store([](Invoke& call, Stores& stores, ResourceId rid) {
                    auto entries = stores.entries(rid);
                    if (!entries) return call.reject(entries.error());
                    // Pairs go out as nested arrays, not as an object: a store with a = 1 and b =
                    // 2 answers [["a",1],["b",2]], in the order stores.entries gave them.
                    json out = json::array();
                    for (const auto& [key, value] : *entries) out.push_back(json::array({key, value}));
                    call.resolve(std::move(out));
                }));
    add_command("length", with_store([](Invoke& call, Stores& stores, ResourceId rid) {
                    answer(call, stores.length(rid));
                }));
    add_command("reload", with_store([](Invoke& call, Stores& stores, ResourceId rid) {
                    answer(call, stores.reload(rid));
                }));
    add_command("save", with_store([](Invoke& call, Stores& stores, ResourceId rid) {
                    answer(call, stores.save(rid));
                }));
}

void StoreFacility::set_up(Stores::DataDir data_dir, Stores::Notify notify) {
    // writer_ is copied and not moved, so the facility keeps it and set_up can run again. A second
    // run replaces stores_ and destroys the earlier Stores with what it holds.
    stores_ = std::make_unique<Stores>(std::move(data_dir), writer_, std::move(notify));
}

std::expected<void, Error> StoreFacility::on_build(App& app) {
    // The two callbacks below outlive this call, so they hold their own copy of the App and not
    // the reference passed in.
    App handle = app;
    // Saves that a kill interrupted leave their temporary files; nothing else would ever remove them.
    if (auto dir = app.app_data_dir()) {
        // This runs before set_up creates the Stores, so the sweep does not meet a temporary file
        // that those stores are still writing. Without a data directory the sweep is skipped and
        // the build goes on.
        for (const auto& path : shell::remove_stale_temp_files(*dir))
            varnex::log::info("shell::store", "removed {}, left by an interrupted save", path.string());
    }
    set_up(
        [handle]() -> std::expected<std::filesystem::path, std::string> {
            // The directory is asked for when the callback runs, not at build time, so a failure
            // reaches whoever needs the path, reduced to its message text.
            auto dir = handle.app_data_dir();
            if (!dir) return std::unexpected(dir.error().message);
            return *dir;
        },
        [handle](const Change& change) mutable { handle.emit_all(kChangeEvent, change_payload(change)); });
    return {};
}

void StoreFacility::on_exit(App& app, int code) {
    // stores_ is still empty if the application ends before on_build has run.
    if (stores_) stores_->save_changed();
}

}  // namespace shell::store
