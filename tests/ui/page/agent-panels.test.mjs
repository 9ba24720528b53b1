// The agent panels in the built page with a scripted bridge: the loopback MCP
// server (start after a generated passport, refusal, a dispatcher without the
// command, an incomplete answer, the status race, a reload, the safety stop),
// the agent runtime doctor and the agent adapter policy block.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { servedApp, skip } from "./support/app.mjs";
import { START_COMMANDS, waitStatus, storage } from "./support/helpers.mjs";
import { validCatalog, doctorResult } from "./fixtures/agent-data.mjs";

const PROBE_ENTRY = fileURLToPath(new URL("./fixtures/image-probe.js", import.meta.url));

const { withPage } = servedApp({ replace: { "app.js": PROBE_ENTRY } }, {
  prepare: async (page) => {
    await page.evaluate(() => {
      window.__copied = [];
      Object.defineProperty(navigator, "clipboard", { value: { writeText: async (text) => { window.__copied.push(text); } } });
      const { workspace } = window.__imageProbe;
      workspace.setViewMode("advanced");
      workspace.revealWorkspaceFeature("bridge");
      document.querySelector(".local-capability-bridge-panel details").open = true;
    });
  },
});

const SCAN = {
  machine_key: "mk-agents", name: "Poste", os_name: "Debian GNU/Linux", os_version: "12", cpu_name: "CPU", cpu_cores: 8, ram_gb: 32,
  gpu_name: "RTX 4070", gpu_vendor: "NVIDIA", vram_gb: 12, storage_free_gb: 200, unified_memory: false,
  runtimes: { ollama: { installed: true } },
  installed_models: [{ model_name: "qwen3", model_tag: "0.6b", size_gb: 0.5, runtime: "ollama" }],
};

const TOKEN = "f0".repeat(32);
const started = (expiresInMs = 900_000, extra = {}) => ({
  schema: "veltrano.local_capability_bridge.v1", contract_version: "2026-07-27", running: true, bind: "127.0.0.1",
  base_url: "http://127.0.0.1:4501", mcp_url: "http://127.0.0.1:4501/mcp", mcp_protocol_version: "2025-11-25",
  mcp_server_version: "0.1.0", mcp_tools: ["t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8"], token: TOKEN, ttl_seconds: 900,
  token_persisted: false, endpoints: ["/mcp"], expires_at_ms: Date.now() + expiresInMs, ...extra,
});
const status = (running, extra = {}) => {
  const { token, ...rest } = started();
  return { ...rest, running, token_exposed: false, ...extra };
};

const bridgeConfig = (commands = {}) => ({
  commands: {
    ...START_COMMANDS,
    get_local_capability_bridge_status: { result: status(false) },
    start_local_capability_bridge: { result: started() },
    ...commands,
  },
});

const applyScan = (page) => page.evaluate((s) => {
  const { hooks } = window.__imageProbe;
  hooks.call("renderScan", s);
  hooks.call("renderLocalCapabilityBridge");
}, SCAN);

const panel = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  return {
    state: $("localCapabilityBridgeState").textContent,
    box: $("localCapabilityBridgeBox").textContent,
    html: $("localCapabilityBridgeBox").innerHTML,
    enabled: ["startLocalCapabilityBridgeBtn", "copyLocalCapabilityClientConfigBtn", "copyLocalCapabilityTokenBtn", "copyLocalCapabilityBridgeBtn", "refreshLocalCapabilityBridgeBtn", "stopLocalCapabilityBridgeBtn"]
      .filter((id) => !$(id).disabled),
    status: [$("statusText").textContent, $("statusText").className],
  };
});

const calls = (page, name) => page.evaluate((n) => window.__fakeBridge.calls.filter((c) => c.name === n).map((c) => c.args), name);
const hook = (page, name) => page.evaluate((n) => window.__imageProbe.hooks.call(n), name);

test("start generates the passport first, sends it unchanged, and no token leaks outside memory", { skip }, async () => {
  await withPage({ bridge: bridgeConfig() }, async (page) => {
    await applyScan(page);
    let v = await panel(page);
    assert.deepEqual([v.state, v.enabled], ["prête à préparer", ["startLocalCapabilityBridgeBtn", "refreshLocalCapabilityBridgeBtn"]]);
    await page.click("#startLocalCapabilityBridgeBtn");
    await waitStatus(page, "Serveur MCP local actif pour 15 minutes");
    v = await panel(page);
    assert.equal(v.state, "active · 15 min");
    assert.deepEqual(v.enabled, ["copyLocalCapabilityClientConfigBtn", "copyLocalCapabilityTokenBtn", "copyLocalCapabilityBridgeBtn", "refreshLocalCapabilityBridgeBtn", "stopLocalCapabilityBridgeBtn"]);
    assert.match(v.box, /Lecture seule · MCP 2025-11-25 · 8 outils · expiration dans 15 min/);
    const [args] = await calls(page, "start_local_capability_bridge");
    assert.equal(args.request.ttl_seconds, 900);
    const passport = await page.evaluate(() => window.__imageProbe.state.capabilityPassport);
    assert.deepEqual(args.request.payload.passport, passport);
    assert.match(v.box, new RegExp(`Checksum SHA-256 ${passport.integrity.digest.slice(0, 16)}…${passport.integrity.digest.slice(-8)} · provenance non vérifiée`));

    for (const client of ["codex", "claude"]) {
      await page.selectOption("#localCapabilityClientSelect", client);
      await page.click("#copyLocalCapabilityClientConfigBtn");
    }
    await page.click("#copyLocalCapabilityTokenBtn");
    await page.click("#copyLocalCapabilityBridgeBtn");
    await waitStatus(page, "Connexion MCP copiée · secret éphémère");
    const copied = await page.evaluate(() => window.__copied.slice());
    assert.deepEqual(copied.map((t) => t.includes(TOKEN)), [false, false, true, true]);
    assert.equal(copied[2], TOKEN);
    assert.match(copied[0], /^\[mcp_servers\.veltrano_local\]\nurl = "http:\/\/127\.0\.0\.1:4501\/mcp"\n/);
    assert.equal(JSON.parse(copied[3]).authorization.header, `Authorization: Bearer ${TOKEN}`);

    const summary = await hook(page, "localCapabilityBridgeSummary");
    assert.deepEqual([summary.running, summary.mcp_url, summary.snapshot_passport_digest], [true, "http://127.0.0.1:4501/mcp", passport.integrity.digest]);
    const texts = [JSON.stringify(summary), await hook(page, "localCapabilityBridgeMarkdown"), JSON.stringify(await storage(page))];
    assert.deepEqual(texts.map((t) => t.includes(TOKEN)), [false, false, false]);

    await page.click("#stopLocalCapabilityBridgeBtn");
    await waitStatus(page, "Serveur MCP local arrêté");
    v = await panel(page);
    assert.equal(v.state, "désactivée");
    assert.equal(await hook(page, "localCapabilityBridgeRunning"), false);
  });
});

