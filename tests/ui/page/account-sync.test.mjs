// The account's synchronised state on the shipped page, with a scripted
// bridge: "Partager" sends the measured benchmark before the report and keeps
// the journey's proof fingerprint (a restored benchmark whose protocol member
// holds another document is not sent), "Rapport" on another machine of the
// list shares that machine alone, a report, a revocation or a deletion counts
// for this PC's proof and link only when it is this PC's machine, "Partager la
// preuve" shares this PC's own machine, "Sauver compte" does not send an unchanged
// benchmark twice, and reloading a snapshot or disconnecting forgets the
// synchronised machine and benchmark. Cross-panel steps go through the real
// hook registrations.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { servedApp, skip } from "./support/app.mjs";
import { READY, waitStatus, START_COMMANDS } from "./support/helpers.mjs";
import { nvidiaScan, verdict } from "./fixtures/journey-data.mjs";
import { answer } from "./fixtures/benchmark-data.mjs";

const FIXTURE = fileURLToPath(new URL("./fixtures/app-with-hook-table.js", import.meta.url));
const { withPage } = servedApp({ replace: { "app.js": FIXTURE } });

const SHARED = "Rapport partageable créé et URL copiée";
// The website origin of the test build, which a share link's path is made absolute with.
const ORIGIN = "https://veltrano.example";
const SUSPENDED = "Partage suspendu : la mesure locale n'a pas pu être synchronisée";

// This PC is saved as 42; 7 is another machine of the account.
const MACHINES = { ok: true, updates: [{ machine_id: 42, name: "poste-test" }, { machine_id: 7, name: "portable" }] };

const snapshot = () => ({ id: "snapshot-1785000000000", saved_at_ms: 1785000000000, scan: nvidiaScan(), compatibility: null, benchmark: null });

const bridge = (commands = {}) => ({
  commands: {
    ...START_COMMANDS,
    open_external_url: { result: null },
    fetch_content_signals: { reject: "hors ligne" },
    scan_machine: { result: nvidiaScan() },
    check_compatibility: { result: verdict() },
    benchmark_ollama: { result: answer() },
    get_desktop_auth: { result: { desktop_token: "tok", account_email: "a@b.test" } },
    sync_desktop_with_token: { result: { machine: { id: 42, name: "poste-test" }, lorekiln_url: "/compte/lorekiln" } },
    sync_benchmark_with_token: { result: { ok: true, benchmark: { id: 12 }, machine: { id: 42, name: "poste-test" } } },
    create_share_report_with_token: { result: { share_url: "/r/abc123" } },
    list_local_snapshots: { result: [snapshot()] },
    revoke_desktop_auth: { result: null },
    ...commands,
  },
});

const names = (page) => page.evaluate(() => window.__fakeBridge.calls.map((c) => c.name));
const countOf = async (page, name) => (await names(page)).filter((n) => n === name).length;
const status = (page) => page.evaluate(() => [document.getElementById("statusText").textContent, document.getElementById("statusText").className]);
const synced = (page) => page.evaluate(() => {
  const { state } = window.__page;
  return { machine: state.lastSyncedMachineId, benchmark: state.lastSyncedBenchmarkFingerprint, share: state.lastShareReportUrl };
});
const click = (page, id) => page.evaluate((target) => document.getElementById(target).click(), id);

async function measure(page) {
  await page.click("#essentialAnalyzeBtn");
  await waitStatus(page, READY);
  await page.click("#workspaceTestsBtn");
  await page.selectOption("#workspaceSectionSelect", ".benchmark-panel");
  await page.fill("#benchmarkModelInput", "qwen3:0.6b");
  await page.click("#benchmarkBtn");
  await waitStatus(page, "Test réussi");
}

// A measure, then "Sauver compte" on the overview, until the benchmark is
// synchronised and the proof marked saved to the account.
async function measureAndSaveToAccount(page) {
  await measure(page);
  await page.click("#workspaceOverviewBtn");
  await click(page, "saveReadinessAccountBtn");
  await page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.name === "sync_benchmark_with_token")
    && window.__page.state.readinessProof.savedAccount === true);
}

// The local history is listed again and its snapshot reloaded.
async function reloadListedSnapshot(page) {
  await click(page, "refreshHistoryBtn");
  await page.waitForSelector("[data-restore-snapshot='snapshot-1785000000000']", { state: "attached" });
  await page.evaluate(() => document.querySelector("[data-restore-snapshot='snapshot-1785000000000']").click());
  await waitStatus(page, "Snapshot local rechargé");
}

