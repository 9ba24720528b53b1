// The canonical and written forms of a ledger that an append extends rather
// than serialises again: entries are only ever added at the end, so the
// SHA-256 state over the canonical form up to the last entry, and the file's
// text up to it, stay valid from one append to the next.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>

#include "evidence_ledger/ledger_internal.hpp"

namespace torvane::evidence_ledger {

namespace {

using Member = Json::object_t::value_type;

// Members other than `integrity`, in byte order of their names, split into
// those before "entries" and those after it.
struct SortedMembers {
  std::vector<const Member*> before;
  std::vector<const Member*> after;
};

SortedMembers sorted_members(const Json& doc, bool keep_integrity) {
  SortedMembers out;
  for (const auto& m : doc.get_ref<const Json::object_t&>()) {
    if (m.first == "entries" || (!keep_integrity && m.first == "integrity")) continue;
    (m.first < "entries" ? out.before : out.after).push_back(&m);
  }
  auto by_name = [](const Member* a, const Member* b) { return a->first < b->first; };
  std::sort(out.before.begin(), out.before.end(), by_name);
  std::sort(out.after.begin(), out.after.end(), by_name);
  return out;
}

void canonical_member(const Member& m, std::string& out) {
  write_json_string(m.first, out);
  out.push_back(':');
  canonical_json(m.second, out);
}

struct Sha256 {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Sha256() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes) { EVP_DigestUpdate(ctx, bytes.data(), bytes.size()); }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    std::string out;
    char two[3];
    for (unsigned int i = 0; i < len; ++i) {
      std::snprintf(two, sizeof two, "%02x", md[i]);
      out.append(two, 2);
    }
    return out;
  }
};

}  // namespace

struct LedgerForms::State {
  Sha256 sha;
};

LedgerForms::LedgerForms() = default;
LedgerForms::~LedgerForms() = default;
LedgerForms::LedgerForms(LedgerForms&&) noexcept = default;
LedgerForms& LedgerForms::operator=(LedgerForms&&) noexcept = default;

std::string ledger_digest_extending(const Json& ledger, LedgerForms& forms) {
  const Json& entries = ledger.at("entries");
  const size_t n = entries.size();
  const SortedMembers members = sorted_members(ledger, false);
  auto sha = std::make_unique<LedgerForms::State>();
  std::string buf;
  if (forms.prefix && n >= 2 && forms.prefix_entries == n - 1) {
    EVP_MD_CTX_copy_ex(sha->sha.ctx, forms.prefix->sha.ctx);
    buf.push_back(',');
    canonical_json(entries.back(), buf);
    sha->sha.update(buf);
  } else {
    buf.push_back('{');
    for (const Member* m : members.before) {
      canonical_member(*m, buf);
      buf.push_back(',');
    }
    buf.append("\"entries\":[");
    for (size_t i = 0; i < n; ++i) {
      if (i) buf.push_back(',');
      canonical_json(entries[i], buf);
      if (buf.size() > (1u << 16)) {
        sha->sha.update(buf);
        buf.clear();
      }
    }
    sha->sha.update(buf);
  }
  // The state up to the last entry serves the next append.
  forms.prefix = std::make_unique<LedgerForms::State>();
  EVP_MD_CTX_copy_ex(forms.prefix->sha.ctx, sha->sha.ctx);
  forms.prefix_entries = n;

  buf.clear();
  buf.push_back(']');
  for (const Member* m : members.after) {
    buf.push_back(',');
    canonical_member(*m, buf);
  }
  buf.push_back('}');
  sha->sha.update(buf);
  return sha->sha.hex();
}

const std::string& ledger_text_extending(const Json& ledger, LedgerForms& forms) {
  const Json& entries = ledger.at("entries");
  const size_t n = entries.size();
  // What follows the last entry: the closing of the array, then the members
  // after it at the document's first level, as the whole writer puts them.
  const SortedMembers members = sorted_members(ledger, true);
  std::string suffix;
  if (members.after.empty()) {
    suffix.append("\n  ]\n}");
  } else {
    Json rest = Json::object();
    for (const Member* m : members.after) rest[m->first] = m->second;
    const std::string lines = write_json_pretty_sorted(rest);  // "{\n" + its members + "\n}"
    suffix.reserve(lines.size() + 4);
    suffix.append("\n  ],\n");
    suffix.append(std::string_view(lines).substr(2));
  }

  std::string& text = forms.text;
  size_t entries_end = 0;
  if (n >= 2 && forms.text_entries == n - 1 && forms.entries_end > 0 && forms.entries_end <= text.size()) {
    // In place: the text up to the last entry stays as it is.
    const std::string entry = write_json_pretty_sorted(entries.back());
    text.resize(forms.entries_end);
    text.append(",\n    ");
    for (char c : entry) {
      text.push_back(c);
      if (c == '\n') text.append("    ");  // two levels deeper than at the top
    }
    entries_end = text.size();
    text.append(suffix);
  } else {
    text = write_json_pretty_sorted(ledger);
    if (n >= 1 && text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
      entries_end = text.size() - suffix.size();
  }
  forms.text_entries = n;
  forms.entries_end = entries_end;
  return text;
}

void to_file_order(Json& v) {
  if (v.is_array()) {
    for (Json& item : v) to_file_order(item);
    return;
  }
  if (!v.is_object()) return;
  auto& members = v.get_ref<Json::object_t&>();
  const auto at = [&](size_t i) { return members.begin() + static_cast<std::ptrdiff_t>(i); };
  bool sorted = true;
  for (size_t i = 1; i < members.size() && sorted; ++i) sorted = at(i - 1)->first < at(i)->first;
  if (!sorted) {
    std::vector<size_t> order(members.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return at(a)->first < at(b)->first; });
    Json::object_t rebuilt;
    rebuilt.reserve(members.size());
    for (size_t i : order) rebuilt.emplace(at(i)->first, std::move(at(i)->second));
    members = std::move(rebuilt);
  }
  for (auto& m : members) to_file_order(m.second);
}

}  // namespace torvane::evidence_ledger
