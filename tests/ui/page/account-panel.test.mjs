// The account panel on the built page with a scripted bridge and the page
// clock: the claim poll, late claim answers, share addresses, a refused
// revocation, feedback length and the machine list's "Signaler".
import { test } from "node:test";
import assert from "node:assert/strict";
import { servedApp, skip } from "./support/app.mjs";

const app = servedApp();
const ORIGIN = "https://veltrano.example";

const bridge = (commands = {}) => ({
  commands: {
    get_desktop_auth: { result: {} },
    start_pairing: { result: { ok: true, code: "C-1", poll_token: "P-1", authorize_url: "/desktop/pair?code=C-1" } },
    claim_pairing: { result: { status: "pending" } },
    open_external_url: { result: null },
    ...commands,
  },
  fallback: { reject: "indisponible" },
});

const calls = (page, name) => page.evaluate((n) => window.__fakeBridge.calls.filter((c) => c.name === n).map((c) => c.args), name);
const status = (page) => page.evaluate(() => [document.getElementById("statusText").textContent, document.getElementById("statusText").className]);
const openAccount = (page) => page.click("#workspaceAccountBtn");

async function startPairing(page) {
  await page.clock.install();
  await openAccount(page);
  await page.click("#pairBtn");
  await page.clock.runFor(10);
  await page.waitForFunction(() => document.getElementById("statusText").textContent === "Page ouverte. En attente de validation.");
}

test("a pairing never approved makes exactly 40 claims, then warns", { skip }, async () => {
  await app.withPage({ bridge: bridge() }, async (page) => {
    await startPairing(page);
    assert.equal(await page.textContent("#pairBtn"), "Recommencer");
    for (let i = 0; i < 45; i += 1) await page.clock.runFor(3000);
    const claims = await calls(page, "claim_pairing");
    assert.equal(claims.length, 40);
    assert.deepEqual(claims[0], { request: { code: "C-1", poll_token: "P-1" } });
    assert.deepEqual(await status(page), ["Connexion en attente. Valide sur le site ou rouvre la page.", "warn"]);
    assert.deepEqual((await calls(page, "open_external_url"))[0], { url: `${ORIGIN}/desktop/pair?code=C-1` });
  });
});

test("a late pending answer after the token arrived changes nothing", { skip }, async () => {
  await app.withPage({ bridge: bridge({ claim_pairing: { result: { status: "pending" }, delayMs: 5000 } }) }, async (page) => {
    await startPairing(page);
    await page.clock.runFor(3000); // first claim, slow
    await page.evaluate(() => {
      window.__fakeBridge.setCommand("claim_pairing", { result: { desktop_token: "tok" }, delayMs: 10 });
      window.__fakeBridge.setCommand("get_desktop_auth", { result: { desktop_token: "tok", account_email: "a@b.test" } });
    });
    await page.clock.runFor(3000); // second claim answers with the token first
    await page.clock.runFor(100);
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "Compte connecté");
    await page.clock.runFor(5000); // the slow "pending" arrives now
    await page.clock.runFor(9000);
    assert.deepEqual(await status(page), ["Compte connecté", "ok"]);
    assert.equal(await page.textContent("#syncState"), "connecté");
    assert.equal(await page.isDisabled("#claimBtn"), true);
    assert.equal((await calls(page, "claim_pairing")).length, 2);
  });
});

