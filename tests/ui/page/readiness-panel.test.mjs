// The readiness panel, the beta recipe, the field test sheet and the printed
// decision report on the built page, with a scripted bridge (and the page
// clock where timing matters).
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync, mkdtempSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { servedApp, skip } from "./support/app.mjs";
import { READY, waitStatus, START_COMMANDS, pauseClock } from "./support/helpers.mjs";
import { nvidiaScan, verdict, hostileScan, HOSTILE } from "./fixtures/journey-data.mjs";
import { answer } from "./fixtures/benchmark-data.mjs";
import { arenaPreflightState, arenaResultOf, arenaRunRecord } from "../../../ui/src/arena/campaign.js";
import { quillmarkResultFromFields } from "../../../ui/src/assistant/quillmark-rules.js";

const ARENA_PERFECT = { instruction: "BLEU-47", memory: "RIVIERE-29", calculation: 42, correction: "La VRAM accélère l'inférence locale.", action: "Tester le modèle puis comparer les résultats." };

const { withPage } = servedApp({ replace: { "app.js": fileURLToPath(new URL("./fixtures/app-with-readiness-hooks.js", import.meta.url)) } });
const ORIGIN = "https://veltrano.example";
const RECIPE_PATH = "/opt/veltrano/RECETTE-RESULTAT.json";

const bridge = ({ scan = nvidiaScan(), compatibility = verdict(), commands = {} } = {}) => ({
  commands: {
    ...START_COMMANDS,
    fetch_content_signals: { reject: "hors ligne" },
    scan_machine: { result: scan },
    check_compatibility: { result: compatibility },
    benchmark_ollama: { result: answer() },
    write_windows_recipe_file: { result: RECIPE_PATH },
    ...commands,
  },
});

const calls = (page, name) => page.evaluate((n) => window.__fakeBridge.calls.filter((c) => c.name === n).map((c) => c.args), name);
const status = (page) => page.evaluate(() => [document.getElementById("statusText").textContent, document.getElementById("statusText").className]);
const callHook = (page, name, ...args) => page.evaluate(([n, a]) => window.__readinessProbe.hooks.call(n, ...a), [name, args]);

async function analyse(page) {
  await page.click("#essentialAnalyzeBtn");
  await waitStatus(page, READY);
}

async function measure(page, over) {
  if (over) await page.evaluate((result) => window.__fakeBridge.setCommand("benchmark_ollama", { result }), answer(over));
  await page.click("#workspaceTestsBtn");
  await page.selectOption("#workspaceSectionSelect", ".benchmark-panel");
  await page.fill("#benchmarkModelInput", "qwen3:0.6b");
  await page.click("#benchmarkBtn");
  await waitStatus(page, "Test réussi");
}

const stubClipboard = (page) => page.evaluate(() => {
  window.__copied = [];
  Object.defineProperty(navigator, "clipboard", { value: { writeText: async (text) => { window.__copied.push(text); } } });
});

const EXPORT_BUTTONS = [
  "copyReadinessSummaryBtn", "copyReadinessBtn", "saveReadinessMemoryBtn", "saveReadinessAccountBtn", "pdfReadinessBtn", "pdfReportBtn",
  "copyWindowsRecipeBtn", "downloadWindowsRecipeBtn", "topCopyWindowsRecipeBtn", "topDownloadWindowsRecipeBtn", "shareReadinessBtn",
];
const buttonStates = (page, ids) => page.evaluate((list) => Object.fromEntries(list.map((id) => {
  const b = document.getElementById(id);
  return [id, b ? { disabled: b.disabled, hidden: b.hidden } : null];
})), ids);

