// The history record's writer and its two strict readers. The line reader is
// a small parser of exactly this record (not a general JSON reader): it reads
// each line straight into the record, which keeps listing a long history fast.
#include "sorvel_benchmark_history/history_entry.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "lib/text.hpp"

namespace torvane {

// ---------------------------------------------------------------------------
// writer

namespace {

// Appends one JSON object's members to the shared output buffer; first is true until the first key
// is written, so every later key is preceded by a comma and the opening and closing braces are
// left to the caller.
struct Writer {
  std::string& out;
  bool first = true;

  // Writes `"k":` with the key copied as is, unescaped, so every key passed in must already be
  // valid JSON string content.
  void key(std::string_view k) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out.append(k);
    out.append("\":");
  }
  void text(std::string_view k, const std::string& v) {
    key(k);
    write_json_string(v, out);
  }
  void integer(std::string_view k, uint64_t v) {
    key(k);
    // 24 bytes is room for the largest uint64_t, which has 20 decimal digits, so to_chars cannot
    // run out of space here.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }
  void number(std::string_view k, double v) {
    key(k);
    write_json_float(v, out);  // a non-finite value is written null
  }
  void boolean(std::string_view k, bool v) {
    key(k);
    out.append(v ? "true" : "false");
  }
  void null(std::string_view k) {
    key(k);
    out.append("null");
  }
  template <class F>
  void part(std::string_view k, F&& body) {
    // The key call clears this writer's first flag before the nested object starts; the inner
    // Writer begins with its own first flag set, so the nested object's first member gets no
    // leading comma.
    key(k);
    out.push_back('{');
    Writer inner{out};
    body(inner);
    out.push_back('}');
  }
};


// One walk over the record's members, in the order they are written, for
// both the writer and the measure of its size, so the two cannot disagree.
template <class Visitor>
void visit_entry(const SorvelBenchmarkHistoryEntry& e, Visitor& w) {
  // Visitor must offer text, integer, number, boolean, null and part with Writer's signatures; the
  // order of calls here is both the written key order and the order Measure sums, so adding a
  // member means adding it only here.
  w.text("schema", e.schema);
  w.text("id", e.id);
  w.integer("created_at_ms", e.created_at_ms);
  w.text("model", e.model);
  w.text("runtime", e.runtime);
  w.text("execution_mode", e.execution_mode);
  w.boolean("success", e.success);
  w.boolean("timed_out", e.timed_out);
  // The lambdas take auto& so the same body runs against an inner Writer or an inner Measure,
  // depending on which visitor called visit_entry.
  w.part("machine", [&](auto& m) {
    m.text("profile_sha256", e.machine.profile_sha256);
    m.text("name", e.machine.name);
    m.text("os", e.machine.os);
    m.text("cpu", e.machine.cpu);
    m.text("gpu", e.machine.gpu);
    m.number("ram_gb", e.machine.ram_gb);
    m.number("vram_gb", e.machine.vram_gb);
  });
  w.part("protocol", [&](auto& p) {
    p.text("schema", e.protocol.schema);
    p.text("prompt_sha256", e.protocol.prompt_sha256);
    p.text("ollama_version", e.protocol.ollama_version);
    p.text("settings_sha256", e.protocol.settings_sha256);
    p.text("protocol_sha256", e.protocol.protocol_sha256);
  });
  w.part("metrics", [&](auto& m) {
    m.number("generation_tokens_per_second", e.metrics.generation_tokens_per_second);
    m.number("prompt_tokens_per_second", e.metrics.prompt_tokens_per_second);
    m.integer("elapsed_ms", e.metrics.elapsed_ms);
    m.integer("total_duration_ms", e.metrics.total_duration_ms);
    m.integer("load_duration_ms", e.metrics.load_duration_ms);
    m.integer("eval_duration_ms", e.metrics.eval_duration_ms);
    m.integer("eval_count", e.metrics.eval_count);
    // An empty gpu_offload_percent is written as an explicit null rather than being omitted, and
    // the line reader turns that null back into an empty optional.
    if (e.metrics.gpu_offload_percent) {
      m.number("gpu_offload_percent", *e.metrics.gpu_offload_percent);
    } else {
      m.null("gpu_offload_percent");
    }
    m.integer("runtime_vram_bytes", e.metrics.runtime_vram_bytes);
  });
  w.part("environment", [&](auto& v) {
    v.text("gpu_driver", e.environment.gpu_driver);
    v.text("cuda_driver_max", e.environment.cuda_driver_max);
    v.text("rebar_status", e.environment.rebar_status);
    v.text("pcie_link", e.environment.pcie_link);
    v.text("app_version", e.environment.app_version);
    v.text("build_id", e.environment.build_id);
    v.text("source_commit", e.environment.source_commit);
    v.boolean("frozen", e.environment.frozen);
    v.boolean("time_bounded", e.environment.time_bounded);
  });
  w.part("provenance", [&](auto& p) {
    p.text("measurement_source", e.provenance.measurement_source);
    p.text("runtime_evidence_source", e.provenance.runtime_evidence_source);
    p.boolean("local_only", e.provenance.local_only);
    p.boolean("raw_prompt_stored", e.provenance.raw_prompt_stored);
    p.boolean("raw_output_stored", e.provenance.raw_output_stored);
    p.boolean("cause_proven", e.provenance.cause_proven);
  });
}

}  // namespace

// Appends to out without clearing it, so a caller can build several records into one buffer; the
// braces are added here because visit_entry writes only the members.
void write_history_entry(const SorvelBenchmarkHistoryEntry& e, std::string& out) {
  out.push_back('{');
  Writer w{out};
  visit_entry(e, w);
  out.push_back('}');
}

namespace {

// What write_json_string adds for one string, quotes included.
size_t escaped_size(std::string_view s) {
  // Starts from the two quotation marks plus one byte per input byte, then adds the extra bytes
  // each escaped byte needs: for "a\nb" that is 2 + 3 + 1 = 6, which matches the six written bytes
  // `"a\nb"`.
  size_t n = 2 + s.size();
  for (unsigned char c : s) {
    // Bytes at 0x80 and above count as one byte each, so UTF-8 text is measured as passed through
    // unescaped; only quotes, backslashes and control bytes below 0x20 grow.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    switch (c) {
      case '"':
      case '\\':
      case '\b':
      case '\t':
      case '\n':
      case '\f':
      // These seven have two-byte escapes, so each adds one byte to the one already counted; any
      // other control byte becomes a six-byte escape and adds five.
      case '\r': n += 1; break;
      default: n += 5;  // \u00XX
    }
  }
  return n;
}

size_t number_size(double v) {
  // Float formatting is measured by actually formatting into a reused per-thread buffer, so the
  // size always agrees with write_json_float; thread_local keeps concurrent callers from sharing
  // the buffer and reuses its allocation across calls.
  thread_local std::string scratch;
  scratch.clear();
  write_json_float(v, scratch);
  return scratch.size();
}

size_t integer_size(uint64_t v) {
  char buf[24];
  return static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
}

// Measures what Writer writes: each key costs its quoted name, a colon and,
// but for the first of its object, a comma.
struct Measure {
  // Bytes counted so far for this object's members, braces excluded; the enclosing part call or
  // history_entry_size adds them.
  size_t n = 0;
  bool first = true;
  void key(std::string_view k) {
    // Two quotes and a colon make the 3; for a non-first key "id" this adds 1 + 2 + 3 = 6, the
    // length of `,"id":`.
    n += (first ? 0 : 1) + k.size() + 3;
    first = false;
  }
  void text(std::string_view k, const std::string& v) {
    key(k);
    n += escaped_size(v);
  }
  void integer(std::string_view k, uint64_t v) {
    key(k);
    n += integer_size(v);
  }
  void number(std::string_view k, double v) {
    key(k);
    n += number_size(v);
  }
  void boolean(std::string_view k, bool v) {
    key(k);
    // The lengths of "true" and "false".
    n += v ? 4 : 5;
  }
  void null(std::string_view k) {
    key(k);
    n += 4;
  }
  template <class F>
  void part(std::string_view k, F&& body) {
    key(k);
    Measure inner;
    body(inner);
    // The nested object's member bytes plus its two braces; the key and any comma before it were
    // counted by key above.
    n += inner.n + 2;
  }
};

}  // namespace