async function saveMachine(page) {
  await page.evaluate(() => window.__page.hooks.call(window.__page.HOOKS.syncMachineAccount));
  await waitStatus(page, "Machine synchronisee avec le compte");
}

test("Partager la preuve sends the measured benchmark first, then keeps the journey's proof fingerprint", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await measure(page);
    await saveMachine(page);
    await page.click("#workspaceOverviewBtn");
    await click(page, "shareReadinessBtn");
    await waitStatus(page, SHARED);
    const sequence = (await names(page)).filter((n) => /_with_token$/.test(n));
    assert.deepEqual(sequence, ["sync_desktop_with_token", "sync_benchmark_with_token", "create_share_report_with_token"]);
    const kept = await page.evaluate(() => {
      const { hooks, HOOKS, state } = window.__page;
      const proof = hooks.call(HOOKS.journeyProofBenchmark);
      return { kept: state.readinessProof.benchmarkFingerprint, journey: hooks.call(HOOKS.proofBenchmarkFingerprint, proof.benchmark), shared: state.readinessProof.shared };
    });
    assert.ok(kept.kept);
    assert.equal(kept.kept, kept.journey);
    assert.equal(kept.shared, true);
    assert.equal(await page.textContent("#essentialProofState"), "Conservée");
    // The benchmark is now in the account: a second share does not send it again.
    await click(page, "shareReportBtn");
    await page.waitForFunction(() => window.__fakeBridge.calls.filter((c) => c.name === "create_share_report_with_token").length === 2);
    assert.equal(await countOf(page, "sync_benchmark_with_token"), 1);
  });
});

test("the account panel's Partager keeps the proof in the journey at once; reloading a snapshot resets it", { skip }, async () => {
  const withBenchmark = { ...snapshot(), compatibility: verdict() };
  await withPage({ bridge: bridge() }, async (page) => {
    await measure(page);
    await page.evaluate((snap) => window.__fakeBridge.setCommand("list_local_snapshots", { result: [{ ...snap, benchmark: window.__page.state.benchmark }] }), withBenchmark);
    await saveMachine(page);
    assert.equal(await page.textContent("#essentialProofState"), "Prête");
    await click(page, "shareReportBtn");
    await waitStatus(page, SHARED);
    assert.equal(await page.textContent("#essentialProofState"), "Conservée");
    assert.equal(await page.getAttribute("#essentialProofStep", "data-step-state"), "complete");

    await reloadListedSnapshot(page);
    assert.equal(await page.textContent("#essentialTestState"), "Mesuré");
    assert.equal(await page.textContent("#essentialProofState"), "Prête");
    // The account state refreshed by the scan's redraw has answered by now;
    // the reload's own texts stay.
    await page.waitForFunction(() => window.__fakeBridge.calls.filter((c) => c.name === "get_desktop_auth").length > 0);
    await page.waitForTimeout(200);
    assert.equal(await page.textContent("#syncState"), "snapshot local");
    assert.equal(await page.textContent("#syncResult"), "Snapshot rechargé localement. Vous pouvez resynchroniser le PC pour recréer une machine compte.");
    assert.equal(await page.isDisabled("#shareReportBtn"), true);
  });
});

test("a restored benchmark whose protocol member holds another document is shared without being sent as a measured proof", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await measure(page);
    // The snapshot keeps the measured benchmark, but its protocol member holds
    // a later version's protocol, which this page does not read as its own.
    const restored = await page.evaluate((snap) => {
      const measured = window.__page.state.benchmark;
      const protocol = measured.benchmark_protocol_v2;
      const benchmark = { ...measured, benchmark_protocol_v2: { ...protocol, schema: "veltrano.benchmark_protocol.v3" } };
      window.__fakeBridge.setCommand("list_local_snapshots", { result: [{ ...snap, benchmark }] });
      return { local: protocol.eligibility.local_measured_proof, foreign: benchmark.benchmark_protocol_v2.eligibility.local_measured_proof };
    }, { ...snapshot(), compatibility: verdict() });
    assert.deepEqual(restored, { local: true, foreign: true });
    await reloadListedSnapshot(page);
    await saveMachine(page);

    await click(page, "shareReportBtn");
    await waitStatus(page, SHARED);
    assert.deepEqual((await names(page)).filter((n) => /_with_token$/.test(n)), ["sync_desktop_with_token", "create_share_report_with_token"]);
    assert.equal((await synced(page)).benchmark, "");
  });
});

