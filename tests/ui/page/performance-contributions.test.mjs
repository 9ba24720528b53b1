// The contributions and archive sections of the history panel in the built
// page, against a scripted bridge speaking the native shapes: a missing
// status command, the whole contribution road (prepare, approve with the box
// ticked, export, send with the network box, unticked after), one approval
// refresh at a time, the archive missing and with a page of entries, and
// hostile names that stay text.
import { test } from "node:test";
import assert from "node:assert/strict";
import { servedApp, skip } from "./support/app.mjs";
import { READY, waitStatus, START_COMMANDS } from "./support/helpers.mjs";
import { nvidiaScan, verdict, HOSTILE } from "./fixtures/journey-data.mjs";
import { answer } from "./fixtures/benchmark-data.mjs";
import { nativeAnswerGolden } from "../tools/native-goldens.mjs";

const { withPage } = servedApp();
const ARTIFACTS = process.env.TORVANE_BUILD_DIR ? `${process.env.TORVANE_BUILD_DIR}/test-artifacts/` : null;
const DIGEST = "ab".repeat(32);

const contribution = (model = "qwen3:0.6b") => ({
  observation: {
    model: { ollama_ref: model },
    metrics: { generation_tokens_per_second: 117.1, total_duration_ms: 1380, gpu_offload_percent: 100 },
    hardware: { gpu_name: "NVIDIA GeForce RTX 3060", vram_gb: 12, cpu_name: "AMD Ryzen 7", ram_gb: 32 },
    runtime: { kind: "ollama", ollama_version: "0.9.3", processor: "gpu", evidence_source: "ollama_api_ps" },
  },
  integrity: { digest: DIGEST },
});

const status = (over = {}) => ({
  prepared: [], registry: { pseudonym: { value: "anon-0123456789abcdef01234567", expires_at_ms: 1 }, exports: [] },
  upload_available: true, network_operation_in_progress: false, ...over,
});
const pending = (state, expires = null) => ({
  state, request_id: "req-1", plan_sha256: "cd".repeat(32), document_sha256: DIGEST, contribution_id: "tessary-1", contribution: contribution(), approval_expires_at_ms: expires,
});
// The status get_benchmark_tessary_status answers once the website accepted
// the export (kept by tests/unit/benchmark_tessary/status_golden_test.cpp).
const acceptedStatus = () => nativeAnswerGolden("get_benchmark_tessary_status");
const exported = (server = { state: "not_submitted" }) => ({
  contribution_id: "tessary-1", document_sha256: DIGEST, filename: "tessary-1.json", destination: "downloads", contribution: contribution(), server,
});

function bridge(commands = {}) {
  return {
    commands: {
      ...START_COMMANDS,
      fetch_content_signals: { reject: "hors ligne" },
      scan_machine: { result: nvidiaScan() },
      check_compatibility: { result: verdict() },
      benchmark_ollama: { result: answer() },
      get_desktop_auth: { result: { desktop_token: "tok", account_email: "a@example.test" } },
      sync_benchmark_with_token: { result: { ok: true, benchmark: { id: 12 }, machine: { id: 42 } } },
      ...commands,
    },
  };
}

// The page started again in the advanced mode (the history panel is an
// advanced one), with the approval refresh timers it starts and clears
// recorded.
async function advanced(page) {
  await page.addInitScript(() => {
    localStorage.setItem("veltrano-local-torvane-ui-mode", "advanced");
    window.__timers = { started: [], cleared: [] };
    const set = window.setTimeout.bind(window);
    const clear = window.clearTimeout.bind(window);
    window.setTimeout = (fn, ms, ...rest) => {
      const id = set(fn, ms, ...rest);
      if (ms > 1000) window.__timers.started.push([id, ms]);
      return id;
    };
    window.clearTimeout = (id) => {
      window.__timers.cleared.push(id);
      clear(id);
    };
  });
  await page.reload();
  await page.waitForFunction(() => document.getElementById("appShell")?.dataset.workspaceTab !== undefined);
}