test("failures of the start: refusal, a dispatcher without the command, an incomplete answer", { skip }, async () => {
  const cases = [
    [{ reject: "Ouverture refusée (local_capability_bridge_cancelled_by_user)" }, ["Serveur MCP local non ouvert : autorisation système annulée", "warn"], 0],
    [undefined, ["Serveur MCP local impossible : Command start_local_capability_bridge not found", "error"], 0],
    [{ result: { ...started(), token: "" } }, ["Serveur MCP local impossible : réponse native incomplète", "error"], 1],
    [{ result: { ...started(), schema: "autre" } }, ["Serveur MCP local impossible : réponse native incomplète", "error"], 1],
  ];
  for (const [rule, expected, stops] of cases) {
    const config = bridgeConfig();
    if (rule) config.commands.start_local_capability_bridge = rule;
    else delete config.commands.start_local_capability_bridge;
    await withPage({ bridge: config }, async (page) => {
      await applyScan(page);
      const before = (await calls(page, "stop_local_capability_bridge")).length;
      await page.click("#startLocalCapabilityBridgeBtn");
      await waitStatus(page, expected[0]);
      const v = await panel(page);
      assert.deepEqual(v.status, expected);
      assert.equal(v.state, "désactivée");
      assert.equal(await hook(page, "localCapabilityBridgeRunning"), false);
      // Only a server that may have opened behind an unusable answer is closed.
      assert.equal((await calls(page, "stop_local_capability_bridge")).length - before, stops, expected[0]);
    });
  }
});

test("a status answer sent before a start does not forget the fresh server", { skip }, async () => {
  const config = bridgeConfig({ get_local_capability_bridge_status: { hold: true } });
  await withPage({ bridge: config }, async (page) => {
    await applyScan(page);
    await page.waitForFunction(() => window.__fakeBridge.heldCount("get_local_capability_bridge_status") === 1);
    await page.click("#startLocalCapabilityBridgeBtn");
    await waitStatus(page, "Serveur MCP local actif pour 15 minutes");
    await page.evaluate((s) => window.__fakeBridge.release("get_local_capability_bridge_status", { result: s }), status(false));
    // A check sent after the start is answered and merged; the token stays.
    await page.evaluate((s) => window.__fakeBridge.setCommand("get_local_capability_bridge_status", { result: s }), status(true, { mcp_tools: ["t1"] }));
    await page.click("#refreshLocalCapabilityBridgeBtn");
    await waitStatus(page, "Serveur MCP local vérifié");
    const v = await panel(page);
    assert.equal(v.state, "active · 15 min");
    assert.match(v.box, /· 1 outils ·/);
    assert.ok(v.enabled.includes("copyLocalCapabilityTokenBtn"));
  });
});

test("after a reload a running server shows without token or digest; a stale passport stops it", { skip }, async () => {
  await withPage({ bridge: bridgeConfig() }, async (page) => {
    await applyScan(page);
    // The page was reloaded while the server kept running: the check finds it.
    await page.evaluate((s) => window.__fakeBridge.setCommand("get_local_capability_bridge_status", { result: { ...s, expires_at_ms: Date.now() + 110_000 } }),
      status(true, { mcp_url: "<img src=x onerror=alert(1)>" }));
    await page.click("#refreshLocalCapabilityBridgeBtn");
    await waitStatus(page, "Serveur MCP local vérifié");
    let v = await panel(page);
    assert.equal(v.state, "active · 2 min");
    assert.match(v.box, /Checksum SHA-256 non affiché · provenance non vérifiée/);
    assert.match(v.box, /<img src=x onerror=alert\(1\)>/);
    assert.equal(await page.evaluate(() => document.querySelector("#localCapabilityBridgeBox img")), null);
    assert.deepEqual(v.enabled, ["copyLocalCapabilityClientConfigBtn", "refreshLocalCapabilityBridgeBtn", "stopLocalCapabilityBridgeBtn"]);

    const stopsBefore = (await calls(page, "stop_local_capability_bridge")).length;
    // Once a passport exists and goes stale (a new arena run), the server stops.
    await page.evaluate(() => window.__imageProbe.hooks.call("generateCapabilityPassport"));
    assert.equal((await panel(page)).state, "active · 2 min");
    await page.evaluate(() => {
      window.__fakeBridge.setCommand("stop_local_capability_bridge", { hold: true, result: null });
      localStorage.setItem("veltrano.localTorvane.lastArenaRun.v1", JSON.stringify({ id: "arena-1", created_at_ms: 1234, results: [] }));
      window.__imageProbe.hooks.call("renderLocalCapabilityBridge");
    });
    v = await panel(page);
    assert.equal(v.state, "arrêt sécurité");
    assert.match(v.box, /^Les preuves ont changé\./);
    // Only one safety stop runs at a time, whatever redraws meanwhile.
    await page.evaluate(() => window.__imageProbe.hooks.call("renderLocalCapabilityBridge"));
    assert.equal(await page.evaluate(() => window.__fakeBridge.heldCount("stop_local_capability_bridge")), 1);
    await page.evaluate(() => window.__fakeBridge.release("stop_local_capability_bridge"));
    await page.waitForFunction(() => document.getElementById("localCapabilityBridgeState").textContent === "prête à préparer");
    assert.equal((await calls(page, "stop_local_capability_bridge")).length, stopsBefore + 1);
  });
});