test("'Rapport' on another machine of the list shares exactly that machine, without this PC's benchmark or proof; on this PC it keeps both", { skip }, async () => {
  await withPage({ bridge: bridge({ fetch_desktop_updates_with_token: { result: MACHINES } }) }, async (page) => {
    await measure(page);
    await saveMachine(page);
    await page.click("#workspaceAccountBtn");
    await click(page, "refreshUpdatesBtn");
    await waitStatus(page, "Updates Veltrano chargées");
    const shares = async () => (await page.evaluate(() => window.__fakeBridge.calls)).filter((c) => c.name === "create_share_report_with_token").map((c) => c.args);
    const shared = () => page.evaluate(() => window.__page.state.readinessProof.shared);

    await page.click("#updatesList [data-create-share='7']");
    await waitStatus(page, SHARED);
    assert.deepEqual(await shares(page), [{ machineId: 7 }]);
    assert.equal(await countOf(page, "sync_benchmark_with_token"), 0);
    assert.equal(await shared(), false);
    assert.equal((await synced(page)).machine, 7);

    // This PC's own row: its measured benchmark goes first, then its proof counts as shared.
    await page.evaluate(() => { document.getElementById("statusText").textContent = ""; });
    await page.click("#updatesList [data-create-share='42']");
    await waitStatus(page, SHARED);
    assert.deepEqual((await names(page)).filter((n) => /^(sync_benchmark|create_share)/.test(n)),
      ["create_share_report_with_token", "sync_benchmark_with_token", "create_share_report_with_token"]);
    assert.deepEqual(await shares(page), [{ machineId: 7 }, { machineId: 42 }]);
    assert.equal(await shared(), true);
  });
});

test("a benchmark synchronisation that fails suspends the share", { skip }, async () => {
  await withPage({ bridge: bridge({ sync_benchmark_with_token: { reject: "Veltrano a refuse la requete (500): erreur" } }) }, async (page) => {
    await measure(page);
    await saveMachine(page);
    await click(page, "shareReportBtn");
    await waitStatus(page, SUSPENDED);
    assert.deepEqual(await status(page), [SUSPENDED, "bad"]);
    assert.equal(await countOf(page, "sync_benchmark_with_token"), 1);
    assert.equal(await countOf(page, "create_share_report_with_token"), 0);
    assert.equal(await page.evaluate(() => window.__page.state.readinessProof.shared), false);
  });
});

test("Sauver compte twice sends the unchanged benchmark once", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await measure(page);
    await page.click("#workspaceOverviewBtn");
    for (let round = 1; round <= 2; round += 1) {
      await click(page, "saveReadinessAccountBtn");
      await page.waitForFunction((n) => window.__fakeBridge.calls.filter((c) => c.name === "sync_desktop_with_token").length === n
        && !document.getElementById("saveReadinessAccountBtn").disabled, round);
      await page.waitForFunction(() => window.__page.state.readinessProof.savedAccount === true);
    }
    assert.equal(await countOf(page, "sync_benchmark_with_token"), 1);
    const state = await synced(page);
    assert.equal(state.machine, 42);
    assert.equal(state.benchmark, await page.evaluate(() => {
      const { hooks, HOOKS, state: s } = window.__page;
      return hooks.call(HOOKS.benchmarkContributionFingerprint, s.benchmark);
    }));
  });
});

test("reloading a verdict-less snapshot forgets the synchronisation and resets the decision pack", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await measureAndSaveToAccount(page);
    assert.equal((await synced(page)).machine, 42);
    assert.equal(await page.isDisabled("#copyDecisionPackBtn"), false);

    await page.evaluate(() => document.querySelector("[data-restore-snapshot='snapshot-1785000000000']").click());
    await waitStatus(page, "Snapshot local rechargé");
    assert.deepEqual(await synced(page), { machine: null, benchmark: "", share: "" });
    assert.equal(await page.evaluate(() => window.__page.state.readinessProof.savedAccount), false);
    assert.equal(await page.isDisabled("#shareReportBtn"), true);
    assert.equal(await page.isDisabled("#shareReadinessBtn"), true);
    const pack = await page.evaluate(() => ({
      state: document.getElementById("decisionPackState").textContent,
      box: document.getElementById("decisionPackBox").textContent,
      empty: document.getElementById("decisionPackBox").classList.contains("empty"),
      buttons: ["copyDecisionPackBtn", "copyShoppingListBtn", "saveDecisionPackBtn"].map((id) => document.getElementById(id).disabled),
    }));
    assert.deepEqual(pack, {
      state: "non genere", box: "Relance un diagnostic pour reconstruire le pack decision.", empty: true, buttons: [true, true, true],
    });
  });
});

