// The tests-tab performance panels in the built page: the two-machine
// comparison refusing hostile cards (slots unchanged) and comparing two
// sound ones, an autopilot campaign whose second native confirmation is
// refused, the flight recorder's reference, and stores corrupted before
// start-up that leave a working page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { servedApp, skip } from "./support/app.mjs";
import { READY, waitStatus, START_COMMANDS } from "./support/helpers.mjs";
import { nvidiaScan, verdict } from "./fixtures/journey-data.mjs";
import { answer } from "./fixtures/benchmark-data.mjs";
import { createBenchmarkProofEngine } from "../../../ui/src/proof/engine.js";
import { canonicalJson } from "../../../ui/src/core/canonical.js";

const { withPage } = servedApp();
const E = createBenchmarkProofEngine();
const ARTIFACTS = process.env.TORVANE_BUILD_DIR ? `${process.env.TORVANE_BUILD_DIR}/test-artifacts/` : null;

function card({ rate = 40, gpu = "NVIDIA GeForce RTX 3060" } = {}) {
  const benchmark = {
    model: "qwen3:0.6b", prompt: E.STANDARD_PROMPT, success: true, measurement_source: "ollama_api", estimated_tokens_per_second: rate,
    prompt_tokens_per_second: 200, elapsed_ms: 2000, load_duration_ms: 300, runtime_evidence_source: "ollama_api_ps", runtime_processor: "gpu",
    runtime_gpu_offload_percent: 100, execution_mode: "auto", created_at_ms: 1784541600000, eval_count: 60, eval_duration_ms: 1200,
  };
  const protocol = E.buildBenchmarkProtocol({ benchmark, prompt_sha256: "b".repeat(64), runtime: "ollama", ollama_version: "0.9.3" });
  const draft = E.buildProofCard({ protocol, benchmark, scan: { cpu_name: "Ryzen 7", ram_gb: 32, gpu_name: gpu, vram_gb: 12, os_name: "Linux" } });
  const digest = createHash("sha256").update(canonicalJson(draft), "utf8").digest("hex");
  return { ...draft, integrity: { algorithm: "SHA-256", canonicalization: "recursive-key-sort-json-v1", scope: "canonical_document_without_integrity", digest } };
}

const file = (name, text) => ({ name, mimeType: "application/json", buffer: Buffer.from(text, "utf8") });

function bridge(commands = {}) {
  return {
    commands: {
      ...START_COMMANDS,
      fetch_content_signals: { reject: "hors ligne" },
      scan_machine: { result: nvidiaScan() },
      check_compatibility: { result: verdict() },
      benchmark_ollama: { result: answer() },
      ...commands,
    },
  };
}

async function advanced(page, values = {}) {
  await page.addInitScript((pairs) => {
    if (sessionStorage.getItem("prepared")) return;
    sessionStorage.setItem("prepared", "1");
    localStorage.setItem("veltrano-local-torvane-ui-mode", "advanced");
    for (const [key, value] of Object.entries(pairs)) localStorage.setItem(key, value);
  }, values);
  await page.reload();
  await page.waitForFunction(() => document.getElementById("appShell")?.dataset.workspaceTab !== undefined);
}

async function show(page, selector) {
  await page.click("#workspaceTestsBtn");
  await page.selectOption("#workspaceSectionSelect", selector);
}

const slots = (page) => page.evaluate(() => ["A", "B"].map((s) => document.getElementById(`privateMachineCard${s}Slot`).textContent));
const statusLine = (page) => page.evaluate(() => [document.getElementById("statusText").textContent, document.getElementById("statusText").className]);

