#pragma once
// JSON text read as the shell reads a page's arguments: the document with the table of the keys
// its objects repeat. The table knows the objects by their storage, so the document stays where it
// was read: the holder can be neither copied nor moved.
#include <gtest/gtest.h>

#include <string_view>

#include "shell/json_reader.hpp"

namespace varnex_test {

class JsonText {
  public:
    explicit JsonText(std::string_view text) {
        auto read = shell::read_json(text, repeated_);
        if (!read) {
            ADD_FAILURE() << "not JSON: " << text << ": " << read.error();
            return;
        }
        value_ = std::move(*read);
    }
    JsonText(const JsonText&) = delete;
    JsonText& operator=(const JsonText&) = delete;

    const nlohmann::json& value() const { return value_; }
    const shell::RepeatedKeys& repeated() const { return repeated_; }

  private:
    nlohmann::json value_;
    shell::RepeatedKeys repeated_;
};

}  // namespace varnex_test
