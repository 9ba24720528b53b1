/*
 * Checks that a Dorudevir plan is inert and intact, then reduces it to the evidence ledger's
 * record. validate_dorudevir_plan applies its rules in a fixed order: schema, execution flag,
 * policy flags, digest presence, then digest match. It stops at the first failure.
 * dorudevir_plan_contract calls it first, so a claim is built only from a plan that passed it.
 */
#include "dorudevir_composer/dorudevir_composer.hpp"

#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "lib/json.hpp"

namespace torvane::dorudevir_composer {

namespace {

// True only for a real JSON boolean equal to `expected`. A missing member, the string "false" or
// the number 0 all fail.
bool is_bool(const Json* v, bool expected) { return v && v->is_boolean() && v->get<bool>() == expected; }

// A policy that is not an object gives null for every key, so every flag check below fails.
const Json* policy_member(const Json& policy, const char* key) {
  return policy.is_object() ? jsonread::member(policy, key) : nullptr;
}

}  // namespace

Status validate_dorudevir_plan(const Json& plan) {
  const Json* schema = jsonread::member(plan, "schema");
  if (!schema || !schema->is_string() || schema->get_ref<const std::string&>() != kDorudevirSchema)
    return err("Contrat Dorudevir invalide.");

  if (!is_bool(jsonread::member(plan, "execution_enabled"), false))
    return err("Le Capability Router refuse un Dorudevir executable.");

  // A missing policy counts as empty, and an empty policy allows nothing.
  static const Json kEmpty = Json::object();
  const Json* found = jsonread::member(plan, "policy");
  const Json& policy = found ? *found : kEmpty;
  // Each flag must be present with its exact value: plan_only and human_gate_non_delegable true,
  // and the five action flags false. One missing flag fails the whole policy.
  bool compatible = is_bool(policy_member(policy, "plan_only"), true);
  for (const char* key : {"start_agents", "create_worktrees", "write_board", "publish", "merge"})
    compatible = compatible && is_bool(policy_member(policy, key), false);
  compatible = compatible && is_bool(policy_member(policy, "human_gate_non_delegable"), true);
  if (!compatible) return err("Politique Dorudevir non compatible avec le mode simulation.");

  const Json* digest = json_pointer_get(plan, "/integrity/digest");
  // Only the length is checked here. A wrong character still fails the comparison below, since it
  // cannot equal the computed digest.
  if (!digest || !digest->is_string() || digest->get_ref<const std::string&>().size() != 64)
    return err("Empreinte Dorudevir absente.");

  // The digest covers the plan exactly as it stands: numbers are not
  // rewritten first, so 2.0 where 2 was signed no longer matches.
  if (canonical_sha256_without(plan, {"integrity"}) != digest->get_ref<const std::string&>())
    return err("Empreinte Dorudevir incoherente.");
  return {};
}

}  // namespace torvane::dorudevir_composer

namespace torvane::dorudevir_composer {

Result<Json> dorudevir_plan_contract(const Json& plan) {
  using namespace evidence_ledger;
  TRY_VOID(validate_dorudevir_plan(plan));
  TRY(Json dorudevir_id, dorudevir_id_claim(plan, "/dorudevir_id"));
  TRY(Json status, required_enum_claim(plan, "/status", {"blocked", "ready_for_human_review"}, "Statut Dorudevir"));
  TRY(Json priority, required_enum_claim(plan, "/routing/priority", {"balanced", "quality", "speed", "cost", "privacy"},
                                         "Priorite Dorudevir"));
  // Readiness must be a real boolean. It is checked only after the id, status and priority
  // extractors have all succeeded.
  const Json* ready = json_pointer_get(plan, "/readiness/ready");
  if (!ready || !ready->is_boolean()) return err("Readiness Dorudevir invalide pour Evidence Ledger.");

  Json claims = Json::object();
  claims["acceptance_checks_total"] = claim_integer(plan, "/objective/acceptance_checks_total");
  claims["blockers_total"] = claim_length(plan, "/readiness/blockers");
  claims["priority"] = std::move(priority);
  claims["ready"] = *ready;
  claims["status"] = std::move(status);

  // The actor and proof level are constants. Only the claims, the id and the digest come from the
  // plan.
  Json contract = Json::object();
  contract["actor"] = Json{{"id", "dorudevir_composer"}, {"kind", "veltrano_component"}};
  contract["claims"] = std::move(claims);
  contract["dorudevir_id"] = std::move(dorudevir_id);
  contract["proof_level"] = "signed_local_plan";
  contract["source_integrity_sha256"] = claim_copy(plan, "/integrity/digest");
  return contract;
}

}  // namespace torvane::dorudevir_composer
