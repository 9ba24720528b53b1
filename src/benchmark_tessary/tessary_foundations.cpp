// Pieces every contribution operation shares: signing and checking the
// module's documents, the random source, pseudonyms and the preview clean-up.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "benchmark_tessary/benchmark_tessary.hpp"
#include "lib/util.hpp"

namespace torvane::tessary {

// One Seams instance for the whole process, built on first use; when its clock or random_bytes
// member is set, now() and random_hex() call it instead of the system clock or the kernel source.
Seams& seams() {
  static Seams s;
  return s;
}

uint64_t now() { return seams().clock ? seams().clock() : now_ms(); }

namespace {

// Reads n bytes from the kernel source, retrying interrupted and partial reads.
std::optional<std::string> os_random_bytes(size_t n) {
  std::string out(n, '\0');
  // An n of zero still opens the device, but the loop reads nothing and an empty string is
  // returned.
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    // A read of zero bytes ends with a failure, as does any error other than EINTR; the descriptor
    // is closed on each path that returns after the open.
    if (r <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  return out;
}

}  // namespace

bool is_unsigned_integer(const Json* value) {
  // Accepts an unsigned JSON number or a signed integer at zero or above, so -1 and 2.5 are
  // refused; null input gives false.
  return value && (value->is_number_unsigned() || (value->is_number_integer() && value->get<int64_t>() >= 0));
}

bool is_hex(std::string_view text, size_t length) {
  // The length is checked first, so is_hex(x, 64) asks for exactly 64 hex digits; either letter
  // case passes.
  if (text.size() != length) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

Result<std::string> sign_document(Json& document) {
  if (!document.is_object()) return err("Document Benchmark Tessary invalide.");
  // The old integrity block is dropped before hashing, so the digest covers exactly what
  // verify_document recomputes without integrity, and signing a signed document again gives the
  // same digest.
  document.erase("integrity");
  std::string digest = canonical_sha256(document);
  document["integrity"] = Json{{"algorithm", "SHA-256"},
                               {"canonicalization", "recursive-key-sort-json-v1"},
                               {"scope", "canonical_document_without_integrity"},
                               {"digest", digest}};
  return digest;
}

Result<std::string> verify_document(const Json& document, std::string_view schema, std::string_view label) {
  const std::string l(label);
  const Json* s = document.is_object() ? member(document, "schema") : nullptr;
  if (!s || !s->is_string() || s->get<std::string>() != schema) return err("Schema " + l + " invalide.");
  const Json* d = json_pointer_get(document, "/integrity/digest");
  if (!d || !d->is_string() || !is_hex(d->get_ref<const std::string&>(), 64))
    return err("Empreinte " + l + " absente.");
  const std::string stored = d->get<std::string>();
  // The recomputed hash must equal the stored text exactly; the hex check above only settles the
  // form of the stored value.
  if (canonical_sha256_without(document, {"integrity"}) != stored) return err("Empreinte " + l + " incoherente.");
  return stored;
}

bool has_exact_keys(const Json& value, std::initializer_list<std::string_view> names) {
  // The sizes must match and every name must be present, so one extra or one missing key fails; an
  // empty object always fails, even against an empty names list.
  if (!value.is_object() || value.empty() || value.size() != names.size()) return false;
  for (auto n : names)
    if (!value.contains(std::string(n))) return false;
  return true;
}

Result<std::string> random_hex(size_t n_bytes) {
  std::optional<std::string> bytes = seams().random_bytes ? seams().random_bytes(n_bytes) : os_random_bytes(n_bytes);
  // A seam that returns fewer or more bytes than were asked for counts as unavailable entropy, the
  // same as a failed kernel read.
  if (!bytes || bytes->size() != n_bytes) return err("Entropie locale Benchmark Tessary indisponible.");
  return hex_lower(*bytes);
}

Result<Json> pseudonym(uint64_t now_ms) {
  // Twelve random bytes give 24 hex digits, so the value is 29 characters long, the exact length
  // verify_registry demands.
  TRY(std::string hex, random_hex(12));
  return Json{{"expires_at_ms", now_ms + kPseudonymLifetimeMs},
              {"issued_at_ms", now_ms},
              {"rotation_days", 30},
              {"value", "anon-" + hex}};
}

void prune_runtime(std::map<std::string, PreparedContribution>& prepared, uint64_t now_ms) {
  using S = PreparedContribution::State;
  for (auto it = prepared.begin(); it != prepared.end();) {
    const auto& p = it->second;
    bool keep = true;
    // Exported entries survive at any age; any other entry goes once its preview time passes, and
    // an Approved one also goes once its approval window closes or if it has none.
    if (p.state == S::Exported) keep = true;
    else if (now_ms >= p.expires_at_ms) keep = false;
    else if (p.state == S::Approved) keep = p.approval_expires_at_ms && now_ms < *p.approval_expires_at_ms;
    it = keep ? std::next(it) : prepared.erase(it);
  }
  // Past the cap, the entries created earliest are dropped; the stable sort keeps the map's key
  // order for equal times, and exported entries are not spared here.
  if (prepared.size() <= kMaxPreviews) return;
  std::vector<std::pair<uint64_t, std::string>> order;
  for (const auto& [id, p] : prepared) order.emplace_back(p.created_at_ms, id);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const size_t drop = prepared.size() - kMaxPreviews;
  for (size_t i = 0; i < drop; ++i) prepared.erase(order[i].second);
}

}  // namespace torvane::tessary