const doctorView = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  return {
    state: $("agentRuntimeDoctorState").textContent,
    box: $("agentRuntimeDoctorBox").textContent,
    style: [...$("agentRuntimeDoctorBox").classList].filter((c) => c.startsWith("is-")),
    copy: !$("copyAgentRuntimeDoctorBtn").disabled,
    status: [$("statusText").textContent, $("statusText").className],
  };
});

test("the doctor: consent sent, facts shown as text, Markdown copied; a failure and a missing command", { skip }, async () => {
  const hostile = doctorResult({ headline: "<img src=x onerror=alert(1)>", runtime: { name: "<b>Hermes</b>", version: "1" } });
  await withPage({ bridge: bridgeConfig({ inspect_agent_runtime: { result: hostile } }) }, async (page) => {
    await page.evaluate(() => { document.getElementById("agentRuntimeSecurityConsent").checked = true; });
    await page.evaluate(() => document.getElementById("inspectAgentRuntimeBtn").click());
    await waitStatus(page, "Agent Runtime Doctor : attention");
    const v = await doctorView(page);
    assert.deepEqual([v.state, v.style, v.copy, v.status[1]], ["attention", ["is-attention"], true, "warn"]);
    assert.match(v.box, /<img src=x onerror=alert\(1\)>/);
    assert.match(v.box, /Runtime<b>Hermes<\/b> 1/);
    assert.match(v.box, /Sécurité3 avis · 1 élevé\(s\)contrôle OSV lancé/);
    assert.equal(await page.evaluate(() => document.querySelector("#agentRuntimeDoctorBox img, #agentRuntimeDoctorBox b")), null);
    assert.deepEqual((await calls(page, "inspect_agent_runtime")).map((a) => a.request.allow_network_security_check), [true]);
    await page.evaluate(() => document.getElementById("copyAgentRuntimeDoctorBtn").click());
    await waitStatus(page, "Diagnostic Agent Runtime copié");
    const [md] = await page.evaluate(() => window.__copied.slice());
    assert.match(md, /- Sécurité : 3 avis \(1 élevé, 0 modéré\)\n/);
    assert.ok(md.endsWith("- Les avis OSV dépendent des versions déclarées.\n"));
  });
  for (const [rule, message] of [[{ reject: "Diagnostic du runtime agentique interrompu: délai" }, "Diagnostic du runtime agentique interrompu: délai"], [undefined, "Command inspect_agent_runtime not found"]]) {
    const config = bridgeConfig(rule ? { inspect_agent_runtime: rule } : {});
    await withPage({ bridge: config }, async (page) => {
      await page.evaluate(() => document.getElementById("inspectAgentRuntimeBtn").click());
      await waitStatus(page, message);
      const v = await doctorView(page);
      assert.deepEqual([v.state, v.style, v.copy, v.status[1]], ["erreur", ["is-error"], false, "bad"]);
      assert.equal(v.box, `Diagnostic interrompu ${message}`);
    });
  }
});

const policyView = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  return {
    state: $("agentAdapterPolicyState").textContent,
    summary: [$("agentAdapterPolicySummary").textContent, $("agentAdapterPolicySummary").dataset.tone],
    box: $("agentAdapterPolicyBox").textContent,
    copies: [!$("copyAgentAdapterPolicyJsonBtn").disabled, !$("copyAgentAdapterPolicySummaryBtn").disabled],
  };
});

const togglePolicy = (page, open) => page.evaluate((o) => new Promise((resolve) => {
  const details = document.getElementById("agentAdapterPolicyDetails");
  details.addEventListener("toggle", () => resolve(), { once: true });
  details.open = o;
}), open);

