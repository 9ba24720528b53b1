#pragma once
// Two additions to the JSON helpers for documents read back from the page:
// records read by a table of their members (the one way a record is read
// from JSON), and the declared form of the integrity block.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace torvane {

// The declared form of the integrity block: the four members of
// integrity_block plus `kind` "integrity_digest_not_signature" and
// `provenance_authenticated` false, so the document itself says the digest
// proves consistency only. Sealing normalises the numbers first (as
// seal_integrity with `normalize`).
Status seal_declared_integrity(Json& doc, const std::string& not_object_message);
// Its check, in this order: /integrity/digest 64 hex digits (either case),
// else "Empreinte {label} absente."; `kind` and `provenance_authenticated` as
// sealed, else "Le controle d'integrite {label} ne doit pas etre presente
// comme une signature."; the digest of the document without `integrity`,
// numbers normalised, equal byte for byte, else "Empreinte {label}
// incoherente.". Returns the stored digest.
Result<std::string> verify_declared_integrity(const Json& doc, std::string_view label);

// The table of a record's members (see below), specialised beside the record.
template <class T>
struct JsonRecord;

namespace jsonread {

// ---- records read from a table of their members ----
//
// A record read from JSON lists its members once, beside its declaration:
//
//   template <>
//   struct JsonRecord<InstallModelRequest> {
//     static constexpr std::string_view what = "struct InstallModelRequest";
//     static constexpr jsonread::RecordRules rules = {};
//     static constexpr std::array members = {
//         jsonread::member<&InstallModelRequest::model>("model"),
//         jsonread::member<&InstallModelRequest::timeout_seconds>("timeout_seconds").optional(),
//     };
//   };
//
// and JsonDecode<InstallModelRequest> then reads it with the reader's own
// messages: "invalid type: {value}, expected struct InstallModelRequest",
// "missing field `model`", "unknown field `x`, expected ...", and the type
// errors of each member's reader. `rules` may be left out for the defaults.

// How the members are looked up.
enum class MemberOrder {
  // In the document's order, each known member read as it comes; missing
  // required members are reported after the last one, in declared order.
  Document,
  // In declared order, each member looked up and read in turn: a missing
  // member fails at its place, before the members declared after it.
  Declared,
};

// Whether the record may also come as an array of its members in declared order.
enum class ArrayForm {
  None,
  // A short array leaves the members after it absent; with refuse_unknown a
  // longer one is refused ("invalid length 3, expected struct X with 2 elements").
  Members,
  // As Members, but the array holds at most the record's members whatever
  // refuse_unknown says: a longer one is refused ("invalid length 3,
  // expected fewer elements in array").
  ExactMembers,
  // An array that ends before a required member is refused ("invalid length
  // 1, expected struct X with 2 elements"), and so is a longer one ("invalid
  // length 3, expected fewer elements in array").
  Sequence,
};

struct RecordRules {
  MemberOrder order = MemberOrder::Document;
  // A member outside the table is refused ("unknown field"): in document
  // order at its place, in declared order before any member is read.
  bool refuse_unknown = false;
  ArrayForm array = ArrayForm::None;
};

// What a member's value is: enough for a test to make documents the member's
// reader accepts or refuses.
enum class ValueKind { Any, String, Bool, Unsigned, Signed, Float, Sequence, Record, Other };

struct RecordShape;
struct ValueShape {
  ValueKind kind = ValueKind::Other;
  uint64_t max = 0;                                // Unsigned: the largest value read
  const ValueShape& (*element)() = nullptr;        // Sequence: its elements
  const RecordShape& (*record)() = nullptr;        // Record: its table
};

struct MemberShape {
  std::string_view name;
  std::string_view alias;
  bool required = true;
  bool null_absent = false;
  ValueShape value;
  // JSON text of a value the member's reader accepts, when it reads more
  // than its kind says (a closed list of words, a bounded score).
  std::string_view sample;
};

struct RecordShape {
  std::string_view what;
  RecordRules rules;
  std::vector<MemberShape> members;
};

template <class T>
struct ValueShapeOf {
  static ValueShape get() { return {}; }
};

// One member of a record `R`: its name, whether it must be there, what null
// means, and how its value is read into the record.
template <class R>
struct Member {
  std::string_view name;
  bool required = true;
  // null reads as an absent member (the record keeps its default).
  bool null_absent = false;
  // A second name accepted for the same member; both at once are refused
  // as a duplicate of `name` (document order only).
  std::string_view alias = {};
  std::string_view sample = {};
  Status (*read)(const Json&, R&) = nullptr;
  ValueShape (*shape)() = nullptr;

