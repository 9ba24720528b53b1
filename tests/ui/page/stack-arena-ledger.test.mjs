// The Stack Arena, its compass and finish review, and the evidence ledger
// with the signed proof folder, in the built page with a scripted bridge:
// seal, export, time (page clock set by the test), evaluate (run, conclusive
// and inconclusive receipts), scoreboard, compass (a late one dropped),
// finish review, ledger append and duplicate, proof export cancelled and
// exported, file gate, refused reset, a dispatcher without the commands,
// restore, hostile texts.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { servedApp, skip } from "./support/app.mjs";
import { START_COMMANDS, waitStatus } from "./support/helpers.mjs";
import * as data from "./fixtures/stack-data.mjs";

const PROBE_ENTRY = fileURLToPath(new URL("./fixtures/image-probe.js", import.meta.url));
const RUNS_KEY = "veltrano.localTorvane.brightfoldStackRuns.v1";
const REVIEWS_KEY = "veltrano.localTorvane.brightfoldStackFinishReviews.v1";
const T0 = 1_800_000_000_000;

const { withPage } = servedApp({ replace: { "app.js": PROBE_ENTRY } }, {
  prepare: async (page) => {
    await page.evaluate((t0) => {
      window.__copied = [];
      window.__confirms = [];
      window.__confirmAnswer = true;
      window.confirm = (text) => { window.__confirms.push(text); return window.__confirmAnswer; };
      window.__now = t0;
      Date.now = () => window.__now;
      Object.defineProperty(navigator, "clipboard", { value: { writeText: async (text) => { window.__copied.push(text); } } });
      const { workspace } = window.__imageProbe;
      workspace.setViewMode("advanced");
      workspace.revealWorkspaceFeature("brightfold");
      for (const id of ["brightfoldStackArenaDetails", "brightfoldStackCompassDetails", "brightfoldFinishReviewDetails", "proofExportDetails"]) {
        document.getElementById(id).open = true;
      }
    }, T0);
  },
});

const PLAN = data.plan();
const EXPORT = data.exportReceipt(PLAN);
const RUN = data.run();
const BOARD = data.scoreboard();
const bridge = (commands = {}) => ({
  commands: {
    ...START_COMMANDS,
    get_evidence_ledger: { result: data.ledger() },
    compile_brightfold_stack_plan: { result: PLAN },
    export_brightfold_stack_starter: { result: EXPORT },
    evaluate_brightfold_stack_artifact: { result: RUN },
    compile_brightfold_stack_scoreboard: { result: BOARD },
    ...commands,
  },
});

// What the page shows of the documents it is fed.
const EXPORTED = `Kit ${EXPORT.folder_name} exporté`;
const pad = (n) => String(n).padStart(2, "0");
const hms = (ms) => `${pad(Math.floor(ms / 3_600_000))}:${pad(Math.floor(ms / 60_000) % 60)}:${pad(Math.floor(ms / 1000) % 60)}`;
const re = (text) => String(text).replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const costText = (cost) => `${cost.monthly_subscription_eur === null ? "abonnement inconnu" : `${cost.monthly_subscription_eur.toFixed(2)} €/mois`} · ${
  cost.marginal_cost_complete ? `${(cost.median_marginal_eur ?? cost.known_marginal_components_eur).toFixed(4)} €/run` : "coût/run incomplet"}`;

