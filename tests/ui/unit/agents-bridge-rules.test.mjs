// The loopback MCP server's page rules: remaining minutes, the accepted start
// answer, the payload's members and order, and the texts that must never hold
// the token.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  bridgeMinutesLeft, acceptableStartAnswer, localCapabilityBridgeIsRunning, localCapabilityBridgePayload,
  localCapabilityBridgeClientConfig, localCapabilityBridgePairingDocument, localCapabilityBridgeSummaryOf,
  localCapabilityBridgeMarkdownOf, BRIDGE_PASSPORT_REQUIRED, BRIDGE_NOT_RUNNING,
} from "../../../ui/src/agents/bridge-rules.js";

const NOW = 1_800_000_000_000;
const TOKEN = "ab".repeat(32);
const RUNTIME = {
  schema: "veltrano.local_capability_bridge.v1", running: true, token: TOKEN, base_url: "http://127.0.0.1:4111",
  mcp_url: "http://127.0.0.1:4111/mcp", mcp_protocol_version: "2025-11-25", mcp_server_version: "0.1.0",
  mcp_tools: ["a", "b"], expires_at_ms: NOW + 900_000, passport_digest: "d".repeat(64),
};

test("remaining minutes round up and never fall below one", () => {
  for (const [leftMs, minutes] of [[61_000, 2], [1_000, 1], [60_000, 1], [900_000, 15], [-5_000, 1]]) {
    assert.equal(bridgeMinutesLeft({ expires_at_ms: NOW + leftMs }, NOW), minutes, `${leftMs} ms`);
  }
});

test("running needs running true and an expiry still ahead", () => {
  const cases = [
    [RUNTIME, true], [{ ...RUNTIME, expires_at_ms: NOW }, false], [{ ...RUNTIME, running: "true" }, false], [null, false],
  ];
  for (const [runtime, expected] of cases) assert.equal(localCapabilityBridgeIsRunning(runtime, NOW), expected);
});

test("a start answer needs the schema, running true and a token", () => {
  const cases = [
    [RUNTIME, true],
    [{ ...RUNTIME, schema: "veltrano.local_capability_bridge.v0" }, false],
    [{ ...RUNTIME, running: false }, false],
    [{ ...RUNTIME, token: "" }, false],
    [{ ...RUNTIME, token: 42 }, false],
    [null, false],
  ];
  for (const [answer, expected] of cases) assert.equal(acceptableStartAnswer(answer), expected, JSON.stringify(answer));
});

test("the payload keeps its member order, carries the passport unchanged and picks the recommended model", () => {
  const passport = { schema: "veltrano.ai_capability_passport.v1", binding: { app_version: "1.2.3" }, installed_models: [{ ref: "m" }], integrity: { digest: "e".repeat(64) } };
  assert.throws(() => localCapabilityBridgePayload({ passport, passportCurrent: false, nowMs: NOW }), (e) => e === BRIDGE_PASSPORT_REQUIRED);
  const payload = localCapabilityBridgePayload({ passport, passportCurrent: true, report: null, desk: null, nowMs: NOW });
  assert.deepEqual(Object.keys(payload), [
    "schema", "contract_version", "generated_at", "read_only", "producer", "permissions", "privacy", "mcp", "passport",
    "installed_models", "benchmark_proofs", "bottleneck_explainer", "measured_decision", "proof_card", "recommendation", "corvessa_desk",
  ]);
  assert.equal(payload.passport, passport);
  assert.deepEqual(payload.producer, { name: "Veltrano Local Torvane", role: "local_ai_capability_provider", app_version: "1.2.3", build_id: "" });
  assert.deepEqual(payload.benchmark_proofs, []);
  assert.equal(payload.generated_at, new Date(NOW).toISOString());
  assert.deepEqual([payload.corvessa_desk.import_label, payload.corvessa_desk.mode], ["Modèles locaux disponibles via Veltrano", "Local Quant Mode"]);
  const pick = (report, desk) => localCapabilityBridgePayload({ passport, passportCurrent: true, report, desk, nowMs: NOW }).recommendation;
  const cases = [
    [{ recommendation_engine: { winner: { model: "w:1" }, confidence: "haute" }, recommended_model: { ref: "r:1" }, usage_profile: { key: "code" } }, { recommended_model: "d:1" },
      { usage_profile: "code", recommended_model: "w:1", confidence: "haute", source: "recommendation_engine_v2" }],
    [{ recommended_model: { ref: "r:1" } }, { recommended_model: "d:1" }, { usage_profile: "", recommended_model: "r:1", confidence: "", source: "veltrano_compatibility" }],
    [null, { recommended_model: "d:1" }, { usage_profile: "", recommended_model: "d:1", confidence: "", source: "veltrano_compatibility" }],
    [null, null, { usage_profile: "", recommended_model: "", confidence: "", source: "veltrano_compatibility" }],
  ];
  for (const [report, desk, expected] of cases) assert.deepEqual(pick(report, desk), expected);
});