  // May be absent; null counts as absent.
  constexpr Member optional() const {
    Member m = *this;
    m.required = false;
    m.null_absent = true;
    return m;
  }
  // May be absent; a null present is read like any other value.
  constexpr Member optional_not_null() const {
    Member m = *this;
    m.required = false;
    m.null_absent = false;
    return m;
  }
  constexpr Member also_named(std::string_view other) const {
    Member m = *this;
    m.alias = other;
    return m;
  }
  constexpr Member accepts(std::string_view json_text) const {
    Member m = *this;
    m.sample = json_text;
    return m;
  }
};

namespace detail {
template <class C, class T>
C record_of(T C::*);
template <class C, class T>
T value_of(T C::*);

template <class T>
struct Unwrap {
  using type = T;
};
template <class T>
struct Unwrap<std::optional<T>> {
  using type = T;
};
}  // namespace detail

// "invalid length 1, expected struct X with 2 elements"
Error invalid_length(size_t got, std::string_view what, size_t expected);
// "invalid length 3, expected fewer elements in array"
Error too_many_elements(size_t got);

// The member at `M`, read with JsonDecode of its type (of T for an
// std::optional<T>), or with `Read` when given.
template <auto M, auto Read = nullptr>
constexpr auto member(std::string_view name) {
  using R = decltype(detail::record_of(M));
  using T = decltype(detail::value_of(M));
  using V = typename detail::Unwrap<T>::type;
  Member<R> m;
  m.name = name;
  m.read = [](const Json& v, R& out) -> Status {
    if constexpr (std::is_same_v<decltype(Read), std::nullptr_t>) {
      auto r = JsonDecode<V>::decode(v);
      if (!r.ok()) return std::move(r).take_error();
      out.*M = std::move(r).value();
    } else {
      auto r = Read(v);
      if (!r.ok()) return std::move(r).take_error();
      out.*M = std::move(r).value();
    }
    return {};
  };
  m.shape = [] { return ValueShapeOf<V>::get(); };
  return m;
}

template <class R>
concept DeclaredRecord = requires { JsonRecord<R>::members; JsonRecord<R>::what; };

template <class R>
constexpr RecordRules rules_of() {
  if constexpr (requires { JsonRecord<R>::rules; })
    return JsonRecord<R>::rules;
  else
    return RecordRules{};
}

template <class R>
const std::vector<std::string_view>& member_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& m : JsonRecord<R>::members) out.push_back(m.name);
    return out;
  }();
  return names;
}

