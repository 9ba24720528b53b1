/*
 * Reads JSON text strictly into the library's value type, writes values back out in compact,
 * canonical or indented form, seals and checks integrity digests, and gives checked reading
 * helpers for records. Both readers go through read_strict. It refuses a byte-order mark, replaces
 * NUL bytes, and runs the library's SAX parser with a StrictHandler. The handler builds the value,
 * or only the parts a JsonMemberFilter keeps, and refuses duplicate keys and excess nesting;
 * read_strict then words any failure with a line and column. The writers share
 * write_escaped_string and write_json_float. The integrity functions hash the canonical text of a
 * document with its "integrity" member removed.
 */
#include "lib/json.hpp"
#include "lib/json_records.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "lib/json_members.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane {

// ---------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------
namespace {

// Position of a fault for messages: lines count from 1, columns count bytes from the line's start.
struct LineColumn {
  size_t line = 1;
  size_t column = 0;
};

// `consumed` is the number of bytes read when the fault was seen; the column
// is that of the last byte read (0 when nothing was read on the line yet).
LineColumn line_column(std::string_view text, size_t consumed) {
  // Clamped so an offset past the end cannot read beyond the text.
  consumed = std::min(consumed, text.size());
  LineColumn lc;
  size_t line_start = 0;
  for (size_t i = 0; i < consumed; ++i) {
    if (text[i] == '\n') {
      ++lc.line;
      line_start = i + 1;
    }
  }
  // Columns are bytes, not characters, so a multi-byte UTF-8 character advances the column by more
  // than one.
  lc.column = consumed - line_start;
  return lc;
}

// Suffix appended to every positioned error message.
std::string at_position(std::string_view text, size_t consumed) {
  LineColumn lc = line_column(text, consumed);
  return " at line " + std::to_string(lc.line) + " column " + std::to_string(lc.column);
}

// Byte offset just past the bracket that opens nesting level kMaxJsonDepth+1.
size_t depth_fault_offset(std::string_view text) {
  // Rescans the text on its own, because the handler only records that the limit was passed, not
  // where. Inside a string a backslash skips the next byte, so an escaped quote does not end the
  // string.
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return i + 1;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  // Reached only when no bracket passes the limit.
  return text.size();
}

// Turns the library's diagnostic into the reader's own wording.
std::string describe_syntax_error(const std::string& what) {
  // Anything after a complete value is trailing, whatever it looks like.
  if (contains(what, "; expected end of input")) return "trailing characters";
  // Lexer faults next: they say what was wrong with the token itself.
  if (contains(what, "control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
  // The lexer checks come before the context checks, so a bad token inside an object is reported
  // by what is wrong with the token.
  if (contains(what, "must be followed by U+DC00")) return "lone leading surrogate in hex escape";
  if (contains(what, "must follow U+D800")) return "lone trailing surrogate in hex escape";
  if (contains(what, "ill-formed UTF-8")) return "invalid unicode code point";
  if (contains(what, "missing closing quote")) return "EOF while parsing a string";
  if (contains(what, "forbidden character after backslash")) return "invalid escape";
  if (contains(what, "must be followed by 4 hex digits")) return "invalid escape";
  if (contains(what, "number overflow")) return "number out of range";
  if (contains(what, "invalid number")) return "invalid number";
  // A BOM the library notices is reported like any other unexpected start of a value.
  if (contains(what, "invalid literal") || contains(what, "invalid BOM")) return "expected value";

  // The same parser context yields an EOF wording when the input ran out, and an expected-token
  // wording otherwise.
  const bool at_eof = contains(what, "unexpected end of input");
  // The key and separator phrases also contain "while parsing object", so they must be tested
  // before the plain object case.
  if (contains(what, "while parsing object key")) return at_eof ? "EOF while parsing an object" : "key must be a string";
  if (contains(what, "while parsing object separator")) return at_eof ? "EOF while parsing an object" : "expected `:`";
  if (contains(what, "while parsing object")) return at_eof ? "EOF while parsing an object" : "expected `,` or `}`";
  if (contains(what, "while parsing array")) return at_eof ? "EOF while parsing a list" : "expected `,` or `]`";
  // Fallback for any diagnostic matched above by none of the phrases.
  return at_eof ? "EOF while parsing a value" : "expected value";
}

// Builds the value while refusing duplicate keys and excessive nesting.
// Member values the filter drops are only checked, never built: every
// refusal (duplicate keys, also among dropped members and inside dropped
// values, nesting depth) happens at the same point of the text whatever the
// filter, so the whole and the filtered reading fail alike.
class StrictHandler {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // Keeps references only: root and the filter must outlive the handler.
  StrictHandler(Json& root, const JsonMemberFilter& filter) : root_(root), root_filter_(filter) {}

  // Scalar events go through put, which builds a value only when the current position is kept.
  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  // The number's source text is ignored; only the parsed double is stored.
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) {
    // The parser's string is moved into the tree only when kept, so dropped strings cost no copy.
    if (const JsonMemberFilter* f = next_filter(); f) place(Json(std::move(v)));
    return true;
  }
  // Returning false stops the parser; read_strict then reports plain_error_.
  bool binary(binary_t&) { return fail_plain("unexpected binary value"); }

  bool start_object(std::size_t) { return open(true); }
  bool key(string_t& k) {
    // The duplicate check runs for every object, kept or dropped, because each open object has a
    // frame with its own KeySet.
    Frame& f = frames_[top_ - 1];
    if (!f.keys.remember(k)) return fail_plain(jsonread::duplicate_field(k).message);
    if (f.value) {
      // A whole filter hands itself down, so everything below it is kept. Otherwise member(k)
      // returns the sub-filter for that key, or nullptr to drop the member's value.
      f.next = f.filter->keeps_whole() ? f.filter : f.filter->member(k);
      // place consumes pending_key when the member's value arrives.
      if (f.next) f.pending_key = std::move(k);
    }
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }

  // Records the library's byte offset and message. Returning false ends the parse, and read_strict
  // builds the wording later.
  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception& ex) {
    error_position_ = position;
    error_what_ = ex.what();
    has_parse_error_ = true;
    return false;
  }

  bool depth_exceeded() const { return depth_exceeded_; }
  bool has_parse_error() const { return has_parse_error_; }
  const std::string& plain_error() const { return plain_error_; }
  size_t error_position() const { return error_position_; }
  const std::string& error_what() const { return error_what_; }

 private:
  // The keys of one object so far: a short list, indexed once it grows.
  struct KeySet {
    std::vector<std::string> list;
    std::unordered_set<std::string> index;
    void clear() {
      list.clear();
      index.clear();
    }
    bool remember(const std::string& k) {
      // Once the index is in use the list is empty, so the set alone decides.
      if (!index.empty()) return index.insert(k).second;
      for (const auto& known : list)
        if (known == k) return false;
      // Example: with 23 keys in the list, a new 24th key moves all 24 into index and clears the
      // list.
      if (list.size() + 1 >= kIndexThreshold) {
        index.insert(list.begin(), list.end());
        index.insert(k);
        list.clear();
        return true;
      }
      list.push_back(k);
      return true;
    }
  };
  static constexpr size_t kIndexThreshold = 24;

  // One open container. value points into the tree being built, and stays valid while the frame is
  // open because its parent receives no further element until this container closes.
  struct Frame {
    Json* value = nullptr;                     // nullptr: a dropped value, only checked
    bool is_object = false;
    const JsonMemberFilter* filter = nullptr;  // of the members (objects) or elements (arrays)
    const JsonMemberFilter* next = nullptr;    // of the pending member's value; nullptr: dropped
    std::string pending_key;
    KeySet keys;
  };

  // The filter of the value about to be read, nullptr when it is dropped.
  const JsonMemberFilter* next_filter() const {
    // No open frame means the value being read is the root.
    if (top_ == 0) return &root_filter_;
    const Frame& f = frames_[top_ - 1];
    // Everything inside a dropped container is dropped too.
    if (!f.value) return nullptr;
    // Arrays apply one filter to every element; objects use the filter chosen by the latest key.
    return f.is_object ? f.next : f.filter;
  }

  // The depth is raised before the check and lowered in close. Going over the limit stops the
  // parse with no other error state, and read_strict finds the offset by rescanning.
  bool open(bool is_object) {
    if (++depth_ > kMaxJsonDepth) {
      depth_exceeded_ = true;
      return false;
    }
    const JsonMemberFilter* f = next_filter();
    // The new container is built only when kept; a dropped one gets a frame with a null value so
    // its keys and depth are still checked.
    Json* value = f ? place(is_object ? Json(Json::value_t::object) : Json(Json::value_t::array)) : nullptr;
    // An object read through a member list holds at most those members:
    // room for exactly them, never regrown.
    if (value && is_object && !f->keeps_whole()) json_reserve_members(*value, f->kept_count());
    // frames_ grows only when nesting goes deeper than before. Reused frames keep their KeySet
    // storage.
    if (top_ == frames_.size()) frames_.emplace_back();
    Frame& frame = frames_[top_++];
    frame.value = value;
    frame.is_object = is_object;
    frame.filter = f;
    // Cleared so a reused frame does not apply an old filter before its first key.
    frame.next = nullptr;
    // Only objects use keys; an array frame's KeySet stays untouched.
    if (is_object) frame.keys.clear();
    return true;
  }
  // No checks are needed: the parser only sends end events that match an earlier start.
  bool close() {
    --top_;
    --depth_;
    return true;
  }
  bool fail_plain(std::string message) {
    plain_error_ = std::move(message);
    return false;
  }
  template <class T>
  bool put(T&& v) {
    if (next_filter()) place(Json(std::forward<T>(v)));
    return true;
  }
  // Stores v at the current position and returns where it now lives: the root, the end of the
  // parent array, or a new member named by pending_key.
  Json* place(Json&& v) {
    if (top_ == 0) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& f = frames_[top_ - 1];
    if (!f.is_object) {
      // get_ref cannot mismatch here, because open built this frame's value as an array.
      auto& arr = f.value->get_ref<Json::array_t&>();
      arr.push_back(std::move(v));
      return &arr.back();
    }
    return &json_append_member(*f.value, std::move(f.pending_key), std::move(v));
  }

  Json& root_;
  const JsonMemberFilter& root_filter_;
  std::vector<Frame> frames_;  // frames_[0..top_) are open; the rest keep their storage for reuse
  size_t top_ = 0;
  int depth_ = 0;
  bool depth_exceeded_ = false;
  bool has_parse_error_ = false;
  std::string plain_error_;
  size_t error_position_ = 0;
  std::string error_what_;
};

// The reading both readers share: the text's own checks, the handler's run
// and the error wording.
template <class Handler>
Result<Json> read_strict(std::string_view text, Json& root, Handler& handler) {
  // The library silently skips a UTF-8 byte-order mark; a document must not carry one.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return err("expected value" + at_position(text, 1));
  }
  // The library's lexer takes a NUL byte for the end of the input, so
  // "[]\0junk" would read as []. A NUL is never valid JSON: outside a string
  // it is an unexpected character, inside one an unescaped control character.
  // Reading a copy where every NUL is another control character gives
  // exactly those errors, at the same positions.
  std::string without_nul;
  // The copy is made only when a NUL is present, so ordinary text is read in place.
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
    without_nul.assign(text);
    std::replace(without_nul.begin(), without_nul.end(), '\0', '\x01');
    text = without_nul;
  }
  bool ok = false;
  try {
    // strict=true makes the parser reject anything after the first complete value. The last
    // argument keeps comments an error.
    ok = Json::sax_parse(text.begin(), text.end(), &handler, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return err(std::string("invalid JSON: ") + e.what());
  }
  // root is the caller's local that the handler filled, so it is moved out.
  if (ok) return std::move(root);
  // Checked first, because a depth stop leaves no other error recorded.
  if (handler.depth_exceeded()) {
    return err("recursion limit exceeded" + at_position(text, depth_fault_offset(text)));
  }
  if (!handler.plain_error().empty()) return err(handler.plain_error());
  if (handler.has_parse_error()) {
    return err(describe_syntax_error(handler.error_what()) + at_position(text, handler.error_position()));
  }
  // The parse failed without any recorded cause.
  return err("expected value" + at_position(text, 0));
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  // A default-built filter keeps everything; only() and keep() are the calls shown here that clear
  // whole_.
  static const JsonMemberFilter whole;
  Json root;
  StrictHandler handler(root, whole);
  return read_strict(text, root, handler);
}