test("without a scan: every export is disabled, the card buttons hidden, and the report asks for a scan only", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    const states = await buttonStates(page, [...EXPORT_BUTTONS, "copyProofCardBtn", "downloadProofCardBtn", "proofConnectMcpBtn"]);
    for (const id of EXPORT_BUTTONS) assert.equal(states[id].disabled, true, id);
    for (const id of ["copyProofCardBtn", "downloadProofCardBtn", "proofConnectMcpBtn"]) assert.equal(states[id].hidden, true, id);
    assert.equal(await page.textContent("#readinessState"), "analyse requise");
    assert.equal(await page.getAttribute("#appShell", "data-scan-ready"), "false");
    const { next, markdown } = await page.evaluate(() => {
      const { hooks } = window.__readinessProbe;
      return { next: hooks.call("readinessReport").next, markdown: hooks.call("readinessMarkdown") };
    });
    assert.deepEqual(next, ["Scanner la machine."]);
    assert.equal(markdown.split("\n").filter((line) => line.startsWith("#")).length, 12);
    assert.ok(!markdown.split("\n").some((line) => line.trim() === ""));
    for (const [hook, message] of [
      ["printDecisionReport", "Scan requis avant rapport PDF"], ["copyWindowsRecipeEvidence", "Scan requis avant recette bêta"],
      ["downloadWindowsRecipeEvidence", "Scan requis avant téléchargement recette bêta"], ["shareReadinessReport", "Scan requis avant partage"],
      ["copyReadinessReport", "Scan requis avant rapport machine prête"],
    ]) {
      await callHook(page, hook);
      assert.deepEqual(await status(page), [message, "warn"], hook);
    }
    assert.deepEqual(await calls(page, "write_windows_recipe_file"), []);
  });
});

test("five renders within 100 ms write the recipe once, 700 ms after the last", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await page.clock.install();
    await page.click("#essentialAnalyzeBtn");
    for (let i = 0; i < 200 && await page.textContent("#statusText") !== READY; i += 1) await page.clock.runFor(50);
    assert.equal(await page.textContent("#statusText"), READY);
    await page.clock.runFor(1000);
    await pauseClock(page);
    await page.clock.runFor(1000);
    const before = (await calls(page, "write_windows_recipe_file")).length;
    assert.ok(before >= 1, "the scan's own render saves the recipe");
    for (let i = 0; i < 5; i += 1) {
      await callHook(page, "renderReadinessPanel");
      await page.clock.runFor(20);
    }
    await page.clock.runFor(600);
    assert.equal((await calls(page, "write_windows_recipe_file")).length, before, "nothing before 700 ms");
    await page.clock.runFor(120);
    const writes = await calls(page, "write_windows_recipe_file");
    assert.equal(writes.length, before + 1);
    const content = writes.at(-1).content;
    assert.ok(content.endsWith("}\n"));
    const recipe = JSON.parse(content);
    assert.equal(recipe.platform, "windows-x64");
    assert.equal(recipe.native_flow.scan, true);
    assert.equal(recipe.machine_evidence.gpu, "NVIDIA GeForce RTX 3060");
    await page.clock.runFor(5000);
    assert.equal((await calls(page, "write_windows_recipe_file")).length, before + 1);
  });
});

test("an older digest resolved after a newer one leaves the newer digest; a failure shows 'indisponible'", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await analyse(page);
    await measure(page);
    await page.waitForSelector("#proofCardDigestText", { state: "attached" });
    const texts = await page.evaluate(async () => {
      const { renderProofCardDigest, proofCardRenderKey } = window.__readinessProbe;
      const card = (rate, digest) => ({
        schema: "veltrano.proof_card.v1", model: { ref: "qwen3:0.6b" }, measurement: { measured_at: "t", tokens_per_second: rate },
        producer: { build_id: "b" }, links: { shared_report: "" }, integrity: { digest },
      });
      const target = document.getElementById("proofCardDigestText");
      const older = card(10, "a".repeat(64));
      const newer = card(20, "b".repeat(64));
      let releaseOld;
      target.dataset.renderKey = proofCardRenderKey(older);
      const oldRun = renderProofCardDigest(null, proofCardRenderKey(older), () => new Promise((resolve) => { releaseOld = () => resolve(older); }));
      target.dataset.renderKey = proofCardRenderKey(newer);
      await renderProofCardDigest(null, proofCardRenderKey(newer), async () => newer);
      const afterNewer = target.textContent;
      releaseOld();
      await oldRun;
      const afterOld = target.textContent;
      await renderProofCardDigest(null, proofCardRenderKey(newer), async () => { throw "refus"; });
      return { afterNewer, afterOld, title: target.title, failed: target.textContent };
    });
    assert.equal(texts.afterNewer, `${"b".repeat(16)}…${"b".repeat(8)}`);
    assert.equal(texts.afterOld, texts.afterNewer);
    assert.equal(texts.title, "b".repeat(64));
    assert.equal(texts.failed, "indisponible");
  });
});

