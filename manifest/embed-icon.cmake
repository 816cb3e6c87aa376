# Writes INPUT as a byte array into the C++ source OUTPUT (cmake -DINPUT=… -DOUTPUT=… -P …).
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from icons/icon.ico. Do not edit.
#include \"manifest/icon.hpp\"

namespace varnex::manifest {
namespace {
alignas(16) const std::uint8_t icon_ico[${size}] = {
${bytes}
};
}  // namespace

std::span<const std::uint8_t> embedded_icon_ico() { return icon_ico; }
}  // namespace varnex::manifest
")