async function analyze(page) {
  // The journey's own button (hidden in the advanced mode, still the page's).
  await page.evaluate(() => document.getElementById("essentialAnalyzeBtn").click());
  await waitStatus(page, READY);
}

async function showHistory(page) {
  await page.click("#workspaceTestsBtn");
  await page.selectOption("#workspaceSectionSelect", ".benchmark-history-panel");
}

async function measure(page) {
  await analyze(page);
  await page.click("#workspaceTestsBtn");
  await page.selectOption("#workspaceSectionSelect", ".benchmark-panel");
  await page.fill("#benchmarkModelInput", "qwen3:0.6b");
  await page.click("#benchmarkBtn");
  await waitStatus(page, "Test réussi");
  await showHistory(page);
}

const section = (page) => page.evaluate(() => {
  const ids = ["prepareBenchmarkTessaryBtn", "approveBenchmarkTessaryBtn", "exportBenchmarkTessaryBtn", "revokeBenchmarkTessaryBtn",
    "syncBenchmarkTessaryBtn", "submitBenchmarkTessaryBtn", "revokeBenchmarkTessaryRemoteBtn"];
  return {
    state: document.getElementById("benchmarkTessaryState").textContent,
    box: document.getElementById("benchmarkTessaryBox").textContent,
    network: document.getElementById("benchmarkTessaryNetworkState").textContent,
    enabled: ids.filter((id) => !document.getElementById(id).disabled),
    consent: [document.getElementById("benchmarkTessaryConsent").disabled, document.getElementById("benchmarkTessaryConsent").checked],
    networkConsent: [document.getElementById("benchmarkTessaryNetworkConsent").disabled, document.getElementById("benchmarkTessaryNetworkConsent").checked],
    status: document.getElementById("statusText").textContent,
  };
});
const setStatusAnswer = (page, value) => page.evaluate((v) => window.__fakeBridge.setCommand("get_benchmark_tessary_status", { result: v }), value);
const lastArgs = (page, name) => page.evaluate((n) => window.__fakeBridge.calls.filter((c) => c.name === n).at(-1)?.args ?? null, name);

test("a missing status command and a missing archive: each section says so with the native sentence", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await advanced(page);
    await analyze(page);
    await showHistory(page);
    await page.waitForFunction(() => document.getElementById("benchmarkHistoryArchiveState").textContent === "archive indisponible");
    const s = await section(page);
    assert.equal(s.state, "registre indisponible");
    assert.equal(s.box, "Command get_benchmark_tessary_status not found");
    assert.equal(await page.textContent("#benchmarkHistoryArchiveBox"), "Command list_sorvel_benchmark_history not found");
    assert.equal(await page.getAttribute("#benchmarkHistoryArchiveBox", "class"), "benchmark-history-archive-box error");
    assert.deepEqual(await page.evaluate(() => [document.getElementById("copySorvelBenchmarkHistoryBtn").disabled, document.getElementById("clearSorvelBenchmarkHistoryBtn").disabled]), [true, false]);
    await page.click("#clearSorvelBenchmarkHistoryBtn");
    await waitStatus(page, "Command clear_sorvel_benchmark_history not found");
    assert.equal(await page.getAttribute("#statusText", "class"), "bad");
  });
});

