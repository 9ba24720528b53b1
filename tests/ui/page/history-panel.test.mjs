// The local history panel on the built page: a reload drops the account link,
// and a catalogue refresh whose check fails saves nothing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { servedApp, skip } from "./support/app.mjs";
import { nvidiaScan, verdict } from "./fixtures/journey-data.mjs";

const app = servedApp();
const snapshots = () => Array.from({ length: 12 }, (_, i) => ({
  id: `snapshot-${i}`, saved_at_ms: 1767225600000 + i, scan: { ...nvidiaScan(), name: `PC ${i}` }, compatibility: verdict(), benchmark: null,
}));

const bridge = (commands = {}) => ({
  commands: {
    get_desktop_auth: { result: { desktop_token: "tok" } },
    list_local_snapshots: { result: snapshots() },
    scan_machine: { result: nvidiaScan() },
    check_compatibility: { result: verdict() },
    sync_desktop_with_token: { result: { ok: true, machine: { id: 5, name: "PC" } } },
    save_local_snapshot: { result: { id: "snapshot-new" } },
    open_external_url: { result: null },
    ...commands,
  },
});
const calls = (page, name) => page.evaluate((n) => window.__fakeBridge.calls.filter((c) => c.name === n).length, name);
const status = (page) => page.evaluate(() => [document.getElementById("statusText").textContent, document.getElementById("statusText").className]);

test("twelve snapshots list eight; a reload disables Partager until the next sync", { skip }, async () => {
  await app.withPage({ bridge: bridge() }, async (page) => {
    await page.click("#essentialAnalyzeBtn");
    await page.waitForFunction(() => !document.getElementById("syncBtn").disabled);
    const funnel = await page.evaluate(() => JSON.parse(localStorage.getItem("veltrano.localTorvane.activationFunnel.v1")));
    assert.equal(funnel.schema, "veltrano.activation_funnel.v1");
    assert.equal(typeof funnel.milestones.scan_success, "string");
    await page.click("#workspaceAccountBtn");
    await page.waitForSelector("#historyList [data-restore-snapshot]", { state: "attached" });
    assert.equal(await page.locator("#historyList li").count(), 8);
    await page.$eval("#syncBtn", (b) => b.click());
    await page.waitForFunction(() => !document.getElementById("shareReportBtn").disabled);
    await page.$eval("#historyList [data-restore-snapshot='snapshot-3']", (b) => b.click());
    assert.deepEqual(await status(page), ["Snapshot local rechargé", "ok"]);
    assert.equal(await page.isDisabled("#shareReportBtn"), true);
  });
});

test("a refresh whose check fails saves no snapshot and keeps the error", { skip }, async () => {
  await app.withPage({ bridge: bridge({ check_compatibility: { reject: "site injoignable" } }) }, async (page) => {
    await page.click("#workspaceAccountBtn");
    await page.waitForSelector("#historyList [data-refresh-snapshot]", { state: "attached" });
    await page.$eval("#historyList [data-refresh-snapshot='snapshot-0']", (b) => b.click());
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "site injoignable");
    assert.deepEqual(await status(page), ["site injoignable", "bad"]);
    assert.equal(await calls(page, "save_local_snapshot"), 0);
  });
  await app.withPage({ bridge: bridge() }, async (page) => {
    await page.click("#workspaceAccountBtn");
    await page.waitForSelector("#historyList [data-refresh-snapshot]", { state: "attached" });
    await page.$eval("#historyList [data-refresh-snapshot='snapshot-0']", (b) => b.click());
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "Snapshot actualisé avec le catalogue actuel");
    assert.equal(await calls(page, "save_local_snapshot"), 1);
  });
});