test("the policy: loaded once on opening, shown and copied; a catalogue with [180, 300] refused whole", { skip }, async () => {
  await withPage({ bridge: bridgeConfig({ get_agent_adapter_policy_catalog: { result: validCatalog() } }) }, async (page) => {
    let v = await policyView(page);
    assert.deepEqual([v.state, v.summary, v.copies], ["prêt à vérifier", ["règles à lire", "neutral"], [false, false]]);
    await togglePolicy(page, true);
    await page.waitForFunction(() => document.getElementById("agentAdapterPolicyState").textContent === "registre vérifié");
    await togglePolicy(page, false);
    await togglePolicy(page, true);
    assert.equal((await calls(page, "get_agent_adapter_policy_catalog")).length, 1);
    v = await policyView(page);
    assert.deepEqual([v.summary, v.copies], [["1 pilote · 3 détections", "ready"], [true, true]]);
    assert.match(v.box, /Codex CLI openai · CLI officiellePilote public borné Vorure Dizo uniquement · 1 essai · 3 min \/ 5 min \/ 10 min · 512 Kio · coût ou quota inconnuconsentement par run/);
    const digest = validCatalog().integrity.digest;
    assert.ok(v.box.endsWith(`SHA-256 ${digest.slice(0, 14)}…${digest.slice(-8)}`), v.box);
    await page.evaluate(() => document.getElementById("copyAgentAdapterPolicySummaryBtn").click());
    await page.waitForFunction(() => document.getElementById("agentAdapterPolicyState").textContent === "résumé copié");
    const [summary] = await page.evaluate(() => window.__copied.slice());
    assert.match(summary, /^# Agent Adapter Policy · Veltrano\n/);
  });
  const broken = validCatalog();
  broken.policies[0].budget.duration_options_seconds = [180, 300];
  broken.policies[1].label = "<img src=x onerror=alert(1)>";
  await withPage({ bridge: bridgeConfig({ get_agent_adapter_policy_catalog: { result: broken } }) }, async (page) => {
    await togglePolicy(page, true);
    await page.waitForFunction(() => document.getElementById("agentAdapterPolicyState").textContent === "registre refusé");
    const v = await policyView(page);
    assert.deepEqual([v.summary, v.copies, v.box], [["à corriger", "error"], [false, false], "Règles non vérifiées réponse native non conforme"]);
  });
});

// ------------------------------------------------------- local action lane

const LANE_TOKEN = "a1".repeat(32);
const CONTROL_TOKEN = "c2".repeat(32);
const laneStarted = (extra = {}) => ({
  schema: "veltrano.local_action_lane.v0", running: true, mcp_url: "http://127.0.0.1:4610/mcp", control_mcp_url: "http://127.0.0.1:4610/control/mcp",
  mcp_tools: ["p1", "p2", "p3", "p4", "p5"], control_mcp_tools: ["g1", "g2", "g3"], token: LANE_TOKEN, control_token: CONTROL_TOKEN,
  session_id: "s-1", client_id: "codex-windows", client_label: "Codex Windows", ttl_seconds: 900, enabled_by_default: false,
  token_persisted: false, control_token_persisted: false, expires_at_ms: Date.now() + 900_000, ...extra,
});
const laneStatus = (running, extra = {}) => {
  const { token, control_token: control, ...rest } = laneStarted();
  return { ...rest, running, token_exposed: false, control_token_exposed: false, executing_request_id: null, ...extra };
};
const DIGEST = `${"1".repeat(12)}${"5".repeat(44)}${"9".repeat(8)}`;
const laneRequest = (id, state, extra = {}) => ({
  request_id: id, action: "benchmark_model", state, plan_sha256: DIGEST, client_label: "Codex Windows", decision_channel: "",
  plan: { target: { model: "qwen3:0.6b", runtime: "native" }, limits: { timeout_seconds: 45 } }, ...extra,
});

const laneConfig = (commands = {}) => bridgeConfig({
  get_local_action_lane_status: { result: laneStatus(false) },
  start_local_action_lane: { result: laneStarted() },
  list_local_action_requests: { result: [] },
  ...commands,
});

const withPassport = async (page) => {
  await applyScan(page);
  await page.evaluate(async () => {
    await window.__imageProbe.hooks.call("generateCapabilityPassport");
    window.__imageProbe.hooks.call("renderLocalActionLane");
  });
};

const lane = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  return {
    state: $("localActionLaneState").textContent,
    box: $("localActionLaneBox").textContent,
    queue: $("localActionQueue").textContent,
    enabled: ["startLocalActionLaneBtn", "copyLocalActionConfigBtn", "copyLocalActionTokenBtn", "copyLocalActionControlTokenBtn", "refreshLocalActionLaneBtn", "stopLocalActionLaneBtn"]
      .filter((id) => !$(id).disabled),
    status: [$("statusText").textContent, $("statusText").className],
  };
});
const clickId = (page, id) => page.evaluate((i) => document.getElementById(i).click(), id);
// The native status says running from the start on (nothing polls before a
// lane is known), so the 2 s poll never forgets the lane under the test.
const startLane = async (page) => {
  await page.evaluate((s) => window.__fakeBridge.setCommand("get_local_action_lane_status", { result: s }), laneStatus(true));
  await clickId(page, "startLocalActionLaneBtn");
  await waitStatus(page, "Local Action Lane active pour 15 minutes");
};

test("lane: the start request freezes the models and the report; tokens only in memory and in their own copies", { skip }, async () => {
  await withPage({ bridge: laneConfig() }, async (page) => {
    let v = await lane(page);
    assert.equal(v.state, "scan requis");
    await withPassport(page);
    await page.evaluate(() => {
      const { state } = window.__imageProbe;
      state.markdown = "# Rapport machine\n";
      state.reportGeneratedAt = Date.now();
    });
    v = await lane(page);
    assert.deepEqual([v.state, v.enabled], ["désactivée", ["startLocalActionLaneBtn"]]);
    await page.evaluate(() => { document.getElementById("localActionExportDestination").value = "downloads"; });
    await startLane(page);
    const [args] = await calls(page, "start_local_action_lane");
    const request = args.request;
    assert.deepEqual(Object.keys(request), ["schema", "client", "allowed_models", "export_snapshot", "ttl_seconds"]);
    assert.deepEqual([request.schema, request.client, request.ttl_seconds], ["veltrano.local_action_lane_start.v0", { id: "codex-windows", label: "Codex Windows" }, 900]);
    assert.deepEqual(request.allowed_models.map((m) => [m.model, m.runtime, m.installed]), [["qwen3:0.6b", "native", true]]);
    assert.match(request.export_snapshot.filename, /^veltrano-mk-agents-\d{14}\.md$/);
    assert.deepEqual([request.export_snapshot.destination, request.export_snapshot.content], ["downloads", "# Rapport machine"]);
    v = await lane(page);
    assert.equal(v.state, "active · 15 min");
    assert.match(v.box, /^Codex Windows peut préparer puis piloter des actions bornées\.5 outils de préparation \+ 3 outils de contrôle/);
    assert.equal(v.queue, "En attente d'une demande préparée par le client local.");
    assert.deepEqual(v.enabled, ["copyLocalActionConfigBtn", "copyLocalActionTokenBtn", "copyLocalActionControlTokenBtn", "refreshLocalActionLaneBtn", "stopLocalActionLaneBtn"]);
    assert.equal(await page.evaluate(() => document.getElementById("localActionClientSelect").disabled), true);

    for (const id of ["copyLocalActionConfigBtn", "copyLocalActionTokenBtn", "copyLocalActionControlTokenBtn"]) await clickId(page, id);
    await waitStatus(page, "Jeton Action Control copié · GO one-shot · secret éphémère");
    const copied = await page.evaluate(() => window.__copied.slice());
    assert.deepEqual(copied.slice(1), [LANE_TOKEN, CONTROL_TOKEN]);
    assert.equal(copied[0].split("\n").length, 14);
    const texts = [copied[0], JSON.stringify(await storage(page)), JSON.stringify(await hook(page, "localCapabilityBridgeSummary")),
      await page.evaluate(() => window.__imageProbe.hooks.call("pageLorekilnMarkdown") || ""), await page.evaluate(() => document.body.innerText)];
    for (const text of texts) assert.ok(!text.includes(LANE_TOKEN) && !text.includes(CONTROL_TOKEN));

    await clickId(page, "stopLocalActionLaneBtn");
    await waitStatus(page, "Local Action Lane arrêtée et capacités révoquées");
    assert.equal((await lane(page)).state, "désactivée");
  });
});

