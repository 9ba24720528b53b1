// The benchmark panel's run in the built page with a scripted bridge: the
// native dialog is held open by the bridge until the test answers it. One
// run at a time, the request as sent, the record with its evidence, the CPU
// retest, a refusal that records nothing and a rejection recorded as a
// timed-out failure.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { servedApp, skip } from "./support/app.mjs";
import { READY, waitStatus, START_COMMANDS, nextFrames } from "./support/helpers.mjs";
import { nvidiaScan, verdict } from "./fixtures/journey-data.mjs";
import { answer } from "./fixtures/benchmark-data.mjs";

const ARTIFACTS = fileURLToPath(new URL("../artifacts/", import.meta.url));
const { withPage } = servedApp({ replace: { "app.js": fileURLToPath(new URL("./fixtures/app-with-benchmark-hooks.js", import.meta.url)) } });

const STANDARD = "Pourquoi la VRAM est importante pour un LLM local ?\nRéponse finale uniquement, une phrase courte en français.";
const HISTORY_KEY = "veltrano.localTorvane.benchmarkHistory.v1";

const bridge = (commands = {}) => ({
  commands: {
    ...START_COMMANDS,
    fetch_content_signals: { reject: "hors ligne" },
    scan_machine: { result: nvidiaScan() },
    check_compatibility: { result: verdict() },
    benchmark_ollama: { hold: true, result: answer() },
    ...commands,
  },
});

const requests = (page) => page.evaluate(() => window.__fakeBridge.calls.filter((c) => c.name === "benchmark_ollama").map((c) => c.args.request));
const held = (page) => page.waitForFunction(() => window.__fakeBridge.heldCount("benchmark_ollama") === 1);
const monitorLines = (page) => page.evaluate(() => window.__benchProbe.operation.operationLines.slice());
const release = (page, given) => page.evaluate((a) => window.__fakeBridge.release("benchmark_ollama", a), given);

// Local storage is written once the frame showing the record is painted.
const view = async (page) => (await nextFrames(page, 2), page.evaluate((key) => {
  const text = (id) => document.getElementById(id).textContent.replace(/\s+/g, " ").trim();
  return {
    status: [text("statusText"), document.getElementById("statusText").className],
    result: [...document.querySelectorAll("#benchmarkResult strong, #benchmarkResult p")].map((n) => n.textContent),
    resultText: text("benchmarkResult"),
    buttons: [...document.querySelectorAll("#benchmarkResult button")].map((b) => b.textContent),
    button: [text("benchmarkBtn"), document.getElementById("benchmarkBtn").disabled],
    monitor: text("operationMonitorTitle"),
    console: document.getElementById("operationConsole").textContent.split("\n").filter(Boolean),
    history: JSON.parse(localStorage.getItem(key) || "[]"),
    historyState: text("benchmarkHistoryState"),
    current: window.__benchProbe.state.benchmark,
  };
}, HISTORY_KEY));

async function analyse(page) {
  await page.click("#essentialAnalyzeBtn");
  await waitStatus(page, READY);
  await page.click("#workspaceTestsBtn");
  await page.selectOption("#workspaceSectionSelect", ".benchmark-panel");
  await page.fill("#benchmarkModelInput", "Qwen3:0.6B");
}