test("disconnecting forgets the synchronised machine and benchmark", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await measureAndSaveToAccount(page);
    await page.evaluate(() => window.__fakeBridge.setCommand("get_desktop_auth", { result: null }));
    await click(page, "disconnectBtn");
    await waitStatus(page, "Compte desktop deconnecte");
    assert.deepEqual(await synced(page), { machine: null, benchmark: "", share: "" });
  });
});

// A report counts as this PC's only when it is made for this PC's machine:
// this PC saved as 42 with its measured benchmark in the account, machine 7
// another machine of the account. Each row is a sequence of clicks; then the
// machines the website was asked about, whether this PC's proof counts as
// shared and saved, and the link this PC's readiness report carries (each
// share answers its own link, /r/share-N for the N-th).
const OWN_ROWS = [
  { name: "Rapport on 7", steps: ["rapport 7"], sent: ["share 7"], shared: false, saved: true, link: 0, picked: 7 },
  { name: "Rapport on 7 then Partager", steps: ["rapport 7", "partager"], sent: ["share 7", "share 7"], shared: false, saved: true, link: 0, picked: 7 },
  { name: "Signaler on 7 then Partager", steps: ["signaler 7", "partager"], sent: ["share 7"], shared: false, saved: true, link: 0, picked: 7 },
  { name: "Rapport on 7 then Partager la preuve", steps: ["rapport 7", "preuve"], sent: ["share 7", "share 42"], shared: true, saved: true, link: 2, picked: 42 },
  { name: "this PC shared, then Rapport on 7", steps: ["preuve", "rapport 7"], sent: ["share 42", "share 7"], shared: true, saved: true, link: 1, picked: 7 },
  { name: "this PC shared, 7 picked, then Révoquer les liens", steps: ["preuve", "signaler 7", "revoquer"], sent: ["share 42", "revoke 7"], shared: true, saved: true, link: 1, picked: 7 },
  { name: "this PC shared, then Révoquer les liens", steps: ["preuve", "revoquer"], sent: ["share 42", "revoke 42"], shared: false, saved: true, link: 0, picked: 42 },
  { name: "this PC shared, 7 picked, then Supprimer on 42", steps: ["preuve", "signaler 7", "supprimer 42"], sent: ["share 42", "delete 42"], shared: false, saved: false, link: 0, picked: 7 },
  { name: "this PC shared, Rapport on 7, then Supprimer on 7", steps: ["preuve", "rapport 7", "supprimer 7"], sent: ["share 42", "share 7", "delete 7"], shared: true, saved: true, link: 1, picked: null },
];