test("a refused server revocation clears the local token and ends disconnected", { skip }, async () => {
  const paired = { get_desktop_auth: { result: { desktop_token: "tok" } }, revoke_desktop_auth: { reject: "serveur indisponible" }, clear_desktop_auth: { result: null } };
  await app.withPage({ bridge: bridge(paired) }, async (page) => {
    await openAccount(page);
    await page.waitForFunction(() => !document.getElementById("disconnectBtn").disabled);
    await page.evaluate(() => {
      window.__statuses = [];
      new MutationObserver(() => window.__statuses.push(document.getElementById("statusText").textContent))
        .observe(document.getElementById("statusText"), { childList: true, characterData: true, subtree: true });
      window.__fakeBridge.setCommand("get_desktop_auth", { result: {} });
    });
    await page.click("#disconnectBtn");
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "Compte desktop deconnecte");
    assert.equal((await calls(page, "clear_desktop_auth")).length, 1);
    const seen = await page.evaluate(() => window.__statuses);
    assert.ok(seen.includes("Token local supprime, revocation serveur non confirmee: serveur indisponible"), seen.join(" | "));
    assert.equal(await page.textContent("#pairBtn"), "Connecter");
    assert.equal(await page.isDisabled("#disconnectBtn"), true);
  });
});

test("feedback: 7 characters are refused, 8 are sent; Signaler links machine 7", { skip }, async () => {
  const machines = { ok: true, updates: [{ machine_id: 7, name: "<img src=x onerror=alert(1)>", buying_guides: [{ title: "Guide", url: "javascript:alert(1)" }] }] };
  const commands = {
    get_desktop_auth: { result: { desktop_token: "tok" } },
    fetch_desktop_updates_with_token: { result: machines },
    send_feedback_with_token: { result: { ok: true, feedback: { id: 12 } } },
  };
  await app.withPage({ bridge: bridge(commands) }, async (page) => {
    await openAccount(page);
    await page.waitForFunction(() => !document.getElementById("refreshUpdatesBtn").disabled);
    await page.click("#refreshUpdatesBtn");
    await page.waitForSelector("#updatesList [data-feedback-machine='7']");
    assert.equal(await page.locator("#updatesList img").count(), 0);
    assert.equal(await page.getAttribute("#updatesList [data-open-url]", "data-open-url"), `${ORIGIN}/javascript:alert(1)`);
    await page.click("#updatesList [data-feedback-machine='7']");
    assert.deepEqual(await status(page), ["Feedback machine prêt", "ok"]);
    await page.fill("#feedbackMessage", "  1234567  ");
    await page.click("#feedbackBtn");
    assert.deepEqual(await status(page), ["Feedback trop court", "bad"]);
    assert.equal((await calls(page, "send_feedback_with_token")).length, 0);
    await page.fill("#feedbackMessage", " 12345678 ");
    await page.click("#feedbackBtn");
    await page.waitForFunction(() => document.getElementById("feedbackState").textContent === "reçu #12");
    const [sent] = await calls(page, "send_feedback_with_token");
    assert.equal(sent.request.machine_id, 7);
    assert.equal(sent.request.message, "12345678");
    assert.equal(sent.request.context.last_synced_machine_id, 7);
    assert.equal(await page.inputValue("#feedbackMessage"), "");
  });
});

test("a share path becomes origin + path; a rejected share re-enables the button", { skip }, async () => {
  const commands = {
    get_desktop_auth: { result: { desktop_token: "tok" } },
    fetch_desktop_updates_with_token: { result: { ok: true, updates: [{ machine_id: 9, name: "PC" }] } },
    create_share_report_with_token: { result: { ok: true, share_url: "/rapport/abc" } },
  };
  await app.withPage({ bridge: bridge(commands) }, async (page) => {
    await openAccount(page);
    await page.waitForFunction(() => !document.getElementById("refreshUpdatesBtn").disabled);
    await page.click("#refreshUpdatesBtn");
    await page.click("#updatesList [data-create-share='9']");
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "Rapport partageable créé et URL copiée");
    assert.equal(await page.getAttribute("#syncResult a", "href"), `${ORIGIN}/rapport/abc`);
    assert.deepEqual((await calls(page, "create_share_report_with_token"))[0], { machineId: 9 });
    await page.evaluate(() => window.__fakeBridge.setCommand("create_share_report_with_token", { reject: "quota" }));
    await page.click("#shareReportBtn");
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "quota");
    assert.equal(await page.isDisabled("#shareReportBtn"), false);
  });
});