const $text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const enabled = (page, ids) => page.evaluate((list) => list.filter((i) => !document.getElementById(i).disabled), ids);
const click = (page, id) => page.evaluate((i) => document.getElementById(i).click(), id);
const calls = (page, name) => page.evaluate((n) => window.__fakeBridge.calls.filter((c) => c.name === n).map((c) => c.args), name);
const setCommand = (page, name, rule) => page.evaluate(([n, r]) => window.__fakeBridge.setCommand(n, r), [name, rule]);
const setNow = (page, ms) => page.evaluate((t) => { window.__now = t; }, ms);
const status = (page) => page.evaluate(() => [document.getElementById("statusText").textContent, document.getElementById("statusText").className]);
const setField = (page, id, value) => page.evaluate(([i, v]) => {
  const element = document.getElementById(i);
  if (element.type === "checkbox") element.checked = v;
  else element.value = v;
  element.dispatchEvent(new Event("input", { bubbles: true }));
  element.dispatchEvent(new Event("change", { bubbles: true }));
}, [id, value]);
const fillVersions = (page, versions) => page.evaluate((list) => {
  const inputs = [...document.querySelectorAll("#brightfoldStackStages [data-stack-stage-field=version]")];
  inputs.forEach((input, i) => {
    input.value = list[i] ?? "1";
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}, versions);

const ARENA_BUTTONS = ["compileBrightfoldStackBtn", "exportBrightfoldStackBtn", "copyBrightfoldStackBriefBtn", "startBrightfoldStackTimerBtn",
  "stopBrightfoldStackTimerBtn", "resetBrightfoldStackTimerBtn", "evaluateBrightfoldStackBtn", "copyBrightfoldStackRunBtn",
  "copyBrightfoldStackScoreboardBtn", "clearBrightfoldStackRunsBtn"];

// Seal and export a plan (whose export receipt is `receipt`), then time a run of `elapsed` ms and check the consent.
async function sealExportAndTime(page, elapsed = 3_725_000, receipt = EXPORT) {
  await fillVersions(page, ["K2", "4.1", "Opus 4", "4.1"]);
  await click(page, "compileBrightfoldStackBtn");
  await waitStatus(page, "Arrangement Brightfold scellé sans lancer les IA");
  await click(page, "exportBrightfoldStackBtn");
  await waitStatus(page, `Kit ${receipt.folder_name} exporté`);
  await timeRun(page, elapsed);
}

async function timeRun(page, elapsed) {
  const start = await page.evaluate(() => window.__now);
  await click(page, "startBrightfoldStackTimerBtn");
  await setNow(page, start + elapsed);
  await click(page, "stopBrightfoldStackTimerBtn");
  await setField(page, "brightfoldStackArtifactConsent", true);
}

test("without the bridge: no demo data, every native action disabled", { skip }, async () => {
  await withPage({}, async (page) => {
    assert.equal(await $text(page, "brightfoldStackArenaState"), "app native requise");
    assert.equal(await $text(page, "evidenceLedgerState"), "app native requise");
    assert.deepEqual(await enabled(page, [...ARENA_BUTTONS, "appendEvidenceBtn", "refreshEvidenceLedgerBtn", "clearEvidenceLedgerBtn",
      "exportSorvelProofBtn", "verifySorvelProofBtn", "compileBrightfoldStackCompassBtn", "recordBrightfoldFinishReviewBtn"]), []);
    assert.match(await $text(page, "brightfoldStackRunsBox"), /^Aucune tentative de construction importée/);
    assert.equal(await page.evaluate(() => document.getElementById("brightfoldFinishReviewDetails").hidden), true);
    // The default preset is applied silently: its label, empty costs, four stages.
    assert.deepEqual(await page.evaluate(() => [document.getElementById("brightfoldStackLabel").value, document.getElementById("brightfoldStackMonthlyCost").value,
      document.querySelectorAll("#brightfoldStackStages [data-stack-stage]").length]), ["Kimi conçoit · Grok construit · Claude relit", "", 4]);
  });
});

test("seal, export, time and evaluate a run; the scoreboard follows and the ledger takes the run", { skip }, async () => {
  const ledgerAfter = data.ledger([data.entry(1, "brightfold_stack_run_verified", "<img src=x onerror=alert(1)>")]);
  await withPage({ bridge: bridge({
    append_evidence_entry: { result: { schema: "veltrano.evidence_append_result.v1", appended: true, ledger: ledgerAfter } },
  }) }, async (page) => {
    await page.waitForFunction(() => document.getElementById("evidenceLedgerState").textContent === "0 preuve · chaîne valide");
    assert.equal(await $text(page, "brightfoldStackArenaState"), "versions requises");
    assert.deepEqual(await enabled(page, ["compileBrightfoldStackBtn"]), []);
    await setField(page, "brightfoldStackMonthlyCost", "10000.01");
    await fillVersions(page, ["K2", "4.1", "Opus 4", "4.1"]);
    assert.deepEqual(await enabled(page, ["compileBrightfoldStackBtn"]), [], "10000.01 € refused");
    await setField(page, "brightfoldStackMonthlyCost", "10000");
    await page.evaluate(() => {
      const input = document.querySelector("#brightfoldStackStages [data-stack-stage='1'] [data-stack-stage-field=identity]");
      input.value = "  Grok Code  ";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await click(page, "compileBrightfoldStackBtn");
    await waitStatus(page, "Arrangement Brightfold scellé sans lancer les IA");
    const [sealed] = await calls(page, "compile_brightfold_stack_plan");
    assert.deepEqual(sealed.request, {
      schema: "veltrano.brightfold_stack_plan_compile_request.v1", task_id: data.GREEN, label: "Kimi conçoit · Grok construit · Claude relit", target_runs: 3,
      stages: [
        { role: "planner", provider: "moonshot_kimi", identity: "Kimi", version: "K2" },
        { role: "builder", provider: "xai_grok", identity: "Grok Code", version: "4.1" },
        { role: "reviewer", provider: "anthropic_claude", identity: "Claude", version: "Opus 4" },
        { role: "repairer", provider: "xai_grok", identity: "Grok", version: "4.1" },
      ],
      cost_profile: { monthly_subscription_eur: 10000, local_hardware_amortization_eur_per_run: null },
    });
    assert.equal(await $text(page, "brightfoldStackArenaState"), "arrangement scellé");
    assert.match(await $text(page, "brightfoldStackPlanBox"), new RegExp(`${PLAN.run_policy.target_runs} runs visés · holdout scellé · kit non exporté`));
    assert.deepEqual(await enabled(page, ["startBrightfoldStackTimerBtn"]), [], "no stopwatch before the kit");
    await click(page, "copyBrightfoldStackBriefBtn");
    await waitStatus(page, "Brief de l'arrangement copié");
    await click(page, "exportBrightfoldStackBtn");
    await waitStatus(page, EXPORTED);
    assert.equal(await $text(page, "brightfoldStackArenaState"), "kit exporté");
    assert.deepEqual((await calls(page, "export_brightfold_stack_starter"))[0].request.stack_plan, PLAN);

    await click(page, "startBrightfoldStackTimerBtn");
    await waitStatus(page, "Chronomètre Brightfold démarré");
    assert.equal(await $text(page, "brightfoldStackArenaState"), "chrono en cours");
    await setNow(page, T0 + 3_725_000);
    await page.waitForFunction(() => document.getElementById("brightfoldStackTimer").textContent === "01:02:05");
    await click(page, "stopBrightfoldStackTimerBtn");
    await waitStatus(page, "Travail terminé en 01:02:05");
    assert.deepEqual(await enabled(page, ["evaluateBrightfoldStackBtn"]), [], "consent still unchecked");
    await setField(page, "brightfoldStackArtifactConsent", true);
    await setField(page, "brightfoldStackInterventions", "101");
    assert.deepEqual(await enabled(page, ["evaluateBrightfoldStackBtn"]), [], "101 corrections");
    await setField(page, "brightfoldStackInterventions", "");
    await setField(page, "brightfoldStackQuotaUnit", "percent");
    await setField(page, "brightfoldStackQuotaBefore", "60");
    await setField(page, "brightfoldStackQuotaAfter", "50");
    assert.deepEqual(await enabled(page, ["evaluateBrightfoldStackBtn"]), ["evaluateBrightfoldStackBtn"]);
    await click(page, "evaluateBrightfoldStackBtn");
    await waitStatus(page, "Run validé : 51/51 checks");
    const [evaluated] = await calls(page, "evaluate_brightfold_stack_artifact");
    assert.deepEqual(evaluated.request.timing, { started_at_ms: T0, ended_at_ms: T0 + 3_725_000 });
    assert.deepEqual(evaluated.request.autonomy, { semantic_interventions: 0, manual_edits: 0, permission_clicks: 0 });
    assert.deepEqual(evaluated.request.cost_observation, { quota_unit: "percent", quota_before: 60, quota_after: 50, api_overage_eur: null, local_energy_wh: null, electricity_eur_per_kwh: null });
    assert.equal(evaluated.request.consent.scope, "guided_stack_artifact_import_v1");
    assert.deepEqual(Object.entries(evaluated.request.consent).filter(([, v]) => v === false).map(([k]) => k), ["subscription_automation_allowed", "network_access_allowed", "publish_allowed"]);
    const [scored] = await calls(page, "compile_brightfold_stack_scoreboard");
    assert.equal(scored.request.schema, "veltrano.brightfold_stack_scoreboard_request.v2");
    assert.equal(scored.request.runs.length, 1);
    // The stopwatch is reset, the consent unchecked, the plan kept for the next run.
    assert.deepEqual([await $text(page, "brightfoldStackTimer"), await page.evaluate(() => document.getElementById("brightfoldStackArtifactConsent").checked)], ["00:00:00", false]);
    assert.equal(await $text(page, "brightfoldStackArenaState"), "1 tentative · construction");
    assert.match(await $text(page, "brightfoldStackRunsBox"), new RegExp(`${re(RUN.plan_ref.label)}.*Construction depuis le squelette.*Accepté · 51/51 checks.*${
      hms(RUN.timing.elapsed_ms)}.*${RUN.autonomy.semantic_interventions} correction\\(s\\).*${re(costText(RUN.cost))}`));
    const board = await $text(page, "brightfoldStackScoreboardBox");
    assert.match(board, new RegExp(`^Construction depuis le squelette · famille ${BOARD.task.task_family} · aucune agrégation entre pistes\\.`));
    const [row] = BOARD.arrangements;
    assert.equal(BOARD.pareto.frontier_plan_digests.includes(row.plan_digest), true);
    assert.match(board, new RegExp(`${re(row.label)} · Pareto.*${row.runs_recorded}/${row.target_runs} runs acceptés · ${row.attempts_recorded} tentative\\(s\\).*${
      row.quality.objective_median_percent}% objectif.*${hms(row.speed.median_ms)}.*Fiabilité observée : ${row.reliability.observed_success_rate_percent}% sur ${
      row.reliability.conclusive_attempts} tentative\\(s\\) conclusive\\(s\\) · ${row.reliability.inconclusive_attempts} inconclusive\\(s\\) exclue\\(s\\)`));
    assert.match(board, new RegExp(`Frontière exploratoire : ${BOARD.pareto.eligible_arrangements} arrangement\\(s\\) éligible\\(s\\), dimensions ${BOARD.pareto.dimensions.join(", ")}\\.`));
    const stored = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), RUNS_KEY));
    assert.equal(stored.length, 1);

    // The ledger's source follows the evaluation; the append sends the run unchanged.
    assert.equal(await page.evaluate(() => document.getElementById("evidenceLedgerSource").value), "brightfold_stack_run_verified");
    await click(page, "appendEvidenceBtn");
    await waitStatus(page, "Run d'arrangement vérifié ajouté au Ledger");
    const [appended] = await calls(page, "append_evidence_entry");
    assert.deepEqual(appended.request, { schema: "veltrano.evidence_append_request.v1", event_type: "brightfold_stack_run_verified", source_document: stored[0] });
    assert.equal(await $text(page, "evidenceLedgerState"), "1 preuve · chaîne valide");
    const rows = await page.evaluate(() => document.getElementById("evidenceLedgerBox").innerHTML);
    assert.match(rows, /&lt;img src=x onerror=alert\(1\)&gt; · /);
    assert.equal(await page.evaluate(() => document.querySelectorAll("#evidenceLedgerBox img").length), 0);

    // The same document again: a duplicate, no new row.
    await setCommand(page, "append_evidence_entry", { result: { schema: "veltrano.evidence_append_result.v1", appended: false, ledger: ledgerAfter } });
    await click(page, "appendEvidenceBtn");
    await waitStatus(page, "Cette preuve est déjà dans le Ledger");
    assert.deepEqual(await status(page), ["Cette preuve est déjà dans le Ledger", "warn"]);
    assert.equal(await page.evaluate(() => document.querySelectorAll("#evidenceLedgerBox .evidence-entry").length), 1);
  });
});

test("failure receipts: conclusive (error tone), inconclusive (ok), and non-conforming ones kept out", { skip }, async () => {
  await withPage({ bridge: bridge({ evaluate_brightfold_stack_artifact: { result: data.failure() } }) }, async (page) => {
    await sealExportAndTime(page);
    await click(page, "evaluateBrightfoldStackBtn");
    await waitStatus(page, "Échec attribuable enregistré : contrôles statiques refusés");
    assert.equal((await status(page))[1], "error");
    assert.equal(await page.evaluate(() => document.getElementById("evidenceLedgerSource").value), "brightfold_stack_failure_recorded");

    await setCommand(page, "evaluate_brightfold_stack_artifact", { result: data.inconclusive() });
    await timeRun(page, 60_000);
    await click(page, "evaluateBrightfoldStackBtn");
    await waitStatus(page, "Évaluation inconclusive enregistrée : évaluation visible inconclusive");
    assert.equal((await status(page))[1], "ok");
    const cards = await page.evaluate(() => [...document.querySelectorAll("#brightfoldStackRunsBox .stack-run")].map((c) => [c.className, c.textContent]));
    assert.deepEqual(cards.map(([cls]) => cls), ["stack-run inconclusive", "stack-run failed"]);
    assert.match(cards[1][1], /Échec attribuable · contrôles statiques refusés/);

    // A receipt carrying a personal path, or a reason of the other status: refused, nothing stored, stopwatch kept.
    for (const bad of [
      { ...data.failure(), plan_ref: { label: "/home/alice/jeu" } },
      data.failure({ status: "inconclusive_evaluation_failure", reason: "static_checks_failed", stage: "static_checks" }),
    ]) {
      await setCommand(page, "evaluate_brightfold_stack_artifact", { result: bad });
      await timeRun(page, 30_000);
      await click(page, "evaluateBrightfoldStackBtn");
      await waitStatus(page, "Évaluation Stack Arena : reçu de tentative Stack Arena non conforme");
      assert.notEqual(await $text(page, "brightfoldStackTimer"), "00:00:00");
      assert.equal(await page.evaluate(() => document.getElementById("brightfoldStackArtifactConsent").checked), true);
      await click(page, "resetBrightfoldStackTimerBtn");
    }
    assert.equal(JSON.parse(await page.evaluate((k) => localStorage.getItem(k), RUNS_KEY)).length, 2);
  });
});

test("a start and a stop in the same millisecond keep the evaluation disabled", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await sealExportAndTime(page, 0);
    assert.equal(await $text(page, "brightfoldStackTimer"), "00:00:00");
    assert.deepEqual(await enabled(page, ["evaluateBrightfoldStackBtn", "resetBrightfoldStackTimerBtn"]), ["resetBrightfoldStackTimerBtn"]);
    await click(page, "evaluateBrightfoldStackBtn");
    assert.deepEqual(await calls(page, "evaluate_brightfold_stack_artifact"), []);
    // A plan not ready for evaluation (no hidden suite) keeps it disabled too.
    const unsealed = data.plan({ ready: false });
    const unsealedReceipt = data.exportReceipt(unsealed);
    await setCommand(page, "compile_brightfold_stack_plan", { result: unsealed });
    await setCommand(page, "export_brightfold_stack_starter", { result: unsealedReceipt });
    await sealExportAndTime(page, 10_000, unsealedReceipt);
    assert.match(await $text(page, "brightfoldStackPlanBox"), /holdout à sceller · kit exporté/);
    assert.deepEqual(await enabled(page, ["evaluateBrightfoldStackBtn"]), []);
  });
});

