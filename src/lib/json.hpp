#pragma once
// JSON value model, the strict reader, the compact writer and the canonical
// form. The value type keeps unsigned, signed and floating-point numbers
// apart (2 and 2.0 differ) and keeps object members in insertion order, so a
// record written field by field keeps its declared order.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace torvane {

using Json = nlohmann::ordered_json;

// Nesting deeper than this is a reader error, never a crash.
inline constexpr int kMaxJsonDepth = 128;

// Strict reader: the whole input must be one JSON value (surrounding white
// space allowed), duplicate keys fail with "duplicate field `k`", nesting
// beyond kMaxJsonDepth fails, invalid UTF-8 and lone surrogate escapes fail.
// Error texts are the reader's own, e.g. "expected value at line 1 column 1".
Result<Json> parse_json(std::string_view text);

// Which members a filtered read keeps. A filter applies to one value: on an
// object it keeps only the listed members, each with its own filter; on an
// array it applies to every element; any other value is kept as it stands.
// A default-constructed filter keeps the whole value.
//   JsonMemberFilter::only().keep("id").keep("item", JsonMemberFilter::only().keep("name"))
class JsonMemberFilter {
 public:
  JsonMemberFilter() = default;
  // Objects keep no member until some are added with keep().
  static JsonMemberFilter only();
  // Adds (or replaces) a kept member, whole or with a filter for its value.
  JsonMemberFilter& keep(std::string key);
  JsonMemberFilter& keep(std::string key, JsonMemberFilter value);
  bool keeps_whole() const { return whole_; }
  // How many members an object can keep at most (0 when kept whole).
  size_t kept_count() const { return members_.size(); }
  // The filter of a kept member, nullptr when that member is dropped.
  const JsonMemberFilter* member(std::string_view key) const;

 private:
  bool whole_ = true;
  std::vector<std::pair<std::string, JsonMemberFilter>> members_;
};

// parse_json over the whole text, with the very same refusals and error
// texts, but the values of dropped members are read without being built:
// the result is what parse_json gives with those members removed.
Result<Json> parse_json_filtered(std::string_view text, const JsonMemberFilter& filter);

// Compact writer (no white space). Object members in their stored order;
// floats in the same shortest form as the canonical writer (2.0, 1e-6, 1e+16).
std::string write_json(const Json& value);

// Appends one JSON string: quotation mark, backslash and control characters
// escaped, everything else as it stands.
void write_json_string(std::string_view text, std::string& out);

// Appends one float in that shortest form (non-finite values, which the value
// model never holds, are written null).
void write_json_float(double value, std::string& out);

// An optional value as JSON, absent written as null.
template <class T>
Json json_or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Canonical form: keys sorted by bytes at every depth, no white space.
void canonical_json(const Json& value, std::string& out);
std::string canonical_json(const Json& value);
// SHA-256 of the canonical form, 64 lower-case hex digits.
std::string canonical_sha256(const Json& value);
// The same digest of an object taken without the named top-level members
// (e.g. a document without its `integrity`), computed without copying it.
// A value that is not an object is digested whole.
std::string canonical_sha256_without(const Json& object, std::initializer_list<std::string_view> skipped);

// Two-space indented text: "key": value, [] and {} when empty, no final line
// feed; scalars as the compact writer writes them. The plain form keeps the
// stored member order, the sorted form puts keys in byte order at every depth.
std::string write_json_pretty(const Json& value);
std::string write_json_pretty_sorted(const Json& value);

// RFC 6901 lookup ("" is the whole document, "~1" stands for "/", "~0" for
// "~", array indices in plain decimal); nullptr when nothing is there.
const Json* json_pointer_get(const Json& doc, std::string_view pointer);

// Whole-valued floats with |x| <= 2^53-1 become integers (unsigned when >= 0,
// negative zero included), recursively.
void normalize_json_numbers_for_ipc(Json& value);

// A generic value (an object built member by member) with its keys in byte
// order at every depth, as such values are written.
Json sorted_json(const Json& value);

