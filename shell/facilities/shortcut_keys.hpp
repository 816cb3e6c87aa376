#pragma once
// The key table behind accelerator parsing: each W3C code name with the words that mean it and
// the X keysym that it is grabbed by.
#include <string>
#include <string_view>
#include <vector>

namespace shell::facilities {

struct KeyEntry {
    std::string code;                  // W3C UI Events code name
    std::vector<std::string> aliases;  // further words, upper case
    unsigned long keysym;
};

const std::vector<KeyEntry>& key_table();
// The entry whose code name or alias equals the word, regardless of case.
const KeyEntry* find_key(std::string_view word);

}  // namespace shell::facilities