test("sharing an unsynchronised machine whose synchronisation fails makes no share call", { skip }, async () => {
  await withPage({ bridge: bridge({ commands: { sync_desktop_with_token: { reject: "Veltrano a refuse la requete (401): token" } } }) }, async (page) => {
    await analyse(page);
    await measure(page);
    await callHook(page, "shareReadinessReport");
    assert.equal((await calls(page, "sync_desktop_with_token")).length, 1);
    assert.deepEqual(await calls(page, "create_share_report_with_token"), []);
    assert.equal(await page.evaluate(() => window.__readinessProbe.state.readinessProof.shared), false);
    assert.equal(await page.isDisabled("#shareReadinessBtn"), true);
  });
});

test("copying the full report after a new benchmark updates the kept fingerprint", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await analyse(page);
    await measure(page);
    await stubClipboard(page);
    await page.click("#workspaceOverviewBtn");
    await page.evaluate(() => document.getElementById("copyReadinessBtn").click());
    await waitStatus(page, "Rapport machine prête copié");
    const first = await page.evaluate(() => window.__readinessProbe.state.readinessProof.benchmarkFingerprint);
    assert.ok(first);
    const [markdown] = await page.evaluate(() => window.__copied);
    assert.match(markdown, /^# .+\n- Date: /);
    assert.ok(markdown.includes("\n- Benchmark: qwen3:0.6b - 117.1 tok/s - 1380 ms - "));
    await measure(page, { created_at_ms: 1784541900000, estimated_tokens_per_second: 99.5 });
    await page.evaluate(() => document.getElementById("copyReadinessBtn").click());
    await page.waitForFunction(() => window.__copied.length === 2);
    const state = await page.evaluate(() => {
      const { hooks, state: s } = window.__readinessProbe;
      const proof = hooks.call("journeyProofBenchmark");
      return { kept: s.readinessProof.benchmarkFingerprint, current: hooks.call("proofBenchmarkFingerprint", proof.benchmark), copied: s.readinessProof.copied };
    });
    assert.notEqual(state.kept, first);
    assert.equal(state.kept, state.current);
    assert.equal(state.copied, true);
    assert.equal(await page.textContent("#essentialProofState"), "Conservée");
  });
});

test("a refused clipboard write leaves the status line and the proof record unchanged", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await analyse(page);
    await measure(page);
    await page.evaluate(() => {
      window.__copyAttempts = 0;
      Object.defineProperty(navigator, "clipboard", { value: { writeText: async () => { window.__copyAttempts += 1; throw new DOMException("Write permission denied.", "NotAllowedError"); } } });
    });
    await page.click("#workspaceOverviewBtn");
    const before = await status(page);
    for (const id of ["copyReadinessBtn", "copyReadinessSummaryBtn", "copyWindowsRecipeBtn"]) await page.evaluate((i) => document.getElementById(i).click(), id);
    await page.waitForFunction(() => window.__copyAttempts === 3);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.deepEqual(await status(page), before);
    const proof = await page.evaluate(() => ({ ...window.__readinessProbe.state.readinessProof }));
    assert.deepEqual([proof.copied, proof.benchmarkFingerprint], [false, ""]);
    assert.notEqual(await page.textContent("#essentialProofState"), "Conservée");
  });
});

