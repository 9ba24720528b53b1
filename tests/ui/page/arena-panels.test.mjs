// The Arena, the private workload packs and the recommendation engine in the
// built page with a scripted bridge: the campaign's calls one after the
// other, a refused consent recorded as a failure, the preflight budget, a
// private run that stores neither task nor answer, installs before any
// measurement, and hostile model names kept inert.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { servedApp, skip } from "./support/app.mjs";
import { READY, waitStatus, START_COMMANDS, injectInto } from "./support/helpers.mjs";
import { nvidiaScan, verdict, HOSTILE } from "./fixtures/journey-data.mjs";
import { answer } from "./fixtures/benchmark-data.mjs";

const ARTIFACTS = fileURLToPath(new URL("../artifacts/", import.meta.url));
const { withPage } = servedApp({ replace: { "app.js": fileURLToPath(new URL("./fixtures/app-with-arena-hooks.js", import.meta.url)) } });

const ARENA_KEY = "veltrano.localTorvane.lastArenaRun.v1";
const HISTORY_KEY = "veltrano.localTorvane.benchmarkHistory.v1";
const PRIVATE_KEY = "veltrano.localTorvane.privateWorkloadRuns.v1";
const PERFECT = { instruction: "BLEU-47", memory: "RIVIERE-29", calculation: 42, correction: "La VRAM accélère l'inférence locale.", action: "Tester le modèle puis comparer les résultats." };

const installed = (ref, size = 5) => {
  const [name, tag] = ref.split(":");
  return { model_name: name, model_tag: tag, size_gb: size, runtime: "ollama", quantization: "Q4_K_M" };
};
const scanOf = (refs, size) => nvidiaScan({ installed_models: refs.map((ref) => installed(ref, size)) });

const bridge = (scan, commands = {}) => ({
  commands: {
    ...START_COMMANDS,
    fetch_content_signals: { reject: "hors ligne" },
    scan_machine: { result: scan },
    check_compatibility: { result: verdict() },
    benchmark_ollama: { hold: true, result: answer() },
    ...commands,
  },
});

async function analyse(page, section) {
  await page.click("#essentialAnalyzeBtn");
  await waitStatus(page, READY);
  await page.click("#workspaceTestsBtn");
  await page.selectOption("#workspaceSectionSelect", section);
}

const dialogs = (page, answerFor = () => true) => {
  const seen = [];
  page.on("dialog", (dialog) => {
    seen.push(dialog.message());
    if (answerFor(dialog.message())) dialog.accept();
    else dialog.dismiss();
  });
  return seen;
};

const benchCalls = (page) => page.evaluate(() => window.__fakeBridge.calls.filter((c) => c.name === "benchmark_ollama").map((c) => c.args.request));
const heldOne = (page) => page.waitForFunction(() => window.__fakeBridge.heldCount("benchmark_ollama") === 1);
const release = (page, given) => page.evaluate((a) => window.__fakeBridge.release("benchmark_ollama", a), given);
const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent.replace(/\s+/g, " ").trim(), id);

