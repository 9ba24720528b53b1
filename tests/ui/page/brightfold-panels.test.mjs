// The Brightfold experiment and its six steps, the Dorudevir Arena pilot and
// the human review, in the built page with a scripted bridge: the whole chain
// in order, consents and confirmations answered yes and no, late answers, the
// dispatcher's "not found" answer without the Brightfold subsystems, and
// hostile texts from the native side.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { servedApp, skip } from "./support/app.mjs";
import { START_COMMANDS, waitStatus } from "./support/helpers.mjs";
import { chain, mutate, LOCAL_ID, CODEX_ID } from "./fixtures/brightfold-chain.mjs";
import * as stackData from "./fixtures/stack-data.mjs";

const PROBE_ENTRY = fileURLToPath(new URL("./fixtures/brightfold-probe.js", import.meta.url));

const { withPage } = servedApp({ replace: { "app.js": PROBE_ENTRY } }, {
  prepare: async (page) => {
    await page.evaluate(() => {
      window.__copied = [];
      window.__confirms = [];
      window.__confirmAnswer = true;
      window.confirm = (text) => { window.__confirms.push(String(text)); return window.__confirmAnswer; };
      Object.defineProperty(navigator, "clipboard", { value: { writeText: async (text) => { window.__copied.push(text); } } });
      const { workspace } = window.__brightfoldProbe;
      workspace.setViewMode("advanced");
      workspace.revealWorkspaceFeature("brightfold");
      document.getElementById("brightfoldExecutionDetails").open = true;
    });
  },
});

const c0 = chain();
const absentSuite = { schema: c0.suiteStatus.schema, exists: false, contents_returned: false, vault_path_returned: false };
const absentSandbox = { ...c0.sandboxStatus, exists: false, receipt: null };

// Every Brightfold command answered with the coherent chain.
const chainCommands = (c = c0, extra = {}) => ({
  ...START_COMMANDS,
  get_brightfold_hidden_suite_status: { result: c.suiteStatus },
  get_brightfold_worker_sandbox_status: { result: absentSandbox },
  seal_brightfold_hidden_suite: { result: c.sealResult },
  clear_brightfold_hidden_suite: { result: absentSuite },
  compile_brightfold_experiment: { result: c.compile },
  prepare_brightfold_worker_sandbox: { result: c.prepareResult },
  clear_brightfold_worker_sandbox: { result: absentSandbox },
  probe_brightfold_isolation: { result: c.isolation },
  probe_brightfold_runtime: { result: c.runtime },
  run_brightfold_reference_pilot: { result: c.pilot },
  run_brightfold_ollama_candidate: { result: c.candidate },
  run_dorudevir_arena_codex_pilot: { result: c.arena },
  record_dorudevir_human_review: { result: c.review() },
  ...extra,
});

const STEPS = ["brightfold", "brightfoldVault", "brightfoldSandbox", "brightfoldIsolation", "brightfoldRuntime", "brightfoldRunner", "brightfoldCandidate", "dorudevirArena", "dorudevirReview"];
const BUTTONS = [
  "compileBrightfoldBtn", "sealBrightfoldVaultBtn", "refreshBrightfoldVaultBtn", "clearBrightfoldVaultBtn", "prepareBrightfoldSandboxBtn",
  "refreshBrightfoldSandboxBtn", "clearBrightfoldSandboxBtn", "probeBrightfoldIsolationBtn", "probeBrightfoldRuntimeBtn", "runBrightfoldPilotBtn",
  "runBrightfoldCandidateBtn", "runDorudevirArenaBtn", "copyDorudevirArenaBtn", "recordDorudevirReviewBtn",
];

