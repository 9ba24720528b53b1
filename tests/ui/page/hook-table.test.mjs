// The built page after start-up: every name of the closed hook table is
// registered by the panel that owns it, so no cross-panel call can reach
// nothing. The page is the shipped one; the fixture only reads its table.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { servedApp, skip } from "./support/app.mjs";
import { HOOK_NAMES } from "../../../ui/src/app/hook-names.js";

const FIXTURE = fileURLToPath(new URL("./fixtures/app-with-hook-table.js", import.meta.url));
const { withPage } = servedApp({ replace: { "app.js": FIXTURE } });

const tableAfterStartUp = async (page) => {
  await page.waitForFunction(() => window.__hookTable && document.getElementById("statusText").textContent !== "");
  return page.evaluate(() => ({ registered: window.__hookTable.registered(), table: window.__hookTable.table() }));
};

test("after start-up every name of the hook table is registered", { skip }, async () => {
  await withPage({}, async (page) => {
    const { registered, table } = await tableAfterStartUp(page);
    // The page runs on the same table the sources name.
    assert.deepEqual([...table].sort(), [...HOOK_NAMES].sort());
    const present = new Set(registered);
    const missing = table.filter((name) => !present.has(name));
    assert.deepEqual(missing, [], `hook names nothing registers after start-up: ${missing.join(", ")}`);
    // And nothing is registered outside the table (the registry refuses it).
    assert.deepEqual(registered.filter((name) => !table.includes(name)), []);
  });
});
