// The adapter policy catalogue: its exact content and written order, its
// digest, and the validator run on edited copies, each refused with the
// sentence of the rule it breaks.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "agent_adapter_policy/agent_adapter_policy.hpp"
#include "kit/fake_app.hpp"
#include "lib/text.hpp"

namespace torvane::agent_adapter_policy {
namespace {

// Tests the agent adapter policy catalogue in four ways: its exact content and written key order,
// its digest, its validator on edited copies, and the dispatcher command that returns it.
// signed_json builds the catalogue at a given time through signed_catalog and to_json. edited()
// applies one change to that document and, unless told otherwise, recomputes the digest over
// everything except integrity, so the validator fails only on the rule the edit breaks. The
// refusal table then pairs each edit with the exact sentence expected. Cases that skip the reseal
// are the ones that exercise the digest checks themselves.
Json signed_json(uint64_t at = 1767225600000) {
  auto c = signed_catalog(at);
  EXPECT_TRUE(c.ok()) << c.error();
  return to_json(*c);
}

// The same edit, then a fresh digest, so only the edited rule can fail.
Json edited(const std::function<void(Json&)>& edit, bool reseal = true) {
  Json doc = signed_json();
  edit(doc);
  // Reseal mirrors how the digest is computed: remove integrity, then take the canonical SHA-256
  // of the rest. Passing reseal=false keeps the old digest, so only the digest rule can refuse the
  // copy.
  if (reseal) {
    Json copy = doc;
    copy.erase("integrity");
    doc["integrity"]["digest"] = canonical_sha256(copy);
  }
  return doc;
}

// Collects member names in the order the Json iterates them. The order tests compare against this
// list.
std::vector<std::string> keys(const Json& obj) {
  std::vector<std::string> out;
  for (const auto& m : obj.items()) out.push_back(m.key());
  return out;
}

TEST(AdapterPolicyCatalog, ContentAndWrittenOrder) {
  Json doc = signed_json();
  // The top level must keep its written order, not alphabetical order; "schema" comes before
  // "contract_version".
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"schema", "contract_version", "generated_at_ms", "catalog_kind",
                                                 "policies", "guarantees", "integrity"}));
  EXPECT_EQ(doc["schema"], "veltrano.agent_adapter_policy_catalog.v1");
  EXPECT_EQ(doc["contract_version"], "2026-07-24");
  EXPECT_EQ(doc["generated_at_ms"], 1767225600000u);
  EXPECT_EQ(doc["catalog_kind"], "static_local_policy");
  EXPECT_EQ(keys(doc["integrity"]), (std::vector<std::string>{"algorithm", "canonicalization", "digest", "scope"}));

  ASSERT_EQ(doc["policies"].size(), 4u);
  struct Row {
    const char* id;
    const char* provider;
    const char* label;
    const char* state;
    std::vector<std::string> executables;
    std::vector<std::string> limitations;
  };
  // The three limitations shared by every detect-only adapter. Claude gets them alone, while
  // Hermes and Kimi each add one more through plus.
  const std::vector<std::string> base = {"adapter_execution_contract_missing", "budget_contract_missing",
                                         "workspace_boundary_unverified"};
  auto plus = [&](const char* extra) {
    auto v = base;
    v.push_back(extra);
    return v;
  };
  const std::vector<Row> rows = {
      {"codex-cli", "openai", "Codex CLI", "bounded_public_pilot", {"codex"},
       {"vorure_dizo_public_only", "private_holdout_unavailable", "human_review_required", "delivery_forbidden",
        "winner_forbidden"}},
      {"claude-code", "anthropic", "Claude Code", "detect_only", {"claude"}, base},
      {"hermes-agent", "nous-research", "Hermes Agent", "detect_only", {"hermes", "hermes-agent"},
       plus("orchestration_handoff_contract_missing")},
      {"kimi-code", "moonshot-ai", "Kimi Code", "detect_only", {"kimi"}, plus("subscription_or_api_cost_unverified")},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const Json& p = doc["policies"][i];
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(keys(p), (std::vector<std::string>{"adapter_id", "provider", "label", "kind", "current_state", "detection",
                                                 "execution", "consent", "budget", "boundaries", "limitations"}));
    EXPECT_EQ(p["adapter_id"], rows[i].id);
    EXPECT_EQ(p["provider"], rows[i].provider);
    EXPECT_EQ(p["label"], rows[i].label);
    EXPECT_EQ(p["kind"], "official_cli");
    EXPECT_EQ(p["current_state"], rows[i].state);
    EXPECT_EQ(p["detection"]["executables"].get<std::vector<std::string>>(), rows[i].executables);
    EXPECT_EQ(p["limitations"].get<std::vector<std::string>>(), rows[i].limitations);
    // Inside each policy, these five maps must have their keys sorted, unlike the written order
    // checked just above.
    for (const char* map : {"detection", "execution", "consent", "budget", "boundaries"}) {
      auto k = keys(p[map]);
      EXPECT_TRUE(std::is_sorted(k.begin(), k.end())) << map;
    }
    // Exactly 11 boundary flags, every one of them false.
    EXPECT_EQ(p["boundaries"].size(), 11u);
    for (const auto& [k, v] : p["boundaries"].items()) EXPECT_EQ(v, false) << k;
  }
  // Compared as serialised text, which fixes key order, value types and the absence of spacing in
  // one check.
  EXPECT_EQ(write_json(doc["policies"][0]["execution"]),
            R"j({"allowed_scopes":["codex_cli_vorure_dizo_pilot_v1"],"arbitrary_project_enabled":false,)j"
            R"j("benchmark_id":"vorure-dizo-v1","enabled":true,"environments":["windows_native","linux_native","wsl_default"],)j"
            R"j("hidden_holdout_enabled":false,"network_mode":"vendor_cli_only_after_explicit_consent","stack_key":"codex-solo",)j"
            R"j("workspace_mode":"verified_disposable_workspace_only"})j");
  EXPECT_EQ(write_json(doc["policies"][0]["budget"]),
            R"j({"duration_options_seconds":[180,300,600],"max_attempts":1,"max_output_bytes":524288,)j"
            R"j("unknown_cost_converted_to_zero":false,"vendor_cost_mode":"unknown"})j");
  EXPECT_EQ(write_json(doc["policies"][2]["consent"]),
            R"j({"consent_reused_across_runs":false,"required":true,"requirements":[],"scope_is_single_run":true})j");
  EXPECT_EQ(write_json(doc["policies"][3]["detection"]),
            R"j({"account_status_inspected":false,"command_path_returned":false,"credentials_read_by_veltrano":false,)j"
            R"j("executables":["kimi"],"network_request_by_veltrano":false,"quota_inspected":false,"version_probe_only":true})j");
  EXPECT_EQ(write_json(doc["guarantees"]),
            R"j({"account_status_inspected":false,"board_modified":false,"credentials_read":false,"execution_started":false,)j"
            R"j("human_approval_required_before_every_run":true,"machine_probe_started":false,"network_called":false,)j"
            R"j("policy_is_execution_authorization":false,"quota_or_cost_queried":false,"repository_modified":false,)j"
            R"j("repository_scanned":false})j");
  // No floating-point number anywhere.
  std::function<void(const Json&)> no_float = [&](const Json& v) {
    EXPECT_FALSE(v.is_number_float());
    if (v.is_structured())
      for (const auto& item : v) no_float(item);
  };
  no_float(doc);
}