test("lane: nothing to freeze, a refusal, a dispatcher without the lane, an incomplete answer stopped at once", { skip }, async () => {
  await withPage({ bridge: laneConfig() }, async (page) => {
    await page.evaluate((s) => window.__imageProbe.hooks.call("renderScan", s), { ...SCAN, installed_models: [] });
    await page.evaluate(async () => { await window.__imageProbe.hooks.call("generateCapabilityPassport"); });
    await page.evaluate(() => window.__imageProbe.hooks.call("startLocalActionLane"));
    await waitStatus(page, "Aucun modèle ni rapport à figer dans la voie d'action");
    assert.equal((await calls(page, "start_local_action_lane")).length, 0);
  });
  const cases = [
    [{ reject: "Refus (local_action_lane_cancelled_by_user)" }, ["Ouverture de la Local Action Lane annulée. Aucun port ni jeton créé.", "warn"], 0],
    [undefined, ["Local Action Lane impossible : Command start_local_action_lane not found", "error"], 0],
    [{ result: laneStarted({ control_token: "" }) }, ["Local Action Lane impossible : réponse native incomplète", "error"], 1],
    [{ result: laneStarted({ control_mcp_url: undefined }) }, ["Local Action Lane impossible : réponse native incomplète", "error"], 1],
  ];
  for (const [rule, expected, stops] of cases) {
    const config = laneConfig();
    if (rule) config.commands.start_local_action_lane = rule;
    else delete config.commands.start_local_action_lane;
    await withPage({ bridge: config }, async (page) => {
      await withPassport(page);
      const before = (await calls(page, "stop_local_action_lane")).length;
      await clickId(page, "startLocalActionLaneBtn");
      await waitStatus(page, expected[0]);
      const v = await lane(page);
      assert.deepEqual([v.status, v.state], [expected, "désactivée"]);
      assert.equal((await calls(page, "stop_local_action_lane")).length - before, stops, expected[0]);
    });
  }
});

test("lane: a status sent before the start is ignored; after a reload the queue shows without tokens", { skip }, async () => {
  await withPage({ bridge: laneConfig({ get_local_action_lane_status: { hold: true } }) }, async (page) => {
    await withPassport(page);
    await page.waitForFunction(() => window.__fakeBridge.heldCount("get_local_action_lane_status") === 1);
    await clickId(page, "startLocalActionLaneBtn");
    await waitStatus(page, "Local Action Lane active pour 15 minutes");
    await page.evaluate((s) => window.__fakeBridge.release("get_local_action_lane_status", { result: s }), laneStatus(false));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    const v = await lane(page);
    assert.equal(v.state, "active · 15 min");
    assert.ok(v.enabled.includes("copyLocalActionTokenBtn"));
  });
  const hostile = "<img src=x onerror=alert(1)>";
  const requests = [laneRequest("req-1", "awaiting_human", { plan: { target: { model: hostile, runtime: "wsl" }, limits: { timeout_seconds: 90 } } })];
  await withPage({ bridge: laneConfig({ get_local_action_lane_status: { result: laneStatus(true, { expires_at_ms: Date.now() + 110_000 }) }, list_local_action_requests: { result: requests } }) }, async (page) => {
    // Reloaded before any scan: the running lane still says a scan is needed,
    // while its queue and its controls show.
    await page.waitForFunction(() => document.getElementById("localActionQueue").textContent.includes("req-1"));
    const v = await lane(page);
    assert.deepEqual([v.state, v.box], ["scan requis", "Scanne la machine avant de figer les modèles et runtimes autorisés."]);
    assert.deepEqual(v.enabled, ["copyLocalActionConfigBtn", "refreshLocalActionLaneBtn", "stopLocalActionLaneBtn"]);
    assert.match(v.queue, /Benchmarker un modèle installéCodex Windows · req-1En attente de votre décisionModèle : <img src=x onerror=alert\(1\)>Runtime : Ollama WSLDélai maximal : 90 s/);
    assert.match(v.queue, /Plan SHA-256 111111111111…99999999 · canal en attente/);
    assert.equal(await page.evaluate(() => document.querySelector("#localActionQueue img")), null);
  });
});

