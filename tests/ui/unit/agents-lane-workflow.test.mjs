// The local action lane's page rules (frozen model list with the real model
// rules, export file name, minutes, start answer, client configurations,
// request cards) and the workflow panels' answer checks and Markdown.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  localActionAllowedModels, laneExportMachinePart, localActionExportSnapshot, laneMinutesLeft, acceptableLaneStartAnswer,
  localActionLaneClientConfig, localActionLaneStartPayload, localActionTargetLines, renderLocalActionRequest, LANE_NOT_RUNNING,
} from "../../../ui/src/agents/lane-rules.js";
import {
  acceptableBoardResult, acceptableCompileResult, acceptableRouterResult, routerInstalledModels, boardStateLabel,
  boardObserverRequest, dorudevirMarkdown, capabilityRouterMarkdown,
} from "../../../ui/src/agents/workflow-rules.js";
import { installedModelLabel } from "../../../ui/src/models/refs.js";

const NOW = Date.UTC(2026, 11, 12, 9, 5, 7);

const scanWith = (models, runtimes = { ollama: { installed: true } }) => ({ machine_key: "mk", ram_gb: 32, vram_gb: 12, runtimes, installed_models: models });

test("allowed models: installed first, aliases merged in place, both runtimes kept apart, 96 at most", () => {
  const ctx = {
    scan: scanWith([
      { model_name: "qwen3", model_tag: "latest", size_gb: 0.5, runtime: "ollama" },
      { model_name: "mistral", model_tag: "7b", size_gb: 4.1, source: "ollama-wsl" },
      { model_name: "mistral", model_tag: "7b", size_gb: 4.1, runtime: "ollama" },
    ]),
    models: [{ ollama: "llama3.1:8b", vram_q4: 5 }, { ollama: "qwen3" }, { ollama: "whisper-large-v3" }, { name: "sans référence" }],
  };
  const models = localActionAllowedModels(ctx);
  assert.deepEqual(models.map((m) => [m.model, m.runtime, m.installed]), [
    ["qwen3:latest", "native", true], ["mistral:7b", "wsl", true], ["mistral:7b", "native", true], ["llama3.1:8b", "native", false],
  ]);
  assert.deepEqual(Object.keys(models[0]), ["model", "runtime", "installed", "estimated_download_gb", "estimated_upper_gb", "required_free_gb", "benchmark_timeout_seconds"]);
  assert.equal(models[3].estimated_download_gb, 5);
  assert.equal(models[3].benchmark_timeout_seconds, 45);

  const many = { scan: scanWith([]), models: Array.from({ length: 120 }, (_, i) => ({ ollama: `model${i}:1b` })) };
  const sent = localActionAllowedModels(many);
  assert.equal(sent.length, 96);
  assert.equal(sent[95].model, "model95:1b");
  assert.equal(localActionLaneStartPayload({ clientKey: "other", allowedModels: sent, exportSnapshot: null }).allowed_models.length, 96);
});

test("the export's file name part and stamp, and no snapshot without a report", () => {
  for (const [key, part] of [["PC Bureau/Salon!!", "pc-bureau-salon"], ["", "machine"], ["!!!", "machine"], ["a_b-C", "a_b-c"], ["x".repeat(50), "x".repeat(40)]]) {
    assert.equal(laneExportMachinePart(key), part, key);
  }
  const snapshot = localActionExportSnapshot({ markdown: "  # Rapport\n", generatedAt: 5, machineKey: "PC Bureau/Salon!!", destination: "downloads", nowMs: NOW });
  assert.deepEqual(snapshot, { format: "markdown", filename: "veltrano-pc-bureau-salon-20261212090507.md", destination: "downloads", content: "# Rapport" });
  assert.equal(localActionExportSnapshot({ markdown: "x", generatedAt: 5, machineKey: "m", destination: "ailleurs", nowMs: NOW }).destination, "app_data");
  for (const [markdown, generatedAt] of [[" \n ", 5], ["# Rapport", 0]]) {
    assert.equal(localActionExportSnapshot({ markdown, generatedAt, machineKey: "m", nowMs: NOW }), null);
  }
});

test("minutes left and the start answer accepted only whole", () => {
  for (const [leftMs, minutes] of [[61_000, 2], [1_000, 1], [900_000, 15]]) assert.equal(laneMinutesLeft({ expires_at_ms: NOW + leftMs }, NOW), minutes);
  const good = { schema: "veltrano.local_action_lane.v0", running: true, token: "t", control_token: "c", control_mcp_url: "http://127.0.0.1:1/control/mcp" };
  assert.equal(acceptableLaneStartAnswer(good), true);
  for (const broken of [{ schema: "autre" }, { running: "true" }, { token: "" }, { control_token: undefined }, { control_mcp_url: "" }]) {
    assert.equal(acceptableLaneStartAnswer({ ...good, ...broken }), false, JSON.stringify(broken));
  }
});