// A filter that keeps no member until keep adds one.
JsonMemberFilter JsonMemberFilter::only() {
  JsonMemberFilter f;
  f.whole_ = false;
  return f;
}

JsonMemberFilter& JsonMemberFilter::keep(std::string key) { return keep(std::move(key), JsonMemberFilter()); }

// Keeping a key twice replaces its sub-filter rather than adding a second entry. Returns *this so
// calls can be chained.
JsonMemberFilter& JsonMemberFilter::keep(std::string key, JsonMemberFilter value) {
  whole_ = false;
  for (auto& m : members_) {
    if (m.first == key) {
      m.second = std::move(value);
      return *this;
    }
  }
  members_.emplace_back(std::move(key), std::move(value));
  return *this;
}

// A whole filter returns itself, so the whole subtree below it is kept.
const JsonMemberFilter* JsonMemberFilter::member(std::string_view key) const {
  if (whole_) return this;
  for (const auto& m : members_)
    if (m.first == key) return &m.second;
  return nullptr;
}

Result<Json> parse_json_filtered(std::string_view text, const JsonMemberFilter& filter) {
  Json root;
  StrictHandler handler(root, filter);
  return read_strict(text, root, handler);
}

// ---------------------------------------------------------------------------
// Writers
// ---------------------------------------------------------------------------
namespace {

// Copies each run of plain bytes in one append, and escapes only quote, backslash and bytes below
// 0x20. Bytes from 0x80 up pass through unchanged, so UTF-8 text stays as it is.
void write_escaped_string(std::string_view s, std::string& out) {
  static const char* const kHex = "0123456789abcdef";
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  for (; p != end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, p);
    run = p + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
  }
  // Flushes the run after the last escaped byte; this is the whole string when nothing needed
  // escaping.
  out.append(run, end);
  out.push_back('"');
}