test("lane: approve, reject with a receipt not written, execute a benchmark adopted as the current measurement", { skip }, async () => {
  const executed = laneRequest("req-2", "completed", { decision_channel: "native_dialog", result: { success: true, estimated_tokens_per_second: 42.5, elapsed_ms: 900, eval_count: 64 } });
  const config = laneConfig({
    request_native_local_action_approval: { result: laneRequest("req-1", "approved") },
    request_native_local_action_rejection: { result: { schema: "veltrano.local_action_rejection_result.v0", ledger: { appended: false, code: "receipt_persistence_failed" } } },
    request_native_local_action_execution: { result: { success: true, message: "Benchmark local terminé", request: executed, ledger: { appended: true } } },
    list_local_action_requests: { result: [laneRequest("req-1", "awaiting_human"), laneRequest("req-2", "approved"), laneRequest("req-3", "executing")] },
  });
  await withPage({ bridge: config }, async (page) => {
    await withPassport(page);
    await startLane(page);
    await clickId(page, "refreshLocalActionLaneBtn");
    await waitStatus(page, "File Action Lane actualisée");
    const buttons = await page.evaluate(() => [...document.querySelectorAll("#localActionQueue button")].map((b) => b.textContent));
    assert.deepEqual(buttons, ["Vérifier et autoriser", "Refuser", "Confirmer l'exécution", "Révoquer"]);

    await page.evaluate(() => document.querySelector('[data-local-action-approve="req-1"]').click());
    await waitStatus(page, "Plan autorisé par le dialogue système pendant 2 minutes · pas encore exécuté");
    assert.deepEqual((await calls(page, "request_native_local_action_approval")).map((a) => a.request),
      [{ schema: "veltrano.local_action_approval.v1", request_id: "req-1", plan_sha256: DIGEST }]);

    await page.evaluate(() => document.querySelector('[data-local-action-reject="req-1"]').click());
    await waitStatus(page, "Demande refusée · reçu Ledger non écrit");
    assert.equal((await calls(page, "request_native_local_action_rejection"))[0].request.reason, "human_rejected");

    const historyBefore = await page.evaluate(() => (window.__imageProbe.hooks.call("benchmarkHistory") || []).length);
    await page.evaluate(() => document.querySelector('[data-local-action-execute="req-2"]').click());
    await waitStatus(page, "Benchmark local terminé");
    assert.equal((await lane(page)).status[1], "ok");
    const benchmark = await page.evaluate(() => window.__imageProbe.state.benchmark);
    assert.deepEqual([benchmark.model, benchmark.runtime, benchmark.machine_key, benchmark.success, benchmark.prompt, benchmark.output_text, benchmark.estimated_tokens_per_second],
      ["qwen3:0.6b", "native", "mk-agents", true, "", "", 42.5]);
    assert.equal(await page.evaluate(() => (window.__imageProbe.hooks.call("benchmarkHistory") || []).length), historyBefore + 1);
    // The proofs changed: the passport is gone and the lane was told to stop.
    await page.waitForFunction(() => document.getElementById("localActionLaneState").textContent === "instantané requis");
    assert.equal(await page.evaluate(() => window.__imageProbe.state.capabilityPassport), null);
    assert.ok((await calls(page, "stop_local_action_lane")).length >= 1);
    // Nothing is done for a request in another state.
    const approvals = (await calls(page, "request_native_local_action_approval")).length;
    await page.evaluate(() => window.__imageProbe.hooks.call("clickLocalActionDecision", { getAttribute: () => "req-3" }, "data-local-action-approve"));
    assert.equal((await calls(page, "request_native_local_action_approval")).length, approvals);
  });
});

test("lane: a stop refused during an execution keeps the lane, and an invalidation's stop is retried once the execution ends", { skip }, async () => {
  const refusal = "Une action locale est en cours. Attends son recu final avant d'arreter la session.";
  await withPage({ bridge: laneConfig({ stop_local_action_lane: { reject: refusal } }) }, async (page) => {
    await withPassport(page);
    await startLane(page);
    await clickId(page, "stopLocalActionLaneBtn");
    await waitStatus(page, `Arrêt Action Lane incomplet : ${refusal}`);
    let v = await lane(page);
    assert.equal(v.state, "active · 15 min");
    assert.ok(v.enabled.includes("stopLocalActionLaneBtn") && v.enabled.includes("copyLocalActionTokenBtn"));

    // An execution runs; the passport is invalidated; the native stop refuses.
    await page.evaluate((s) => window.__fakeBridge.setCommand("get_local_action_lane_status", { result: s }), laneStatus(true, { executing_request_id: "req-9" }));
    await clickId(page, "refreshLocalActionLaneBtn");
    await waitStatus(page, "File Action Lane actualisée");
    assert.ok(!(await lane(page)).enabled.includes("stopLocalActionLaneBtn"));
    const before = (await calls(page, "stop_local_action_lane")).length;
    await page.evaluate(() => window.__imageProbe.hooks.call("invalidateCapabilityPassport"));
    await page.waitForFunction((n) => window.__fakeBridge.calls.filter((c) => c.name === "stop_local_action_lane").length === n + 1, before);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
    v = await lane(page);
    assert.match(v.state, /^active · /);
    // The execution ends: the next status read stops the lane for good.
    await page.evaluate((s) => {
      window.__fakeBridge.setCommand("get_local_action_lane_status", { result: s });
      window.__fakeBridge.setCommand("stop_local_action_lane", { result: null });
    }, laneStatus(true));
    await clickId(page, "refreshLocalActionLaneBtn");
    await page.waitForFunction(() => document.getElementById("localActionLaneState").textContent === "instantané requis");
    assert.equal((await calls(page, "stop_local_action_lane")).length, before + 2);
  });
});

test("lane: an invalidation's stop that fails on an idle lane is asked again at the next status poll, not at once", { skip }, async () => {
  // The dispatcher has no stop command: every stop fails while the status
  // keeps saying the lane runs and is idle.
  await withPage({ bridge: laneConfig({ stop_local_action_lane: undefined }) }, async (page) => {
    await withPassport(page);
    await startLane(page);
    const mark = await page.evaluate(() => window.__fakeBridge.calls.length);
    await page.evaluate(() => window.__imageProbe.hooks.call("invalidateCapabilityPassport"));
    await page.waitForFunction((m) => window.__fakeBridge.calls.slice(m).filter((c) => c.name === "stop_local_action_lane").length >= 2, mark);
    const after = (await page.evaluate((m) => window.__fakeBridge.calls.slice(m).map((c) => c.name), mark))
      .filter((name) => name === "stop_local_action_lane" || name === "get_local_action_lane_status");
    const first = after.indexOf("stop_local_action_lane");
    const second = after.indexOf("stop_local_action_lane", first + 1);
    // Between the two stops: the read that follows the failure, then the poll's.
    assert.deepEqual(after.slice(first, second + 1),
      ["stop_local_action_lane", "get_local_action_lane_status", "get_local_action_lane_status", "stop_local_action_lane"]);
    assert.match((await lane(page)).state, /^active · /);
    // Once the dispatcher stops the lane, it is forgotten.
    await page.evaluate(() => window.__fakeBridge.setCommand("stop_local_action_lane", { result: null }));
    await page.waitForFunction(() => document.getElementById("localActionLaneState").textContent === "instantané requis");
  });
});