size_t history_entry_size(const SorvelBenchmarkHistoryEntry& e) {
  Measure w;
  visit_entry(e, w);
  // Adds the record's own opening and closing brace, which write_history_entry writes outside
  // visit_entry.
  return w.n + 2;
}

std::string write_history_entry(const SorvelBenchmarkHistoryEntry& entry) {
  std::string out;
  // Presizes the buffer so that typical records need no regrowth; the reserve affects only
  // allocation, never the output.
  out.reserve(1024);
  write_history_entry(entry, out);
  return out;
}

Json to_json(const SorvelBenchmarkHistoryEntry& e) {
  // Non-finite numbers become null here too, so this Json form carries the same values as the text
  // writer for ram, vram, the token rates and the offload percentage.
  auto number = [](double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); };
  Json machine = Json::object();
  machine["profile_sha256"] = e.machine.profile_sha256;
  machine["name"] = e.machine.name;
  machine["os"] = e.machine.os;
  machine["cpu"] = e.machine.cpu;
  machine["gpu"] = e.machine.gpu;
  machine["ram_gb"] = number(e.machine.ram_gb);
  machine["vram_gb"] = number(e.machine.vram_gb);
  Json protocol = Json::object();
  protocol["schema"] = e.protocol.schema;
  protocol["prompt_sha256"] = e.protocol.prompt_sha256;
  protocol["ollama_version"] = e.protocol.ollama_version;
  protocol["settings_sha256"] = e.protocol.settings_sha256;
  protocol["protocol_sha256"] = e.protocol.protocol_sha256;
  Json metrics = Json::object();
  metrics["generation_tokens_per_second"] = number(e.metrics.generation_tokens_per_second);
  metrics["prompt_tokens_per_second"] = number(e.metrics.prompt_tokens_per_second);
  metrics["elapsed_ms"] = e.metrics.elapsed_ms;
  metrics["total_duration_ms"] = e.metrics.total_duration_ms;
  metrics["load_duration_ms"] = e.metrics.load_duration_ms;
  metrics["eval_duration_ms"] = e.metrics.eval_duration_ms;
  metrics["eval_count"] = e.metrics.eval_count;
  // A present but non-finite offload percentage also becomes null, the same JSON as an absent one.
  metrics["gpu_offload_percent"] =
      e.metrics.gpu_offload_percent ? number(*e.metrics.gpu_offload_percent) : Json(nullptr);
  metrics["runtime_vram_bytes"] = e.metrics.runtime_vram_bytes;
  Json environment = Json::object();
  environment["gpu_driver"] = e.environment.gpu_driver;
  environment["cuda_driver_max"] = e.environment.cuda_driver_max;
  environment["rebar_status"] = e.environment.rebar_status;
  environment["pcie_link"] = e.environment.pcie_link;
  environment["app_version"] = e.environment.app_version;
  environment["build_id"] = e.environment.build_id;
  environment["source_commit"] = e.environment.source_commit;
  environment["frozen"] = e.environment.frozen;
  environment["time_bounded"] = e.environment.time_bounded;
  Json provenance = Json::object();
  provenance["measurement_source"] = e.provenance.measurement_source;
  provenance["runtime_evidence_source"] = e.provenance.runtime_evidence_source;
  provenance["local_only"] = e.provenance.local_only;
  provenance["raw_prompt_stored"] = e.provenance.raw_prompt_stored;
  provenance["raw_output_stored"] = e.provenance.raw_output_stored;
  provenance["cause_proven"] = e.provenance.cause_proven;

  Json j = Json::object();
  j["schema"] = e.schema;
  j["id"] = e.id;
  j["created_at_ms"] = e.created_at_ms;
  j["model"] = e.model;
  j["runtime"] = e.runtime;
  j["execution_mode"] = e.execution_mode;
  j["success"] = e.success;
  j["timed_out"] = e.timed_out;
  j["machine"] = std::move(machine);
  j["protocol"] = std::move(protocol);
  j["metrics"] = std::move(metrics);
  j["environment"] = std::move(environment);
  j["provenance"] = std::move(provenance);
  return j;
}