test("client configurations name the two variables and never the tokens", () => {
  const lane = { mcp_url: "http://127.0.0.1:4600/mcp", control_mcp_url: "http://127.0.0.1:4600/control/mcp", token: "SECRET1", control_token: "SECRET2" };
  const toml = localActionLaneClientConfig("codex", lane, true);
  const lines = toml.split("\n");
  assert.equal(lines.length, 14);
  assert.deepEqual([lines[0], lines[1], lines[2], lines[6], lines[7], lines[8], lines[9], lines[13]], [
    "[mcp_servers.veltrano_actions]", 'url = "http://127.0.0.1:4600/mcp"', 'bearer_token_env_var = "VELTRANO_LOCAL_ACTION_TOKEN"', "",
    "[mcp_servers.veltrano_action_control]", 'url = "http://127.0.0.1:4600/control/mcp"', 'bearer_token_env_var = "VELTRANO_LOCAL_ACTION_CONTROL_TOKEN"', "",
  ]);
  assert.equal(localActionLaneClientConfig("other", lane, true), toml);
  const json = JSON.parse(localActionLaneClientConfig("claude", lane, true));
  assert.equal(json.mcpServers.veltrano_action_control.headers.Authorization, "Bearer ${VELTRANO_LOCAL_ACTION_CONTROL_TOKEN}");
  assert.equal(json.mcpServers.veltrano_actions.url, lane.mcp_url);
  for (const text of [toml, JSON.stringify(json)]) assert.ok(!/SECRET/.test(text));
  assert.throws(() => localActionLaneClientConfig("codex", lane, false), (e) => e === LANE_NOT_RUNNING);
  assert.throws(() => localActionLaneClientConfig("codex", { ...lane, control_mcp_url: "" }, true), (e) => e === LANE_NOT_RUNNING);
});