// ------------------------------------------- board, composer and router

const HOSTILE = "<img src=x onerror=alert(1)>";
const card = (i, extra = {}) => ({
  name: `Carte ${i}`, source_key: `planka:77:${i}`, work_state: "ready_for_agent",
  contract: { status: i % 2 ? "complete" : "incomplete", missing: i % 2 ? [] : ["acceptance_checks", "permission_boundary"] }, ...extra,
});
const boardResult = (cards) => ({
  schema: "veltrano.board_observer_result.v1", contract_version: "1", adapter: "planka", adapter_profile: "planka-openapi-2.0.1",
  read_only: true, credential_persisted: false, raw_payload_returned: false,
  snapshot: {
    schema: "veltrano.board_snapshot.v1", board: { name: `Board ${HOSTILE}` }, source: { instance_url: "https://planka.example" },
    evidence: { source_response_sha256: "e".repeat(64) }, counts: { lanes: 4, cards: cards.length, incomplete_contracts: 1 },
    states: { ready_for_agent: cards.filter((c) => c.work_state === "ready_for_agent").length }, cards, warnings: ["review_lane_missing", "mystery"],
  },
});
const compiled = (extra = {}) => ({
  schema: "veltrano.dorudevir_compile_result.v1", execution_started: false,
  plan: {
    dorudevir_id: `ws-${HOSTILE}`, objective: { title: "Titre" }, source: { source_key: "planka:77:1" }, status: "ready_for_human_review",
    routing: { priority: "quality" }, readiness: { ready: true, blockers: [] }, integrity: { digest: "d".repeat(64) },
    stages: [{ role: "human_owner", action: "confirm_scope", status: "required", enabled: true }, { role: "worker", action: "produce_isolated_patch_or_artifact", status: "not_started", enabled: false }],
  },
  ...extra,
});
const routed = (extra = {}) => ({
  schema: "veltrano.capability_router_result.v1", dry_run: true, execution_started: false, credentials_read: false, network_called: false,
  objective_kind: "code", dorudevir_ref: { dorudevir_id: "ws-1" }, integrity: { digest: "f".repeat(64) },
  routing: { status: "proposal_partial", assignments: [{ role: "planner", candidate_id: "codex-cli:linux", candidate_label: HOSTILE, score: 81 }], unresolved_roles: ["independent_verifier"] },
  candidates: [
    { id: "codex-cli:linux", label: "Codex CLI", environment: "linux_native", version: `1.0 ${HOSTILE}`, available: true, evidence: { status: "version_command_succeeded" } },
    { id: "kimi", label: "Kimi Code", environment: "wsl_default", available: false, evidence: { status: "timeout" } },
  ],
  ...extra,
});

const workflow = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  const view = (badge, box) => [$(badge).textContent, $(box).textContent];
  return {
    board: view("boardObserverState", "boardObserverBox"),
    composer: view("dorudevirComposerState", "dorudevirComposerBox"),
    card: $("dorudevirSelectedCard").textContent,
    router: view("capabilityRouterState", "capabilityRouterBox"),
    key: $("boardObserverApiKey").value,
    rows: document.querySelectorAll("[data-compose-board-card]").length,
    status: [$("statusText").textContent, $("statusText").className],
    injected: document.querySelectorAll("#boardObserverBox img, #dorudevirComposerBox img, #capabilityRouterBox img").length,
  };
});
const fillBoard = (page, key = "secret-key") => page.evaluate((k) => {
  for (const [id, value] of [["boardObserverUrl", " https://planka.example "], ["boardObserverBoardId", "77"], ["boardObserverApiKey", k]]) {
    const field = document.getElementById(id);
    field.value = value;
    field.dispatchEvent(new Event("input", { bubbles: true }));
  }
}, key);

