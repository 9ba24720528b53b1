#pragma once
// Shared between the files of the evidence ledger module only.
#include <sys/stat.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "evidence_ledger/evidence_ledger.hpp"

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace torvane::evidence_ledger {

// verify_ledger for a document that an append has just built: the first
// `verified_entries` entries passed every check before the append and are
// left as they were, and `digest` is the document digest just computed, so
// none of that is done again. The new entry, the head, the policy flags and
// the contract are checked as in verify_ledger.
Status verify_ledger_after_append(const Json& document, size_t verified_entries, const std::string& digest);

// What one append leaves for the next, so that it extends the ledger's
// canonical digest and file text instead of serialising every entry again.
// Empty forms are built in full on first use.
struct LedgerForms {
  struct State;
  LedgerForms();
  ~LedgerForms();
  LedgerForms(LedgerForms&&) noexcept;
  LedgerForms& operator=(LedgerForms&&) noexcept;

  // SHA-256 state over the canonical form without `integrity`, up to the
  // end of the first `prefix_entries` entries.
  std::unique_ptr<State> prefix;
  size_t prefix_entries = 0;
  // The file text written for `text_entries` entries, the last ending at
  // `entries_end` (0: not known).
  std::string text;
  size_t text_entries = 0;
  size_t entries_end = 0;
};

// canonical_sha256_without(ledger, {"integrity"}), extending `forms` when
// they cover all entries but the last; `forms` then cover all of them.
std::string ledger_digest_extending(const Json& ledger, LedgerForms& forms);
// write_json_pretty_sorted(ledger), extending the text of `forms` likewise
// (in place: the result is forms.text).
const std::string& ledger_text_extending(const Json& ledger, LedgerForms& forms);

// read_ledger_file and read_ledger_at whose verification leaves in `forms`
// the state of the document digest it computed (emptied when the document
// returned is not the one verified, as after a migration).
Result<LedgerFile> read_ledger_file(const std::filesystem::path& path, LedgerForms* forms);
Result<Json> read_ledger_at(const std::filesystem::path& path, LedgerForms* forms);

// append_to_ledger for a ledger that verify_ledger has already accepted in
// this call (or that this process verified or wrote, and that is unchanged):
// the same steps but the first verification. With `forms`, the ledger digest
// extends them.
Result<AppendOutcome> append_to_verified_ledger(Json ledger, std::string_view event_type, const Json& source,
                                                uint64_t now_ms, LedgerForms* forms = nullptr);

// write_ledger_path for a document verified in this call: the same file
// protocol without verifying it again; `text`, when given, is the
// document's written form.
Status write_verified_ledger_path(const std::filesystem::path& path, const Json& document,
                                  const std::string* text = nullptr);

// Members in byte order at every depth, as the file writes them and as a
// read of the written file gives them back. Objects already in order are
// left as they are.
void to_file_order(Json& value);

// Whether something is at `path` (links followed).
inline bool present(const std::filesystem::path& path) {
  struct stat sb;
  return ::stat(path.c_str(), &sb) == 0;
}

// A string of 64 hex digits (either case).
inline bool is_hex64(const Json* v) {
  if (!v || !v->is_string()) return false;
  const auto& s = v->get_ref<const std::string&>();
  if (s.size() != 64) return false;
  for (unsigned char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// A string equal to one of `allowed`.
inline bool string_in(const Json* v, std::initializer_list<std::string_view> allowed) {
  if (!v || !v->is_string()) return false;
  const auto& s = v->get_ref<const std::string&>();
  for (std::string_view a : allowed)
    if (s == a) return true;
  return false;
}

}  // namespace torvane::evidence_ledger
