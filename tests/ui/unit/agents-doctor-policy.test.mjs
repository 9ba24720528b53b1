// The agent runtime doctor's summary and Markdown, and the rules under which
// the agent adapter policy catalogue is accepted or refused whole.
import { test } from "node:test";
import assert from "node:assert/strict";
import { agentRuntimeDoctorSummary, doctorFacts, agentRuntimeDoctorMarkdown, doctorStatusLabel, demoAgentRuntimeDoctor } from "../../../ui/src/agents/doctor-rules.js";
import { validAgentAdapterPolicyCatalog, policyDetail, policySummaryMarkdown, BOUNDARIES } from "../../../ui/src/agents/policy-rules.js";
import { validCatalog, doctorResult } from "../page/fixtures/agent-data.mjs";
import { nativeAnswerGolden } from "../tools/native-goldens.mjs";

test("the doctor summary forces the privacy members false and drops the installation path", () => {
  const s = agentRuntimeDoctorSummary(doctorResult());
  assert.equal(s.model.model_called, false);
  assert.equal(s.runtime.installation_path_exposed, false);
  assert.equal(JSON.stringify(s).includes("/home/ana"), false);
  assert.deepEqual([s.evidence.credentials_read, s.evidence.session_content_read, s.evidence.network_request_made], [false, false, true]);
  assert.equal(agentRuntimeDoctorSummary({ status: "ready" }), null);
  const empty = agentRuntimeDoctorSummary({ schema_version: "x" });
  assert.deepEqual([empty.status, empty.runtime.name, empty.model.authentication, empty.security.status, empty.checks, empty.control.enabled_toolsets],
    ["unknown", "Hermes Agent", "not_inspected", "not_run", [], 0]);
  assert.ok(agentRuntimeDoctorSummary(demoAgentRuntimeDoctor()));
  assert.deepEqual(["ready", "attention", "not_detected", "other"].map(doctorStatusLabel), ["prêt", "attention", "non détecté", "inconnu"]);
});

test("security fact and note for each status", () => {
  const cases = [
    [{ status: "findings", findings: 3, high: 1, network_check_requested: true }, true, "3 avis · 1 élevé(s)", "contrôle OSV lancé"],
    [{ status: "clear", network_check_requested: true }, false, "aucun avis connu", "contrôle OSV demandé"],
    [{ status: "not_run_network_consent_required" }, false, "OSV non lancé", "aucun réseau"],
    [{ status: "timeout", network_check_requested: true }, true, "OSV délai dépassé", "contrôle OSV lancé"],
    [{ status: "weird" }, false, "non attesté", "aucun réseau"],
  ];
  for (const [security, network, value, note] of cases) {
    const s = agentRuntimeDoctorSummary(doctorResult({ security, evidence: { network_request_made: network } }));
    const fact = doctorFacts(s).find(([caption]) => caption === "Sécurité");
    assert.deepEqual(fact.slice(1), [value, note], security.status);
  }
  const facts = doctorFacts(agentRuntimeDoctorSummary(doctorResult()));
  assert.equal(facts.length, 8);
  assert.deepEqual(facts[5], ["Kanban", "7 tâche(s)", "3 active(s) · 1 bloquée(s)"]);
});

