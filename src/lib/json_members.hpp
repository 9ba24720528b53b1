#pragma once
// Building large JSON objects member by member. The value type's object
// storage has const keys, so when its own insertion outgrows the storage it
// copies every member, nested values included, instead of moving them: a
// large document built member by member is copied over and over. These grow
// the storage by moving the values.
#include <cstddef>
#include <string>

#include "lib/json.hpp"

namespace torvane {

// Room for `count` members; `value` becomes an object when it is null.
void json_reserve_members(Json& value, size_t count);

// Appends `key` (not looked up: the caller knows it is new) and returns the
// stored value. `object` must be an object.
Json& json_append_member(Json& object, std::string key, Json value);

}  // namespace torvane