test("an Arena of three installed models runs them one after the other and keeps a refused consent as a failure", { skip }, async () => {
  await withPage({ bridge: bridge(scanOf(["qwen3:0.6b", "llama3.1:8b", "mistral:7b"])) }, async (page) => {
    const seen = dialogs(page);
    await analyse(page, ".arena-panel");
    assert.match(await text(page, "runArenaBtn"), /^Lancer Arena · ≤ \d+ min$/);
    await page.click("#runArenaBtn");
    const answers = [
      { result: answer({ model: "qwen3:0.6b", output_preview: "La VRAM aide beaucoup.", output_text: "La VRAM aide beaucoup." }) },
      { reject: "benchmark_cancelled_by_user: Benchmark refusé dans la boîte de dialogue." },
      { result: answer({ model: "mistral:7b", estimated_tokens_per_second: 40, output_preview: `\`\`\`json\nVoici : ${JSON.stringify(PERFECT)}\n\`\`\`` }) },
    ];
    for (const [index, given] of answers.entries()) {
      await heldOne(page);
      // Strictly one at a time: the next call waits for this one's answer.
      assert.equal((await benchCalls(page)).length, index + 1);
      await release(page, given);
    }
    await waitStatus(page, "Arena terminée: mistral:7b gagne");
    const calls = await benchCalls(page);
    assert.deepEqual(calls.map((r) => r.model), ["qwen3:0.6b", "llama3.1:8b", "mistral:7b"]);
    assert.ok(calls.every((r) => r.protocol === "veltrano.arena.objective.v1" && r.timeout_seconds === 60 && r.prompt.startsWith("Micro-test objectif Veltrano.")));
    assert.match(seen[0], /^Lancer la même épreuve sur 3 modèles installés \?/);
    // The history reaches local storage once the frame showing it is painted.
    await page.waitForFunction((key) => (JSON.parse(localStorage.getItem(key)) || []).length >= 3, HISTORY_KEY);
    const stored = await page.evaluate((keys) => keys.map((k) => JSON.parse(localStorage.getItem(k))), [ARENA_KEY, HISTORY_KEY]);
    const [run, history] = stored;
    assert.match(run.id, /^arena-\d+$/);
    assert.equal(run.results.length, 3);
    const failed = run.results[1];
    assert.deepEqual([failed.success, failed.timed_out, failed.estimated_tokens_per_second, failed.arena_objective.score], [false, false, 0, 0]);
    assert.ok(Number.isInteger(failed.elapsed_ms) && Number.isInteger(failed.created_at_ms));
    assert.equal(run.results[2].arena_objective.passed_count, 6);
    assert.equal(history.length, 3);
    assert.equal(history.filter((entry) => entry.success === false).length, 1);
    const current = await page.evaluate(() => window.__arenaProbe.state.benchmark.model);
    assert.equal(current, "mistral:7b");
    assert.match(await text(page, "arenaBox"), /Meilleur compromis : mistral:7b/);
    assert.equal(await page.evaluate(() => document.getElementById("clearArenaRunBtn").disabled), false);
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.locator(".arena-panel").screenshot({ path: `${ARTIFACTS}/arena-panel.png` });
  });
});

test("preflight budget and the two-model rule", { skip }, async () => {
  const cases = [
    [["qwen2.5:32b", "gemma3:27b", "llama3.3:70b"], 20, "Lancer Arena · ≤ 5 min", "Budget maximum : 5 minutes."],
    [["qwen2.5:32b", "gemma3:27b", "llama3.3:70b"], 26, "Lancer Arena · ≤ 6 min", "Budget maximum : 6 minutes."],
    [["qwen3:0.6b"], 0.5, "2 modèles requis", null],
  ];
  for (const [refs, size, label, budget] of cases) {
    await withPage({ bridge: bridge(scanOf(refs, size)) }, async (page) => {
      const seen = dialogs(page, () => false);
      await analyse(page, ".arena-panel");
      assert.equal(await text(page, "runArenaBtn"), label);
      if (budget) {
        await page.click("#runArenaBtn");
        await waitStatus(page, "Campagne Arena annulée avant exécution");
        assert.ok(seen[0].split("\n").includes(budget), seen[0]);
        assert.equal((await benchCalls(page)).length, 0);
      } else {
        assert.equal(await page.evaluate(() => document.getElementById("runArenaBtn").disabled), true);
        assert.match(await text(page, "arenaBox"), /Deux modèles installés sont requis\./);
      }
    });
  }
});