template <class Int>
void write_integer(Int v, std::string& out) {
  // 24 bytes hold the 20 digits of the largest 64-bit value plus a sign.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

void write_json_string(std::string_view text, std::string& out) { write_escaped_string(text, out); }

void write_json_float(double v, std::string& out) {
  if (!std::isfinite(v)) {  // not representable in JSON; the value model never holds these
    out.append("null");
    return;
  }
  // Zero is handled apart from the general path to keep its sign and its .0 form.
  if (v == 0.0) {
    out.append(std::signbit(v) ? "-0.0" : "0.0");
    return;
  }
  char buf[40];
  // Scientific form gives the shortest digits that read back to the same double. These are at most
  // 17, so digits[24] is large enough.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  // buf holds [-]d[.ddd]e(+|-)XX with the shortest round-tripping digits.
  const char* p = buf;
  const char* end = r.ptr;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[24];
  size_t nd = 0;
  while (p != end && *p != 'e') {
    if (*p != '.') digits[nd++] = *p;
    ++p;
  }
  int exp = 0;
  if (p != end) {
    ++p;  // 'e'
    bool neg = false;
    // from_chars does not accept a leading '+', so the exponent's sign is taken here.
    if (*p == '+' || *p == '-') {
      neg = (*p == '-');
      ++p;
    }
    std::from_chars(p, end, exp);
    if (neg) exp = -exp;
  }
  while (nd > 1 && digits[nd - 1] == '0') --nd;  // shortest form already, but be safe

  // Exponents from -5 to 15 are written in fixed notation. Example: 1e+02 gives digits "1" with
  // int_len 3, so "100.0". 1.5e+00 gives "1.5". 1.25e-03 gives "0.00125".
  if (exp >= -5 && exp <= 15) {
    if (exp >= 0) {
      const size_t int_len = static_cast<size_t>(exp) + 1;
      if (nd <= int_len) {
        out.append(digits, nd);
        out.append(int_len - nd, '0');
        out.append(".0");
      } else {
        out.append(digits, int_len);
        out.push_back('.');
        out.append(digits + int_len, nd - int_len);
      }
    } else {
      out.append("0.");
      out.append(static_cast<size_t>(-exp - 1), '0');
      out.append(digits, nd);
    }
    return;
  }
  // Other exponents keep scientific form without padding: 1e+16 becomes "1e+16" and 1.5e-07
  // becomes "1.5e-7".
  out.push_back(digits[0]);
  if (nd > 1) {
    out.push_back('.');
    out.append(digits + 1, nd - 1);
  }
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  write_integer(exp < 0 ? -exp : exp, out);
}

namespace {

// Compact writer with no spaces. Sorted picks the member order for objects and is passed down to
// every nested value.
template <bool Sorted>
void write_value(const Json& v, std::string& out) {
  switch (v.type()) {
    case Json::value_t::null: out.append("null"); return;
    case Json::value_t::boolean: out.append(v.get_ref<const Json::boolean_t&>() ? "true" : "false"); return;
    case Json::value_t::number_unsigned: write_integer(v.get_ref<const Json::number_unsigned_t&>(), out); return;
    case Json::value_t::number_integer: write_integer(v.get_ref<const Json::number_integer_t&>(), out); return;
    case Json::value_t::number_float: write_json_float(v.get_ref<const Json::number_float_t&>(), out); return;
    case Json::value_t::string: write_escaped_string(v.get_ref<const Json::string_t&>(), out); return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v.get_ref<const Json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write_value<Sorted>(item, out);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      const auto& members = v.get_ref<const Json::object_t&>();
      out.push_back('{');
      // Members are visited in the order SortedMembers gives.
      if constexpr (Sorted) {
        const SortedMembers order(members);
        for (size_t i = 0; i < order.size(); ++i) {
          if (i) out.push_back(',');
          write_escaped_string(order[i].first, out);
          out.push_back(':');
          write_value<Sorted>(order[i].second, out);
        }
      } else {
        bool first = true;
        for (const auto& m : members) {
          if (!first) out.push_back(',');
          first = false;
          write_escaped_string(m.first, out);
          out.push_back(':');
          write_value<Sorted>(m.second, out);
        }
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
    // Kinds with no JSON text are written as null.
    default: out.append("null"); return;
  }
}

}  // namespace

// Members are written in their stored order.
std::string write_json(const Json& value) {
  std::string out;
  write_value<false>(value, out);
  return out;
}

// Appends to out rather than replacing it.
void canonical_json(const Json& value, std::string& out) { write_value<true>(value, out); }

std::string canonical_json(const Json& value) {
  std::string out;
  canonical_json(value, out);
  return out;
}

std::string canonical_sha256(const Json& value) {
  // Digests are taken in bursts (validators, ledgers); reusing one buffer per
  // thread spares a fresh large allocation, and its page faults, each time.
  constexpr size_t kKeepCapacity = 16u << 20;
  thread_local std::string buffer;
  buffer.clear();
  canonical_json(value, buffer);
  std::string digest = sha256_hex(buffer);
  // Storage above 16 MiB is released after use, so one large document does not hold memory for the
  // thread's whole life.
  if (buffer.capacity() > kKeepCapacity) std::string().swap(buffer);
  return digest;
}

// Hash of an object's canonical text with the named top-level members left out, built without
// copying the object. A value that is not an object is hashed whole.
std::string canonical_sha256_without(const Json& object, std::initializer_list<std::string_view> skipped) {
  if (!object.is_object()) return canonical_sha256(object);
  using Member = Json::object_t::value_type;
  const auto& members = object.get_ref<const Json::object_t&>();
  std::vector<const Member*> order;
  order.reserve(members.size());
  for (const auto& m : members) {
    bool skip = false;
    // A member is skipped when its name equals any listed name.
    for (std::string_view k : skipped) skip = skip || m.first == k;
    if (!skip) order.push_back(&m);
  }
  // Top-level members are sorted by key here; nested values go through the Sorted writer.
  std::sort(order.begin(), order.end(), [](const Member* a, const Member* b) { return a->first < b->first; });
  constexpr size_t kKeepCapacity = 16u << 20;
  thread_local std::string buffer;
  buffer.clear();
  buffer.push_back('{');
  for (size_t i = 0; i < order.size(); ++i) {
    if (i) buffer.push_back(',');
    write_escaped_string(order[i]->first, buffer);
    buffer.push_back(':');
    write_value<true>(order[i]->second, buffer);
  }
  buffer.push_back('}');
  std::string digest = sha256_hex(buffer);
  if (buffer.capacity() > kKeepCapacity) std::string().swap(buffer);
  return digest;
}

namespace {

// Indents two spaces per level and writes empty containers as {} or []. Example: {"a":[1]} becomes
// {, then two spaces "a": [, four spaces 1, two spaces ], then } on its own line. Scalars use the
// compact writer.
template <bool Sorted>
void write_pretty(const Json& v, size_t depth, std::string& out) {
  auto indent = [&](size_t d) { out.append(d * 2, ' '); };
  if (v.is_object()) {
    using Member = Json::object_t::value_type;
    const auto& members = v.get_ref<const Json::object_t&>();
    if (members.empty()) {
      out += "{}";
      return;
    }
    std::vector<const Member*> order;
    order.reserve(members.size());
    for (const auto& m : members) order.push_back(&m);
    if constexpr (Sorted) {
      // Member pointers are sorted rather than the members, so the value is not copied.
      std::sort(order.begin(), order.end(), [](const Member* a, const Member* b) { return a->first < b->first; });
    }
    out += "{\n";
    for (size_t i = 0; i < order.size(); ++i) {
      if (i) out += ",\n";
      indent(depth + 1);
      write_escaped_string(order[i]->first, out);
      out += ": ";
      write_pretty<Sorted>(order[i]->second, depth + 1, out);
    }
    out += "\n";
    indent(depth);
    out += "}";
  } else if (v.is_array()) {
    if (v.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (const auto& item : v.get_ref<const Json::array_t&>()) {
      if (!first) out += ",\n";
      first = false;
      indent(depth + 1);
      write_pretty<Sorted>(item, depth + 1, out);
    }
    out += "\n";
    indent(depth);
    out += "]";
  } else {
    write_value<false>(v, out);
  }
}

}  // namespace

std::string write_json_pretty(const Json& value) {
  std::string out;
  write_pretty<false>(value, 0, out);
  return out;
}

std::string write_json_pretty_sorted(const Json& value) {
  std::string out;
  write_pretty<true>(value, 0, out);
  return out;
}

// Follows a JSON Pointer (RFC 6901): empty means the whole document, and each '/'-separated token
// has ~0 read as '~' and ~1 as '/'. Example: "/a~1b/0" selects member "a/b", then element 0. Any
// malformed or absent step gives nullptr.
const Json* json_pointer_get(const Json& doc, std::string_view pointer) {
  const Json* at = &doc;
  if (pointer.empty()) return at;
  if (pointer.front() != '/') return nullptr;
  size_t pos = 1;
  std::string token;
  for (;;) {
    size_t next = pointer.find('/', pos);
    std::string_view raw = pointer.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    token.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '~') {
        token.push_back(raw[i]);
        continue;
      }
      // A '~' at the end of a token, or followed by anything but 0 or 1, is malformed.
      if (i + 1 >= raw.size()) return nullptr;
      if (raw[i + 1] == '0') token.push_back('~');
      else if (raw[i + 1] == '1') token.push_back('/');
      else return nullptr;
      ++i;
    }
    if (at->is_object()) {
      // Looks up the member by name with jsonread::member.
      at = jsonread::member(*at, token);
      if (!at) return nullptr;
    } else if (at->is_array()) {
      // Array indexes take no leading zeros: "0" is accepted, "01" is refused.
      if (token.empty() || (token.size() > 1 && token[0] == '0')) return nullptr;
      size_t index = 0;
      auto r = std::from_chars(token.data(), token.data() + token.size(), index);
      // The whole token must be digits that parse in range and lie below the array's size. "-" and
      // anything with a sign fail here.
      if (r.ec != std::errc() || r.ptr != token.data() + token.size() || index >= at->size()) return nullptr;
      at = &(*at)[index];
    } else {
      return nullptr;
    }
    if (next == std::string_view::npos) return at;
    pos = next + 1;
  }
}

// A float holding a whole value no larger in magnitude than 2^53-1 becomes an integer; this runs
// through the whole tree. Example: 3.0 becomes unsigned 3, -2.0 becomes signed -2, while 2.5 and
// 1e16 stay floats.
void normalize_json_numbers_for_ipc(Json& value) {
  switch (value.type()) {
    case Json::value_t::number_float: {
      double x = value.get<double>();
      constexpr double kMaxExact = 9007199254740991.0;
      if (std::isfinite(x) && std::fabs(x) <= kMaxExact && x - std::trunc(x) == 0.0) {
        if (x >= 0.0) {  // -0.0 >= 0.0 holds: negative zero becomes unsigned 0
          value = static_cast<uint64_t>(x);
        } else {
          value = static_cast<int64_t>(x);
        }
      }
      return;
    }
    case Json::value_t::array:
      for (auto& item : value.get_ref<Json::array_t&>()) normalize_json_numbers_for_ipc(item);
      return;
    case Json::value_t::object:
      for (auto& m : value.get_ref<Json::object_t&>()) normalize_json_numbers_for_ipc(m.second);
      return;
    default: return;
  }
}

// Deep copy with each object's members reordered by key. stable_sort keeps equal keys in their
// stored order, and arrays keep their element order.
Json sorted_json(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    auto& arr = out.get_ref<Json::array_t&>();
    arr.reserve(value.size());
    for (const auto& item : value) arr.push_back(sorted_json(item));
    return out;
  }
  if (value.is_object()) {
    using Member = Json::object_t::value_type;
    const auto& members = value.get_ref<const Json::object_t&>();
    std::vector<const Member*> order;
    order.reserve(members.size());
    for (const auto& m : members) order.push_back(&m);
    std::stable_sort(order.begin(), order.end(),
                     [](const Member* a, const Member* b) { return a->first < b->first; });
    Json out = Json::object();
    auto& dst = out.get_ref<Json::object_t&>();
    dst.reserve(order.size());
    for (const Member* m : order) dst.emplace_back(m->first, sorted_json(m->second));
    return out;
  }
  return value;
}

