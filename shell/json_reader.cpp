#include "shell/json_reader.hpp"

#include <fmt/format.h>
#include <algorithm>

namespace shell {

std::optional<JsonPosition> json_too_deep(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t line = 1;
    std::size_t line_start = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            line_start = i + 1;
        }
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > limit) return JsonPosition{line, i - line_start + 1};
                break;
            case ']':
            case '}':
                // A stray closer is the parser's to refuse; it must not earn room for more openers.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}

std::string json_depth_message(JsonPosition at) {
    return fmt::format("recursion limit exceeded at line {} column {}", at.line, at.column);
}

namespace {

// Takes `word` off the front of `rest`; false (and `rest` unchanged) when it is not there.
bool take_word(std::string_view& rest, std::string_view word) {
    if (!rest.starts_with(word)) return false;
    rest.remove_prefix(word.size());
    return true;
}

// Takes a run of at least one character that `accept` allows off the front of `rest`.
template <class Accept>
std::optional<std::string_view> take_run(std::string_view& rest, Accept accept) {
    std::size_t n = 0;
    while (n < rest.size() && accept(rest[n])) ++n;
    if (n == 0) return std::nullopt;
    auto run = rest.substr(0, n);
    rest.remove_prefix(n);
    return run;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Where the parser stood after `offset` bytes, counted as its own messages count: lines from 1,
// and the bytes read on the current line.
JsonPosition position_at(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    const std::string_view read = text.substr(0, offset);
    const std::size_t last_break = read.rfind('\n');
    JsonPosition at;
    at.line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
    at.column = last_break == std::string_view::npos ? offset : offset - last_break - 1;
    return at;
}

// Builds the document from the parser's events as nlohmann's own builder does (the later of two
// equal keys holds its value), and notes the objects that repeat a key.
template <class Json>
class Builder {
  public:
    using number_integer_t = typename Json::number_integer_t;
    using number_unsigned_t = typename Json::number_unsigned_t;
    using number_float_t = typename Json::number_float_t;
    using string_t = typename Json::string_t;
    using binary_t = typename Json::binary_t;
    using object_t = typename Json::object_t;
    using array_t = typename Json::array_t;

    Builder(std::string_view text, RepeatedKeys* repeated) : text_(text), repeated_(repeated) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t&) { return put(Json(value)); }
    bool string(string_t& value) { return put(Json(std::move(value))); }
    bool binary(binary_t& value) { return put(Json(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& name) {
        object_t& object = *open_.back()->template get_ptr<object_t*>();
        const auto found = object.find(name);
        if (found == object.end()) {
            member_ = &object.emplace(std::move(name), Json()).first->second;
            return true;
        }
        if (repeated_) {
            forget(found->second);
            repeated_->add(&object, std::move(name));
        }
        found->second = Json();
        member_ = &found->second;
        return true;
    }

    bool parse_error(std::size_t offset, const std::string&, const nlohmann::json::exception& e) {
        error_ = json_error_message(e);
        // Only the syntax errors name their place; a number too large for a double does not.
        if (!dynamic_cast<const nlohmann::json::parse_error*>(&e)) {
            const JsonPosition at = position_at(text_, offset);
            error_ += fmt::format(" at line {} column {}", at.line, at.column);
        }
        return false;
    }

    Json& root() { return root_; }
    std::string& error() { return error_; }

  private:
    Json* place(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            array_t& array = *parent.template get_ptr<array_t*>();
            array.push_back(std::move(value));
            return &array.back();
        }
        *member_ = std::move(value);
        return member_;
    }
    bool put(Json value) {
        place(std::move(value));
        return true;
    }
    bool open(typename Json::value_t type) {
        open_.push_back(place(Json(type)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    // A value that a repeated key replaces takes its objects with it; their storage may serve a
    // later object, which must not inherit their entries.
    void forget(const Json& replaced) {
        if (repeated_->empty()) return;
        std::vector<const Json*> left{&replaced};
        while (!left.empty()) {
            const Json* value = left.back();
            left.pop_back();
            if (value->is_object()) {
                repeated_->forget(value->template get_ptr<const object_t*>());
                for (const auto& member : *value->template get_ptr<const object_t*>())
                    left.push_back(&member.second);
            } else if (value->is_array()) {
                for (const Json& element : *value) left.push_back(&element);
            }
        }
    }

    std::string_view text_;
    RepeatedKeys* repeated_;
    Json root_;
    std::vector<Json*> open_;
    Json* member_ = nullptr;
    std::string error_;
};

template <class Json>
std::expected<Json, std::string> read(std::string_view text, std::size_t depth_limit,
                                      RepeatedKeys* repeated = nullptr) {
    if (auto deep = json_too_deep(text, depth_limit)) return std::unexpected(json_depth_message(*deep));
    Builder<Json> builder(text, repeated);
    if (!Json::sax_parse(text, &builder)) {
        if (repeated) *repeated = RepeatedKeys();
        return std::unexpected(std::move(builder.error()));
    }
    return std::move(builder.root());
}

}  // namespace

std::span<const std::string> RepeatedKeys::of(const nlohmann::json& value) const {
    if (keys_.empty() || !value.is_object()) return {};
    const auto found = keys_.find(value.get_ptr<const nlohmann::json::object_t*>());
    if (found == keys_.end()) return {};
    return found->second;
}

void RepeatedKeys::add(const void* object, std::string key) {
    keys_[object].push_back(std::move(key));
}

void RepeatedKeys::forget(const void* object) {
    keys_.erase(object);
}

const RepeatedKeys& no_repeated_keys() {
    static const RepeatedKeys none;
    return none;
}

// The message quotes what the parser read of the bad token, so it is as long as the input allows:
// it is taken apart in one pass, never by a backtracking matcher.
std::string json_error_message(const std::exception& e) {
    const std::string what = e.what();
    std::string_view rest = what;
    if (!take_word(rest, "[json.exception.") ||
        !take_run(rest, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; }) || !take_word(rest, ".") ||
        !take_run(rest, is_digit) || !take_word(rest, "] "))
        return what;
    const std::string_view message = rest;
    if (!take_word(rest, "parse error at line ")) return std::string(message);
    auto line = take_run(rest, is_digit);
    if (!line || !take_word(rest, ", column ")) return std::string(message);
    auto column = take_run(rest, is_digit);
    if (!column || !take_word(rest, ": ")) return std::string(message);
    return fmt::format("{} at line {} column {}", rest, *line, *column);
}

std::expected<nlohmann::json, std::string> read_json(std::string_view text, std::size_t depth_limit) {
    return read<nlohmann::json>(text, depth_limit);
}

std::expected<nlohmann::json, std::string> read_json(std::string_view text, RepeatedKeys& repeated,
                                                     std::size_t depth_limit) {
    repeated = RepeatedKeys();
    return read<nlohmann::json>(text, depth_limit, &repeated);
}

std::expected<nlohmann::ordered_json, std::string> read_ordered_json(std::string_view text,
                                                                     std::size_t depth_limit) {
    return read<nlohmann::ordered_json>(text, depth_limit);
}

}  // namespace shell