test("a refused native write falls back to a browser download of the recipe", { skip }, async () => {
  const refusal = "Impossible d'ecrire RECETTE-RESULTAT.json: Permission denied";
  await withPage({ bridge: bridge({ commands: { write_windows_recipe_file: { reject: refusal } } }) }, async (page) => {
    await analyse(page);
    await page.click("#workspaceOverviewBtn");
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.evaluate(() => document.getElementById("downloadWindowsRecipeBtn").click()),
    ]);
    assert.equal(download.suggestedFilename(), "RECETTE-RESULTAT.json");
    const text = readFileSync(await download.path(), "utf8");
    assert.ok(text.endsWith("}\n"));
    const recipe = JSON.parse(text);
    assert.equal(recipe.ok, false);
    const [message, kind] = await status(page);
    assert.equal(kind, "warn");
    assert.ok(message.startsWith("Recette téléchargée, encore à faire : "), message);
    assert.ok((await calls(page, "write_windows_recipe_file")).length >= 1);
  });
});

test("the field test JSON stays locked until the seventh proof; an RTX 3060 12 GB sheet downloads under its profile", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await analyse(page);
    await measure(page);
    const locked = async () => page.evaluate(() => ["copyFieldTestJsonBtn", "downloadFieldTestJsonBtn"].map((id) => document.getElementById(id).disabled));
    const render = () => callHook(page, "renderFieldTestPanel");
    await render();
    assert.equal(await page.isDisabled("#copyFieldTestBtn"), false);
    assert.deepEqual(await locked(), [true, true]);
    // The Arena run as the campaign records it, one model answering every objective check.
    const [candidate] = arenaPreflightState({ scan: nvidiaScan(), models: [] }).candidates;
    const arenaRun = arenaRunRecord({
      now: Date.UTC(2026, 2, 1), preflight: arenaPreflightState({ scan: nvidiaScan(), models: [] }), scan: nvidiaScan(),
      results: [arenaResultOf({ ...answer(), model: candidate.model, output_preview: JSON.stringify(ARENA_PERFECT) }, candidate)],
    });
    const steps = [
      () => page.evaluate((result) => { window.__readinessProbe.quillmark = result; },
        quillmarkResultFromFields({ input: "aide moi", optimized: "Prompt amélioré", model: "qwen3:0.6b" }, Date.UTC(2026, 2, 1))),
      () => page.evaluate(() => { window.__readinessProbe.chatOk = true; }),
      () => page.evaluate((run) => { window.__readinessProbe.arenaRun = run; }, arenaRun),
      () => page.evaluate((origin) => { window.__readinessProbe.state.lastShareReportUrl = `${origin}/r/abc123`; }, ORIGIN),
    ];
    for (const [index, step] of steps.entries()) {
      await step();
      await render();
      assert.deepEqual(await locked(), index < steps.length - 1 ? [true, true] : [false, false], `after step ${index + 1}`);
    }
    assert.equal(await page.textContent("#fieldTestState"), "fiche prête");
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.evaluate(() => document.getElementById("downloadFieldTestJsonBtn").click()),
    ]);
    assert.equal(download.suggestedFilename(), "veltrano-field-test-rtx_3060_12gb.json");
    const sheet = JSON.parse(readFileSync(await download.path(), "utf8"));
    assert.equal(sheet.schema, "veltrano.local_torvane_field_tests.v1");
    const [entry] = sheet.machines;
    assert.deepEqual([entry.profile, entry.profile_source, entry.gpu, entry.vram_gb, entry.report_ok], ["rtx_3060_12gb", "auto", "NVIDIA GeForce RTX 3060", 12, true]);
    const proof = arenaRun.results[0].arena_objective;
    assert.deepEqual([entry.arena_objective_best_model, entry.arena_objective_best_score, entry.arena_objective_best_checks],
      [candidate.model, proof.score, `${proof.passed_count}/${proof.total_count}`]);
    assert.ok(proof.passed_count > 0);
    assert.deepEqual(Object.keys(entry).slice(0, 6), ["profile", "tested_at", "app_version", "build_id", "release_channel", "source_commit"]);
    assert.equal(entry.hardware_provenance.ram_gb, "dmidecode");
    assert.deepEqual([entry.benchmark_protocol_schema, entry.benchmark_standard_comparison_eligible, entry.proof_card_badge],
      ["veltrano.benchmark_protocol.v2", true, "standard_measured"]);
    assert.match(entry.benchmark_prompt_sha256, /^[0-9a-f]{64}$/);
    assert.equal(entry.first_30s.benchmark_cta_or_proof_visible, true);
    assert.ok(!Object.keys(entry).some((key) => key.startsWith("_")));
    assert.deepEqual(await status(page), ["Fiche terrain téléchargée", "ok"]);
  });
});