// Reads `R` from `v` by its table.
template <DeclaredRecord R>
Result<R> read_record(const Json& v) {
  constexpr auto& members = JsonRecord<R>::members;
  constexpr RecordRules rules = rules_of<R>();
  constexpr std::string_view what = JsonRecord<R>::what;
  R out{};
  auto read_one = [&](const Member<R>& m, const Json* value) -> Status {
    if (!value) {
      if (m.required) return missing_field(m.name);
      return {};
    }
    if (m.null_absent && value->is_null()) return {};
    return m.read(*value, out);
  };
  if constexpr (rules.array != ArrayForm::None) {
    if (v.is_array()) {
      constexpr bool sequence = rules.array == ArrayForm::Sequence;
      constexpr bool bounded = sequence || rules.array == ArrayForm::ExactMembers;
      if ((bounded || rules.refuse_unknown) && v.size() > members.size())
        return bounded ? too_many_elements(v.size()) : invalid_length(v.size(), what, members.size());
      for (size_t i = 0; i < members.size(); ++i) {
        if (sequence && i >= v.size() && members[i].required) return invalid_length(i, what, members.size());
        TRY_VOID(read_one(members[i], i < v.size() ? &v[i] : nullptr));
      }
      return out;
    }
  }
  if (!v.is_object()) return invalid_type(v, what);
  const auto& object = v.get_ref<const Json::object_t&>();
  if constexpr (rules.order == MemberOrder::Declared) {
    if constexpr (rules.refuse_unknown) {
      for (const auto& [key, value] : object) {
        bool known = false;
        for (const auto& m : members) known = known || m.name == key;
        if (!known) return unknown_field(key, member_names<R>());
      }
    }
    for (const auto& m : members) TRY_VOID(read_one(m, member(v, m.name)));
  } else {
    std::array<bool, members.size()> seen{};
    for (const auto& [key, value] : object) {
      size_t i = 0;
      while (i < members.size() && members[i].name != key && (members[i].alias.empty() || members[i].alias != key)) ++i;
      if (i == members.size()) {
        if (rules.refuse_unknown) return unknown_field(key, member_names<R>());
        continue;
      }
      if (seen[i]) return duplicate_field(members[i].name);
      seen[i] = true;
      TRY_VOID(read_one(members[i], &value));
    }
    for (size_t i = 0; i < members.size(); ++i)
      if (members[i].required && !seen[i]) return missing_field(members[i].name);
  }
  return out;
}

template <DeclaredRecord R>
const RecordShape& record_shape() {
  static const RecordShape shape = [] {
    RecordShape s;
    s.what = JsonRecord<R>::what;
    s.rules = rules_of<R>();
    for (const auto& m : JsonRecord<R>::members)
      s.members.push_back(MemberShape{m.name, m.alias, m.required, m.null_absent, m.shape(), m.sample});
    return s;
  }();
  return shape;
}

template <>
struct ValueShapeOf<std::string> {
  static ValueShape get() { return {ValueKind::String}; }
};
template <>
struct ValueShapeOf<bool> {
  static ValueShape get() { return {ValueKind::Bool}; }
};
template <>
struct ValueShapeOf<uint64_t> {
  static ValueShape get() { return {ValueKind::Unsigned, UINT64_MAX}; }
};
template <>
struct ValueShapeOf<uint32_t> {
  static ValueShape get() { return {ValueKind::Unsigned, UINT32_MAX}; }
};
template <>
struct ValueShapeOf<uint16_t> {
  static ValueShape get() { return {ValueKind::Unsigned, UINT16_MAX}; }
};
template <>
struct ValueShapeOf<uint8_t> {
  static ValueShape get() { return {ValueKind::Unsigned, UINT8_MAX}; }
};
template <>
struct ValueShapeOf<int64_t> {
  static ValueShape get() { return {ValueKind::Signed}; }
};
template <>
struct ValueShapeOf<double> {
  static ValueShape get() { return {ValueKind::Float}; }
};
template <>
struct ValueShapeOf<Json> {
  static ValueShape get() { return {ValueKind::Any}; }
};
template <class T>
struct ValueShapeOf<std::optional<T>> : ValueShapeOf<T> {};
template <class T>
struct ValueShapeOf<std::vector<T>> {
  static const ValueShape& element() {
    static const ValueShape e = ValueShapeOf<T>::get();
    return e;
  }
  static ValueShape get() {
    ValueShape s{ValueKind::Sequence};
    s.element = &element;
    return s;
  }
};
template <DeclaredRecord R>
struct ValueShapeOf<R> {
  static ValueShape get() {
    ValueShape s{ValueKind::Record};
    s.record = &record_shape<R>;
    return s;
  }
};

}  // namespace jsonread

// Every record with a table is read by it.
template <jsonread::DeclaredRecord R>
struct JsonDecode<R> {
  static Result<R> decode(const Json& v) { return jsonread::read_record<R>(v); }
};

}  // namespace torvane