test("prepare, approve with the box ticked, export, synchronise, send with the network box: every request as the native side reads it", { skip }, async () => {
  const dialogs = [];
  await withPage({ bridge: bridge({ get_benchmark_tessary_status: { result: status() } }) }, async (page) => {
    page.on("dialog", (dialog) => { dialogs.push(dialog.message()); dialog.accept(); });
    await advanced(page);
    await measure(page);
    let s = await section(page);
    assert.equal(s.state, "prêt à préparer");
    assert.match(s.box, /qwen3:0\.6b · 117\.1 tok\/s mesurés/);
    assert.match(s.box, /Pseudonyme rotatif : anon-0123456…4567\./);
    assert.deepEqual(s.enabled, ["prepareBenchmarkTessaryBtn", "syncBenchmarkTessaryBtn"]);
    assert.equal(s.network, "Export local requis");

    await page.evaluate(() => window.__fakeBridge.setCommand("prepare_benchmark_contribution", { result: { already_exported: false } }));
    await setStatusAnswer(page, status({ prepared: [pending("awaiting_human")] }));
    await page.selectOption("#benchmarkTessaryDestination", "app_data");
    await page.click("#prepareBenchmarkTessaryBtn");
    await waitStatus(page, "Aperçu pseudonymisé prêt. Vérifie-le avant d'autoriser.");
    const prepared = (await lastArgs(page, "prepare_benchmark_contribution")).request;
    assert.deepEqual([prepared.schema, prepared.destination, prepared.runtime, prepared.benchmark.model, prepared.scan.machine_key],
      ["veltrano.benchmark_tessary.prepare_request.v1", "app_data", "native", "qwen3:0.6b", "mk-page-1"]);
    s = await section(page);
    assert.equal(s.state, "aperçu à vérifier");
    assert.match(s.box, /^Aperçu figé, aucun envoi/);
    assert.deepEqual([s.enabled.includes("approveBenchmarkTessaryBtn"), s.consent], [false, [false, false]]);

    await page.check("#benchmarkTessaryConsent");
    const expires = Date.now() + 120000;
    await page.evaluate(() => window.__fakeBridge.setCommand("approve_benchmark_contribution", { result: { ok: true } }));
    await setStatusAnswer(page, status({ prepared: [pending("approved", expires)] }));
    await page.click("#approveBenchmarkTessaryBtn");
    await waitStatus(page, "Export autorisé pour 2 minutes. Un second clic reste nécessaire.");
    assert.match(dialogs.at(-1), /^Autoriser cet export pendant 2 minutes \?\n\nqwen3:0\.6b · 117\.1 tok\/s\nSHA-256 (ab){32}\n\nAucune donnée ne sera envoyée\.$/);
    const approved = (await lastArgs(page, "approve_benchmark_contribution")).request;
    assert.deepEqual(approved, {
      schema: "veltrano.benchmark_tessary.approve_request.v1", request_id: "req-1", plan_sha256: "cd".repeat(32), privacy_acknowledged: true, not_field_proof_acknowledged: true,
    });
    const timers = await page.evaluate(() => window.__timers.started);
    const refresh = timers.filter(([, ms]) => ms > 100000 && ms <= 121000);
    assert.equal(refresh.length, 1, JSON.stringify(timers));

    // A second approval replaces the pending refresh instead of adding one.
    await setStatusAnswer(page, status({ prepared: [pending("awaiting_human")] }));
    await page.evaluate(() => window.__fakeBridge.setCommand("rotate_benchmark_tessary_pseudonym", { result: { ok: true } }));
    await page.click("#rotateBenchmarkTessaryBtn");
    await waitStatus(page, "Nouveau pseudonyme local créé");
    await page.check("#benchmarkTessaryConsent");
    await setStatusAnswer(page, status({ prepared: [pending("approved", Date.now() + 600000)] }));
    await page.click("#approveBenchmarkTessaryBtn");
    await waitStatus(page, "Export autorisé pour 2 minutes. Un second clic reste nécessaire.");
    const after = await page.evaluate(() => window.__timers);
    const refreshes = after.started.filter(([, ms]) => ms > 100000 && ms <= 121000);
    assert.equal(refreshes.length, 2);
    assert.equal(refreshes[1][1], 121000, "never longer than 121 s");
    assert.ok(after.cleared.includes(refreshes[0][0]), "the first refresh was cancelled");

    await page.evaluate(() => window.__fakeBridge.setCommand("export_benchmark_contribution", { result: { filename: "tessary-1.json", ledger: { appended: true, duplicate: false } } }));
    await setStatusAnswer(page, status({ registry: { pseudonym: { value: "anon-1" }, exports: [exported()] } }));
    await page.click("#exportBenchmarkTessaryBtn");
    await waitStatus(page, "Contribution exportée : tessary-1.json");
    assert.equal(dialogs.at(-1), "Exporter maintenant tessary-1.json ?\n\nAucun envoi réseau ne sera effectué.");
    s = await section(page);
    assert.equal(s.state, "export local");
    assert.match(s.box, /Fichier : tessary-1\.json · destination downloads\.Serveur : aucune soumission\./);
    assert.equal(s.network, "Machine à synchroniser");

    await page.click("#syncBenchmarkTessaryBtn");
    await waitStatus(page, "Benchmark synchronisé #12");
    await page.waitForFunction(() => document.getElementById("benchmarkTessaryNetworkState").textContent === "Prêt · consentement réseau séparé");
    s = await section(page);
    assert.deepEqual(s.networkConsent, [false, false]);
    assert.ok(!s.enabled.includes("submitBenchmarkTessaryBtn"), "send waits for the network box");

    await page.check("#benchmarkTessaryNetworkConsent");
    await page.evaluate(() => window.__fakeBridge.setCommand("submit_benchmark_contribution_with_token", { result: { server_duplicate: false } }));
    // After the website's acceptance the native status lists the export as accepted.
    const accepted = acceptedStatus();
    await setStatusAnswer(page, accepted);
    await page.click("#submitBenchmarkTessaryBtn");
    await waitStatus(page, "Contribution reçue par le serveur; retrait disponible");
    assert.match(dialogs.at(-1), /^Envoyer cet aperçu exact à Veltrano Benchmark Tessary \?\n\nqwen3:0\.6b · 117\.1 tok\/s\nSHA-256 (ab){32}\n\nHTTPS authentifié/);
    const submitted = (await lastArgs(page, "submit_benchmark_contribution_with_token")).request;
    assert.deepEqual(submitted, {
      schema: "veltrano.benchmark_tessary.network_submit_request.v1", machine_id: 42, contribution_id: "tessary-1", document_sha256: DIGEST,
      confirmed_in_native_ui: true, privacy_reviewed: true, not_field_proof_acknowledged: true,
    });
    s = await section(page);
    assert.deepEqual(s.networkConsent, [true, false], "the network box is unticked after sending");
    assert.equal(s.state, "reçu serveur");
    assert.equal(s.network, "Reçu serveur conservé · retrait disponible");
    const digest = accepted.registry.exports[0].server.receipt_declared_digest;
    assert.ok(s.box.includes(`digest déclaré ${digest.slice(0, 12)}…${digest.slice(-8)}.`), s.box);
    assert.deepEqual(s.enabled, ["revokeBenchmarkTessaryRemoteBtn"], "only the withdrawal from the server");
    if (ARTIFACTS) await page.locator(".benchmark-tessary").screenshot({ path: `${ARTIFACTS}benchmark-contributions.png` });

    await page.click("#revokeBenchmarkTessaryRemoteBtn");
    await waitStatus(page, "Command revoke_benchmark_contribution_with_token not found");
    assert.equal(await page.getAttribute("#statusText", "class"), "bad");
  });
});