test("a custom private pack run stores neither the task nor any answer", { skip }, async () => {
  const TASK = "Rédige la réponse confidentielle au client Dupont sur le retard de livraison";
  await withPage({ bridge: bridge(scanOf(["qwen3:0.6b", "llama3.1:8b", "mistral:7b"])) }, async (page) => {
    dialogs(page);
    await analyse(page, ".private-workload-panel");
    await page.selectOption("#privateWorkloadPackSelect", "custom");
    await page.fill("#privateWorkloadCustomPrompt", TASK);
    await page.fill("#privateWorkloadRequiredTerms", "Référence client; prochaine action");
    // Two models are ticked by default; a fourth tick is refused.
    assert.equal(await page.locator("[data-private-workload-model]:checked").count(), 2);
    await page.locator("[data-private-workload-model]").nth(2).check();
    assert.equal(await page.locator("[data-private-workload-model]:checked").count(), 3);
    await page.click("#runPrivateWorkloadBtn");
    const secret = JSON.stringify({ answer: "SECRET-ANSWER référence client", evidence: "x", action: "prochaine action : vérifier" });
    const answers = [
      { result: answer({ model: "qwen3:0.6b", output_preview: secret, output_text: secret }) },
      { result: answer({ model: "llama3.1:8b", success: false, timed_out: true, error: "timeout after 60 s /home/secret", output_preview: "SECRET-PARTIAL" }) },
      { reject: "benchmark_cancelled_by_user: refus" },
    ];
    for (const given of answers) {
      await heldOne(page);
      await release(page, given);
    }
    await waitStatus(page, "Tests privés : qwen3:0.6b gagne 100/100");
    const calls = await benchCalls(page);
    assert.ok(calls.every((r) => r.protocol === "veltrano.private_workload_pack.v1" && r.timeout_seconds === 60));
    assert.ok(calls[0].prompt.includes(TASK) && calls[0].prompt.endsWith("Les termes obligatoires sont : reference client, prochaine action."));
    const raw = await page.evaluate((k) => localStorage.getItem(k), PRIVATE_KEY);
    for (const leaked of [TASK, "Dupont", "SECRET", "/home/secret", "refus"]) assert.ok(!raw.includes(leaked), leaked);
    const [run] = JSON.parse(raw);
    assert.equal(run.results.length, 3);
    for (const result of run.results) assert.match(result.output_digest, /^[0-9a-f]{64}$/);
    assert.deepEqual(run.results.map((r) => r.error_code), ["", "timeout", "local_execution_failed"]);
    // The timed-out model reads in the console as the runtime's own error.
    const consoleText = await page.textContent("#operationConsole");
    assert.ok(consoleText.includes("llama3.1:8b: Téléchargement interrompu : connexion lente ou modèle trop lourd. Réessaie avec un modèle plus petit ou augmente le délai."), consoleText);
    assert.ok(!consoleText.includes("délai de test atteint"), consoleText);
    assert.match(run.prompt_digest, /^[0-9a-f]{64}$/);
    // Private runs stay out of the benchmark history.
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), HISTORY_KEY), null);
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.locator(".private-workload-panel").screenshot({ path: `${ARTIFACTS}/private-workload-panel.png` });
  });
});

test("the recommendation engine installs a missing candidate before measuring, and reports a failed install", { skip }, async () => {
  const cases = [
    ["installed", { result: { model: "llama3.1:8b", success: true, error: null, output_preview: "" } }, true],
    ["failed", { result: { model: "llama3.1:8b", success: false, error: "pull interrompu", output_preview: "" } }, false],
  ];
  for (const [label, install, ok] of cases) {
    const before = scanOf(["qwen3:0.6b"]);
    await withPage({ bridge: bridge(before, { preflight_ollama_install: { reject: "indisponible" }, install_ollama_model: install }) }, async (page) => {
      dialogs(page);
      await analyse(page, ".prepare-panel");
      if (ok) await page.evaluate((s) => window.__fakeBridge.setCommand("scan_machine", { result: s }), scanOf(["qwen3:0.6b", "llama3.1:8b"]));
      await injectInto(page, ".prepare-panel", await page.evaluate(() => window.__arenaProbe.hooks.call("renderRecommendationEngine", "chat")));
      // The prepare panel draws its own engine card for the current profile;
      // the injected "chat" card is the last one.
      await page.locator('.prepare-panel [data-run-recommendation="chat"]').last().click();
      const expectedCalls = ok ? 2 : 1;
      for (let i = 0; i < expectedCalls; i += 1) {
        await heldOne(page);
        await release(page, { result: answer({ model: (await benchCalls(page)).at(-1).model, output_preview: JSON.stringify({ ...PERFECT, usage: "Un assistant quotidien, modèle léger et benchmark." }) }) });
      }
      await page.waitForFunction(() => localStorage.getItem("veltrano.localTorvane.recommendationRun.v2") !== null);
      const names = await page.evaluate(() => window.__fakeBridge.calls.map((c) => c.name));
      const firstBench = names.indexOf("benchmark_ollama");
      assert.ok(names.indexOf("install_ollama_model") >= 0 && names.indexOf("install_ollama_model") < firstBench, label);
      const run = await page.evaluate(() => JSON.parse(localStorage.getItem("veltrano.localTorvane.recommendationRun.v2")));
      assert.equal(run.profile, "chat");
      const console = await page.evaluate(() => window.__arenaProbe.consoleSeen.join("\n"));
      if (ok) {
        assert.deepEqual(run.results.map((r) => r.success), [true, true], label);
      } else {
        assert.equal(run.results[0].error, "Modèle non confirmé après installation.");
        assert.equal(run.results[0].elapsed_ms, 0);
        assert.equal(run.results.length, 2);
        assert.deepEqual((await benchCalls(page)).map((r) => r.model), ["qwen3:0.6b"]);
      }
      const sent = await benchCalls(page);
      assert.ok(sent.every((r) => r.protocol === "veltrano.recommendation.v2" && r.timeout_seconds === 75), JSON.stringify(sent.map((r) => [r.model, r.protocol, r.timeout_seconds])));
      assert.ok(console.includes("Installation consentie par le bouton : llama3.1:8b"), `${label}: ${console.slice(0, 600)}`);
    });
  }
});

