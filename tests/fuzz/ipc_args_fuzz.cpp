// The argument readers of the pages' commands: the program's commands (run without an
// application, so each ends once its arguments are read), the store facility's commands, and the
// shell's typed readers. Input: a command byte, a window byte, then the arguments as the page
// posts them (JSON, or raw bytes when they are none). Every call is answered exactly once. The
// same bytes also go through the reader of the channel ids a call carries in its header.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/args.hpp"
#include "shell/facilities/store.hpp"
#include "shell/ipc.hpp"
#include "shell/json_reader.hpp"
#include "src/app/lib_commands.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using shell::Invoke;
using shell::json;

struct Command {
    std::string name;
    std::function<void(Invoke&)> run;
};

// Reads the value under "value" (and the channel under "onEvent") with every reader type.
template <class T>
void read_as(Invoke& call) {
    auto value = shell::arg<T>(call, "value");
    if (!value) return call.reject(value.error());
    call.resolve(nullptr);
}

void read_channel(Invoke& call) {
    auto channel = shell::channel_arg(call, "onEvent");
    if (!channel) return call.reject(channel.error());
    (*channel)->send(json::object());
    call.resolve(nullptr);
}

// A store facility with one store loaded (rid 1), whose folder can be neither read nor written.
void store_command(const std::string& name, Invoke& call) {
    shell::store::StoreFacility facility;
    facility.set_up(
        []() -> std::expected<std::filesystem::path, std::string> {
            return std::filesystem::path("/proc/varnex-fuzz-no-such-folder");
        },
        {});
    auto load = shell::make_test_invoke("store:load", call.window_label(), json{{"path", "settings.json"}},
                                        [](shell::Answer) {});
    facility.commands().at("load")(std::move(load));
    facility.commands().at(name)(std::move(call));
}

bool every_repeat_is_a_member(const json& document, const shell::RepeatedKeys& repeated) {
    std::vector<const json*> left{&document};
    while (!left.empty()) {
        const json* value = left.back();
        left.pop_back();
        for (const std::string& key : repeated.of(*value)) {
            if (!value->contains(key)) return false;
        }
        if (value->is_structured()) {
            for (const json& inner : *value) left.push_back(&inner);
        }
    }
    return true;
}

std::vector<Command> commands() {
    namespace c = varnex_lib::commands;
    std::vector<Command> out{
        {"ai_ask", c::ai_ask},
        {"ai_cancel", c::ai_cancel},
        // Past its argument the command writes the keyring: only the reader runs here.
        {"ai_set_key",
         [](Invoke& call) {
             auto secret = shell::arg<std::string>(call, "secret");
             if (!secret) return call.reject(secret.error());
             call.resolve(nullptr);
         }},
        {"capture_ask", c::capture_ask},
        {"capture_follow_up", c::capture_follow_up},
        {"selection_show", c::selection_show},
        {"selection_image", c::selection_image},
        {"selection_finish", c::selection_finish},
        {"shortcut_probe", c::shortcut_probe},
        {"shortcuts_apply", c::shortcuts_apply},
        {"shortcut_failures", c::shortcut_failures},
        {"existing_store_file", c::existing_store_file},
        {"overlay_set_bounds", c::overlay_set_bounds},
        {"overlay_force_topmost", c::overlay_force_topmost},
        {"overlay_take_foreground", c::overlay_take_foreground},
        {"overlay_restore_foreground", c::overlay_restore_foreground},
        {"overlay_capture_affinity", c::overlay_capture_affinity},
        {"value:u64", read_as<std::uint64_t>},
        {"value:i64", read_as<std::int64_t>},
        {"value:u32", read_as<std::uint32_t>},
        {"value:i32", read_as<std::int32_t>},
        {"value:u16", read_as<std::uint16_t>},
        {"value:u8", read_as<std::uint8_t>},
        {"value:bool", read_as<bool>},
        {"value:f64", read_as<double>},
        {"value:string", read_as<std::string>},
        {"value:json", read_as<json>},
        {"channel", read_channel},
    };
    for (const char* name : {"load", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys",
                             "values", "entries", "length", "reload", "save"}) {
        out.push_back({std::string("store:") + name,
                       [name = std::string(name)](Invoke& call) { store_command(name, call); }});
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<Command> table = commands();
    static const char* const labels[] = {"main", "overlay", "selection", "other"};
    if (size < 2) return 0;
    const Command& command = table[data[0] % table.size()];
    const std::string label = labels[data[1] % 4];
    const std::string_view body = fuzz::text(data + 2, size - 2);

    // The body as the web view hands it on: JSON through the bounded reader; what it refuses
    // reaches the commands as raw bytes, which they must refuse as well.
    shell::IpcArgs args{shell::Bytes(data + 2, data + size), {}};
    if (auto read = shell::read_json(body, args.repeated_keys)) {
        // The document is the one nlohmann's own parser builds, and each key noted as repeated is a
        // member of its object (an entry left from a replaced object would name another object's).
        FUZZ_CHECK(*read == json::parse(body));
        FUZZ_CHECK(every_repeat_is_a_member(*read, args.repeated_keys));
        args.payload = std::move(*read);
    } else {
        FUZZ_CHECK(!json::accept(body) || shell::json_too_deep(body));
        FUZZ_CHECK(args.repeated_keys.empty());
    }

    if (auto ids = shell::ipc_channels_header(command.name, body))
        FUZZ_CHECK(!ids->empty() && ids->size() <= shell::kChannelsPerCallLimit);
    else
        FUZZ_CHECK(ids.error().status == 400);

    int answers = 0;
    {
        Invoke call = shell::make_test_invoke(command.name, label, std::move(args),
                                              [&answers](shell::Answer) { ++answers; });
        command.run(call);
    }
    FUZZ_CHECK(answers == 1);
    return 0;
}