for (const row of OWN_ROWS) {
  test(`this PC's proof and link after: ${row.name}`, { skip }, async () => {
    const commands = {
      fetch_desktop_updates_with_token: { result: MACHINES },
      revoke_machine_share_with_token: { result: { ok: true, revoked_links: 1 } },
      delete_machine_with_token: { result: { ok: true } },
    };
    await withPage({ bridge: bridge(commands) }, async (page) => {
      page.on("dialog", (dialog) => dialog.accept());
      await measureAndSaveToAccount(page);
      await page.click("#workspaceAccountBtn");
      await click(page, "refreshUpdatesBtn");
      await waitStatus(page, "Updates Veltrano chargées");
      const before = (await page.evaluate(() => window.__fakeBridge.calls.length));
      let shares = 0;
      const act = async (done, run) => {
        await page.evaluate(() => { document.getElementById("statusText").textContent = ""; });
        await run();
        await waitStatus(page, done);
      };
      const share = async (run) => {
        shares += 1;
        await page.evaluate((n) => window.__fakeBridge.setCommand("create_share_report_with_token", { result: { share_url: `/r/share-${n}` } }), shares);
        await act(SHARED, run);
      };
      // The list's buttons are pressed where they are, whichever section is shown.
      const listButton = (attribute, id) => page.evaluate((sel) => document.querySelector(sel).click(), `#updatesList [${attribute}='${id}']`);
      for (const step of row.steps) {
        const [verb, id] = step.split(" ");
        if (verb === "rapport") await share(() => listButton("data-create-share", id));
        else if (verb === "partager") await share(() => click(page, "shareReportBtn"));
        else if (verb === "preuve") await share(() => click(page, "shareReadinessBtn"));
        else if (verb === "signaler") await act("Feedback machine prêt", () => listButton("data-feedback-machine", id));
        else if (verb === "revoquer") await act("Lien public révoqué", () => click(page, "revokeShareReportBtn"));
        else if (verb === "supprimer") {
          // "Machine supprimee du compte" gives way at once to the list's reload.
          await act("Updates Veltrano chargées", () => listButton("data-delete-machine", id));
        } else throw new Error(`unknown step ${step}`);
      }
      const after = await page.evaluate((from) => {
        const { hooks, HOOKS, state } = window.__page;
        const verbs = { create_share_report_with_token: "share", revoke_machine_share_with_token: "revoke", delete_machine_with_token: "delete" };
        return {
          sent: window.__fakeBridge.calls.slice(from).filter((c) => verbs[c.name]).map((c) => `${verbs[c.name]} ${c.args.machineId}`),
          benchmarks: window.__fakeBridge.calls.filter((c) => c.name === "sync_benchmark_with_token").length,
          shared: state.readinessProof.shared,
          saved: state.readinessProof.savedAccount,
          link: hooks.call(HOOKS.readinessReport).share_url,
          picked: state.lastSyncedMachineId,
        };
      }, before);
      assert.deepEqual(after, {
        sent: row.sent,
        // Only the save to the account sent this PC's benchmark: it is in the account already.
        benchmarks: 1,
        shared: row.shared,
        saved: row.saved,
        link: row.link ? `${ORIGIN}/r/share-${row.link}` : "",
        picked: row.picked,
      });
    });
  });
}

test("with only another machine picked, this PC is saved and shared as itself or not at all", { skip }, async () => {
  const refused = { reject: "Veltrano a refuse la requete (503): indisponible" };
  await withPage({ bridge: bridge({ fetch_desktop_updates_with_token: { result: MACHINES }, sync_desktop_with_token: refused }) }, async (page) => {
    await measure(page);
    await page.click("#workspaceAccountBtn");
    await click(page, "refreshUpdatesBtn");
    await waitStatus(page, "Updates Veltrano chargées");
    await page.evaluate(() => document.querySelector("#updatesList [data-feedback-machine='7']").click());
    await waitStatus(page, "Feedback machine prêt");
    const proof = () => page.evaluate(() => {
      const { state } = window.__page;
      return { saved: state.readinessProof.savedAccount, shared: state.readinessProof.shared, thisPc: state.thisPcMachineId };
    });
    const sent = async () => (await page.evaluate(() => window.__fakeBridge.calls))
      .filter((c) => /^(sync_benchmark|create_share)/.test(c.name)).map((c) => `${c.name} ${c.args.machineId ?? ""}`.trim());

    // The save fails: machine 7, picked last, does not make this PC saved.
    await click(page, "saveReadinessAccountBtn");
    await page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.name === "sync_desktop_with_token")
      && !document.getElementById("saveReadinessAccountBtn").disabled && !document.getElementById("syncBtn").disabled);
    await waitStatus(page, refused.reject);
    assert.deepEqual(await proof(), { saved: false, shared: false, thisPc: null });
    assert.deepEqual(await sent(), []);

    // Sharing the proof needs this PC's own machine: still unknown, nothing is shared.
    assert.equal(await page.isDisabled("#shareReadinessBtn"), false);
    await page.evaluate(() => { document.getElementById("statusText").textContent = ""; });
    await click(page, "shareReadinessBtn");
    await page.waitForFunction(() => window.__fakeBridge.calls.filter((c) => c.name === "sync_desktop_with_token").length === 2);
    await waitStatus(page, refused.reject);
    assert.deepEqual(await sent(), []);
    assert.equal(await page.evaluate(() => window.__page.state.lastSyncedMachineId), 7);

    // Once this PC is saved as 42, its proof is shared as 42, benchmark first.
    await page.evaluate(() => window.__fakeBridge.setCommand("sync_desktop_with_token", { result: { machine: { id: 42, name: "poste-test" } } }));
    await click(page, "shareReadinessBtn");
    await waitStatus(page, SHARED);
    assert.deepEqual(await sent(), ["sync_benchmark_with_token", "create_share_report_with_token 42"]);
    assert.deepEqual(await proof(), { saved: true, shared: true, thisPc: 42 });
  });
});