test("a hostile scan name and a javascript: guide stay inert in the panel and the print area", { skip }, async () => {
  const compatibility = verdict({ upgrades: [{ label: HOSTILE, reason: HOSTILE, guide_url: "javascript:window.__pwned=3" }] });
  await withPage({ bridge: bridge({ scan: hostileScan(), compatibility }) }, async (page) => {
    await page.evaluate(() => { window.print = () => { window.__printed = (window.__printed || 0) + 1; }; });
    await analyse(page);
    await page.click("#workspaceOverviewBtn");
    await page.evaluate(() => document.getElementById("pdfReadinessBtn").click());
    await waitStatus(page, "Rapport PDF prêt : choisis Enregistrer en PDF");
    const found = await page.evaluate(() => ({
      pwned: window.__pwned, printed: window.__printed,
      panelImgs: document.querySelectorAll(".readiness-panel img, .readiness-panel script").length,
      printImgs: document.querySelectorAll("#printReportRoot img, #printReportRoot script, #printReportRoot a").length,
      printText: document.getElementById("printReportRoot").textContent,
      printHtml: document.getElementById("printReportRoot").innerHTML,
    }));
    assert.equal(found.pwned, undefined);
    assert.equal(found.printed, 1);
    assert.equal(found.panelImgs, 0);
    assert.equal(found.printImgs, 0);
    assert.ok(found.printText.includes('<img src=x onerror="window.__pwned=1">'));
    assert.ok(!/href=["']?javascript:/i.test(found.printHtml));
  });
});

test("the printed A4 report: the dossier opens a later page, a 0 GB VRAM bar sits at 4 %, a long prompt is cut", { skip }, async () => {
  await withPage({ bridge: bridge({ scan: nvidiaScan({ vram_gb: 0 }) }) }, async (page) => {
    const quillmark = quillmarkResultFromFields({ input: "explique", optimized: "Explique la VRAM ".repeat(60), model: "qwen3:0.6b" }, 0);
    await page.evaluate((result) => {
      window.print = () => { window.__printed = (window.__printed || 0) + 1; };
      window.__readinessProbe.quillmark = result;
    }, quillmark);
    await analyse(page);
    await callHook(page, "printDecisionReport");
    await waitStatus(page, "Rapport PDF prêt : choisis Enregistrer en PDF");
    const dom = await page.evaluate(() => {
      const root = document.getElementById("printReportRoot");
      const quill = [...root.querySelectorAll(".pdf-card")].find((c) => c.querySelector("h3")?.textContent === "Quillmark");
      return { vram: root.querySelector('[aria-label="VRAM 4%"]') !== null, prompt: quill.querySelector("p").textContent };
    });
    assert.equal(dom.vram, true);
    assert.equal(Array.from(dom.prompt).length, 340);
    assert.ok(dom.prompt.endsWith("…"));
    await page.emulateMedia({ media: "print" });
    const dir = mkdtempSync(join(tmpdir(), "torvane-pdf-"));
    const file = join(dir, "rapport.pdf");
    writeFileSync(file, await page.pdf({ format: "A4", preferCSSPageSize: true, printBackground: true }));
    const pages = Number(/Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [file], { encoding: "utf8" }))[1]);
    assert.ok(pages >= 2, `pages: ${pages}`);
    const firstLines = [];
    for (let n = 1; n <= pages; n += 1) {
      const text = execFileSync("pdftotext", ["-f", String(n), "-l", String(n), "-layout", file, "-"], { encoding: "utf8" });
      firstLines.push(text.split("\n").map((line) => line.trim()).find((line) => line !== "") || "");
    }
    const dossier = firstLines.findIndex((line) => line.startsWith("Dossier upgrade IA locale"));
    assert.ok(dossier > 0, JSON.stringify(firstLines));
    assert.match(firstLines[0], /veltrano local torvane/i);
  });
});