// ---------------------------------------------------------------------------
// the record's shape, as the line reader walks it

namespace {

// Part marks a key whose value is a nested object; it is handled by read_object's callback rather
// than read_scalar.
enum class Kind { Text, Integer, Double, OptionalDouble, Boolean, Part };

struct Field {
  std::string_view key;
  Kind kind;
};

template <class Record>
struct Slot {
  // The key and kind; exactly the member pointer matching the kind is set by the helpers below,
  // and Part slots leave all five null.
  Field field;
  // One of these, by kind.
  std::string Record::*text = nullptr;
  uint64_t Record::*integer = nullptr;
  double Record::*number = nullptr;
  std::optional<double> Record::*optional_number = nullptr;
  bool Record::*boolean = nullptr;
};

// Each helper builds a slot of the named kind for one member of R; the slot lists below are made
// only through these helpers or as bare Part slots.
template <class R>
Slot<R> text(std::string_view k, std::string R::*m) {
  Slot<R> s{{k, Kind::Text}};
  s.text = m;
  return s;
}
template <class R>
Slot<R> integer(std::string_view k, uint64_t R::*m) {
  Slot<R> s{{k, Kind::Integer}};
  s.integer = m;
  return s;
}
template <class R>
Slot<R> number(std::string_view k, double R::*m) {
  Slot<R> s{{k, Kind::Double}};
  s.number = m;
  return s;
}
template <class R>
Slot<R> optional_number(std::string_view k, std::optional<double> R::*m) {
  Slot<R> s{{k, Kind::OptionalDouble}};
  s.optional_number = m;
  return s;
}
template <class R>
Slot<R> boolean(std::string_view k, bool R::*m) {
  Slot<R> s{{k, Kind::Boolean}};
  s.boolean = m;
  return s;
}

using Entry = SorvelBenchmarkHistoryEntry;

const std::vector<Slot<SorvelBenchmarkMachine>>& machine_slots() {
  using M = SorvelBenchmarkMachine;
  // Built once on first use and shared by every later read; the position of each slot is its bit
  // in read_object's seen mask, so a list must stay at 32 slots or fewer.
  static const std::vector<Slot<M>> s = {
      text<M>("profile_sha256", &M::profile_sha256), text<M>("name", &M::name), text<M>("os", &M::os),
      text<M>("cpu", &M::cpu), text<M>("gpu", &M::gpu), number<M>("ram_gb", &M::ram_gb),
      number<M>("vram_gb", &M::vram_gb)};
  return s;
}
const std::vector<Slot<SorvelBenchmarkProtocol>>& protocol_slots() {
  using P = SorvelBenchmarkProtocol;
  static const std::vector<Slot<P>> s = {
      text<P>("schema", &P::schema), text<P>("prompt_sha256", &P::prompt_sha256),
      text<P>("ollama_version", &P::ollama_version), text<P>("settings_sha256", &P::settings_sha256),
      text<P>("protocol_sha256", &P::protocol_sha256)};
  return s;
}
const std::vector<Slot<SorvelBenchmarkMetrics>>& metrics_slots() {
  using M = SorvelBenchmarkMetrics;
  static const std::vector<Slot<M>> s = {
      number<M>("generation_tokens_per_second", &M::generation_tokens_per_second),
      number<M>("prompt_tokens_per_second", &M::prompt_tokens_per_second),
      integer<M>("elapsed_ms", &M::elapsed_ms),
      integer<M>("total_duration_ms", &M::total_duration_ms),
      integer<M>("load_duration_ms", &M::load_duration_ms),
      integer<M>("eval_duration_ms", &M::eval_duration_ms),
      integer<M>("eval_count", &M::eval_count),
      optional_number<M>("gpu_offload_percent", &M::gpu_offload_percent),
      integer<M>("runtime_vram_bytes", &M::runtime_vram_bytes)};
  return s;
}
const std::vector<Slot<SorvelBenchmarkEnvironment>>& environment_slots() {
  using E = SorvelBenchmarkEnvironment;
  static const std::vector<Slot<E>> s = {
      text<E>("gpu_driver", &E::gpu_driver), text<E>("cuda_driver_max", &E::cuda_driver_max),
      text<E>("rebar_status", &E::rebar_status), text<E>("pcie_link", &E::pcie_link),
      text<E>("app_version", &E::app_version), text<E>("build_id", &E::build_id),
      text<E>("source_commit", &E::source_commit), boolean<E>("frozen", &E::frozen),
      boolean<E>("time_bounded", &E::time_bounded)};
  return s;
}
const std::vector<Slot<SorvelBenchmarkProvenance>>& provenance_slots() {
  using P = SorvelBenchmarkProvenance;
  static const std::vector<Slot<P>> s = {
      text<P>("measurement_source", &P::measurement_source),
      text<P>("runtime_evidence_source", &P::runtime_evidence_source), boolean<P>("local_only", &P::local_only),
      boolean<P>("raw_prompt_stored", &P::raw_prompt_stored), boolean<P>("raw_output_stored", &P::raw_output_stored),
      boolean<P>("cause_proven", &P::cause_proven)};
  return s;
}
// The entry's own scalar keys; the five parts follow them.
const std::vector<Slot<Entry>>& entry_slots() {
  // The five Part keys here are matched by name in read_entry's callback, so a part added here
  // needs a branch there too.
  static const std::vector<Slot<Entry>> s = {
      text<Entry>("schema", &Entry::schema),
      text<Entry>("id", &Entry::id),
      integer<Entry>("created_at_ms", &Entry::created_at_ms),
      text<Entry>("model", &Entry::model),
      text<Entry>("runtime", &Entry::runtime),
      text<Entry>("execution_mode", &Entry::execution_mode),
      boolean<Entry>("success", &Entry::success),
      boolean<Entry>("timed_out", &Entry::timed_out),
      Slot<Entry>{{"machine", Kind::Part}},
      Slot<Entry>{{"protocol", Kind::Part}},
      Slot<Entry>{{"metrics", Kind::Part}},
      Slot<Entry>{{"environment", Kind::Part}},
      Slot<Entry>{{"provenance", Kind::Part}}};
  return s;
}

template <class R>
std::vector<std::string_view> key_names(const std::vector<Slot<R>>& slots) {
  std::vector<std::string_view> out;
  for (const auto& s : slots) out.push_back(s.field.key);
  return out;
}

template <class R>
Error missing_error(const std::vector<Slot<R>>& slots, uint32_t seen) {
  // Reports the first required slot, in list order, whose bit is clear; optional doubles may be
  // absent and then keep the record's default value.
  for (size_t i = 0; i < slots.size(); ++i)
    if (!(seen & (1u << i)) && slots[i].field.kind != Kind::OptionalDouble) return jsonread::missing_field(slots[i].field.key);
  return err("missing field");
}

template <class R>
bool all_required_seen(const std::vector<Slot<R>>& slots, uint32_t seen) {
  // Same test as missing_error without building a message, so the success path pays for no error
  // text.
  for (size_t i = 0; i < slots.size(); ++i)
    if (!(seen & (1u << i)) && slots[i].field.kind != Kind::OptionalDouble) return false;
  return true;
}

template <class R>
int slot_index(const std::vector<Slot<R>>& slots, std::string_view key) {
  // A linear search by exact key; with at most 13 slots per list this costs little, and -1 means
  // the key is not part of this object.
  for (size_t i = 0; i < slots.size(); ++i)
    if (slots[i].field.key == key) return static_cast<int>(i);
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// reading one line

namespace {

class LineReader {
 public:
  // Holds only pointers into text, so the viewed characters must outlive the reader; p_ advances
  // as input is consumed and never passes end_.
  explicit LineReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  Result<Entry> read() {
    Entry e;
    skip_ws();
    // error_ holds the message of the first failure, which the nested read calls set through fail
    // before returning false.
    if (!read_entry(e)) return err(std::move(error_));
    skip_ws();
    // Whitespace after the closing brace is allowed, but any other byte after a complete record is
    // rejected.
    if (p_ != end_) return err("trailing characters after the record");
    return e;
  }

 private:
  const char* p_;
  const char* end_;
  // Only the first failure is kept, so when an inner call has failed, the messages its callers add
  // on the way out do not hide the precise cause.
  std::string error_;
  // Reused for every key read, so parsing keys allocates at most once per reader.
  std::string scratch_;

  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  bool fail(Error e) { return fail(std::move(e.message)); }

  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool peek(char c) const { return p_ != end_ && *p_ == c; }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool read_hex4(uint32_t& out) {
    // On too few bytes or a non-hex digit it returns false with p_ unmoved, leaving the caller to
    // report the error.
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      int d = hex_digit(p_[i]);
      if (d < 0) return false;
      out = out * 16 + static_cast<uint32_t>(d);
    }
    p_ += 4;
    return true;
  }

  // At an opening quotation mark. The line's bytes are valid UTF-8 (checked
  // by the caller), so only escapes and control characters need care.
  bool read_string(std::string& out) {
    out.clear();
    // Steps past the opening quote; runs of plain bytes are then copied in one append rather than
    // byte by byte.
    ++p_;
    for (;;) {
      const char* run = p_;
      while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
      out.append(run, p_);
      if (p_ == end_) return fail("EOF while parsing a string");
      char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      // Only a raw byte below 0x20 reaches here, since the scan above stops only at a quote, a
      // backslash, a control byte or the end.
      if (c != '\\') return fail("control character in a string");
      ++p_;
      if (p_ == end_) return fail("EOF while parsing a string");
      char esc = *p_++;
      switch (esc) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          uint32_t cp = 0;
          if (!read_hex4(cp)) return fail("invalid escape");
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail("unexpected end of hex escape");
            p_ += 2;
            if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(cp, out);
          break;
        }
        default: return fail("invalid escape");
      }
    }
  }