test("request cards: target lines per action, digest, buttons per state, hostile text escaped", () => {
  const digest = `${"a".repeat(12)}${"b".repeat(44)}${"c".repeat(8)}`;
  const cases = [
    [{ action: "export_report", plan: { target: { filename: "r.md", destination: "downloads", content_sha256: "0123456789abcdef99" } } },
      ["Fichier : r.md", "Destination : Téléchargements / Veltrano", "Contenu figé : SHA-256 0123456789abcdef…"]],
    [{ action: "install_model", plan: { target: { model: "qwen3:8b", runtime: "wsl" }, preflight: { estimated_upper_gb: 6.1, native_preflight_required_before_execution: true } } },
      ["Modèle : qwen3:8b", "Runtime : Ollama WSL", "Téléchargement haut : 6.1 Go", "Runtime et espace disque : contrôlés après la confirmation système, avant tout téléchargement"]],
    [{ action: "install_model", plan: { target: {}, preflight: { storage_free_gb: 120 } } },
      ["Modèle : inconnu", "Runtime : Ollama natif", "Téléchargement haut : inconnu", "Espace libre : 120 Go"]],
    [{ action: "benchmark_model", plan: { target: { model: "m" } } }, ["Modèle : m", "Runtime : Ollama natif", "Délai maximal : 45 s", "Téléchargement : aucun"]],
  ];
  for (const [request, lines] of cases) assert.deepEqual(localActionTargetLines(request), lines);

  const hostile = "<img src=x onerror=alert(1)>";
  const card = (state, extra = {}) => renderLocalActionRequest({ request_id: `req-${hostile}`, action: "benchmark_model", state, plan_sha256: digest, client_label: hostile, plan: { target: { model: hostile } }, ...extra });
  const awaiting = card("awaiting_human");
  assert.ok(!awaiting.includes("<img"));
  assert.match(awaiting, /Plan SHA-256 aaaaaaaaaaaa…cccccccc · canal en attente/);
  assert.match(awaiting, /data-local-action-approve=.*data-local-action-reject=/);
  assert.match(card("approved"), /data-local-action-execute=.*Révoquer/);
  for (const state of ["executing", "completed", "rejected", "expired"]) assert.ok(!/data-local-action-(approve|reject|execute)/.test(card(state)), state);
  assert.match(card("completed", { result: { estimated_tokens_per_second: 31.5, elapsed_ms: 1200 } }), /31.5 tok\/s · 1200 ms/);
  assert.match(card("failed"), /Le noyau a arrêté ou refusé l&#039;opération\./);
  assert.match(renderLocalActionRequest({ state: "", action: "", plan_sha256: "" }), /Action locale.*Inconnu.*empreinte absente/s);
});

test("workflow answers are kept only when they are the read-only or dry-run documents expected", () => {
  const board = { schema: "veltrano.board_observer_result.v1", read_only: true, snapshot: { cards: [] } };
  assert.equal(acceptableBoardResult(board), true);
  for (const broken of [{ read_only: "true" }, { snapshot: null }, { schema: "x" }]) assert.equal(acceptableBoardResult({ ...board, ...broken }), false);
  const compiled = { schema: "veltrano.dorudevir_compile_result.v1", execution_started: false, plan: {} };
  assert.equal(acceptableCompileResult(compiled), true);
  assert.equal(acceptableCompileResult({ ...compiled, execution_started: true }), false);
  const routed = { schema: "veltrano.capability_router_result.v1", dry_run: true, execution_started: false, credentials_read: false, network_called: false, routing: {} };
  assert.equal(acceptableRouterResult(routed), true);
  for (const broken of [{ network_called: true }, { dry_run: false }, { credentials_read: undefined }, { execution_started: true }, { routing: null }]) {
    assert.equal(acceptableRouterResult({ ...routed, ...broken }), false, JSON.stringify(broken));
  }
});

test("requests, router models, state label and the two Markdown copies", () => {
  assert.deepEqual(boardObserverRequest({ url: " https://p.example ", boardId: " 12 ", apiKey: " k " }),
    { schema: "veltrano.board_observer_request.v1", adapter: "planka", instance_url: "https://p.example", board_id: "12", api_key: "k", timeout_seconds: 12 });
  assert.deepEqual(routerInstalledModels({ installed_models: [{ model_name: "qwen3", model_tag: "8b", size_gb: 5.2, runtime: "ollama" }, { size_gb: 1 }, { name: "m", source: "ollama-wsl", size_gb: "2" }] }, installedModelLabel),
    [{ model_ref: "qwen3:8b", runtime: "ollama", size_gb: 5.2 }, { model_ref: "m", runtime: "ollama-wsl", size_gb: null }]);
  assert.deepEqual([0, 1, 2, 9].map(boardStateLabel), ["0 prête · lecture seule", "1 prête · lecture seule", "2 prêtes · lecture seule", "9 prêtes · lecture seule"]);
  const plan = {
    plan: {
      dorudevir_id: "ws-1", objective: { title: "Titre" }, source: { source_key: "planka:1:2" }, status: "blocked", routing: { priority: "privacy" },
      readiness: { ready: false, blockers: ["context", "permission_boundary"] }, integrity: { digest: "d".repeat(64) },
      stages: [{ role: "human_owner", action: "confirm_scope", status: "required", enabled: true }, { role: "x", action: "", status: "", enabled: false }],
    },
  };
  assert.equal(dorudevirMarkdown(plan), [
    "# Dorudevir ws-1", "", "- Objectif : Titre", "- Source : planka:1:2", "- Statut : blocked", "- Priorité : Confidentialité",
    "- Exécution : désactivée", "- Contexte brut exporté : non", "- Gate humaine : obligatoire",
    "- Blocages : contexte manquant ; limites d'autorisation manquantes", "", "## Étapes",
    "1. Propriétaire humain · Confirmer le périmètre · requis", "2. x · action non définie · actif", "", `SHA-256 : ${"d".repeat(64)}`,
  ].join("\n"));
  const routed = {
    objective_kind: "code", dorudevir_ref: { dorudevir_id: "ws-1" }, integrity: {},
    routing: { status: "proposal_partial", assignments: [{ role: "planner", candidate_label: "Codex CLI", score: 80 }], unresolved_roles: ["independent_verifier"] },
    candidates: [{ label: "Codex CLI", available: true, version: "1.2" }, { id: "kimi", available: false }],
  };
  assert.equal(capabilityRouterMarkdown(routed), [
    "# Capability Router · ws-1", "", "- Mission : Code", "- Statut : proposition partielle", "- Exécutants disponibles : 1/2",
    "- Exécution lancée : non", "- Jetons ou quotas inspectés : non", "- Projet lu ou modifié : non", "- Rôles non résolus : Vérificateur indépendant",
    "", "## Affectations proposées", "- Planificateur : Codex CLI · score 80", "", "## Capacités détectées", "- Codex CLI : disponible · 1.2", "- kimi : absent",
    "", "SHA-256 : non disponible",
  ].join("\n"));
});
