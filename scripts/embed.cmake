# Turns a file into a C++ source that returns its bytes:
#   cmake -DINPUT=page.html -DOUTPUT=page_data.cpp -DNAMESPACE=ostrel::monitor -DFUNCTION=monitor_page_html -P embed.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('[^']*',){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time; edit that file instead.
#include <string_view>
namespace ${NAMESPACE} {
namespace {
constexpr char kBytes[] = {
    ${bytes} '\\0'};
}  // namespace
std::string_view ${FUNCTION}() { return {kBytes, ${size}}; }
}  // namespace ${NAMESPACE}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