const view = (page) => page.evaluate(([steps, buttons]) => {
  const $ = (id) => document.getElementById(id);
  const out = { status: [$("statusText").textContent, $("statusText").className], summary: $("brightfoldExecutionSummary").textContent };
  for (const step of steps) out[step] = [$(`${step}State`).textContent, $(`${step}Box`).textContent];
  out.enabled = buttons.filter((id) => !$(id).disabled);
  out.reviewHidden = $("dorudevirReviewPanel").hidden;
  out.model = $("brightfoldCandidateModel").value;
  out.codex = $("dorudevirArenaCandidate").value;
  out.consents = [$("dorudevirArenaQuotaConsent").checked, $("dorudevirArenaExecutionConsent").checked];
  return out;
}, [STEPS, BUTTONS]);

const click = (page, id) => page.evaluate((i) => document.getElementById(i).click(), id);
const choose = (page, id, value) => page.evaluate(([i, v]) => {
  const element = document.getElementById(i);
  if (element.type === "checkbox") element.checked = v;
  else element.value = v;
  element.dispatchEvent(new Event("change", { bubbles: true }));
}, [id, value]);
const stackBox = (page, key, checked) => page.evaluate(([k, v]) => {
  const box = document.querySelector(`input[name="brightfoldStack"][value="${k}"]`);
  box.checked = v;
  box.dispatchEvent(new Event("change", { bubbles: true }));
}, [key, checked]);
const calls = (page, name) => page.evaluate((n) => window.__fakeBridge.calls.filter((c) => c.name === n).map((c) => c.args), name);
const idle = (page) => page.waitForFunction(() => !document.getElementById("statusText").textContent.endsWith("..."));

// The plan and the routing of the agent panels, then a redraw.
const giveRouting = (page, c = c0) => page.evaluate(([plan, routing]) => {
  const { state, hooks } = window.__brightfoldProbe;
  state.dorudevirComposer = { plan };
  state.capabilityRouter = routing;
  hooks.call("renderBrightfoldExperiment");
  hooks.call("renderBrightfoldCandidate");
}, [c.plan, c.routing]);

// From the start to a held experiment with matching workspaces, isolation,
// Chromium and the pilot.
async function throughPilot(page) {
  await giveRouting(page);
  await stackBox(page, "hermes-codex-claude", false);
  await stackBox(page, "ollama-local", true);
  await click(page, "compileBrightfoldBtn");
  await waitStatus(page, "Expérience Brightfold prête, sans exécution");
  await click(page, "prepareBrightfoldSandboxBtn");
  await waitStatus(page, "Workspaces Brightfold préparés");
  await click(page, "probeBrightfoldIsolationBtn");
  await waitStatus(page, "Canari d'isolation Brightfold vérifié");
  await click(page, "probeBrightfoldRuntimeBtn");
  await waitStatus(page, "Chromium isolé vérifié");
  await click(page, "runBrightfoldPilotBtn");
  await waitStatus(page, "Pilote isolé Brightfold vérifié");
}