test("board: a failed observation empties the key; a board of 9 ready cards shows 6; the chain board → plan → roles", { skip }, async () => {
  const cards = [...Array.from({ length: 9 }, (_, i) => card(i + 1)), card(10, { work_state: "blocked" }), card(11, { name: HOSTILE, source_key: HOSTILE })];
  cards[10].work_state = "ready_for_agent";
  const config = laneConfig({ observe_planka_board: { reject: "Acces Planka refuse: verifier la cle API et les droits du board." } });
  await withPage({ bridge: config }, async (page) => {
    await applyScan(page);
    let v = await workflow(page);
    assert.deepEqual([v.board[0], v.composer[0], v.router[0]], ["non configuré", "aucune carte", "plan requis"]);
    await fillBoard(page);
    await page.evaluate(() => document.getElementById("observeBoardBtn").click());
    await waitStatus(page, "Board Observer : Acces Planka refuse: verifier la cle API et les droits du board.");
    v = await workflow(page);
    assert.deepEqual([v.board, v.key, v.status[1]], [["lecture refusée", "Board non observé Acces Planka refuse: verifier la cle API et les droits du board."], "", "error"]);
    assert.deepEqual((await calls(page, "observe_planka_board")).map((a) => a.request), [{
      schema: "veltrano.board_observer_request.v1", adapter: "planka", instance_url: "https://planka.example", board_id: "77", api_key: "secret-key", timeout_seconds: 12,
    }]);

    await page.evaluate((r) => window.__fakeBridge.setCommand("observe_planka_board", { result: r }), boardResult(cards));
    await fillBoard(page, "second-key");
    await page.evaluate(() => document.getElementById("boardObserverApiKey").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await waitStatus(page, "Board observé : 11 carte(s), aucune écriture");
    v = await workflow(page);
    assert.deepEqual([v.board[0], v.rows, v.key, v.injected], ["10 prêtes · lecture seule", 6, "", 0]);
    assert.match(v.board[1], /^Board <img src=x onerror=alert\(1\)>https:\/\/planka\.example · SHA-256 eeeeeeeeeeeeee…eeeeeeee/);
    assert.match(v.board[1], /Carte 2 planka:77:2manque : critères d'acceptation, limites d'autorisationPréparer/);
    assert.match(v.board[1], /À vérifier : colonne Review absente · mystery$/);
    assert.ok(!JSON.stringify(await storage(page)).includes("second-key"));

    await page.evaluate(() => document.querySelector('[data-compose-board-card="planka:77:1"]').click());
    await waitStatus(page, "Carte préparée : Carte 1");
    v = await workflow(page);
    assert.deepEqual([v.composer[0], v.card], ["prêt à compiler", "Carte 1planka:77:1 · contrat complet"]);

    // A compile answer that says it started something is refused.
    await page.evaluate((r) => window.__fakeBridge.setCommand("compile_work_card", { result: r }), compiled({ execution_started: true }));
    await page.evaluate(() => {
      document.getElementById("dorudevirPriority").value = "quality";
      const context = document.getElementById("dorudevirLocalContext");
      context.value = "  contexte privé  ";
      context.dispatchEvent(new Event("input", { bubbles: true }));
      document.getElementById("compileDorudevirBtn").click();
    });
    await waitStatus(page, "Dorudevir Composer : réponse native incomplète");
    v = await workflow(page);
    assert.deepEqual(v.composer, ["plan refusé", "Dorudevir non compilée réponse native incomplète"]);
    assert.equal(await page.evaluate(() => document.getElementById("dorudevirLocalContext").value), "");
    const [sent] = await calls(page, "compile_work_card");
    assert.deepEqual([sent.request.local_context, sent.request.priority, sent.request.card], ["  contexte privé  ", "quality", cards[0]]);

    await page.evaluate((r) => window.__fakeBridge.setCommand("compile_work_card", { result: r }), compiled());
    await page.evaluate(() => document.getElementById("compileDorudevirBtn").click());
    await waitStatus(page, "Plan Dorudevir prêt pour validation humaine");
    v = await workflow(page);
    assert.equal(v.composer[0], "prêt pour validation");
    assert.match(v.composer[1], /^ws-<img src=x onerror=alert\(1\)>Qualité · plan uniquement · gate humaine obligatoireSHA-256 dddddddddddddd…dddddddd/);
    assert.match(v.composer[1], /1\. Propriétaire humain Confirmer le périmètre requis2\. Exécutant Produire dans un espace isolé après validation$/);
    assert.equal(v.router[0], "prêt à détecter");

    // A routing answer that called the network is refused.
    await page.evaluate((r) => window.__fakeBridge.setCommand("route_dorudevir_capabilities", { result: r }), routed({ network_called: true }));
    await page.evaluate(() => document.getElementById("routeCapabilitiesBtn").click());
    await waitStatus(page, "Capability Router : réponse native non conforme au mode simulation");
    const [route] = await calls(page, "route_dorudevir_capabilities");
    assert.deepEqual([route.request.include_wsl, route.request.timeout_seconds, route.request.installed_models, route.request.dorudevir.dorudevir_id],
      [true, 4, [{ model_ref: "qwen3:0.6b", runtime: "ollama", size_gb: 0.5 }], `ws-${HOSTILE}`]);

    await page.evaluate((r) => window.__fakeBridge.setCommand("route_dorudevir_capabilities", { result: r }), routed());
    await page.evaluate(() => document.getElementById("routeCapabilitiesBtn").click());
    await waitStatus(page, "Capability Router : proposition partielle");
    v = await workflow(page);
    assert.equal(v.status[1], "warn");
    assert.match(v.router[1], /^Code · simulation uniquement1\/2 capacité\(s\) disponible\(s\) · compte et quota non vérifiés/);
    assert.match(v.router[1], /Non résolu : Vérificateur indépendant/);
    assert.match(v.router[1], /Kimi Code WSL par défaut délai dépassé$/);
    assert.equal(v.injected, 0);
    await page.evaluate(() => document.getElementById("copyCapabilityRouterMarkdownBtn").click());
    await waitStatus(page, "Résumé Capability Router copié");
    const md = (await page.evaluate(() => window.__copied.slice())).pop();
    assert.match(md, /^# Capability Router · ws-1\n/);
    assert.ok(md.endsWith(`SHA-256 : ${"f".repeat(64)}\n`));

    // A new observation clears the plan and the roles.
    await fillBoard(page, "third-key");
    await page.evaluate(() => document.getElementById("observeBoardBtn").click());
    await waitStatus(page, "Board observé : 11 carte(s), aucune écriture");
    v = await workflow(page);
    assert.deepEqual([v.composer[0], v.router[0], v.key], ["aucune carte", "plan requis", ""]);
  });
});

test("board: no ready card, and a dispatcher without the observer", { skip }, async () => {
  await withPage({ bridge: laneConfig({ observe_planka_board: { result: boardResult([card(1, { work_state: "blocked" })]) } }) }, async (page) => {
    await fillBoard(page);
    await page.evaluate(() => document.getElementById("observeBoardBtn").click());
    await waitStatus(page, "Board observé : 1 carte(s), aucune écriture");
    const v = await workflow(page);
    assert.equal(v.board[0], "0 prête · lecture seule");
    assert.match(v.board[1], /Aucune carte n'est actuellement dans une colonne Ready for Agent reconnue\./);
  });
  await withPage({ bridge: laneConfig() }, async (page) => {
    await fillBoard(page);
    await page.evaluate(() => document.getElementById("observeBoardBtn").click());
    await waitStatus(page, "Board Observer : Command observe_planka_board not found");
    assert.equal((await workflow(page)).key, "");
  });
});