namespace {

using MemberStorage = Json::object_t::Container;

// Rebuilds the member storage at the given capacity, moving the values across. This invalidates
// any pointer into the old storage.
void move_members_into(MemberStorage& members, size_t capacity) {
  MemberStorage grown;
  grown.reserve(capacity);
  for (auto& m : members) grown.emplace_back(m.first, std::move(m.second));
  members.swap(grown);
}

}  // namespace

// A null value becomes an empty object first. Capacity only grows, never shrinks.
void json_reserve_members(Json& value, size_t count) {
  if (value.is_null()) value = Json::object();
  MemberStorage& members = value.get_ref<Json::object_t&>();
  if (count > members.capacity()) move_members_into(members, count);
}

Json& json_append_member(Json& object, std::string key, Json value) {
  MemberStorage& members = object.get_ref<Json::object_t&>();
  // Grows explicitly by doubling from at least 4 (0, 4, 8, 16, ...). No duplicate check is made
  // here, so callers must keep keys unique.
  if (members.size() == members.capacity()) move_members_into(members, std::max<size_t>(4, 2 * members.capacity()));
  members.emplace_back(std::move(key), std::move(value));
  // The returned reference stays valid until this object's storage grows again.
  return members.back().second;
}

// ---------------------------------------------------------------------------
// Integrity block
// ---------------------------------------------------------------------------