  // The span of a JSON number at p_, or nothing.
  bool number_span(const char*& start, const char*& stop, bool& plain_integer) {
    // Scans with q and leaves p_ where it is, so callers can inspect the span before deciding to
    // consume it; start is set even when false is returned.
    start = p_;
    const char* q = p_;
    bool negative = false;
    if (q != end_ && *q == '-') {
      negative = true;
      ++q;
    }
    if (q == end_ || !(*q >= '0' && *q <= '9')) return false;
    // A leading zero takes no more digits, so for "012" the span is just "0" and the following
    // "12" later fails as an unexpected character.
    if (*q == '0') {
      ++q;
    } else {
      while (q != end_ && *q >= '0' && *q <= '9') ++q;
    }
    bool fraction = false, exponent = false;
    if (q != end_ && *q == '.') {
      ++q;
      if (q == end_ || !(*q >= '0' && *q <= '9')) return false;
      while (q != end_ && *q >= '0' && *q <= '9') ++q;
      fraction = true;
    }
    if (q != end_ && (*q == 'e' || *q == 'E')) {
      ++q;
      if (q != end_ && (*q == '+' || *q == '-')) ++q;
      if (q == end_ || !(*q >= '0' && *q <= '9')) return false;
      while (q != end_ && *q >= '0' && *q <= '9') ++q;
      exponent = true;
    }
    stop = q;
    // True only for an unsigned whole number such as 42; -0, 1.0 and 1e3 are all not plain.
    plain_integer = !negative && !fraction && !exponent;
    return true;
  }