// Integrity block helpers (self-digest, not a signature).
Json integrity_block(const std::string& digest);
// Remove `integrity`, digest, insert the block. `normalize` applies
// normalize_json_numbers_for_ipc first. Fails when `doc` is not an object
// with `not_object_message`.
Status seal_integrity(Json& doc, bool normalize, const std::string& not_object_message);
// True when /integrity/digest is 64 hex digits and equals the recomputed one.
bool integrity_matches(const Json& doc, bool normalize);

// ---- reading records: the reader's own error texts ----
namespace jsonread {
// "string \"x\"", "integer `5`", "floating point `2.5`", "boolean `true`",
// "null", "map", "sequence" — as used in "invalid type: {desc}, expected {what}".
std::string describe(const Json& v);
Error invalid_type(const Json& v, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_field(std::string_view key, const std::vector<std::string_view>& expected);
Error invalid_value(const Json& v, std::string_view expected);

Result<std::string> as_string(const Json& v);
Result<bool> as_bool(const Json& v);
Result<uint64_t> as_u64(const Json& v);   // non-negative integer
Result<uint32_t> as_u32(const Json& v);   // non-negative integer <= 4294967295
Result<uint16_t> as_u16(const Json& v);   // non-negative integer <= 65535
Result<int64_t> as_i64(const Json& v);
Result<double> as_f64(const Json& v);     // any number

// An optional record member that may also be null: null gives nothing,
// anything else must read as `read` reads it.
template <class T>
Result<std::optional<T>> as_optional(const Json& v, Result<T> (*read)(const Json&)) {
  if (v.is_null()) return std::optional<T>{};
  auto r = read(v);
  if (!r.ok()) return std::move(r).take_error();
  return std::optional<T>(std::move(r).value());
}

// Member lookup on an object (nullptr when absent). The caller checks that
// `obj` is an object first with expect_object.
const Json* member(const Json& obj, std::string_view key);
Status expect_object(const Json& v, std::string_view what = "struct");
// JSON pointer lookup (RFC 6901, "~1" and "~0" unescaped; array indices in
// decimal without leading zeros); nullptr when nothing is there. "" is the
// value itself.
const Json* pointer(const Json& root, std::string_view pointer);
}  // namespace jsonread

// Decoding a command argument into a C++ type. Specialise for records:
//   template <> struct JsonDecode<MyRecord> { static Result<MyRecord> decode(const Json&); };
template <class T>
struct JsonDecode;

template <>
struct JsonDecode<Json> {
  static Result<Json> decode(const Json& v) { return v; }
};
template <>
struct JsonDecode<std::string> {
  static Result<std::string> decode(const Json& v) { return jsonread::as_string(v); }
};
template <>
struct JsonDecode<uint64_t> {
  static Result<uint64_t> decode(const Json& v) { return jsonread::as_u64(v); }
};
template <>
struct JsonDecode<uint32_t> {
  static Result<uint32_t> decode(const Json& v) { return jsonread::as_u32(v); }
};
// A whole number 0..255 (read as u64 first, so -1 is refused as a u64).
template <>
struct JsonDecode<uint8_t> {
  static Result<uint8_t> decode(const Json& v) {
    auto n = jsonread::as_u64(v);
    if (!n.ok()) return std::move(n).take_error();
    if (*n > 255) return jsonread::invalid_value(v, "u8");
    return static_cast<uint8_t>(*n);
  }
};
template <>
struct JsonDecode<uint16_t> {
  static Result<uint16_t> decode(const Json& v) { return jsonread::as_u16(v); }
};
template <>
struct JsonDecode<int64_t> {
  static Result<int64_t> decode(const Json& v) { return jsonread::as_i64(v); }
};
template <>
struct JsonDecode<double> {
  static Result<double> decode(const Json& v) { return jsonread::as_f64(v); }
};
template <>
struct JsonDecode<bool> {
  static Result<bool> decode(const Json& v) { return jsonread::as_bool(v); }
};
template <class T>
struct JsonDecode<std::vector<T>> {
  static Result<std::vector<T>> decode(const Json& v) {
    if (!v.is_array()) return jsonread::invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto r = JsonDecode<T>::decode(item);
      if (!r.ok()) return std::move(r).take_error();
      out.push_back(std::move(r).value());
    }
    return out;
  }
};

}  // namespace torvane
