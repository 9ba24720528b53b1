#pragma once
// Looking a member up by JSON pointer (RFC 6901) without throwing: validators
// read many "/a/b/c" paths of documents they do not trust.
#include <string_view>

#include "lib/json.hpp"

namespace torvane {

// The value at `pointer` ("" is the document itself; "~1" and "~0" escape "/"
// and "~"; array elements by decimal index), or nullptr when a step is
// missing, of another kind, or the pointer is malformed.
const Json* json_pointer_get(const Json& doc, std::string_view pointer);

}  // namespace torvane