  // What stands at p_, for an error message ("string \"12\"", "floating point `1e3`").
  std::string describe_here() {
    if (p_ == end_) return "end of line";
    switch (*p_) {
      case '"': {
        // A trial read of the string to quote it in the message; the cursor and error text are
        // restored afterwards, so describing the value has no effect on the parse.
        const char* save = p_;
        std::string s;
        std::string saved_error = error_;
        bool ok = read_string(s);
        p_ = save;
        error_ = saved_error;
        return ok ? jsonread::describe(Json(s)) : "string";
      }
      case '{': return "map";
      case '[': return "sequence";
      case 't': return "boolean `true`";
      case 'f': return "boolean `false`";
      case 'n': return "null";
      default: {
        const char* a;
        const char* b;
        bool plain;
        if (number_span(a, b, plain)) {
          std::string_view text(a, static_cast<size_t>(b - a));
          // Judged by the text alone, so "-5" is called an integer and "1e3" a floating point
          // value.
          bool integral = text.find_first_of(".eE") == std::string_view::npos;
          return (integral ? "integer `" : "floating point `") + std::string(text) + "`";
        }
        return "value";
      }
    }
  }

  // Always returns false, through fail, so callers can return its result directly.
  bool type_error(std::string_view expected) {
    return fail("invalid type: " + describe_here() + ", expected " + std::string(expected));
  }