test("101 evaluations keep the last 100 attempts, the oldest gone", { skip }, async () => {
  const runs = Array.from({ length: 101 }, (_, i) => data.run({ label: `Essai ${i}` }));
  await withPage({ bridge: bridge() }, async (page) => {
    await fillVersions(page, ["K2", "4.1", "Opus 4", "4.1"]);
    await click(page, "compileBrightfoldStackBtn");
    await waitStatus(page, "Arrangement Brightfold scellé sans lancer les IA");
    await click(page, "exportBrightfoldStackBtn");
    await waitStatus(page, EXPORTED);
    await page.evaluate(async (list) => {
      const $ = (id) => document.getElementById(id);
      for (const doc of list) {
        window.__fakeBridge.setCommand("evaluate_brightfold_stack_artifact", { result: doc });
        $("startBrightfoldStackTimerBtn").click();
        window.__now += 1000;
        $("stopBrightfoldStackTimerBtn").click();
        $("brightfoldStackArtifactConsent").checked = true;
        $("brightfoldStackArtifactConsent").dispatchEvent(new Event("change"));
        $("evaluateBrightfoldStackBtn").click();
        await new Promise((resolve) => {
          const wait = () => ($("statusText").textContent === "Run validé : 51/51 checks" && !$("startBrightfoldStackTimerBtn").disabled ? resolve() : setTimeout(wait, 2));
          wait();
        });
        $("statusText").textContent = "";
      }
    }, runs);
    const stored = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), RUNS_KEY));
    assert.equal(stored.length, 100);
    assert.deepEqual([stored[0].plan_ref.label, stored[99].plan_ref.label], ["Essai 1", "Essai 100"]);
    assert.equal((await calls(page, "evaluate_brightfold_stack_artifact")).length, 101);
    assert.equal(await $text(page, "brightfoldStackArenaState"), "100 tentatives · construction");
  });
});