test("two machines: hostile cards refused with their reason and slots unchanged; two sound cards compared", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await advanced(page);
    await show(page, ".private-machine-comparison-panel");
    const good = card();
    await page.setInputFiles("#privateMachineCardAInput", file("a.json", JSON.stringify(good)));
    await waitStatus(page, "Carte A vérifiée et chargée en mémoire");
    const before = await slots(page);
    assert.match(before[0], /^Machine A · SHA vérifié/);

    const edited = JSON.parse(JSON.stringify(good));
    edited.measurement.tokens_per_second = 99;
    const deep = `{"a":${"[".repeat(100000)}1${"]".repeat(100000)}}`;
    const cases = [
      [file("big.json", `{"pad":"${"x".repeat(600 * 1024)}"}`), "Import refusé : Carte trop volumineuse : 512 Ko maximum"],
      [file("edited.json", JSON.stringify(edited)), "Import refusé : SHA-256 incohérent : la carte a été modifiée"],
      [file("proto.json", '{"schema":"veltrano.proof_card.v1","__proto__":{"x":1}}'), "Import refusé : Le JSON contient une clé interdite"],
      [file("deep.json", deep), "Import refusé : Le JSON est trop profondément imbriqué"],
      [file("upper.json", JSON.stringify({ ...good, schema: "x" })), "Import refusé : Schéma veltrano.proof_card.v1 requis"],
      [file("broken.json", "{"), /^Import refusé : .*JSON/],
    ];
    for (const [chosen, expected] of cases) {
      await page.evaluate(() => { document.getElementById("statusText").textContent = ""; });
      await page.setInputFiles("#privateMachineCardBInput", chosen);
      await page.waitForFunction(() => document.getElementById("statusText").textContent !== "");
      const [text, kind] = await statusLine(page);
      if (expected instanceof RegExp) assert.match(text, expected);
      else assert.equal(text, expected);
      assert.equal(kind, "warn");
      assert.deepEqual(await slots(page), before, chosen.name);
      assert.equal(await page.evaluate(() => document.getElementById("privateMachineCardBInput").value), "", "the input is cleared");
    }
    assert.equal(await page.evaluate(() => ({}).x), undefined);

    const upper = card({ rate: 41, gpu: "NVIDIA GeForce RTX 4070" });
    upper.integrity.digest = upper.integrity.digest.toUpperCase();
    await page.setInputFiles("#privateMachineCardBInput", file("b.json", JSON.stringify(upper)));
    await waitStatus(page, "Carte B vérifiée et chargée en mémoire");
    assert.equal(await page.isDisabled("#comparePrivateMachinesBtn"), true, "the declaration comes first");
    await page.check("#privateMachineOwnerConsent");
    await page.click("#comparePrivateMachinesBtn");
    await waitStatus(page, "Écart privé calculé sur protocole identique");
    const box = await page.textContent("#privateMachineComparisonBox");
    assert.match(box, /Écart de génération inférieur à 3 % sur ce test exact\./);
    assert.match(box, /GénérationA 40 tok\/sB 41 tok\/sÉcart inférieur à 3 % · écart 2,4 %/);
    assert.equal(await page.textContent("#privateMachineComparisonState"), "écart mesuré");
    if (ARTIFACTS) await page.locator(".private-machine-comparison-panel").screenshot({ path: `${ARTIFACTS}private-machine-comparison.png` });
    await page.click("#resetPrivateMachineComparisonBtn");
    assert.equal(await page.textContent("#privateMachineComparisonState"), "0/2 carte");
  });
});