test("after a flight recorder comparison, its verdict reaches the Markdown, the summary, the panel, the printed report and the field test sheet", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await page.evaluate(() => { window.print = () => {}; });
    await analyse(page);
    await measure(page);
    await page.evaluate(() => document.getElementById("saveFlightReferenceBtn").click());
    await waitStatus(page, "Référence Flight Recorder enregistrée localement");
    await measure(page, { created_at_ms: 1784541900000, estimated_tokens_per_second: 88.2 });
    await page.evaluate(() => document.getElementById("compareFlightReferenceBtn").click());
    await waitStatus(page, "Régression locale détectée");
    const seen = await page.evaluate(() => {
      const { hooks } = window.__readinessProbe;
      hooks.call("renderReadinessPanel");
      const row = [...document.querySelectorAll(".readiness-tools li")].find((li) => li.textContent.includes("Flight Recorder"));
      return {
        summary: hooks.call("flightRecorderSummary"),
        markdown: hooks.call("readinessMarkdown"),
        text: hooks.call("readinessSummaryText"),
        row: row ? row.querySelector("strong").textContent : null,
        entry: hooks.call("fieldTestMachineEntry"),
      };
    });
    const { comparison } = seen.summary;
    assert.equal(comparison.headline, "Régression locale détectée");
    assert.ok(seen.markdown.split("\n").includes(`- Flight Recorder: Régression locale détectée · comparable oui · confiance ${comparison.confidence}`), seen.markdown);
    assert.ok(seen.markdown.includes("\n- Flight Recorder Génération: 117.1 -> 88.2 tok/s (regression)\n"));
    assert.ok(seen.text.split("\n").includes(`Flight Recorder: Régression locale détectée (confiance ${comparison.confidence})`));
    assert.equal(seen.row, "Régression locale détectée");
    assert.deepEqual(
      [seen.entry.flight_recorder_reference_ok, seen.entry.flight_recorder_overall, seen.entry.flight_recorder_comparable, seen.entry.flight_recorder_confidence],
      [true, "regression", true, comparison.confidence],
    );
    await callHook(page, "printDecisionReport");
    await waitStatus(page, "Rapport PDF prêt : choisis Enregistrer en PDF");
    const printed = await page.evaluate(() => {
      const root = document.getElementById("printReportRoot");
      const card = [...root.querySelectorAll(".pdf-card")].find((c) => c.querySelector("h3")?.textContent === "Flight Recorder");
      return { band: root.querySelector(".pdf-band").textContent, card: [...card.querySelectorAll("strong, p")].map((n) => n.textContent) };
    });
    assert.ok(printed.band.includes(`Flight Recorder : Régression locale détectée · confiance ${comparison.confidence}`), printed.band);
    assert.deepEqual(printed.card.slice(0, 2), ["Régression locale détectée", `Comparable : oui · confiance ${comparison.confidence} · ${seen.summary.history_count} référence(s)`]);
  });
});

test("the report's usage profile is the current usage pack's profile, model, test and advice", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await analyse(page);
    const { profile, pack, line } = await page.evaluate(() => {
      const { hooks } = window.__readinessProbe;
      hooks.call("applyUsageProfile", "memory");
      const markdown = hooks.call("readinessMarkdown");
      return {
        profile: hooks.call("readinessReport").usage_profile,
        pack: hooks.call("usageProfilePack"),
        line: markdown.split("\n").find((l) => l.startsWith("- Profil d'usage:")),
      };
    });
    assert.deepEqual(profile, {
      key: "memory", label: "Mémoire", detail: pack.profile.detail, recommended_model: pack.model, arena_profile: "memory",
      benchmark_test: pack.test.label, context: pack.context, quantization: pack.quantization,
    });
    assert.ok(pack.model && pack.test.label && pack.context && pack.quantization);
    assert.equal(line, `- Profil d'usage: Mémoire - ${pack.model}`);
  });
});