test("client configurations never hold the token; only the connection document does", () => {
  const codex = localCapabilityBridgeClientConfig("codex", RUNTIME, true);
  assert.equal(codex, '[mcp_servers.veltrano_local]\nurl = "http://127.0.0.1:4111/mcp"\nbearer_token_env_var = "VELTRANO_LOCAL_MCP_TOKEN"\nenabled = true\nrequired = false\ndefault_tools_approval_mode = "writes"\n');
  assert.equal(codex.split("\n").length, 7);
  const claude = localCapabilityBridgeClientConfig("claude", RUNTIME, true);
  assert.ok(claude.endsWith("}\n"));
  assert.deepEqual(JSON.parse(claude), { mcpServers: { veltrano_local: { type: "http", url: RUNTIME.mcp_url, headers: { Authorization: "Bearer ${VELTRANO_LOCAL_MCP_TOKEN}" } } } });
  for (const textOut of [codex, claude, JSON.stringify(localCapabilityBridgeSummaryOf(RUNTIME, { supported: true, running: true })), localCapabilityBridgeMarkdownOf(RUNTIME, true)]) {
    assert.equal(textOut.includes(TOKEN), false);
  }
  assert.throws(() => localCapabilityBridgeClientConfig("codex", RUNTIME, false), (e) => e === BRIDGE_NOT_RUNNING);
  const doc = localCapabilityBridgePairingDocument(RUNTIME);
  assert.equal(doc.authorization.header, `Authorization: Bearer ${TOKEN}`);
  assert.equal(doc.mcp.headers.Authorization, `Bearer ${TOKEN}`);
});

test("the summary empties addresses, expiry and digest unless running", () => {
  const off = localCapabilityBridgeSummaryOf(RUNTIME, { supported: true, running: false });
  assert.deepEqual([off.base_url, off.mcp_url, off.expires_at_ms, off.snapshot_passport_digest, off.running], ["", "", 0, "", false]);
  const on = localCapabilityBridgeSummaryOf({ ...RUNTIME, mcp_url: "" }, { supported: true, running: true });
  assert.deepEqual([on.mcp_url, on.snapshot_passport_digest, on.token_exposed_in_summary], ["http://127.0.0.1:4111/mcp", "d".repeat(64), false]);
  assert.match(localCapabilityBridgeMarkdownOf(null, false), /- Endpoint: non ouvert\n[\s\S]*- Instantané servi: aucun document actif$/);
});

test("the snapshot the native bridge's answer checks read is what the page builds now", async () => {
  const { buildBridgeSnapshot, snapshotText, SNAPSHOT_FILE } = await import("../tools/write-bridge-snapshot.mjs");
  const { readFileSync } = await import("node:fs");
  assert.equal(snapshotText(await buildBridgeSnapshot()), readFileSync(SNAPSHOT_FILE, "utf8"),
    "run: node tests/ui/tools/write-bridge-snapshot.mjs");
});