  bool literal(std::string_view word) {
    // Matches the exact bytes with no check of what follows, so "trueish" reads as true and the
    // stray "ish" then fails as an expected `,` or `}`.
    if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
  }

  bool read_text(std::string& out) {
    if (!peek('"')) return type_error("a string");
    return read_string(out);
  }
  bool read_bool(bool& out) {
    if (literal("true")) {
      out = true;
      return true;
    }
    if (literal("false")) {
      out = false;
      return true;
    }
    return type_error("a boolean");
  }
  bool read_u64(uint64_t& out) {
    const char* a;
    const char* b;
    bool plain;
    if (!number_span(a, b, plain)) return type_error("u64");
    // Negative whole numbers get an invalid-value message; fractions and exponents get an
    // invalid-type message, such as floating point `1.5` expected u64.
    if (!plain) {
      if (*a == '-' && std::string_view(a, b - a).find_first_of(".eE") == std::string_view::npos)
        return fail("invalid value: integer `" + std::string(a, b) + "`, expected u64");
      return type_error("u64");
    }
    auto r = std::from_chars(a, b, out);
    // from_chars reports result_out_of_range for a value above 18446744073709551615, which becomes
    // the same invalid-value message; p_ moves only on success.
    if (r.ec != std::errc() || r.ptr != b) return fail("invalid value: integer `" + std::string(a, b) + "`, expected u64");
    p_ = b;
    return true;
  }
  bool read_f64(double& out) {
    const char* a;
    const char* b;
    bool plain;
    if (!number_span(a, b, plain)) return type_error("f64");
    auto r = std::from_chars(a, b, out);
    // from_chars parses without regard to locale; a value like 1e400 that does not fit a double
    // gives result_out_of_range and this message.
    if (r.ec != std::errc() || r.ptr != b) return fail("number out of range");
    p_ = b;
    return true;
  }