test("compass and finish review: lenses, a review accepted only with mean 38 and band excellent, rubric locked", { skip }, async () => {
  const accepted = data.run();
  const wrong = data.review(accepted, [4, 4, 4, 4, 3], { mean: 37, band: "excellent" });
  const right = data.review(accepted, [4, 4, 4, 4, 3]);
  const compass = data.compass();
  const monthlyBoard = compass.evidence.scoreboard;
  await withPage({ bridge: bridge({
    evaluate_brightfold_stack_artifact: { result: accepted },
    compile_brightfold_stack_scoreboard: { result: monthlyBoard },
    compile_brightfold_stack_compass: { result: compass },
    record_brightfold_stack_finish_review: { result: wrong },
  }) }, async (page) => {
    await sealExportAndTime(page);
    await click(page, "evaluateBrightfoldStackBtn");
    await waitStatus(page, "Run validé : 51/51 checks");
    assert.equal(await $text(page, "brightfoldStackCompassState"), "2/2 arrangement(s) mensuel(s)");
    assert.match(await $text(page, "brightfoldStackCompassBox"), /^2\/2 arrangement\(s\) prêt\(s\)/);
    await click(page, "compileBrightfoldStackCompassBtn");
    await waitStatus(page, "Boussole compilée : cinq lectures séparées, aucun gagnant global");
    const [asked] = await calls(page, "compile_brightfold_stack_compass");
    assert.equal(asked.request.scoreboard.integrity.digest, monthlyBoard.integrity.digest);
    assert.equal(await $text(page, "brightfoldStackCompassState"), `${compass.readiness.eligible_arrangements} arrangements · 5 lectures`);
    const lenses = await page.evaluate(() => [...document.querySelectorAll("#brightfoldStackCompassBox .stack-lens strong")].map((s) => s.textContent));
    const { minimum_declared_monthly_commitment: cheapest, fastest_wall_clock: fastest, highest_autonomy: autonomous,
      highest_observed_reliability: reliable } = compass.lenses;
    assert.deepEqual(lenses, [`Engagement mensuel minimal · ${cheapest.value.toFixed(2)} €/mois déclarés`, `Plus rapide · ${hms(fastest.value)}`,
      `Plus autonome · ${autonomous.value}/100`, `Plus fiable observé · ${Number(reliable.value.toFixed(1))}% observés`, "Compromis Pareto · frontière non dominée"]);
    const box = await $text(page, "brightfoldStackCompassBox");
    assert.equal(reliable.tie, true, "the golden keeps a tie to show");
    assert.match(box, new RegExp(`${reliable.arrangements.map((a) => re(a.label)).join(" · ")}${
      reliable.arrangements.map((a) => `${a.accepted_runs} runs · ${a.conclusive_attempts} conclusifs`).join(" · ")} · ex æquo conservés`));
    assert.equal(compass.anti_fomo.lower_declared_commitment_passed_objective_gate && compass.anti_fomo.more_expensive_not_proven_necessary_for_objective_pass, true);
    assert.match(box, /Signal anti-FOMO : un engagement mensuel plus bas/);
    assert.match(box, new RegExp(`Versions évaluées : ${re(compass.eligible_arrangements.map((a) => `${a.label} : ${
      a.arrangement.stages.map((st) => `${st.identity} ${st.version}`).join(" → ")}`).join(" · "))}`));
    assert.equal(await page.evaluate(() => document.getElementById("evidenceLedgerSource").value), "brightfold_stack_compass_compiled");

    // Finish review.
    assert.equal(await page.evaluate(() => document.getElementById("brightfoldFinishReviewDetails").hidden), false);
    assert.deepEqual(await page.evaluate(() => [...document.getElementById("brightfoldFinishReviewRun").options].map((o) => [o.value, o.textContent])),
      [[accepted.integrity.digest, `${accepted.plan_ref.label} · ${accepted.run_id.slice(-8)}`]]);
    assert.equal(await $text(page, "brightfoldFinishReviewState"), "5 axes requis");
    const ids = ["brightfoldFinishVisualCoherence", "brightfoldFinishInteractionClarity", "brightfoldFinishDesktop", "brightfoldFinishMobile", "brightfoldFinishResponsiveness"];
    for (const [i, v] of ["4", "4", "4", "4", "3"].entries()) await setField(page, ids[i], v);
    assert.equal(await $text(page, "brightfoldFinishReviewState"), "3 limites requises");
    for (const id of ["brightfoldFinishArtifactAck", "brightfoldFinishLimitsAck", "brightfoldFinishScoreAck"]) await setField(page, id, true);
    assert.equal(await $text(page, "brightfoldFinishReviewState"), "prête à confirmer");
    await click(page, "recordBrightfoldFinishReviewBtn");
    await waitStatus(page, "Finition Brightfold : reçu natif de finition non conforme");
    const [sent] = await calls(page, "record_brightfold_stack_finish_review");
    assert.deepEqual(sent.request.rubric, { visual_coherence: 4, interaction_clarity: 4, desktop_finish: 4, mobile_finish: 4, perceived_responsiveness: 3 });
    assert.deepEqual(sent.request.run_result, accepted);
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), REVIEWS_KEY), null);
    await setCommand(page, "record_brightfold_stack_finish_review", { result: right });
    await setField(page, "brightfoldFinishMobile", "4");
    await setField(page, "brightfoldFinishMobile", "4");
    await setField(page, "brightfoldFinishMobile", "4");
    await click(page, "recordBrightfoldFinishReviewBtn");
    const mean = (right.assessment.owner_finish_mean_tenths / 10).toFixed(1);
    assert.equal(right.assessment.owner_finish_band, "excellent");
    await waitStatus(page, `Finition observée : ${mean}/4, hors score objectif`);
    assert.equal(await $text(page, "brightfoldFinishReviewState"), `${mean}/4 · propriétaire`);
    assert.match(await $text(page, "brightfoldFinishReviewBox"), new RegExp(`^${re(mean)}/4 · excellent`));
    assert.deepEqual(await page.evaluate((list) => list.map((id) => [document.getElementById(id).value, document.getElementById(id).disabled]), ids),
      data.AXES.map((axis) => [String(right.assessment.axes[axis]), true]));
    assert.match(await page.evaluate(() => document.getElementById("brightfoldFinishReviewRun").options[0].textContent), / · revu$/);
    assert.equal(JSON.parse(await page.evaluate((k) => localStorage.getItem(k), REVIEWS_KEY)).length, 1);
    assert.equal(await page.evaluate(() => document.getElementById("evidenceLedgerSource").value), "brightfold_stack_finish_review_recorded");
    // Another step chosen by hand stays chosen while its document exists.
    await setField(page, "evidenceLedgerSource", "brightfold_stack_scoreboard_compiled");
    assert.equal(await page.evaluate(() => document.getElementById("evidenceLedgerSource").value), "brightfold_stack_scoreboard_compiled");
    assert.deepEqual(await enabled(page, ["recordBrightfoldFinishReviewBtn", "copyBrightfoldFinishReviewBtn"]), ["copyBrightfoldFinishReviewBtn"]);

    // The maintenance task: compass reserved to construction; clearing removes only its runs and their reviews.
    await setField(page, "brightfoldStackTask", data.REPAIR);
    await waitStatus(page, "Piste maintenance sélectionnée : quatre régressions, même juge final, tableau séparé");
    assert.equal(await $text(page, "brightfoldStackCompassState"), "réservée à la construction");
    assert.deepEqual(await enabled(page, ["compileBrightfoldStackCompassBtn", "clearBrightfoldStackRunsBtn"]), []);
    await setField(page, "brightfoldStackTask", data.GREEN);
    await click(page, "clearBrightfoldStackRunsBtn");
    assert.deepEqual(await page.evaluate(() => window.__confirms.slice(-1)), [
      "Effacer les reçus locaux de la piste « Construction depuis le squelette » et leurs revues de finition ? Les autres pistes et les entrées déjà ajoutées à Evidence Ledger seront conservées."]);
    await waitStatus(page, "Tentatives de construction effacées");
    assert.deepEqual([JSON.parse(await page.evaluate((k) => localStorage.getItem(k), RUNS_KEY)), JSON.parse(await page.evaluate((k) => localStorage.getItem(k), REVIEWS_KEY))], [[], []]);
  });
});