Json integrity_block(const std::string& digest) {
  // Describes how the digest was made; only the digest varies.
  Json block = Json::object();
  block["algorithm"] = "SHA-256";
  block["canonicalization"] = "recursive-key-sort-json-v1";
  block["scope"] = "canonical_document_without_integrity";
  block["digest"] = digest;
  return block;
}

// Order matters: the old block is removed, the numbers are normalized in the document itself, the
// rest is hashed, and the new block is inserted. The digest thus covers exactly what remains
// outside "integrity".
Status seal_integrity(Json& doc, bool normalize, const std::string& not_object_message) {
  if (!doc.is_object()) return err(not_object_message);
  doc.erase("integrity");
  if (normalize) normalize_json_numbers_for_ipc(doc);
  std::string digest = canonical_sha256(doc);
  doc["integrity"] = integrity_block(digest);
  return {};
}

Status seal_declared_integrity(Json& doc, const std::string& not_object_message) {
  TRY_VOID(seal_integrity(doc, true, not_object_message));
  // These fields sit inside the integrity member, which is excluded from the digest, so adding
  // them leaves the digest valid.
  doc["integrity"]["kind"] = "integrity_digest_not_signature";
  doc["integrity"]["provenance_authenticated"] = false;
  return {};
}

namespace {
bool is_hex64(const std::string& s) {
  // Accepts exactly 64 hex digits in either case.
  if (s.size() != 64) return false;
  for (unsigned char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}
}  // namespace

// Works on a copy, leaving doc untouched. A missing or malformed piece gives false rather than an
// error.
bool integrity_matches(const Json& doc, bool normalize) {
  if (!doc.is_object()) return false;
  auto it = doc.find("integrity");
  if (it == doc.end() || !it->is_object()) return false;
  auto d = it->find("digest");
  if (d == it->end() || !d->is_string()) return false;
  const std::string& stored = d->get_ref<const std::string&>();
  if (!is_hex64(stored)) return false;
  Json copy = doc;
  copy.erase("integrity");
  if (normalize) normalize_json_numbers_for_ipc(copy);
  return canonical_sha256(copy) == stored;
}

// Always normalizes before hashing, and requires the block to say it is a digest and not an
// authenticated signature. Returns the stored digest on success, or an error message in French
// naming label.
Result<std::string> verify_declared_integrity(const Json& doc, std::string_view label) {
  const std::string name(label);
  const Json* digest = json_pointer_get(doc, "/integrity/digest");
  // json_pointer_get returns nullptr when either step is missing or the document is not an object.
  if (!digest || !digest->is_string() || !is_hex64(digest->get_ref<const std::string&>()))
    return err("Empreinte " + name + " absente.");
  const Json* kind = json_pointer_get(doc, "/integrity/kind");
  const Json* authenticated = json_pointer_get(doc, "/integrity/provenance_authenticated");
  if (!kind || !kind->is_string() || kind->get_ref<const std::string&>() != "integrity_digest_not_signature" ||
      !authenticated || !authenticated->is_boolean() || authenticated->get<bool>())
    return err("Le controle d'integrite " + name + " ne doit pas etre presente comme une signature.");
  Json copy = doc;
  copy.erase("integrity");
  normalize_json_numbers_for_ipc(copy);
  const std::string& stored = digest->get_ref<const std::string&>();
  if (canonical_sha256(copy) != stored) return err("Empreinte " + name + " incoherente.");
  return stored;
}

// ---------------------------------------------------------------------------
// Record reading helpers
// ---------------------------------------------------------------------------
namespace jsonread {

namespace {
// Debug-style quoting of a text inside an error message.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static const char* const kHex = "0123456789abcdef";
          out += "\\u{";
          if (c >> 4) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

std::string float_text(double v) {
  std::string s;
  write_json_float(v, s);
  return s;
}
}  // namespace

// Short wording of a value for error messages. Example: -3 gives "integer `-3`", and kinds with no
// JSON text give "unit value".
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + quoted(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unit value";
  }
}

// For a value of the wrong kind; invalid_value is for the right kind out of range. Example: as_u16
// on 70000 gives "invalid value: integer `70000`, expected u16".
Error invalid_type(const Json& v, std::string_view expected) {
  return err("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

Error invalid_value(const Json& v, std::string_view expected) {
  return err("invalid value: " + describe(v) + ", expected " + std::string(expected));
}

Error invalid_length(size_t got, std::string_view what, size_t expected) {
  return err("invalid length " + std::to_string(got) + ", expected " + std::string(what) + " with " +
             std::to_string(expected) + " elements");
}
Error too_many_elements(size_t got) {
  return err("invalid length " + std::to_string(got) + ", expected fewer elements in array");
}


Error missing_field(std::string_view key) { return err("missing field `" + std::string(key) + "`"); }

Error duplicate_field(std::string_view key) { return err("duplicate field `" + std::string(key) + "`"); }

// Example with three expected names: "unknown field `x`, expected one of `a`, `b`, `c`".
Error unknown_field(std::string_view key, const std::vector<std::string_view>& expected) {
  std::string msg = "unknown field `" + std::string(key) + "`, ";
  if (expected.empty()) {
    msg += "there are no fields";
  } else if (expected.size() == 1) {
    msg += "expected `" + std::string(expected[0]) + "`";
  } else if (expected.size() == 2) {
    msg += "expected `" + std::string(expected[0]) + "` or `" + std::string(expected[1]) + "`";
  } else {
    msg += "expected one of ";
    for (size_t i = 0; i < expected.size(); ++i) {
      if (i) msg += ", ";
      msg += "`" + std::string(expected[i]) + "`";
    }
  }
  return err(std::move(msg));
}

Result<std::string> as_string(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

Result<bool> as_bool(const Json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}

// Integers may be stored signed or unsigned, so both kinds are checked. A float is refused by type
// even when whole, such as 3.0.
Result<uint64_t> as_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i < 0) return invalid_value(v, "u64");
    return static_cast<uint64_t>(i);
  }
  return invalid_type(v, "u64");
}

Result<uint16_t> as_u16(const Json& v) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > 65535) return invalid_value(v, "u16");
    return static_cast<uint16_t>(u);
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i < 0 || i > 65535) return invalid_value(v, "u16");
    return static_cast<uint16_t>(i);
  }
  return invalid_type(v, "u16");
}