  template <class R>
  bool read_scalar(const Slot<R>& slot, R& record) {
    switch (slot.field.kind) {
      case Kind::Text: return read_text(record.*slot.text);
      case Kind::Integer: return read_u64(record.*slot.integer);
      case Kind::Double: return read_f64(record.*slot.number);
      case Kind::OptionalDouble: {
        // Only the optional slot accepts null; null for a plain double fails in read_f64 as an
        // invalid type.
        if (literal("null")) {
          record.*slot.optional_number = std::nullopt;
          return true;
        }
        double d = 0;
        if (!read_f64(d)) return false;
        record.*slot.optional_number = d;
        return true;
      }
      case Kind::Boolean: return read_bool(record.*slot.boolean);
      // read_object routes Part slots to its callback and never here, so this case falls through
      // to the failure below.
      case Kind::Part: break;
    }
    return fail("invalid record");
  }

  // `{ "key": value, ... }` where each key is one of `slots`, once.
  template <class R, class OnValue>
  bool read_object(const std::vector<Slot<R>>& slots, const char* record_name, R& record, OnValue&& on_part) {
    if (!peek('{')) return type_error(std::string("struct ") + record_name);
    ++p_;
    // Bit i records that slots[i] was read, which both rejects a repeated key and drives the
    // required-key check after the closing brace.
    uint32_t seen = 0;
    skip_ws();
    // An empty object is accepted syntactically, but it still fails the required-key check below
    // unless every slot is optional.
    if (peek('}')) {
      ++p_;
    } else {
      for (;;) {
        skip_ws();
        // After a comma another key must follow, so a trailing comma before `}` fails here.
        if (!peek('"')) return fail("key must be a string");
        if (!read_string(scratch_)) return false;
        int i = slot_index(slots, scratch_);
        if (i < 0) return fail(jsonread::unknown_field(scratch_, key_names(slots)));
        // Keys may come in any order, but each at most once.
        if (seen & (1u << i)) return fail(jsonread::duplicate_field(scratch_));
        seen |= 1u << i;
        skip_ws();
        if (!peek(':')) return fail("expected `:`");
        ++p_;
        skip_ws();
        // The callback reads the nested object and reports success; read_object itself knows
        // nothing of the nested types.
        if (slots[i].field.kind == Kind::Part) {
          if (!on_part(slots[i].field.key)) return false;
        } else if (!read_scalar(slots[i], record)) {
          return false;
        }
        skip_ws();
        if (peek(',')) {
          ++p_;
          continue;
        }
        if (peek('}')) {
          ++p_;
          break;
        }
        return fail("expected `,` or `}`");
      }
    }
    // Checked once the object is closed, so a missing key is reported only after every present key
    // has been read.
    if (!all_required_seen(slots, seen)) return fail(missing_error(slots, seen));
    return true;
  }