test("hostile model names stay inert in the Arena and private panels", { skip }, async () => {
  const scan = nvidiaScan({ installed_models: [installed("qwen3:0.6b"), { model_name: HOSTILE, model_tag: "7b", size_gb: 4, runtime: "ollama" }] });
  await withPage({ bridge: bridge(scan) }, async (page) => {
    await analyse(page, ".arena-panel");
    await page.selectOption("#workspaceSectionSelect", ".private-workload-panel");
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.evaluate(() => document.querySelectorAll(".arena-panel img, .private-workload-panel img, .arena-panel script").length), 0);
  });
});

test("without the native bridge every panel runs on demo answers and stores its own records", { skip }, async () => {
  await withPage({}, async (page) => {
    dialogs(page);
    await analyse(page, ".arena-panel");
    await page.click("#runArenaBtn");
    await waitStatus(page, "Arena terminée: qwen3:0.6b gagne");
    const run = await page.evaluate((k) => JSON.parse(localStorage.getItem(k)), ARENA_KEY);
    assert.deepEqual(run.results.map((r) => [r.model, r.arena_objective.passed_count]), [["qwen3:0.6b", 6], ["llama3.1:8b", 6]]);
    await page.selectOption("#workspaceSectionSelect", ".private-workload-panel");
    await page.selectOption("#privateWorkloadPackSelect", "memory");
    await page.click("#runPrivateWorkloadBtn");
    await waitStatus(page, "Tests privés : qwen3:0.6b gagne 100/100");
    const [stored] = await page.evaluate((k) => JSON.parse(localStorage.getItem(k)), PRIVATE_KEY);
    assert.deepEqual(stored.results.map((r) => r.score), [100, 100]);
    assert.equal(stored.confidence, "faible");
  });
});