test("an export the website holds: Retirer du Tessary is offered, the local withdrawal and a second sending are not", { skip }, async () => {
  const accepted = acceptedStatus();
  const [record] = accepted.registry.exports;
  const dialogs = [];
  await withPage({ bridge: bridge({
    get_benchmark_tessary_status: { result: accepted },
    revoke_benchmark_contribution_with_token: { result: { revoked: true, server_duplicate: false } },
  }) }, async (page) => {
    page.on("dialog", (dialog) => { dialogs.push(dialog.message()); dialog.accept(); });
    await advanced(page);
    await analyze(page);
    await showHistory(page);
    await page.waitForFunction(() => document.getElementById("benchmarkTessaryState").textContent === "reçu serveur");
    const s = await section(page);
    assert.deepEqual(s.enabled, ["revokeBenchmarkTessaryRemoteBtn"]);
    assert.equal(await page.textContent("#revokeBenchmarkTessaryRemoteBtn"), "Retirer du Tessary");
    assert.deepEqual(s.networkConsent, [true, false], "the accepted export is not offered for sending");
    assert.equal(s.network, "Reçu serveur conservé · retrait disponible");
    assert.ok(!s.box.includes("Serveur : aucune soumission"), s.box);
    assert.ok(s.box.includes(`Fichier : ${record.filename} · destination ${record.destination}.Serveur : reçu associé le `), s.box);

    await page.click("#revokeBenchmarkTessaryRemoteBtn");
    await waitStatus(page, "Contribution retirée du serveur; export local conservé");
    assert.equal(dialogs.at(-1), `Retirer ${record.contribution_id} du Benchmark Tessary ?\n\nLe serveur conservera uniquement le reçu de révocation. L'export JSON local restera présent.`);
    assert.deepEqual((await lastArgs(page, "revoke_benchmark_contribution_with_token")).request, {
      schema: "veltrano.benchmark_tessary.network_revoke_request.v1", contribution_id: record.contribution_id, document_sha256: record.document_sha256,
      confirmed_in_native_ui: true,
    });
    assert.equal(await lastArgs(page, "revoke_benchmark_contribution"), null, "no local withdrawal asked");
  });
});