Result<uint32_t> as_u32(const Json& v) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > 4294967295ULL) return invalid_value(v, "u32");
    return static_cast<uint32_t>(u);
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i < 0 || i > 4294967295LL) return invalid_value(v, "u32");
    return static_cast<uint32_t>(i);
  }
  return invalid_type(v, "u32");
}

// Unsigned values above INT64_MAX are refused, since they cannot fit.
Result<int64_t> as_i64(const Json& v) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return invalid_value(v, "i64");
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return invalid_type(v, "i64");
}

// Integers are converted, so values above 2^53 may round.
Result<double> as_f64(const Json& v) {
  if (v.is_number_float()) return v.get<double>();
  if (v.is_number_unsigned()) return static_cast<double>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<int64_t>());
  return invalid_type(v, "f64");
}

// Linear scan that returns the first member with that name; a value that is not an object gives
// nullptr.
const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  for (const auto& m : obj.get_ref<const Json::object_t&>()) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

Status expect_object(const Json& v, std::string_view what) {
  if (!v.is_object()) return invalid_type(v, what);
  return {};
}

// Same pointer rules as json_pointer_get, but array indexes are parsed digit by digit.
const Json* pointer(const Json& root, std::string_view pointer) {
  if (pointer.empty()) return &root;
  if (pointer.front() != '/') return nullptr;
  const Json* at = &root;
  pointer.remove_prefix(1);
  for (;;) {
    size_t slash = pointer.find('/');
    std::string_view raw = pointer.substr(0, slash);
    std::string token;
    token.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '~') {
        token.push_back(raw[i]);
        continue;
      }
      if (i + 1 >= raw.size() || (raw[i + 1] != '0' && raw[i + 1] != '1')) return nullptr;
      token.push_back(raw[i + 1] == '0' ? '~' : '/');
      ++i;
    }
    if (at->is_object()) {
      at = member(*at, token);
      if (!at) return nullptr;
    } else if (at->is_array()) {
      if (token.empty() || (token.size() > 1 && token[0] == '0')) return nullptr;
      size_t index = 0;
      for (char c : token) {
        if (c < '0' || c > '9') return nullptr;
        // Refuses before multiplying, so index * 10 + 9 can never overflow size_t.
        if (index > (SIZE_MAX - 9) / 10) return nullptr;
        index = index * 10 + static_cast<size_t>(c - '0');
      }
      if (index >= at->size()) return nullptr;
      at = &(*at)[index];
    } else {
      return nullptr;
    }
    if (slash == std::string_view::npos) return at;
    pointer.remove_prefix(slash + 1);
  }
}

}  // namespace jsonread


}  // namespace torvane