test("an autopilot campaign whose second native confirmation is refused: that profile fails, the others are scored", { skip }, async () => {
  const dialogs = [];
  await withPage({ bridge: bridge({ benchmark_ollama: { hold: true } }) }, async (page) => {
    page.on("dialog", (dialog) => { dialogs.push(dialog.message()); dialog.accept(); });
    await advanced(page);
    await page.evaluate(() => document.getElementById("essentialAnalyzeBtn").click());
    await waitStatus(page, READY);
    await show(page, ".model-autopilot-panel");
    await page.evaluate(() => {
      const input = document.getElementById("benchmarkModelInput");
      input.value = "qwen3:0.6b";
      input.dispatchEvent(new Event("input"));
    });
    assert.equal(await page.textContent("#modelAutopilotState"), "prêt");
    await page.click("#runModelAutopilotBtn");
    assert.equal(dialogs[0], "Tester 3 profils Ollama sur qwen3:0.6b ?\n\nBudget maximum : 3 minutes. Aucun modèle ne sera téléchargé et aucun réglage ne sera appliqué sans votre confirmation.");
    const held = () => page.evaluate(() => window.__fakeBridge.heldCount("benchmark_ollama"));
    const proof = "AUTO-42 | VRAM | benchmark local";
    const answers = [
      { result: answer({ estimated_tokens_per_second: 120, output_preview: proof }) },
      { reject: "benchmark_cancelled_by_user: benchmark annulé dans la boîte de dialogue système" },
      { result: answer({ estimated_tokens_per_second: 100, output_preview: proof }) },
    ];
    for (const given of answers) {
      await page.waitForFunction(() => window.__fakeBridge.heldCount("benchmark_ollama") === 1);
      await page.evaluate((a) => window.__fakeBridge.release("benchmark_ollama", a), given);
    }
    assert.equal(await held(), 0);
    await page.waitForFunction(() => document.getElementById("modelAutopilotState").textContent === "comparaison prête");
    const requests = await page.evaluate(() => window.__fakeBridge.calls.filter((c) => c.name === "benchmark_ollama").map((c) => c.args.request));
    assert.deepEqual(requests.map((r) => [r.protocol, r.prompt, "force_cpu" in r, r.tuning.num_ctx]), [
      ["veltrano.autopilot.v1", "Réponds uniquement sur une ligne : AUTO-42 | VRAM | benchmark local.", false, 2048],
      ["veltrano.autopilot.v1", "Réponds uniquement sur une ligne : AUTO-42 | VRAM | benchmark local.", false, 4096],
      ["veltrano.autopilot.v1", "Réponds uniquement sur une ligne : AUTO-42 | VRAM | benchmark local.", false, 8192],
    ]);
    const results = await page.evaluate(() => [...document.querySelectorAll(".autopilot-result")].map((e) => e.className));
    // Without a balanced result the target context is the largest one.
    assert.deepEqual(results, ["autopilot-result", "autopilot-result failed", "autopilot-result recommended"]);
    assert.equal((await statusLine(page))[0], "Qualité / contexte recommandé, application manuelle requise");
    const stored = await page.evaluate(() => localStorage.getItem("veltrano.localTorvane.benchmarkHistory.v1"));
    assert.equal(stored, null, "campaign results stay out of the history");

    await page.click("#applyModelAutopilotBtn");
    await waitStatus(page, "Profil Qualité / contexte appliqué à qwen3:0.6b dans Veltrano");
    assert.equal(await page.textContent("#applyModelAutopilotBtn"), "Profil appliqué");
    if (ARTIFACTS) await page.locator(".model-autopilot-panel").screenshot({ path: `${ARTIFACTS}model-autopilot.png` });
    await page.click("#rollbackModelAutopilotBtn");
    await waitStatus(page, "Réglages Ollama par défaut restaurés");
    const store = JSON.parse(await page.evaluate(() => localStorage.getItem("veltrano.localTorvane.modelAutopilotProfiles.v1")));
    assert.deepEqual(store.profiles, {}, "a first-ever profile restored deletes its binding");
  });
});

test("corrupted stores at start-up leave a working page; a measured run becomes a flight recorder reference", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await advanced(page, {
      "veltrano.localTorvane.modelAutopilotProfiles.v1": "{not json",
      "veltrano.localTorvane.flightRecorder.v1": JSON.stringify({ schema: "veltrano.flight_recorder.v1", references: "x", active_by_binding: 3 }),
    });
    await page.evaluate(() => document.getElementById("essentialAnalyzeBtn").click());
    await waitStatus(page, READY);
    await show(page, ".benchmark-panel");
    await page.fill("#benchmarkModelInput", "qwen3:0.6b");
    await page.click("#benchmarkBtn");
    await waitStatus(page, "Test réussi");
    await show(page, ".flight-recorder-panel");
    assert.equal(await page.textContent("#flightRecorderState"), "référence à définir");
    await page.click("#saveFlightReferenceBtn");
    await waitStatus(page, "Référence Flight Recorder enregistrée localement");
    const store = JSON.parse(await page.evaluate(() => localStorage.getItem("veltrano.localTorvane.flightRecorder.v1")));
    assert.equal(store.references.length, 1);
    assert.equal(store.references[0].capture.binding.machine_key, "mk-page-1");
    assert.equal(await page.textContent("#saveFlightReferenceBtn"), "Nouvelle référence");
    await page.click("#compareFlightReferenceBtn");
    await page.waitForFunction(() => document.getElementById("statusText").textContent !== "Référence Flight Recorder enregistrée localement");
    if (ARTIFACTS) await page.locator(".flight-recorder-panel").screenshot({ path: `${ARTIFACTS}flight-recorder.png` });
  });
});