test("the archive with a page of entries: series, curve and hostile names inert", { skip }, async () => {
  const entry = (id, rate, minute, model = "qwen3:0.6b") => ({
    schema: "veltrano.sorvel_benchmark_history_entry.v1", id, created_at_ms: 1784541600000 + minute * 60000, model, runtime: HOSTILE, execution_mode: "auto",
    success: true, timed_out: false,
    machine: { profile_sha256: "1".repeat(64), name: "Machine locale", os: "", cpu: "", gpu: "", ram_gb: 0, vram_gb: 0 },
    protocol: { schema: "legacy_history", prompt_sha256: "2".repeat(64), ollama_version: "", settings_sha256: "3".repeat(64), protocol_sha256: "4".repeat(64) },
    metrics: { generation_tokens_per_second: rate }, environment: {}, provenance: { measurement_source: "ollama_api", local_only: true },
  });
  const page1 = { schema: "veltrano.sorvel_benchmark_history_page.v1", total: 250, returned: 3, invalid_entries: 0,
    entries: [entry("entry-0003", 38, 2, HOSTILE), entry("entry-0002", 39, 1, HOSTILE), entry("entry-0001", 50, 0, HOSTILE)] };
  await withPage({ bridge: bridge({ list_sorvel_benchmark_history: { result: page1 }, import_sorvel_benchmark_history: { result: { imported: 1 } } }) }, async (page) => {
    await advanced(page);
    await showHistory(page);
    await page.waitForFunction(() => document.getElementById("benchmarkHistoryArchiveState").textContent === "250 mesures");
    const box = await page.evaluate(() => ({
      text: document.getElementById("benchmarkHistoryArchiveBox").textContent,
      series: [...document.querySelectorAll(".sorvel-series")].map((e) => e.className),
      points: [...document.querySelectorAll(".sorvel-history-sparkline polyline")].map((e) => e.getAttribute("points")),
      pwned: window.__pwned ?? null,
      images: document.querySelectorAll("#benchmarkHistoryArchiveBox img, #benchmarkHistoryArchiveBox script").length,
    }));
    assert.match(box.text, /^250 mesures conservées/);
    assert.match(box.text, /Régression confirmée · 2 mesures sous -20 %/);
    assert.deepEqual(box.series, ["sorvel-series regression"]);
    assert.deepEqual(box.points, ["0.0,5.0 90.0,38.0 180.0,41.0"]);
    assert.deepEqual([box.pwned, box.images], [null, 0]);
    assert.deepEqual(await lastArgs(page, "list_sorvel_benchmark_history"), { limit: 200 });
    if (ARTIFACTS) await page.locator(".benchmark-history-archive").screenshot({ path: `${ARTIFACTS}benchmark-archive.png` });
  });
});
