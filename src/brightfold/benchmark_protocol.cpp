// The benchmark document's check, the protocol's hidden-suite section and the
// protocol's check.
#include <algorithm>
#include <set>
#include <vector>

#include "brightfold/brightfold.hpp"
#include "brightfold/brightfold_internal.hpp"
#include "brightfold_vault/brightfold_vault.hpp"
#include "lib/util.hpp"

namespace torvane::brightfold {

namespace {

// True for a JSON integer that is not negative, whether stored signed or unsigned: 7 passes, -1
// and 7.5 do not.
bool is_plain_unsigned(const Json& v) {
  if (v.is_number_unsigned()) return true;
  return v.is_number_integer() && !v.is_number_float() && v.get<int64_t>() >= 0;
}
// The caller must first check is_plain_unsigned; a signed value is then known to be non-negative,
// so the cast keeps its value.
uint64_t plain_unsigned(const Json& v) {
  return v.is_number_unsigned() ? v.get<uint64_t>() : static_cast<uint64_t>(v.get<int64_t>());
}
// False for a null pointer, a non-integer, a negative value or any other number.
bool is_uint_eq(const Json* v, uint64_t want) { return v && is_plain_unsigned(*v) && plain_unsigned(*v) == want; }
bool weights_ok(const Json& policy) {
  const Json* w = at(policy, "/weights_percent");
  // The four weights must be exactly 50, 20, 15 and 15, which sum to 100.
  return w && is_uint_eq(at(*w, "/result"), 50) && is_uint_eq(at(*w, "/efficiency"), 20) &&
         is_uint_eq(at(*w, "/speed"), 15) && is_uint_eq(at(*w, "/cost"), 15);
}
bool permissions_narrow(const Json& d) {
  // Each of the five permissions must be present and the boolean false; a missing one counts as
  // too broad.
  for (const char* k : {"benchmark_contract_write", "visible_tests_write", "hidden_tests_read", "publish", "merge"})
    if (!is_bool(d, std::string("/permissions/") + k, false)) return false;
  return true;
}

}  // namespace

std::string starter_bundle_sha256(std::string_view game_js, std::string_view index_html, std::string_view styles_css) {
  // Each line pairs a path with that file's own digest. The path prefixes already sort as game.js,
  // index.html, styles.css. The last line also ends with a line feed before hashing.
  std::vector<std::string> lines = {"starter/game.js:" + sha256_hex(game_js),
                                    "starter/index.html:" + sha256_hex(index_html),
                                    "starter/styles.css:" + sha256_hex(styles_css)};
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return sha256_hex(text);
}

Result<Json> benchmark_document() {
  // Parses the embedded text on each call; a parse failure keeps its cause after the fixed prefix.
  auto parsed = parse_json(benchmark_document_text());
  if (!parsed.ok()) return err("Contrat Vorure Dizo illisible: " + parsed.error());
  return std::move(parsed).value();
}

Status validate_benchmark_spec(const Json& d) {
  // Checks run in order and the first failure returns its message; identity, sealed starter and a
  // non-embedded hidden suite come first.
  if (!is_str(d, "/schema", "veltrano.brightfold_benchmark.v1") || !is_str(d, "/id", "vorure-dizo-v1") ||
      !is_str(d, "/status", "exploratory_protocol") || !is_str(d, "/starter/status", "sealed") ||
      !is_bool(d, "/hidden_suite/contents_embedded", false))
    return err("Contrat Vorure Dizo v1 non conforme.");
  if (!is_hex64(at(d, "/starter/bundle_sha256"))) return err("Starter Vorure Dizo non scelle.");
  const Json* seeds = at(d, "/determinism/default_seeds");
  if (!seeds || !seeds->is_array()) return err("Seeds Vorure Dizo absents.");
  // At least three seeds, each a non-negative integer; unlike validate_protocol, this check does
  // not test for duplicates.
  if (seeds->size() < 3 || !std::all_of(seeds->begin(), seeds->end(), is_plain_unsigned))
    return err("Seeds Vorure Dizo invalides.");
  const Json* checks = at(d, "/visible_checks");
  if (!checks || !checks->is_array()) return err("Checks visibles Vorure Dizo absents.");
  if (checks->size() < 5) return err("Couverture visible Vorure Dizo insuffisante.");
  if (!at(d, "/score_policy/weights_percent")) return err("Politique de score Brightfold absente.");
  // Safe to dereference: the line above found weights_percent under score_policy, so score_policy
  // exists.
  const Json& policy = *at(d, "/score_policy");
  if (!is_str(policy, "/schema", "veltrano.brightfold_score_policy.v1") || !weights_ok(policy) ||
      !is_bool(policy, "/unknown_cost_is_zero", false) || !is_bool(policy, "/winner_before_complete_runs", false))
    return err("Politique de score Brightfold invalide.");
  if (!permissions_narrow(d)) return err("Permissions Vorure Dizo trop larges.");
  return {};
}

Result<Json> protocol_hidden_suite(const Json& benchmark, const std::optional<Json>& receipt) {
  // Without a receipt, the benchmark's own hidden_suite is returned as it is, or null when absent.
  // With a receipt, it must first pass the vault check, then its fields are mapped into a fixed
  // record, and a missing field becomes null.
  if (!receipt) {
    const Json* own = benchmark.is_object() ? at(benchmark, "/hidden_suite") : nullptr;
    return own ? *own : Json(nullptr);
  }
  TRY_VOID(brightfold_vault::validate_hidden_suite_receipt(*receipt));
  auto copy = [&](const char* p) {
    const Json* v = at(*receipt, p);
    return v ? *v : Json(nullptr);
  };
  Json s = Json::object();
  // This status sends validate_protocol to its locally_sealed branch and makes compile_experiment
  // count the suite as not sealed.
  s["status"] = "locally_sealed";
  s["suite_id"] = copy("/suite_id");
  s["hidden_seeds_total"] = copy("/hidden_seeds_total");
  s["checks_total"] = copy("/private_checks_total");
  s["digest"] = copy("/suite_digest");
  s["receipt_digest"] = copy("/integrity/digest");
  // These four flags are always false here, which the locally_sealed branch of validate_protocol
  // requires.
  s["contents_embedded"] = false;
  s["encrypted_at_rest"] = false;
  s["worker_access_blocked"] = false;
  s["evaluator_isolated"] = false;
  return s;
}

Status validate_protocol(const Json& p) {
  if (!is_str(p, "/schema", "veltrano.brightfold_protocol.v1") || !is_str(p, "/benchmark_id", "vorure-dizo-v1") ||
      !is_str(p, "/starter/status", "sealed") || !is_bool(p, "/hidden_suite/contents_embedded", false))
    return err("Protocole Brightfold non conforme.");
  if (!is_hex64(at(p, "/starter/bundle_sha256"))) return err("Empreinte du starter Brightfold invalide.");
  const Json* seeds = at(p, "/seeds");
  if (!seeds || !seeds->is_array()) return err("Seeds Brightfold absents.");
  {
    // One to three seeds, all distinct non-negative integers: [], [1,2,2] and [1,2,3,4] each fail.
    bool ok = !seeds->empty() && seeds->size() <= 3;
    std::set<uint64_t> seen;
    for (const auto& s : *seeds)
      if (!is_plain_unsigned(s) || !seen.insert(plain_unsigned(s)).second) ok = false;
    if (!ok) return err("Seeds Brightfold non deterministes.");
  }
  const Json* checks = at(p, "/visible_checks");
  if (!checks || !checks->is_array()) return err("Checks visibles Brightfold absents.");
  if (checks->size() < 5) return err("Checks visibles Brightfold insuffisants.");
  const Json* policy = at(p, "/score_policy");
  if (!policy) return err("Politique de score Brightfold absente.");
  if (!at(*policy, "/weights_percent")) return err("Poids Brightfold absents.");
  if (!is_str(*policy, "/schema", "veltrano.brightfold_score_policy.v1") || !weights_ok(*policy) ||
      !is_bool(*policy, "/unknown_cost_is_zero", false) || !is_bool(*policy, "/composite_requires_all_dimensions", true) ||
      !is_bool(*policy, "/raw_dimensions_required", true) || !is_bool(*policy, "/dimension_podiums_required", true) ||
      !is_bool(*policy, "/pareto_frontier_required", true) || !is_bool(*policy, "/winner_before_complete_runs", false))
    return err("Politique de score Brightfold non conforme.");
  if (!permissions_narrow(p)) return err("Permissions du protocole Brightfold trop larges.");
  const Json* status = at(p, "/hidden_suite/status");
  // A missing or non-string status gets a value no branch matches, so it falls through to the
  // invalid-status error.
  const std::string st = status && status->is_string() ? status->get<std::string>() : std::string("\x01");
  if (st == "not_provisioned") {
    const Json* digest = at(p, "/hidden_suite/digest");
    // An unprovisioned suite may have no digest or a null one, but never an actual value.
    if (digest && !digest->is_null()) return err("Suite cachee Brightfold incoherente.");
  } else if (st == "sealed") {
    if (!is_hex64(at(p, "/hidden_suite/digest"))) return err("Suite cachee Brightfold non scellee.");
  } else if (st == "locally_sealed") {
    const Json* id = at(p, "/hidden_suite/suite_id");
    const std::string sid = id && id->is_string() ? id->get<std::string>() : std::string();
    const Json* total = at(p, "/hidden_suite/hidden_seeds_total");
    // A value that passes: suite_id "hs-42" (3 to 64 characters with the "hs-" prefix),
    // hidden_seeds_total 5 (range 3 to 16), checks_total exactly 5, two 64-hex digests and all
    // four flags false.
    const bool ok = sid.size() >= 3 && sid.size() <= 64 && sid.compare(0, 3, "hs-") == 0 && total &&
                    is_plain_unsigned(*total) && plain_unsigned(*total) >= 3 && plain_unsigned(*total) <= 16 &&
                    is_uint_eq(at(p, "/hidden_suite/checks_total"), 5) && is_hex64(at(p, "/hidden_suite/receipt_digest")) &&
                    is_hex64(at(p, "/hidden_suite/digest")) && is_bool(p, "/hidden_suite/contents_embedded", false) &&
                    is_bool(p, "/hidden_suite/encrypted_at_rest", false) &&
                    is_bool(p, "/hidden_suite/worker_access_blocked", false) &&
                    is_bool(p, "/hidden_suite/evaluator_isolated", false);
    if (!ok) return err("Suite cachee locale Brightfold incoherente.");
  } else {
    return err("Statut de suite cachee Brightfold invalide.");
  }
  return {};
}

}  // namespace torvane::brightfold