test("without the bridge every step asks for the native app and nothing can be started", { skip }, async () => {
  await withPage({}, async (page) => {
    await giveRouting(page);
    const v = await view(page);
    for (const step of STEPS.slice(0, 8)) assert.equal(v[step][0], "app native requise", step);
    assert.match(v.brightfold[1], /uniquement dans l'application Windows\/Linux/);
    assert.deepEqual(v.enabled, []);
    assert.equal(v.reviewHidden, true);
  });
});

test("the compiled experiment goes to the ledger as the whole compile result its contract checks", { skip }, async () => {
  const appended = stackData.ledger([stackData.entry(1, "brightfold_experiment_compiled", "brightfold")]);
  const commands = chainCommands(c0, {
    get_evidence_ledger: { result: stackData.ledger() },
    append_evidence_entry: { result: { schema: "veltrano.evidence_append_result.v1", appended: true, ledger: appended } },
  });
  await withPage({ bridge: { commands } }, async (page) => {
    await page.waitForFunction(() => document.getElementById("brightfoldVaultState").textContent === "scellée localement");
    await giveRouting(page);
    await stackBox(page, "ollama-local", true);
    await stackBox(page, "hermes-codex-claude", false);
    await click(page, "compileBrightfoldBtn");
    await waitStatus(page, "Expérience Brightfold prête, sans exécution");
    assert.equal(await page.evaluate(() => document.getElementById("evidenceLedgerSource").value), "brightfold_experiment_compiled");
    await click(page, "appendEvidenceBtn");
    await waitStatus(page, "Expérience Brightfold préparée ajouté au Ledger");
    const [sent] = await calls(page, "append_evidence_entry");
    assert.equal(sent.request.event_type, "brightfold_experiment_compiled");
    assert.equal(sent.request.source_document.schema, "veltrano.brightfold_compile_result.v1");
    assert.deepEqual(sent.request.source_document, c0.compile);
  });
});

test("the whole chain in order, each step gated on the one before", { skip }, async () => {
  await withPage({ bridge: { commands: chainCommands() } }, async (page) => {
    await page.waitForFunction(() => document.getElementById("brightfoldVaultState").textContent === "scellée localement");
    let v = await view(page);
    assert.equal(v.brightfold[0], "Dorudevir requise");
    assert.deepEqual(v.enabled, ["sealBrightfoldVaultBtn", "refreshBrightfoldVaultBtn", "clearBrightfoldVaultBtn", "refreshBrightfoldSandboxBtn"]);
    assert.match(v.brightfoldVault[1], /5 seeds privés · 5 familles de checks · SHA-256 c3c3c3c3c3c3…c3c3c3c3/);

    await giveRouting(page);
    await stackBox(page, "ollama-local", true);
    v = await view(page);
    assert.equal(v.model, LOCAL_ID, "the first non-starter model is preselected");
    assert.equal(v.brightfold[0], "prêt à préparer");
    await stackBox(page, "hermes-codex-claude", false);
    await click(page, "compileBrightfoldBtn");
    await waitStatus(page, "Expérience Brightfold prête, sans exécution");
    const [compileArgs] = await calls(page, "compile_brightfold_experiment");
    assert.deepEqual(
      [compileArgs.request.seed_count, compileArgs.request.candidate_stacks, compileArgs.request.ollama_candidate_id, compileArgs.request.claim_level],
      [3, ["codex-solo", "claude-solo", "ollama-local"], LOCAL_ID, "exploratory"]);
    v = await view(page);
    assert.equal(v.brightfold[0], "exploratoire prêt");
    assert.match(v.brightfold[1], /bf-0a1b2c3d.*vorure-dizo-v1 · 3 seed\(s\) · starter scellé/);
    assert.match(v.brightfold[1], /Exécutant : qwen3:8b/);
    assert.equal(v.brightfoldSandbox[0], "prêts à matérialiser");
    assert.equal(v.brightfoldIsolation[0], "workspaces requis");
    assert.ok(!v.enabled.includes("probeBrightfoldIsolationBtn"));

    await click(page, "prepareBrightfoldSandboxBtn");
    await waitStatus(page, "Workspaces Brightfold préparés");
    v = await view(page);
    assert.deepEqual([v.brightfoldSandbox[0], v.brightfoldIsolation[0], v.brightfoldRuntime[0], v.brightfoldRunner[0], v.brightfoldCandidate[0]],
      ["workspaces vérifiés", "à tester", "isolation requise", "préflight requis", "préflight requis"]);
    await page.waitForFunction(() => document.getElementById("brightfoldExecutionSummary").textContent === "2/6 vérifiées · 4 à préparer");

    await click(page, "probeBrightfoldIsolationBtn");
    await waitStatus(page, "Canari d'isolation Brightfold vérifié");
    const [isoArgs] = await calls(page, "probe_brightfold_isolation");
    assert.equal(isoArgs.request.prefer_wsl, true);
    v = await view(page);
    assert.equal(v.brightfoldIsolation[0], "canari isolé vérifié");
    assert.match(v.brightfoldIsolation[1], /Bubblewrap Linux · canari réussi.*bubblewrap 0\.8\.0/);

    await click(page, "probeBrightfoldRuntimeBtn");
    await waitStatus(page, "Chromium isolé vérifié");
    v = await view(page);
    assert.match(v.brightfoldRuntime[1], /Chromium headless démarre dans Linux.*installation système · canari 412 ms/);

    await click(page, "runBrightfoldPilotBtn");
    await waitStatus(page, "Pilote isolé Brightfold vérifié");
    v = await view(page);
    assert.equal(v.brightfoldRunner[0], "transport isolé vérifié");
    assert.match(v.brightfoldRunner[1], /linux-bwrap-native · worker 120 ms · vérification 80 ms/);
    assert.equal(v.brightfoldCandidate[0], "prêt sur consentement");

    await click(page, "runBrightfoldCandidateBtn");
    await waitStatus(page, "Gameplay visible et holdout de qwen3:8b vérifiés sans réseau");
    const [candArgs] = await calls(page, "run_brightfold_ollama_candidate");
    assert.deepEqual(candArgs.request.budget, { max_duration_seconds: 300, max_attempts: 1, max_api_cost_eur: 0, max_output_bytes: 524288 });
    assert.equal(candArgs.request.reference_pilot_result.pilot_id, c0.pilot.pilot_id);
    v = await view(page);
    assert.equal(v.brightfoldCandidate[0], "holdout vérifié");
    assert.match(v.brightfoldCandidate[1], /Ollama natif · génération 12\.3 s · statique 38 ms · visible 4\.3 s · holdout 2\.1 s/);
    assert.match(v.brightfoldCandidate[1], /3 captures vérifiées.*5 seeds absents du prompt/);
    assert.equal(v.summary, "6/6 étapes vérifiées");
    const confirms = await page.evaluate(() => window.__confirms);
    assert.equal(confirms[0], "Lancer le pilote technique Brightfold ?\n\nIl exécute un worker déterministe sans IA, sans réseau et sans API payante, puis un évaluateur séparé. Il ne teste pas encore Codex, Claude ou Hermes.");
    assert.match(confirms[1], /^Lancer qwen3:8b comme candidat Brightfold \?\n\nBudget : 300 secondes, 1 tentative/);

    await click(page, "copyBrightfoldProtocolBtn");
    await waitStatus(page, "Protocole Brightfold copié");
    const protocol = await page.evaluate(() => window.__copied.at(-1));
    assert.ok(protocol.endsWith("\n"));
    assert.ok(protocol.includes("- Workspaces frais : 9 préparés, sans exécution\n- Backend d'isolation : linux-bwrap-native (canari vérifié)"));
    assert.ok(protocol.includes("- Modèle local candidat lancé : oui"));

    // The Codex pilot: with one consent unchecked, one step is missing.
    await page.evaluate(() => window.__brightfoldProbe.workspace.revealWorkspaceFeature("dorudevir_arena"));
    v = await view(page);
    assert.equal(v.codex, CODEX_ID);
    assert.equal(v.dorudevirArena[0], "2 prérequis");
    await choose(page, "dorudevirArenaQuotaConsent", true);
    v = await view(page);
    assert.equal(v.dorudevirArena[0], "1 prérequis");
    assert.equal(v.dorudevirArena[1], "Préparer le pilote CodexAutoriser l'écriture et l'exécution dans le workspace jetable");
    assert.ok(!v.enabled.includes("runDorudevirArenaBtn"));
    await choose(page, "dorudevirArenaExecutionConsent", true);
    v = await view(page);
    assert.equal(v.dorudevirArena[0], "prêt sur consentement");
    await choose(page, "dorudevirArenaDuration", "");
    await click(page, "runDorudevirArenaBtn");
    // The budget change cleared the consents silently: nothing was sent.
    assert.deepEqual(await calls(page, "run_dorudevir_arena_codex_pilot"), []);
    await choose(page, "dorudevirArenaQuotaConsent", true);
    await choose(page, "dorudevirArenaExecutionConsent", true);
    await click(page, "runDorudevirArenaBtn");
    await waitStatus(page, "Pilote Codex vérifié dans Dorudevir Arena");
    const [arenaArgs] = await calls(page, "run_dorudevir_arena_codex_pilot");
    assert.equal(arenaArgs.request.budget.max_duration_seconds, 300, "300 when the budget select is empty");
    assert.equal(arenaArgs.request.consent.candidate_id, CODEX_ID);
    assert.equal(arenaArgs.request.consent.hidden_suite_allowed, false);
    v = await view(page);
    assert.equal(v.dorudevirArena[0], "pilote Codex vérifié");
    assert.match(v.dorudevirArena[1], /Codex CLI · Vorure Dizo exécuté.*linux · 61\.2 s · workspace supprimé.*7\/7.*39\/39/);
    assert.deepEqual(v.consents, [false, false]);
    assert.equal(v.dorudevirArena[0], "pilote Codex vérifié");
    assert.equal(v.reviewHidden, false);
    assert.equal(v.dorudevirReview[0], "2 accusés requis");
    // The ledger offers the accepted run as its source.
    const ledgerSource = () => page.evaluate(() => {
      const select = document.getElementById("evidenceLedgerSource");
      return [select.value, [...select.options].filter((o) => !o.disabled).map((o) => o.value)];
    });
    let [source, offered] = await ledgerSource();
    assert.equal(source, "dorudevir_arena_codex_pilot_verified");
    assert.ok(offered.includes("dorudevir_arena_codex_pilot_verified"), offered.join(" "));

    await click(page, "copyDorudevirArenaBtn");
    await waitStatus(page, "Reçu Dorudevir Arena copié");
    assert.ok((await page.evaluate(() => window.__copied.at(-1))).startsWith("# Reçu Dorudevir Arena · pilote Codex\n\n- Run : wsa-run_0001\n"));

    // The review: "Rejeter ce reçu" shows its reason; the held decision blocks comparison.
    await page.evaluate(() => { document.getElementById("dorudevirReviewPanel").open = true; });
    await page.evaluate((review) => window.__fakeBridge.setCommand("record_dorudevir_human_review", { result: review }), c0.review("reject_run"));
    await choose(page, "dorudevirReviewDecision", "reject_run");
    const reason = await page.evaluate(() => [...document.getElementById("dorudevirReviewReason").options].map((o) => [o.value, o.textContent]));
    assert.deepEqual(reason, [["signed_public_receipt_rejected", "Reçu public rejeté"]]);
    await choose(page, "dorudevirReviewReceiptAck", true);
    await choose(page, "dorudevirReviewLimitsAck", true);
    assert.equal((await view(page)).dorudevirReview[0], "prête à signer");
    await click(page, "recordDorudevirReviewBtn");
    await waitStatus(page, "Revue humaine : Reçu rejeté");
    const [reviewArgs] = await calls(page, "record_dorudevir_human_review");
    assert.deepEqual([reviewArgs.request.decision, reviewArgs.request.reason_code], ["reject_run", "signed_public_receipt_rejected"]);
    v = await view(page);
    assert.equal(v.dorudevirReview[0], "reçu rejeté");
    assert.match(v.dorudevirReview[1], /Comparaison bloquée.*Livraison interdite.*Gagnant non déclaré/);
    [source, offered] = await ledgerSource();
    assert.equal(source, "dorudevir_human_review_recorded");
    assert.ok(offered.includes("dorudevir_human_review_recorded") && offered.includes("dorudevir_arena_codex_pilot_verified"), offered.join(" "));

    // A recompiled plan no longer matches the run: the review section hides.
    await page.evaluate(() => {
      const { state, hooks } = window.__brightfoldProbe;
      state.dorudevirComposer = { plan: { ...state.dorudevirComposer.plan, integrity: { digest: "9".repeat(64) } } };
      hooks.call("renderDorudevirArena");
    });
    v = await view(page);
    assert.equal(v.reviewHidden, true);
    assert.notEqual(v.dorudevirArena[0], "pilote Codex vérifié");
  });
});

test("a pilot started while the candidate runs makes the candidate's answer refused", { skip }, async () => {
  const newerPilot = { ...c0.pilot, pilot_id: "bfp-newer001", integrity: { digest: "4".repeat(64) } };
  await withPage({ bridge: { commands: chainCommands(c0, { run_brightfold_ollama_candidate: { hold: true, result: c0.candidate } }) } }, async (page) => {
    await throughPilot(page);
    await click(page, "runBrightfoldCandidateBtn");
    await page.waitForFunction(() => window.__fakeBridge.heldCount("run_brightfold_ollama_candidate") === 1);
    assert.equal((await view(page)).brightfoldCandidate[0], "génération puis holdout");
    await page.evaluate((p) => window.__fakeBridge.setCommand("run_brightfold_reference_pilot", { result: p }), newerPilot);
    await click(page, "runBrightfoldPilotBtn");
    await waitStatus(page, "Pilote isolé Brightfold vérifié");
    await page.evaluate(() => window.__fakeBridge.release("run_brightfold_ollama_candidate"));
    await waitStatus(page, "Candidat Brightfold : preuve native du candidat Ollama non conforme");
    const v = await view(page);
    assert.deepEqual([v.brightfoldCandidate[0], v.status[1]], ["candidat refusé", "error"]);
    assert.equal(v.brightfoldRunner[0], "transport isolé vérifié");
  });
});

test("a budget change clears only the candidate proof; a refused confirmation changes nothing", { skip }, async () => {
  await withPage({ bridge: { commands: chainCommands() } }, async (page) => {
    await throughPilot(page);
    await click(page, "runBrightfoldCandidateBtn");
    await waitStatus(page, "Gameplay visible et holdout de qwen3:8b vérifiés sans réseau");
    await choose(page, "brightfoldCandidateDuration", "600");
    let v = await view(page);
    assert.deepEqual([v.brightfold[0], v.brightfoldRunner[0], v.brightfoldCandidate[0]], ["exploratoire prêt", "transport isolé vérifié", "prêt sur consentement"]);

    // Replacing the suite asks first; "no" leaves everything and says nothing.
    await page.evaluate(() => { window.__confirmAnswer = false; });
    const before = await view(page);
    await click(page, "sealBrightfoldVaultBtn");
    assert.equal((await page.evaluate(() => window.__confirms)).at(-1), "Remplacer la suite cachée locale ? Les expériences liées à son ancienne empreinte devront être recréées.");
    assert.deepEqual(await view(page), before);
    assert.deepEqual(await calls(page, "seal_brightfold_hidden_suite"), []);

    // "Yes" replaces it: the experiment and everything after it is cleared.
    await page.evaluate((r) => { window.__confirmAnswer = true; window.__fakeBridge.setCommand("seal_brightfold_hidden_suite", { result: { ...r, replaced: true } }); }, c0.sealResult);
    await click(page, "sealBrightfoldVaultBtn");
    await waitStatus(page, "Suite cachée remplacée");
    const [sealArgs] = await calls(page, "seal_brightfold_hidden_suite");
    assert.deepEqual(sealArgs.request, { schema: "veltrano.brightfold_hidden_suite_seal_request.v1", benchmark_id: "vorure-dizo-v1", hidden_seed_count: 5, replace_existing: true });
    v = await view(page);
    assert.deepEqual([v.brightfold[0], v.brightfoldSandbox[0], v.brightfoldRunner[0]], ["prêt à préparer", "batch ancien", "préflight requis"]);
    assert.ok(!v.enabled.includes("probeBrightfoldIsolationBtn"));
  });
});

test("a compile answer for inputs changed meanwhile is not adopted", { skip }, async () => {
  await withPage({ bridge: { commands: chainCommands(c0, { compile_brightfold_experiment: { hold: true, result: c0.compile } }) } }, async (page) => {
    await giveRouting(page);
    await click(page, "compileBrightfoldBtn");
    await page.waitForFunction(() => window.__fakeBridge.heldCount("compile_brightfold_experiment") === 1);
    assert.equal((await view(page)).brightfold[0], "préflight local");
    await choose(page, "brightfoldSeedCount", "1");
    await page.evaluate(() => window.__fakeBridge.release("compile_brightfold_experiment"));
    await waitStatus(page, "Préflight Brightfold ignoré : les choix ont changé pendant la préparation");
    let v = await view(page);
    assert.equal(v.brightfold[0], "prêt à préparer");
    assert.ok(v.enabled.includes("compileBrightfoldBtn"));
    assert.ok(!v.enabled.includes("prepareBrightfoldSandboxBtn"));

    // The same for a clearing from the plan or the routing.
    await click(page, "compileBrightfoldBtn");
    await page.waitForFunction(() => window.__fakeBridge.heldCount("compile_brightfold_experiment") === 1);
    await page.evaluate(() => window.__brightfoldProbe.hooks.call("clearBrightfold"));
    await page.evaluate(() => window.__fakeBridge.release("compile_brightfold_experiment"));
    await waitStatus(page, "Préflight Brightfold ignoré : les choix ont changé pendant la préparation");
    v = await view(page);
    assert.equal(v.brightfold[0], "prêt à préparer");
    assert.equal((await calls(page, "compile_brightfold_experiment"))[1].request.seed_count, 1);
  });
});

test("without the Brightfold subsystems: silent start-up errors in the boxes, then the compile failure", { skip }, async () => {
  await withPage({ bridge: { commands: { ...START_COMMANDS } } }, async (page) => {
    await page.waitForFunction(() => document.getElementById("brightfoldSandboxState").textContent === "sandbox refusé");
    await page.waitForFunction(() => document.getElementById("brightfoldVaultState").textContent === "vault refusé");
    let v = await view(page);
    assert.equal(v.brightfoldVault[1], "Suite cachée non fiableCommand get_brightfold_hidden_suite_status not found");
    assert.equal(v.brightfoldSandbox[1], "Espaces non fiablesCommand get_brightfold_worker_sandbox_status not found");
    assert.ok(!/Hidden Suite|Sandbox Brightfold/.test(v.status[0]), v.status[0]);
    await giveRouting(page);
    await click(page, "compileBrightfoldBtn");
    await waitStatus(page, "Brightfold : Command compile_brightfold_experiment not found");
    v = await view(page);
    assert.deepEqual([v.brightfold[0], v.brightfold[1], v.status[1]], ["préflight refusé", "Expérience non préparéeCommand compile_brightfold_experiment not found", "error"]);
  });
});

test("refused answers name their rule, and hostile texts render as text", { skip }, async () => {
  const hostile = "<img src=x onerror=\"window.__xss=1\">";
  const c = chain();
  c.routing.candidates[2].label = hostile;
  c.compile.experiment.candidate_stacks[1] = { ...c.compile.experiment.candidate_stacks[1], available: false, key: hostile, blockers: [hostile] };
  const isolationDown = {
    ...c.isolation, capabilities: {},
    candidates: [{ id: "linux-bwrap-native", label: hostile, version: hostile, canary_passed: false, reason_code: hostile }],
    security: { ...c.isolation.security, canary_command_succeeded: false },
    readiness: { ...c.isolation.readiness, isolation_backend_ready: false, blockers: [...c.isolation.readiness.blockers, "verified_isolation_backend_unavailable"] },
  };
  await withPage({ bridge: { commands: chainCommands(c, { probe_brightfold_isolation: { result: isolationDown } }) } }, async (page) => {
    await giveRouting(page, c);
    await stackBox(page, "ollama-local", true);
    const options = await page.evaluate(() => [...document.getElementById("brightfoldCandidateModel").options].map((o) => o.textContent));
    assert.ok(options.includes(hostile));
    await click(page, "compileBrightfoldBtn");
    await waitStatus(page, "Expérience Brightfold prête, sans exécution");
    await click(page, "prepareBrightfoldSandboxBtn");
    await waitStatus(page, "Workspaces Brightfold préparés");
    await click(page, "probeBrightfoldIsolationBtn");
    await waitStatus(page, "Aucun backend d'isolation vérifié");
    const v = await view(page);
    assert.equal(v.brightfoldIsolation[0], "backend indisponible");
    assert.ok(v.brightfoldIsolation[1].includes(`${hostile}: backend non vérifié`));
    assert.ok(v.brightfold[1].includes(hostile));
    await page.waitForFunction(() => document.getElementById("brightfoldExecutionSummary").textContent === "1 étape à corriger");
    assert.equal(await page.evaluate(() => document.querySelectorAll(".brightfold-panel img").length), 0);
    assert.equal(await page.evaluate(() => window.__xss), undefined);

    // A non-conforming probe answer leaves no result.
    await page.evaluate((doc) => window.__fakeBridge.setCommand("probe_brightfold_isolation", { result: doc }), mutate(c.isolation, "candidates.0.canary_passed", false));
    await click(page, "probeBrightfoldIsolationBtn");
    await waitStatus(page, "Isolation Brightfold : résultat natif du préflight non conforme");
    assert.equal((await view(page)).brightfoldIsolation[0], "préflight refusé");
  });
});

test("a compile result with agents_started true is refused; a Chromium command in manual mode too", { skip }, async () => {
  const c = chain();
  const manual = {
    ...c.runtime,
    requirements: { ...c.runtime.requirements, chromium: { ...c.runtime.requirements.chromium, launch_canary_passed: false } },
    readiness: { ...c.runtime.readiness, runtime_ready: false, browser_runtime_ready: false, worker_browser_execution_ready: false, blockers: ["chromium_runtime_missing"] },
    security: { ...c.runtime.security, browser_launch_canary_succeeded: false },
    guidance: { mode: "copy_command", command: "npx --yes playwright install --with-deps chromium", detail: "Chromium manque.", requires_user_confirmation: true },
  };
  await withPage({ bridge: { commands: chainCommands(c, { compile_brightfold_experiment: { result: mutate(c.compile, "agents_started", true) }, probe_brightfold_runtime: { result: manual } }) } }, async (page) => {
    await giveRouting(page);
    await click(page, "compileBrightfoldBtn");
    await waitStatus(page, "Brightfold : réponse native Brightfold non conforme au préflight");
    await page.evaluate((doc) => window.__fakeBridge.setCommand("compile_brightfold_experiment", { result: doc }), c.compile);
    await click(page, "compileBrightfoldBtn");
    await waitStatus(page, "Expérience Brightfold prête, sans exécution");
    await click(page, "prepareBrightfoldSandboxBtn");
    await waitStatus(page, "Workspaces Brightfold préparés");
    await click(page, "probeBrightfoldIsolationBtn");
    await waitStatus(page, "Canari d'isolation Brightfold vérifié");
    await click(page, "probeBrightfoldRuntimeBtn");
    await waitStatus(page, "Chromium doit être installé dans Linux/WSL");
    let v = await view(page);
    assert.equal(v.brightfoldRuntime[0], "installation guidée");
    assert.match(v.brightfoldRuntime[1], /Chromium absent dans Linux\/WSLChromium manque\..*La commande reste inactive/);
    await click(page, "copyBrightfoldRuntimeCommandBtn");
    await waitStatus(page, "Commande d'installation Chromium copiée");
    assert.equal(await page.evaluate(() => window.__copied.at(-1)), "npx --yes playwright install --with-deps chromium");

    await page.evaluate((doc) => window.__fakeBridge.setCommand("probe_brightfold_runtime", { result: doc }), { ...manual, guidance: { ...manual.guidance, mode: "manual" } });
    await click(page, "probeBrightfoldRuntimeBtn");
    await waitStatus(page, "Chromium Brightfold : résultat natif du préflight Chromium non conforme");
    v = await view(page);
    assert.equal(v.brightfoldRuntime[0], "préflight refusé");
    assert.equal(await page.evaluate(() => document.getElementById("copyBrightfoldRuntimeCommandBtn").hidden), true);
  });
});