test("a compass whose embedded scoreboard digest differs is refused", { skip }, async () => {
  const forged = data.compass();
  forged.source_ref.scoreboard_digest = "c".repeat(64);
  await withPage({ bridge: bridge({ compile_brightfold_stack_compass: { result: forged } }) }, async (page) => {
    await sealExportAndTime(page);
    await click(page, "evaluateBrightfoldStackBtn");
    await waitStatus(page, "Run validé : 51/51 checks");
    await click(page, "compileBrightfoldStackCompassBtn");
    await waitStatus(page, "Boussole Brightfold : Boussole Brightfold non conforme");
    assert.equal(await $text(page, "brightfoldStackCompassState"), "boussole refusée");
    assert.deepEqual(await enabled(page, ["copyBrightfoldStackCompassBtn"]), []);
  });
});

test("a compass answer that arrives after an evaluation recompiled the scoreboard is dropped", { skip }, async () => {
  const compass = data.compass();
  const first = compass.evidence.scoreboard;
  const second = data.scoreboard({ monthly: true, labels: ["Arrangement A", "Arrangement B", "Arrangement C"] });
  assert.notEqual(second.integrity.digest, first.integrity.digest);
  await withPage({ bridge: bridge({
    compile_brightfold_stack_scoreboard: { result: first },
    compile_brightfold_stack_compass: { hold: true, result: compass },
  }) }, async (page) => {
    await sealExportAndTime(page);
    await click(page, "evaluateBrightfoldStackBtn");
    await waitStatus(page, "Run validé : 51/51 checks");
    await click(page, "compileBrightfoldStackCompassBtn");
    await page.waitForFunction(() => window.__fakeBridge.heldCount("compile_brightfold_stack_compass") === 1);
    assert.equal(await $text(page, "brightfoldStackCompassState"), "compilation locale");

    // A second evaluation while the compass is out: the scoreboard is recompiled.
    await setCommand(page, "compile_brightfold_stack_scoreboard", { result: second });
    await setCommand(page, "evaluate_brightfold_stack_artifact", { result: data.run({ label: "Essai 2" }) });
    await page.evaluate(() => { document.getElementById("statusText").textContent = ""; });
    await timeRun(page, 60_000);
    await click(page, "evaluateBrightfoldStackBtn");
    await waitStatus(page, "Run validé : 51/51 checks");
    assert.equal((await calls(page, "compile_brightfold_stack_scoreboard")).length, 2);

    // The compass of the first scoreboard arrives: neither held, shown, offered to the ledger nor announced.
    await page.evaluate(() => window.__fakeBridge.release("compile_brightfold_stack_compass"));
    await page.waitForFunction(() => document.getElementById("brightfoldStackCompassState").textContent !== "compilation locale");
    assert.equal(await $text(page, "brightfoldStackCompassState"), "3/2 arrangement(s) mensuel(s)");
    assert.match(await $text(page, "brightfoldStackCompassBox"), /^3\/2 arrangement\(s\) prêt\(s\)/);
    assert.deepEqual(await enabled(page, ["compileBrightfoldStackCompassBtn", "copyBrightfoldStackCompassBtn"]), ["compileBrightfoldStackCompassBtn"]);
    assert.deepEqual(await status(page), ["Run validé : 51/51 checks", "ok"]);
    assert.equal(await page.evaluate(() => document.getElementById("evidenceLedgerSource").value), "brightfold_stack_run_verified");
  });
});

