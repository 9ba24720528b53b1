// Calls from one panel to another on the shipped page reach the panel that
// owns them: the old PC preset selects the field test profile, and the
// prepare panel's redraw draws the chat presets as soon as a scan is shown.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { servedApp, skip } from "./support/app.mjs";
import { START_COMMANDS } from "./support/helpers.mjs";
import { nvidiaScan, verdict } from "./fixtures/journey-data.mjs";
import { FIELD_TEST_PROFILE_KEY } from "../../../ui/src/readiness/field-test.js";

const FIXTURE = fileURLToPath(new URL("./fixtures/app-with-hook-table.js", import.meta.url));
const { withPage } = servedApp({ replace: { "app.js": FIXTURE } });

const bridge = (commands = {}) => ({
  commands: {
    ...START_COMMANDS,
    fetch_content_signals: { reject: "hors ligne" },
    scan_machine: { result: nvidiaScan() },
    check_compatibility: { result: verdict() },
    ...commands,
  },
});

test("Test portable ancien selects the field test profile old_laptop", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    assert.notEqual(await page.inputValue("#fieldTestProfileSelect"), "old_laptop");
    await page.evaluate(() => document.getElementById("oldPortablePresetBtn").click());
    assert.equal(await page.textContent("#statusText"), "Mode vieux PC / portable prêt : petit modèle, contexte court, preuve locale d'abord");
    assert.equal(await page.inputValue("#fieldTestProfileSelect"), "old_laptop");
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), FIELD_TEST_PROFILE_KEY), "old_laptop");
  });
});

test("the chat presets are drawn with the prepare panel once the scan is shown, before any verdict", { skip }, async () => {
  await withPage({ bridge: bridge({ check_compatibility: { result: verdict(), hold: true } }) }, async (page) => {
    const drawn = () => page.evaluate(() => [...document.querySelectorAll("#chatPresetBox [data-chat-preset]")]
      .map((b) => `${b.dataset.chatPreset}:${b.disabled ? "disabled" : "enabled"}`));
    // Without a scan only the fixed quick preset shows, disabled until its model is installed.
    assert.deepEqual(await drawn(), ["quick:disabled"]);
    await page.click("#essentialAnalyzeBtn");
    await page.waitForFunction(() => window.__fakeBridge.heldCount("check_compatibility") === 1);
    await page.waitForFunction(() => window.__page.state.scan !== null && window.__page.state.scan !== undefined);
    // The scan lists the quick preset's model as installed: drawn again, it is enabled.
    assert.ok((await drawn()).includes("quick:enabled"), "presets drawn again from the scan");
    assert.equal(await page.evaluate(() => document.getElementById("chatPresetBox").classList.contains("empty")), false);
    await page.evaluate(() => window.__fakeBridge.release("check_compatibility"));
  });
});
