// The tray menu's answers to calls from the session bus: the first byte picks the method, the rest
// is the call's arguments as serialized GVariant data of its signature. Whatever a peer sends, the
// answer is a reply of the method's out-signature or an error, and a click names an existing item.
#include <cstdint>
#include <string>
#include <vector>

#include "shell/linux/tray_dbus.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

struct Method {
    const char* name;
    const char* in;
    const char* out;
};

constexpr Method kMethods[] = {
    {"GetLayout", "(iias)", "(u(ia{sv}av))"}, {"GetGroupProperties", "(aias)", "(a(ia{sv}))"},
    {"GetProperty", "(is)", "(v)"},           {"Event", "(isvu)", "()"},
    {"EventGroup", "(a(isvu))", "(ai)"},      {"AboutToShow", "(i)", "(b)"},
    {"AboutToShowGroup", "(ai)", "(aiai)"},
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace td = shell::detail::tray_dbus;
    if (size == 0) return 0;
    const Method& method = kMethods[data[0] % std::size(kMethods)];
    const std::vector<shell::MenuItem> items = {
        {"open", "Öffnen"}, {"quit", "Beenden", false}, {"x_y", "a_b"}};

    GBytes* bytes = g_bytes_new(data + 1, size - 1);
    GVariant* raw = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(method.in), bytes, FALSE));
    g_bytes_unref(bytes);
    // A message off the bus arrives in normal form. The normal form is a full reference (the value
    // itself when it already is normal), so it is not sunk again.
    GVariant* parameters = g_variant_get_normal_form(raw);
    g_variant_unref(raw);

    td::MenuAnswer answer = td::menu_call(items, 7, method.name, parameters);
    g_variant_unref(parameters);
    if (answer.error.empty()) {
        FUZZ_CHECK(answer.reply != nullptr);
        GVariant* reply = g_variant_ref_sink(answer.reply);
        FUZZ_CHECK(g_variant_is_of_type(reply, G_VARIANT_TYPE(method.out)));
        g_variant_unref(reply);
    } else {
        FUZZ_CHECK(answer.reply == nullptr && answer.clicked.empty());
    }
    for (auto index : answer.clicked) FUZZ_CHECK(index < items.size() && items[index].enabled);
    FUZZ_CHECK(answer.clicked.size() <= td::kMaxListed);
    return 0;
}