test("a usage profile button stores its key and fills the prompts and the chat model", { skip }, async () => {
  await withPage({ bridge: bridge(scanOf(["qwen3:0.6b", "hermes3:8b", "deepseek-coder:6.7b"])) }, async (page) => {
    await analyse(page, ".prepare-panel");
    await injectInto(page, ".prepare-panel", await page.evaluate(() => window.__arenaProbe.hooks.call("usageProfileButtonsHtml")));
    const cases = [
      ["code", "Profil Code prêt", "deepseek-coder:6.7b", /estimate_vram_need/],
      ["memory", "Profil Mémoire prêt", "hermes3:8b", /note Obsidian/],
      ["portable", "Profil Portable prêt", "qwen3:0.6b", /deux phrases simples/],
    ];
    for (const [key, status, model, prompt] of cases) {
      await page.click(`.prepare-panel [data-usage-profile="${key}"]`);
      await waitStatus(page, status);
      const seen = await page.evaluate(() => ({
        stored: localStorage.getItem("veltrano.localTorvane.usageProfile.v1"),
        // The chat panel's fields belong to that panel; the pack names the model they receive.
        chatModel: window.__arenaProbe.hooks.call("usageProfilePack").model,
        bench: document.getElementById("benchmarkPromptInput").value,
      }));
      assert.equal(seen.stored, key);
      assert.equal(seen.chatModel, model, key);
      assert.match(seen.bench, prompt, key);
    }
    assert.deepEqual(await page.evaluate(() => window.__arenaProbe.hooks.call("currentUsageProfile")), { key: "portable", label: "Portable" });
    // The pack and the engine card as the prepare panel places them.
    await injectInto(page, ".prepare-panel", await page.evaluate(() => window.__arenaProbe.hooks.call("usageProfilePackHtml")));
    await injectInto(page, ".prepare-panel", await page.evaluate(() => window.__arenaProbe.hooks.call("renderRecommendationEngine", "portable")));
    const card = await text(page, "workspaceContent");
    assert.match(card, /Quel modèle pour le profil Portable \?/);
    assert.match(card, /Contexte court 2k-4k, réponse concise\./);
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.locator(".prepare-panel").screenshot({ path: `${ARTIFACTS}/usage-profile-box.png` });
  });
});

test("a vault exported after an Arena run and a recommendation run carries their proofs and resources in its memory", { skip }, async () => {
  const exported = { path: "/data/obsidian-vaults/pc-1", files: ["INDEX.md", "MEMORY.md"] };
  await withPage({ bridge: bridge(scanOf(["qwen3:0.6b", "llama3.1:8b"]), { export_obsidian_vault: { result: exported } }) }, async (page) => {
    dialogs(page);
    await analyse(page, ".arena-panel");
    await page.click("#runArenaBtn");
    for (const model of ["qwen3:0.6b", "llama3.1:8b"]) {
      await heldOne(page);
      await release(page, { result: answer({ model, output_preview: JSON.stringify(PERFECT) }) });
    }
    await page.waitForFunction(() => document.getElementById("statusText").textContent.startsWith("Arena terminée"));
    await page.selectOption("#workspaceSectionSelect", ".prepare-panel");
    await injectInto(page, ".prepare-panel", await page.evaluate(() => window.__arenaProbe.hooks.call("renderRecommendationEngine", "chat")));
    await page.locator('.prepare-panel [data-run-recommendation="chat"]').last().click();
    for (let i = 0; i < 2; i += 1) {
      await heldOne(page);
      await release(page, { result: answer({ model: (await benchCalls(page)).at(-1).model, output_preview: JSON.stringify({ ...PERFECT, usage: "Un assistant quotidien, modèle léger et benchmark." }) }) });
    }
    await page.waitForFunction(() => localStorage.getItem("veltrano.localTorvane.recommendationRun.v2") !== null);
    await page.evaluate(() => document.getElementById("memoryBtn").click());
    await waitStatus(page, "Journal Lorekiln prêt");
    await page.evaluate(() => document.getElementById("vaultBtn").click());
    await waitStatus(page, "Vault Obsidian exporté");
    const [sent] = await page.evaluate(() => window.__fakeBridge.calls.filter((c) => c.name === "export_obsidian_vault").map((c) => c.args));
    const lines = sent.memoryMarkdown.split("\n");
    const proofs = lines.filter((line) => line.startsWith("- Preuve Arena objective: "));
    assert.ok(proofs.length >= 2 && proofs.every((line) => /^- Preuve Arena objective: \d+\/\d+ \(\d+\/100\)$/.test(line)), proofs.join("\n"));
    const resources = lines.filter((line) => line.startsWith("- Ressources: "));
    assert.ok(resources.length >= 1, sent.memoryMarkdown.slice(0, 4000));
    for (const line of resources) assert.match(line, /^- Ressources: \d+(\.\d+)? Go VRAM Q4 estimés · \d+(\.\d+)? Go RAM disponibles · \S.*$/);
    assert.ok(lines.includes("## Lecture Arena") && lines.includes("- Protocole: Arena objective v1"), "Arena reading");
    assert.ok(lines.includes("## Décision Recommendation Engine v2") && lines.some((line) => line.startsWith("- Profil: ")), "recommendation decision");
  });
});