test("start-up restore: last 100 valid attempts, legacy ones only counted, hostile texts escaped; a task change leaves the scoreboard empty until the next start", { skip }, async () => {
  const hostile = '<img src=x onerror="window.__pwned=1">';
  const stored = [
    ...Array.from({ length: 149 }, (_, i) => data.run({ label: `R${i}` })),
    data.run({ label: hostile }),
    { schema: "bad" },
  ];
  const repairRun = data.run({ taskId: data.REPAIR, label: "Réparation" });
  const legacy = { ...data.run({ label: "Ancien" }) };
  delete legacy.task;
  await withPage({ bridge: bridge({
    compile_brightfold_stack_scoreboard: { result: data.scoreboard({ labels: [hostile] }) },
  }) }, async (page) => {
    await page.evaluate(([k, list, extra]) => localStorage.setItem(k, JSON.stringify([...list, ...extra])), [RUNS_KEY, stored, [repairRun, legacy]]);
    await page.reload();
    await page.waitForFunction(() => document.getElementById("brightfoldStackScoreboardBox").textContent.includes("Frontière exploratoire"));
    await page.evaluate(() => { document.getElementById("brightfoldStackArenaDetails").open = true; });
    // 149 + 1 hostile + repair + legacy valid = 152 → the last 100: 48 construction... plus repair and legacy.
    const [first] = await calls(page, "compile_brightfold_stack_scoreboard");
    assert.equal(first.request.runs.length, 98);
    assert.equal(await $text(page, "brightfoldStackArenaState"), "98 tentatives · construction");
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.match(await $text(page, "brightfoldStackRunsBox"), /<img src=x onerror="window.__pwned=1">/);
    assert.match(await $text(page, "brightfoldStackScoreboardBox"), /<img src=x onerror="window.__pwned=1">/);
    // Changing the task does not recompile: the other task's board stays
    // empty, and coming back does not bring the first one back (even with a
    // bridge that would answer for that task).
    await setCommand(page, "compile_brightfold_stack_scoreboard", { result: data.scoreboard({ taskId: data.REPAIR, labels: ["Réparation"] }) });
    await setField(page, "brightfoldStackTask", data.REPAIR);
    await waitStatus(page, "Piste maintenance sélectionnée : quatre régressions, même juge final, tableau séparé");
    assert.equal(await $text(page, "brightfoldStackArenaState"), "1 tentative · maintenance");
    assert.match(await $text(page, "brightfoldStackScoreboardBox"), /^Le tableau maintenance apparaîtra après validation native des reçus\./);
    await setField(page, "brightfoldStackTask", data.GREEN);
    await waitStatus(page, "Piste construction sélectionnée : départ du squelette public");
    assert.match(await $text(page, "brightfoldStackScoreboardBox"), /^Le tableau construction apparaîtra après validation native des reçus\./);
    assert.deepEqual(await enabled(page, ["copyBrightfoldStackScoreboardBtn"]), []);
    assert.equal((await calls(page, "compile_brightfold_stack_scoreboard")).length, 1);
    // The next start compiles it again, once.
    await page.reload();
    await page.waitForFunction(() => document.getElementById("brightfoldStackScoreboardBox").textContent.includes("Frontière exploratoire"));
    assert.equal((await calls(page, "compile_brightfold_stack_scoreboard")).length, 1);
  });
});