  template <class R>
  bool read_part(const std::vector<Slot<R>>& slots, const char* name, R& record) {
    // The part slot lists hold no Part slots, so this callback is never called; it only fills
    // read_object's parameter.
    return read_object(slots, name, record, [](std::string_view) { return false; });
  }

  bool read_entry(Entry& e) {
    return read_object(entry_slots(), "SorvelBenchmarkHistoryEntry", e, [&](std::string_view key) {
      if (key == "machine") return read_part(machine_slots(), "SorvelBenchmarkMachine", e.machine);
      if (key == "protocol") return read_part(protocol_slots(), "SorvelBenchmarkProtocol", e.protocol);
      if (key == "metrics") return read_part(metrics_slots(), "SorvelBenchmarkMetrics", e.metrics);
      if (key == "environment") return read_part(environment_slots(), "SorvelBenchmarkEnvironment", e.environment);
      // Only five Part keys exist in entry_slots, so any Part key not matched above is provenance.
      return read_part(provenance_slots(), "SorvelBenchmarkProvenance", e.provenance);
    });
  }
};

}  // namespace

Result<SorvelBenchmarkHistoryEntry> read_history_entry_line(std::string_view line) {
  // Each call makes a fresh reader, so no cursor or error state carries from one line to the next.
  LineReader reader(line);
  return reader.read();
}

}  // namespace torvane
