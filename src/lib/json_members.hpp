#pragma once
// Building large JSON objects member by member. The value type's object
// storage has const keys, so when its own insertion outgrows the storage it
// copies every member, nested values included, instead of moving them: a
// large document built member by member is copied over and over. These grow
// the storage by moving the values.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "lib/json.hpp"

namespace torvane {

// Room for `count` members; `value` becomes an object when it is null.
void json_reserve_members(Json& value, size_t count);

// Appends `key` (not looked up: the caller knows it is new) and returns the
// stored value. `object` must be an object.
Json& json_append_member(Json& object, std::string key, Json value);

// An object's members in canonical order (keys compared byte by byte, as
// std::string's operator< does), as pointers to the stored members, never
// copies; small objects (the common case) are ordered on the stack.
class SortedMembers {
 public:
  using Member = Json::object_t::value_type;

  explicit SortedMembers(const Json::object_t& members) {
    if (members.size() > kInline) {
      heap_.resize(members.size());
      order_ = heap_.data();
    }
    bool already_sorted = true;
    for (const auto& m : members) {
      if (size_ && !(order_[size_ - 1]->first < m.first)) already_sorted = false;
      order_[size_++] = &m;
    }
    if (!already_sorted)
      std::sort(order_, order_ + size_, [](const Member* a, const Member* b) { return a->first < b->first; });
  }
  SortedMembers(const SortedMembers&) = delete;
  SortedMembers& operator=(const SortedMembers&) = delete;

  size_t size() const { return size_; }
  const Member& operator[](size_t i) const { return *order_[i]; }

 private:
  static constexpr size_t kInline = 32;
  const Member* inline_[kInline];
  std::vector<const Member*> heap_;
  const Member** order_ = inline_;
  size_t size_ = 0;
};

}  // namespace torvane