test("one run at a time: a second start while the dialog is open sends nothing; the answer is recorded with its proof", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await analyse(page);
    let v = await view(page);
    assert.deepEqual(v.button, ["Tester · 45 s", false]);
    assert.match(await page.textContent("#benchmarkPreflight"), /qwen3:0\.6b.*Installé.*Runtime.*Ollama Linux.*Taille.*0\.5 Go · taille installée.*Mémoire.*12 Go de VRAM détectée.*Fenêtre.*45 s/);

    await page.click("#benchmarkBtn");
    await held(page);
    v = await view(page);
    assert.deepEqual(v.status, ["Confirme le benchmark qwen3:0.6b dans la boîte de dialogue système", "warn"]);
    assert.equal(v.resultText, "En attente de la confirmation système native...");
    assert.equal(v.monitor, "Confirmation système requise : qwen3:0.6b");
    assert.equal(v.button[1], true);

    // A model card's "Lancer" while the dialog waits.
    await page.evaluate(() => document.querySelector(".benchmark-panel .panel-actions").insertAdjacentHTML("beforeend", '<button id="cardRun" type="button" data-run-model="qwen3:0.6b">Lancer</button>'));
    await page.click("#cardRun");
    v = await view(page);
    assert.deepEqual(v.status, ["Un benchmark est déjà en cours", "warn"]);
    assert.equal((await requests(page)).length, 1);

    await release(page);
    await waitStatus(page, "Test réussi");
    v = await view(page);
    assert.deepEqual(await requests(page), [{ model: "qwen3:0.6b", prompt: "Pourquoi la VRAM est importante pour un LLM local ?", timeout_seconds: 45, force_cpu: false, protocol: "veltrano.benchmark_protocol.v2" }],
      "the native runtime is not named, no tuning without an active profile");
    assert.deepEqual(v.status, ["Test réussi", "ok"]);
    assert.equal(v.monitor, "Test réussi");
    assert.deepEqual(v.button, ["Tester · 45 s", false]);
    assert.deepEqual(v.result.slice(0, 4), ["Test réussi - Qwen3 0.6B · qwen3:0.6b", "Temps de réponse : 1380 ms", "Débit mesuré : 117.1 tok/s", "Méthode : Mesuré par Ollama API"]);
    assert.deepEqual(v.buttons, ["Garder", "Supprimer", "Comparer", "Copier le rapport", "Signaler un résultat"]);
    for (const line of ["[info] Prompt : Pourquoi la VRAM est importante pour un LLM local ?", "[ok] Test réussi : Qwen3 0.6B · qwen3:0.6b",
      "[bench] Temps: 1380 ms · Débit mesuré: 117.1 tok/s · Mesuré par Ollama API · Mode: automatique",
      "[réponse] La VRAM garde le modèle près du GPU, ce qui accélère chaque token."]) {
      assert.ok(v.console.includes(line), `${line}\n${v.console.join("\n")}`);
    }

    const current = v.current;
    assert.deepEqual([current.machine_key, current.runtime, current.autopilot_active_profile, current.tuning], ["mk-page-1", "native", "", null]);
    assert.equal(current.benchmark_protocol_v2.eligibility.standard_comparison, true);
    assert.equal(current.proof_card_v1.badge.key, "standard_measured");
    assert.equal(v.history.length, 1);
    const [entry] = v.history;
    assert.match(entry.id, /^bench-\d+$/);
    assert.deepEqual([entry.model, entry.success, entry.output_chars, entry.proof_card_v1.schema, entry.machine.name], ["qwen3:0.6b", true, 66, "veltrano.proof_card.v1", "poste-test"]);
    assert.equal(v.historyState, "1 récent");
    assert.deepEqual(await page.evaluate(() => window.__benchProbe.archived), [entry.id], "the archive is handed the entry");

    // The journey's proof step now has its card.
    assert.equal(await page.textContent("#essentialProofState"), "Prête");
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.locator(".benchmark-panel").screenshot({ path: `${ARTIFACTS}benchmark-panel.png` });
  });
});