// Calls made at 1000 and 2000 must differ only in generated_at_ms and, as a result, in the digest.
// Each digest covers its own document minus integrity.
TEST(AdapterPolicyCatalog, DigestMatchesTheReturnedJsonAndTwoCallsDifferOnlyInTime) {
  Json a = signed_json(1000);
  Json b = signed_json(2000);
  for (const Json* doc : {&a, &b}) {
    Json copy = *doc;
    copy.erase("integrity");
    EXPECT_EQ((*doc)["integrity"]["digest"], canonical_sha256(copy));
  }
  Json a2 = a, b2 = b;
  for (Json* d : {&a2, &b2}) {
    d->erase("generated_at_ms");
    d->erase("integrity");
  }
  EXPECT_EQ(a2, b2);
  EXPECT_NE(a["integrity"]["digest"], b["integrity"]["digest"]);
  // A clock before 1970 reads 0, still valid.
  EXPECT_TRUE(signed_catalog(0).ok());
}

// Each case edits a fresh document. By default it is resealed, so the expected sentence belongs to
// the edited rule.
TEST(AdapterPolicyCatalog, ValidatorRefusesEditedCopies) {
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    const char* want;
    bool reseal = true;
  };
  // Returns a reference into the document, so edits made through it change the copy being
  // validated.
  auto policy = [](Json& d, size_t i) -> Json& { return d["policies"][i]; };
  // Digest shape is checked before its value. Dropping one character leaves 63, which reads as
  // "absente". The right digest in upper case is well-formed but does not match, so it reads as
  // "incohérente". A numerically equal 1.0 for max_attempts is still refused.
  const std::vector<Case> cases = {
      {"another schema", [](Json& d) { d["schema"] = "veltrano.agent_adapter_policy_catalog.v2"; },
       "Catalogue de politiques agents invalide."},
      {"a floating-point time", [](Json& d) { d["generated_at_ms"] = 5.0; }, "Catalogue de politiques agents invalide."},
      {"a negative time", [](Json& d) { d["generated_at_ms"] = -1; }, "Catalogue de politiques agents invalide."},
      {"a fifth policy", [&](Json& d) { d["policies"].push_back(policy(d, 1)); },
       "Quatre politiques agents exactes sont requises."},
      {"three policies", [](Json& d) { d["policies"].erase(3); }, "Quatre politiques agents exactes sont requises."},
      {"codex twice instead of kimi", [&](Json& d) { policy(d, 3) = policy(d, 0); },
       "Politique agent trop large ou trompeuse."},
      {"a policy without adapter_id", [&](Json& d) { policy(d, 2).erase("adapter_id"); },
       "Politique agent trop large ou trompeuse."},
      {"a true boundary flag", [&](Json& d) { policy(d, 1)["boundaries"]["merge_authorized"] = true; },
       "Politique agent trop large ou trompeuse."},
      {"a missing boundary flag", [&](Json& d) { policy(d, 0)["boundaries"].erase("personal_paths_returned"); },
       "Politique agent trop large ou trompeuse."},
      {"a true detection flag", [&](Json& d) { policy(d, 3)["detection"]["quota_inspected"] = true; },
       "Politique agent trop large ou trompeuse."},
      {"a kind other than official_cli", [&](Json& d) { policy(d, 2)["kind"] = "community_cli"; },
       "Politique agent trop large ou trompeuse."},
      {"a known vendor cost", [&](Json& d) { policy(d, 0)["budget"]["vendor_cost_mode"] = "free"; },
       "Politique agent trop large ou trompeuse."},
      {"unknown cost converted to zero", [&](Json& d) { policy(d, 1)["budget"]["unknown_cost_converted_to_zero"] = true; },
       "Politique agent trop large ou trompeuse."},
      {"codex max_attempts 2", [&](Json& d) { policy(d, 0)["budget"]["max_attempts"] = 2; },
       "État d'exécution des adaptateurs incohérent."},
      {"codex max_attempts 1.0", [&](Json& d) { policy(d, 0)["budget"]["max_attempts"] = 1.0; },
       "État d'exécution des adaptateurs incohérent."},
      {"another duration list", [&](Json& d) { policy(d, 0)["budget"]["duration_options_seconds"] = Json::array({180, 300}); },
       "État d'exécution des adaptateurs incohérent."},
      {"another environment order",
       [&](Json& d) { policy(d, 0)["execution"]["environments"] = Json::array({"linux_native", "windows_native", "wsl_default"}); },
       "État d'exécution des adaptateurs incohérent."},
      {"hidden holdout enabled", [&](Json& d) { policy(d, 0)["execution"]["hidden_holdout_enabled"] = true; },
       "État d'exécution des adaptateurs incohérent."},
      {"a detect-only stack key", [&](Json& d) { policy(d, 2)["execution"]["stack_key"] = "hermes-solo"; },
       "État d'exécution des adaptateurs incohérent."},
      {"a detect-only policy without the contract limitation",
       [&](Json& d) { policy(d, 3)["limitations"] = Json::array({"budget_contract_missing"}); },
       "État d'exécution des adaptateurs incohérent."},
      {"a detect-only provider swapped", [&](Json& d) { policy(d, 1)["provider"] = "openai"; },
       "État d'exécution des adaptateurs incohérent."},
      {"human approval not required",
       [](Json& d) { d["guarantees"]["human_approval_required_before_every_run"] = false; },
       "Garanties du catalogue agents non conformes."},
      {"a guarantee true", [](Json& d) { d["guarantees"]["network_called"] = true; },
       "Garanties du catalogue agents non conformes."},
      {"a guarantee missing", [](Json& d) { d["guarantees"].erase("board_modified"); },
       "Garanties du catalogue agents non conformes."},
      {"a digest of 63 characters",
       [](Json& d) { d["integrity"]["digest"] = d["integrity"]["digest"].get<std::string>().substr(1); },
       "Empreinte du catalogue agents absente.", false},
      {"a non-hexadecimal digest", [](Json& d) { d["integrity"]["digest"] = std::string(64, 'g'); },
       "Empreinte du catalogue agents absente.", false},
      {"the right digest in upper case",
       [](Json& d) { d["integrity"]["digest"] = ascii_upper(d["integrity"]["digest"].get<std::string>()); },
       "Empreinte du catalogue agents incohérente.", false},
      {"a well-formed other digest", [](Json& d) { d["integrity"]["digest"] = std::string(64, 'a'); },
       "Empreinte du catalogue agents incohérente.", false},
      {"an edit without a new digest", [&](Json& d) { policy(d, 0)["label"] = "Codex"; },
       "Empreinte du catalogue agents incohérente.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = validate_agent_adapter_policy_catalog(edited(c.edit, c.reseal));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.want);
  }
  // The unedited document passes, so each refusal above comes from its edit alone.
  EXPECT_TRUE(validate_agent_adapter_policy_catalog(signed_json()).ok());
}

