#pragma once
// Two additions to the JSON helpers for documents read back from the page:
// records given as an object or as an array of their members, and the
// declared form of the integrity block.
#include <string>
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

namespace jsonread {

// A record given as an object, or as an array holding its members in the
// declared order. Duplicate keys never reach it (the reader refuses them).
class RecordReader {
 public:
  RecordReader(const Json& v, std::vector<std::string_view> order) : v_(v), order_(std::move(order)) {}
  // The value must be an object or an array (`what` names the record in the
  // reader's error, e.g. "struct Foo"). With `deny_unknown`, an object member
  // outside the declared list, or an array longer than it, is refused.
  Status check(std::string_view what, bool deny_unknown = false) const;
  const Json* get(std::string_view key) const;
  // The member, or the reader's "missing field" error.
  Result<Json> required(std::string_view key) const;
  Result<std::string> string(std::string_view key) const;

 private:
  const Json& v_;
  std::vector<std::string_view> order_;
};

}  // namespace jsonread
}  // namespace torvane