test("only legacy attempts: no list, the archive sentence, clearing disabled", { skip }, async () => {
  const legacy = data.run({ label: "Ancien" });
  delete legacy.task;
  await withPage({ bridge: bridge() }, async (page) => {
    await page.evaluate(([k, list]) => localStorage.setItem(k, JSON.stringify(list)), [RUNS_KEY, [legacy, legacy]]);
    await page.reload();
    await page.waitForFunction(() => document.getElementById("brightfoldStackArenaState").textContent === "versions requises");
    for (const task of [data.GREEN, data.REPAIR]) {
      await setField(page, "brightfoldStackTask", task);
      assert.match(await $text(page, "brightfoldStackRunsBox"), / 2 ancien\(s\) reçu\(s\) sans identité de piste restent archivés et exclus des tableaux RC23\.$/);
      assert.deepEqual(await enabled(page, ["clearBrightfoldStackRunsBtn", "copyBrightfoldStackRunBtn"]), []);
    }
    assert.deepEqual(await calls(page, "compile_brightfold_stack_scoreboard"), []);
  });
});

test("a refused local storage keeps the attempt in memory and warns once", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await page.evaluate(() => { Storage.prototype.setItem = () => { throw new Error("QuotaExceededError"); }; });
    await sealExportAndTime(page);
    await click(page, "evaluateBrightfoldStackBtn");
    await page.waitForFunction(() => document.getElementById("statusText").textContent.startsWith("Run validé : 51/51 checks · Enregistrement local impossible"));
    assert.equal((await status(page))[1], "warn");
    await timeRun(page, 5_000);
    await click(page, "evaluateBrightfoldStackBtn");
    await waitStatus(page, "Run validé : 51/51 checks");
    assert.equal(await $text(page, "brightfoldStackArenaState"), "2 tentatives · construction");
  });
});

test("a dispatcher without the Stack Arena and ledger commands", { skip }, async () => {
  const commands = { ...START_COMMANDS };
  await withPage({ bridge: { commands } }, async (page) => {
    await page.waitForFunction(() => document.getElementById("evidenceLedgerState").textContent === "chaîne refusée");
    assert.match(await $text(page, "evidenceLedgerBox"), /Evidence Ledger non fiable Command get_evidence_ledger not found/);
    await fillVersions(page, ["K2", "4.1", "Opus 4", "4.1"]);
    await click(page, "compileBrightfoldStackBtn");
    await waitStatus(page, "Stack Arena : Command compile_brightfold_stack_plan not found");
    assert.equal(await $text(page, "brightfoldStackArenaState"), "action refusée");
    assert.match(await $text(page, "brightfoldStackPlanBox"), /Opération non validée.*Command compile_brightfold_stack_plan not found/);
  });
});