test("a CPU retest after a CUDA failure sends force_cpu and never the active profile's tuning", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await analyse(page);
    await page.evaluate(() => { window.__benchProbe.profile = { key: "fast", label: "Rapide", tuning: { num_ctx: 4096, num_batch: 256, num_thread: 8 } }; });
    await page.click("#benchmarkBtn");
    await held(page);
    assert.deepEqual(await monitorLines(page), [
      "[info] Confirmation système requise : qwen3:0.6b",
      "[étape] Aucune mesure ne démarre avant votre validation dans la boîte de dialogue native.",
      "[étape] Ollama reçoit un prompt court.",
      "[étape] Profil actif : Rapide · ctx 4096 · batch 256 · threads 8.",
      "[étape] Fenêtre de mesure courte : 45 secondes.",
      "[étape] Le résultat séparera chargement, préremplissage et débit de génération quand l'API Ollama les expose.",
      "[étape] Reste sur cet écran : le suivi direct apparaît ici.",
      "[info] Prompt : Pourquoi la VRAM est importante pour un LLM local ?",
    ]);
    await release(page, { result: answer({ success: false, error: "CUDA error: unspecified launch failure", estimated_tokens_per_second: 0, output_preview: "", output_chars: 0 }) });
    await waitStatus(page, "Test bloqué · GPU/CUDA");
    let v = await view(page);
    assert.deepEqual(v.status, ["Test bloqué · GPU/CUDA", "bad"]);
    assert.equal(v.buttons.at(-1), "Retester sans GPU");
    assert.deepEqual([v.current.autopilot_active_profile, v.current.tuning], ["fast", { num_ctx: 4096, num_batch: 256, num_thread: 8 }]);

    await page.click("#benchmarkResult [data-retry-benchmark-cpu]");
    await held(page);
    v = await view(page);
    assert.deepEqual(v.status, ["Confirme le retest CPU qwen3:0.6b dans la boîte de dialogue système", "warn"]);
    assert.ok(v.console.includes("[info] Retest CPU préparé : qwen3:0.6b"), v.console.join("\n"));
    assert.deepEqual((await monitorLines(page)).slice(2, 4), ["[étape] Ollama force num_gpu=0 pour isoler le pilote GPU.", "[étape] Réglages Ollama par défaut."]);
    await release(page, { result: answer({ execution_mode: "cpu", runtime_processor: "cpu", runtime_gpu_offload_percent: 0, estimated_tokens_per_second: 21.4 }) });
    await waitStatus(page, "Test réussi");
    const sent = await requests(page);
    assert.deepEqual(sent.map((r) => [r.force_cpu, r.tuning === undefined ? null : r.tuning]), [[false, { num_ctx: 4096, num_batch: 256, num_thread: 8 }], [true, null]]);
    v = await view(page);
    assert.deepEqual([v.current.execution_mode, v.current.autopilot_active_profile, v.current.tuning], ["cpu", "", null]);
    assert.equal(v.current.benchmark_protocol_v2.binding.settings.num_gpu, 0);
    assert.deepEqual(v.history.map((e) => [e.execution_mode, e.success]), [["cpu", true], ["auto", false]]);
  });
});

test("a refused dialog restores the box and records nothing; a runtime rejection is a timed-out failure", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await analyse(page);
    const before = await page.innerHTML("#benchmarkResult");
    await page.click("#benchmarkBtn");
    await held(page);
    await release(page, { reject: "benchmark_cancelled_by_user: benchmark annulé dans la boîte de dialogue système" });
    await waitStatus(page, "Benchmark annulé dans la boîte de dialogue système");
    let v = await view(page);
    assert.deepEqual(v.status[1], "warn");
    assert.equal(await page.innerHTML("#benchmarkResult"), before);
    assert.deepEqual([v.history, v.current, v.monitor, v.button[1]], [[], null, "Benchmark annulé avant exécution", false]);
    assert.ok(v.console.includes("[info] Benchmark annulé avant exécution : qwen3:0.6b"));

    await page.click(".benchmark-panel [data-test-profile='code']");
    assert.deepEqual((await view(page)).status, ["Profil Code prêt", "ok"]);
    assert.match(await page.inputValue("#benchmarkPromptInput"), /^Écris une petite fonction Python nommée estimate_vram_need/);
    await page.fill("#benchmarkPromptInput", "");
    await page.click("#benchmarkBtn");
    await held(page);
    await release(page, { reject: "OLLAMA_GENERATION_UNAVAILABLE : runtime inaccessible ou delai depasse." });
    await page.waitForFunction(() => document.getElementById("benchmarkBtn").disabled === false && document.getElementById("statusText").className === "warn"
      && document.getElementById("statusText").textContent.includes("délai de test atteint"));
    v = await view(page);
    assert.match(v.status[0], /^Qwen3 0\.6B · qwen3:0\.6b : délai de test atteint après \d+ s avant une réponse complète\./);
    assert.equal(v.result[0], "Test incomplet · délai dépassé - Qwen3 0.6B · qwen3:0.6b");
    assert.equal(v.monitor, "Test incomplet · délai dépassé");
    assert.equal((await requests(page)).at(-1).prompt, "", "an empty prompt is sent empty");
    assert.equal(v.history.length, 1);
    const [failed] = v.history;
    assert.deepEqual([failed.success, failed.timed_out, failed.output_chars, failed.measurement_source, failed.error, failed.prompt],
      [false, true, 0, "unavailable", "OLLAMA_GENERATION_UNAVAILABLE : runtime inaccessible ou delai depasse.", STANDARD]);
    assert.ok(Number.isInteger(failed.created_at_ms) && failed.created_at_ms > 0 && Number.isInteger(failed.elapsed_ms));
    assert.equal(v.current.measured_decision_v1.status, "measurement_required");
    assert.equal(v.current.proof_card_v1, null);
  });
});