test("the doctor Markdown", () => {
  const md = agentRuntimeDoctorMarkdown(agentRuntimeDoctorSummary(doctorResult()));
  assert.match(md, /^# Agent Runtime Doctor\n\n- Statut : attention\n- Runtime : Hermes Agent 0\.5\.1 · linux_native\n/);
  assert.match(md, /\n- Sécurité : 3 avis \(1 élevé, 0 modéré\)\n\n## Contrôles\n- \[ok\] Contrôle ACP : ACP disponible\.\n- \[bad\] Dépendances : 1 avis élevé\.\n\n## Bornes\n- Les avis OSV/);
  const bare = agentRuntimeDoctorMarkdown(agentRuntimeDoctorSummary({ schema_version: "x", security: { status: "clear" } }));
  assert.match(bare, /- Runtime : Hermes Agent version non attestée · unknown\n/);
  assert.match(bare, /- Sécurité : clear\n\n## Contrôles\n- Aucun contrôle détaillé\.\n\n## Bornes$/);
});

test("the catalogue is refused whole when any rule breaks", () => {
  const mutate = (fn) => { const c = validCatalog(); fn(c); return c; };
  const codex = (c) => c.policies.find((p) => p.adapter_id === "codex-cli");
  assert.equal(validAgentAdapterPolicyCatalog(validCatalog()), true);
  assert.equal(validAgentAdapterPolicyCatalog(mutate((c) => { c.integrity.digest = c.integrity.digest.toUpperCase(); })), true);
  const refused = {
    "durations [180, 300]": (c) => { codex(c).budget.duration_options_seconds = [180, 300]; },
    "durations as texts": (c) => { codex(c).budget.duration_options_seconds = ["180", "300", "600"]; },
    "a fifth adapter": (c) => { c.policies.push({ ...c.policies[1], adapter_id: "aider" }); },
    "hermes instead of hermes-agent": (c) => { c.policies[2].adapter_id = "hermes"; },
    "a duplicated adapter": (c) => { c.policies[3] = { ...c.policies[1] }; },
    "one boundary true": (c) => { c.policies[2].boundaries.merge_authorized = true; },
    "one boundary missing": (c) => { delete c.policies[0].boundaries.personal_paths_returned; },
    "two attempts": (c) => { codex(c).budget.max_attempts = 2; },
    "another output budget": (c) => { codex(c).budget.max_output_bytes = 1048576; },
    "another benchmark": (c) => { codex(c).execution.benchmark_id = "other"; },
    "codex detection only": (c) => { codex(c).current_state = "detect_only"; },
    "a detection enabled": (c) => { c.policies[1].execution.enabled = true; },
    "a short digest": (c) => { c.integrity.digest = "abc"; },
    "another kind": (c) => { c.catalog_kind = "remote"; },
    "another schema": (c) => { c.schema = "veltrano.agent_adapter_policy_catalog.v2"; },
    "execution started": (c) => { c.guarantees.execution_started = true; },
    "no human approval": (c) => { c.guarantees.human_approval_required_before_every_run = false; },
  };
  for (const [name, fn] of Object.entries(refused)) assert.equal(validAgentAdapterPolicyCatalog(mutate(fn)), false, name);
  assert.equal(BOUNDARIES.length, 11);
});

test("policy labels and the summary", () => {
  const c = validCatalog();
  assert.equal(policyDetail(c.policies[0]), "Vorure Dizo uniquement · 1 essai · 3 min / 5 min / 10 min · 512 Kio · coût ou quota inconnu");
  assert.equal(policyDetail(c.policies[1]), "Aucune mission autorisée · contrat d'exécution, budget et frontière workspace encore absents");
  const md = policySummaryMarkdown(c);
  assert.match(md, /^# Agent Adapter Policy · Veltrano\n\n- Contrat : veltrano\.agent_adapter_policy_catalog\.v1\n- Adaptateurs décrits : 4\n- Pilotes bornés : 1\n- Détection seulement : 3\n/);
  assert.match(md, /\n- Codex CLI : Pilote public borné · Vorure Dizo/);
  assert.ok(md.endsWith(`SHA-256 : ${c.integrity.digest}`));
});

// The members of a document, as paths, arrays read through their first item.
function memberPaths(value, prefix = "") {
  if (Array.isArray(value)) return value.length ? memberPaths(value[0], `${prefix}[]`) : [];
  if (!value || typeof value !== "object") return [];
  return Object.keys(value).sort().flatMap((k) => [`${prefix}.${k}`, ...memberPaths(value[k], `${prefix}.${k}`)]);
}

test("the page's example has the members of the native inspection, with values the inspection writes", () => {
  const native = nativeAnswerGolden("inspect_agent_runtime");
  const demo = demoAgentRuntimeDoctor();
  assert.deepEqual(memberPaths(demo), memberPaths(native));
  const keys = new Set(["runtime", "acp", "provider", "authentication", "reasoning", "gateway", "profiles", "security"]);
  assert.ok(demo.checks.every((c) => keys.has(c.key)), demo.checks.map((c) => c.key).join());
  assert.equal(demo.evidence.source, native.evidence.source);
  assert.ok(["native", "not_detected"].includes(demo.runtime.environment));
});
