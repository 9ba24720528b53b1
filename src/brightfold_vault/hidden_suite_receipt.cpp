// The receipt: the public, signed face of a sealed suite (counts, id, digests
// and flags; never a seed, a check id, the nonce or a path).
#include "brightfold_vault/brightfold_vault.hpp"
#include "brightfold_vault/vault_internal.hpp"
#include "lib/text.hpp"

namespace torvane::brightfold_vault {

namespace {
// True only for a boolean equal to want; a missing member or any other type fails.
bool is_bool(const Json& d, const char* p, bool want) {
  const Json* v = at(d, p);
  return v && v->is_boolean() && v->get<bool>() == want;
}
}  // namespace

// The suite is validated first, so a receipt is built only from a suite that passed every check;
// copy yields null for a missing member and length yields zero for a missing or non-array one.
Result<Json> receipt_for_suite(const Json& suite) {
  TRY_VOID(validate_hidden_suite(suite));
  auto copy = [&](const char* p) {
    const Json* v = at(suite, p);
    return v ? *v : Json(nullptr);
  };
  auto length = [&](const char* p) -> uint64_t {
    const Json* v = at(suite, p);
    return v && v->is_array() ? v->size() : 0;
  };
  Json r = Json::object();
  r["benchmark"] = copy("/benchmark");
  r["contract_version"] = "2026-07-12";
  r["created_at_ms"] = copy("/created_at_ms");
  // Only counts leave the vault: for a suite of 5 seeds the receipt holds 5 here and 5 checks
  // below, never the values themselves.
  r["hidden_seeds_total"] = length("/hidden_seeds");
  r["privacy"] = Json{{"hidden_seeds_returned", false}, {"private_check_ids_returned", false},
                      {"suite_contents_returned", false}, {"vault_path_returned", false}};
  r["private_checks_total"] = length("/private_checks");
  r["readiness"] = Json{{"blockers", Json::array({"worker_sandbox_not_implemented", "isolated_evaluator_not_implemented"})},
                        {"locally_sealed", true},
                        {"scientific_eligible", false}};
  r["schema"] = "veltrano.brightfold_hidden_suite_receipt.v1";
  r["security"] = Json{{"encrypted_at_rest", false}, {"evaluator_isolated", false},
                       {"os_user_permissions_only", true}, {"worker_access_blocked", false}};
  r["storage"] = "local_app_data";
  r["suite_digest"] = copy("/integrity/digest");
  r["suite_id"] = copy("/suite_id");
  // sign_document sorts the keys and adds the integrity digest over everything else, which
  // validate_hidden_suite_receipt checks last.
  return sign_document(std::move(r));
}

// An absent suite gives an empty optional; a present one that fails validation gives an error
// instead.
Result<std::optional<Json>> hidden_suite_receipt(AppHandle& app) {
  TRY(std::filesystem::path path, vault_path(app));
  TRY(std::optional<Json> suite, read_suite_path(path));
  if (!suite) return std::optional<Json>{};
  TRY(Json receipt, receipt_for_suite(*suite));
  return std::optional<Json>(std::move(receipt));
}

Status validate_hidden_suite_receipt(const Json& d) {
  const Json* schema = at(d, "/schema");
  const Json* bench = at(d, "/benchmark/id");
  // Flags must be present booleans with exactly these values; a schema or benchmark id of another
  // type compares unequal and fails.
  if (!schema || *schema != "veltrano.brightfold_hidden_suite_receipt.v1" || !bench || *bench != kBenchmarkId ||
      !is_bool(d, "/privacy/suite_contents_returned", false) || !is_bool(d, "/privacy/hidden_seeds_returned", false) ||
      !is_bool(d, "/privacy/private_check_ids_returned", false) || !is_bool(d, "/privacy/vault_path_returned", false) ||
      !is_bool(d, "/security/encrypted_at_rest", false) || !is_bool(d, "/security/worker_access_blocked", false) ||
      !is_bool(d, "/security/evaluator_isolated", false) || !is_bool(d, "/readiness/locally_sealed", true) ||
      !is_bool(d, "/readiness/scientific_eligible", false))
    return err("Recu Hidden Suite non conforme.");
  const Json* blockers = at(d, "/readiness/blockers");
  if (!blockers || !blockers->is_array()) return err("Blocages du recu Hidden Suite absents.");
  bool sandbox = false, evaluator = false;
  // Both blockers must appear, in any order; other entries are allowed and ignored.
  for (const auto& b : *blockers) {
    if (b == "worker_sandbox_not_implemented") sandbox = true;
    if (b == "isolated_evaluator_not_implemented") evaluator = true;
  }
  if (!sandbox || !evaluator) return err("Blocages du recu Hidden Suite incomplets.");
  const Json* id = at(d, "/suite_id");
  const Json* digest = at(d, "/suite_digest");
  bool id_ok = id && id->is_string();
  if (id_ok) {
    const auto& s = id->get_ref<const std::string&>();
    // The id needs the "hs-" prefix and 3 to 64 characters of letters, digits, '_' or '-'; the
    // 27-character ids from suite_identity fit.
    id_ok = s.size() >= 3 && s.size() <= 64 && s.compare(0, 3, "hs-") == 0;
    for (char c : s)
      if (!is_ascii_alnum(c) && c != '_' && c != '-') id_ok = false;
  }
  bool digest_ok = digest && digest->is_string() && digest->get_ref<const std::string&>().size() == 64;
  if (digest_ok)
    for (char c : digest->get_ref<const std::string&>())
      if (!std::isxdigit(static_cast<unsigned char>(c))) digest_ok = false;
  if (!id_ok || !digest_ok) return err("Identite du recu Hidden Suite invalide.");
  const Json* seeds = at(d, "/hidden_seeds_total");
  const Json* checks = at(d, "/private_checks_total");
  bool counts_ok = seeds && is_plain_unsigned(*seeds) && checks && is_plain_unsigned(*checks);
  if (counts_ok) {
    const uint64_t n = seeds->is_number_unsigned() ? seeds->get<uint64_t>() : static_cast<uint64_t>(seeds->get<int64_t>());
    const uint64_t c = checks->is_number_unsigned() ? checks->get<uint64_t>() : static_cast<uint64_t>(checks->get<int64_t>());
    // The seed count must be 3 to 16, matching validate_hidden_suite, and the check count exactly
    // 5, the size of private_check_ids.
    counts_ok = n >= 3 && n <= 16 && c == 5;
  }
  if (!counts_ok) return err("Compteurs du recu Hidden Suite invalides.");
  // The digest is checked only after every shape rule, so a malformed receipt reports its shape
  // error first.
  TRY_VOID(verify_integrity(d, "du recu Hidden Suite"));
  return {};
}

}  // namespace torvane::brightfold_vault