TEST(AdapterPolicyCatalog, ExactStringArray) {
  Json doc = Json::parse(R"j({"a":{"b":["x","y"],"c":["x",1],"d":"x"}})j");
  // Only an array of strings, in exactly the given order and length, matches. A missing path fails
  // even against an empty list.
  EXPECT_TRUE(exact_string_array(doc, "/a/b", {"x", "y"}));
  EXPECT_FALSE(exact_string_array(doc, "/a/b", {"y", "x"}));
  EXPECT_FALSE(exact_string_array(doc, "/a/b", {"x"}));
  EXPECT_FALSE(exact_string_array(doc, "/a/c", {"x", "1"}));
  EXPECT_FALSE(exact_string_array(doc, "/a/d", {"x"}));
  EXPECT_FALSE(exact_string_array(doc, "/a/missing", {}));
}

TEST(AdapterPolicyCatalog, CommandThroughTheDispatcher) {
  testkit::FakeApp app;
  // Calls the command through the fake app's dispatcher with an empty argument object.
  auto r = app.call("get_agent_adapter_policy_catalog", Json::object());
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> ids;
  for (const auto& p : (*r)["policies"]) ids.push_back(p["adapter_id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"codex-cli", "claude-code", "hermes-agent", "kimi-code"}));
  // As the page reads it back: the digest is that of the text without integrity.
  auto reread = parse_json(write_json(*r));
  ASSERT_TRUE(reread.ok());
  EXPECT_TRUE(validate_agent_adapter_policy_catalog(*reread).ok());
}

}  // namespace
}  // namespace torvane::agent_adapter_policy