test("proof folder: passport first, export cancelled then exported, a 5 MiB file refused before any call, a refused reset", { skip }, async () => {
  const book = data.ledger([data.entry(1, "board_observed", "board_observer"), data.entry(2, "strange_type", "someone")]);
  const SCAN = {
    machine_key: "mk-ledger", name: "Poste", os_name: "Debian GNU/Linux", os_version: "12", cpu_name: "CPU", cpu_cores: 8, ram_gb: 32,
    gpu_name: "RTX 4070", gpu_vendor: "NVIDIA", vram_gb: 12, storage_free_gb: 200, unified_memory: false, runtimes: { ollama: { installed: true } },
    installed_models: [], raw_scan: {},
  };
  await withPage({ bridge: bridge({
    get_evidence_ledger: { result: book },
    export_sorvel_proof_bundle: { result: { schema: "veltrano.proof_export_receipt.v1", status: "cancelled", file_created: false } },
    verify_sorvel_proof_bundle: { result: { schema: "veltrano.proof_export_verification.v1", valid: true, document_sha256: "d".repeat(64), ledger_entries: 2, same_local_installation: true } },
  }) }, async (page) => {
    await page.waitForFunction(() => document.getElementById("evidenceLedgerState").textContent === "2 preuves · chaîne valide");
    const rows = await page.evaluate(() => [...document.querySelectorAll("#evidenceLedgerBox .evidence-entry strong")].map((s) => s.textContent));
    assert.deepEqual(rows, ["2. strange_type", "1. Board observé"]);
    assert.match(await $text(page, "evidenceLedgerBox"), /tête SHA-256 99999999999999…99999999/);
    assert.equal(await $text(page, "proofExportState"), "instantané requis");
    assert.deepEqual(await enabled(page, ["exportSorvelProofBtn", "verifySorvelProofBtn"]), ["verifySorvelProofBtn"]);

    await page.evaluate((s) => window.__imageProbe.hooks.call("renderScan", s), SCAN);
    await page.evaluate(() => document.getElementById("generateCapabilityPassportBtn").click());
    await page.waitForFunction(() => document.getElementById("statusText").textContent.startsWith("Instantané IA généré"));
    await page.waitForFunction(() => document.getElementById("proofExportState").textContent === "prêt à exporter");
    await click(page, "exportSorvelProofBtn");
    await waitStatus(page, "Export du dossier de preuve annulé. Aucun fichier créé.");
    assert.equal((await status(page))[1], "warn");
    assert.equal(await $text(page, "proofExportState"), "prêt à exporter");
    const passport = await page.evaluate(() => window.__imageProbe.state.capabilityPassport);
    assert.deepEqual((await calls(page, "export_sorvel_proof_bundle"))[0].request, { schema: "veltrano.proof_export_request.v1", passport });

    // The native side reads the ledger afresh, so its digest differs from the one the page holds.
    const receipt = { schema: "veltrano.proof_export_receipt.v1", status: "exported", verified_after_write: true, filename: "veltrano-proof-bundle-01.json",
      passport_sha256: passport.integrity.digest, ledger_sha256: "7".repeat(64), document_sha256: "e".repeat(64), ledger_entries: 2 };
    await setCommand(page, "export_sorvel_proof_bundle", { result: { ...receipt, verified_after_write: false } });
    await click(page, "exportSorvelProofBtn");
    await waitStatus(page, "Dossier de preuve : le fichier n’a pas été relu après écriture");
    assert.equal(await $text(page, "proofExportState"), "dossier refusé");
    await setCommand(page, "export_sorvel_proof_bundle", { result: receipt });
    await click(page, "exportSorvelProofBtn");
    await waitStatus(page, "Dossier de preuve signé, écrit et relu localement.");
    assert.equal(await $text(page, "proofExportState"), "export relu et signé");
    assert.match(await $text(page, "proofExportBox"), /veltrano-proof-bundle-01\.json2 entrée\(s\) · SHA-256 eeeeeeeeeeeeee…eeeeeeee/);

    // A 5 MiB file: refused before any call, and the same file can be chosen again.
    const big = { name: "bundle.json", mimeType: "application/json", buffer: Buffer.alloc(5 * 1024 * 1024, 32) };
    for (let i = 0; i < 2; i += 1) {
      await page.setInputFiles("#verifySorvelProofInput", big);
      await waitStatus(page, "Vérification du dossier : fichier absent ou supérieur à 4 Mio");
      assert.equal(await page.evaluate(() => document.getElementById("verifySorvelProofInput").value), "");
      await page.evaluate(() => { document.getElementById("statusText").textContent = ""; });
    }
    assert.deepEqual(await calls(page, "verify_sorvel_proof_bundle"), []);
    await page.setInputFiles("#verifySorvelProofInput", { name: "bundle.json", mimeType: "application/json", buffer: Buffer.from('{"schema":"veltrano.proof_bundle.v1"}') });
    await waitStatus(page, "Dossier de preuve intact. Signature locale Ed25519 valide.");
    assert.deepEqual((await calls(page, "verify_sorvel_proof_bundle"))[0].request, { schema: "veltrano.proof_export_verify_request.v1", document: { schema: "veltrano.proof_bundle.v1" } });
    assert.match(await $text(page, "proofExportBox"), /Dossier intact · Ed25519.*clé reconnue sur cette installation · identité, matériel et notarisation Veltrano non attestés\./);

    // The reset question refused: no call; accepted: the receipt is forgotten.
    await page.evaluate(() => { window.__confirmAnswer = false; });
    await click(page, "clearEvidenceLedgerBtn");
    assert.deepEqual(await page.evaluate(() => window.__confirms), ["Réinitialiser le journal de preuves local ? Le fichier exporté restera votre seule copie."]);
    assert.deepEqual(await calls(page, "clear_evidence_ledger"), []);
    assert.equal(await $text(page, "evidenceLedgerState"), "2 preuves · chaîne valide");
    await setCommand(page, "clear_evidence_ledger", { result: data.ledger() });
    await page.evaluate(() => { window.__confirmAnswer = true; });
    await click(page, "clearEvidenceLedgerBtn");
    await waitStatus(page, "Evidence Ledger réinitialisé");
    assert.equal(await page.evaluate(() => window.__imageProbe.state.proofExportReceipt), null);
  });
});

test("the step to record: routing ranks above Dorudevir and board; unavailable steps disabled; nothing held warns", { skip }, async () => {
  await withPage({ bridge: bridge({ get_evidence_ledger: { result: data.ledger() } }) }, async (page) => {
    await page.waitForFunction(() => document.getElementById("evidenceLedgerState").textContent === "0 preuve · chaîne valide");
    assert.match(await $text(page, "evidenceLedgerBox"), /^Aucune preuve enregistrée\./);
    assert.deepEqual(await enabled(page, ["appendEvidenceBtn"]), []);
    await page.evaluate(() => {
      const { state, hooks } = window.__imageProbe;
      state.dorudevirComposer = { plan: { schema: "veltrano.dorudevir.v1", dorudevir_id: "ws-1" } };
      state.capabilityRouter = { schema: "veltrano.capability_router_result.v1", dry_run: true, execution_started: false };
      hooks.call("renderEvidenceLedgerPanel");
    });
    const select = await page.evaluate(() => {
      const s = document.getElementById("evidenceLedgerSource");
      return { value: s.value, enabled: [...s.options].filter((o) => !o.disabled).map((o) => o.value) };
    });
    assert.deepEqual(select, { value: "capability_routing_proposed", enabled: ["dorudevir_compiled", "capability_routing_proposed"] });
    assert.match(await $text(page, "evidenceLedgerBox"), /^Routage proposé est disponible\./);
    // Another panel's setter picks its step.
    await page.evaluate(() => window.__imageProbe.hooks.call("setEvidenceLedgerSource", "dorudevir_compiled"));
    assert.equal(await page.evaluate(() => document.getElementById("evidenceLedgerSource").value), "dorudevir_compiled");
    await setCommand(page, "append_evidence_entry", { result: { schema: "veltrano.evidence_append_result.v1", appended: true, ledger: { ...data.ledger(), verification: { chain_valid: false } } } });
    await click(page, "appendEvidenceBtn");
    await waitStatus(page, "Evidence Ledger : réponse native Evidence Ledger incomplète");
    const [sent] = await calls(page, "append_evidence_entry");
    assert.deepEqual(sent.request.source_document, { schema: "veltrano.dorudevir.v1", dorudevir_id: "ws-1" });
    assert.equal(await $text(page, "evidenceLedgerState"), "chaîne refusée");
  });
});
