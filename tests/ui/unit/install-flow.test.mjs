// The model lifecycle controller under a scripted bridge and page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createInstallController } from "../../../ui/src/install/install-flow.js";
import { demoInstallResult, demoInstallCancel } from "../../../ui/src/install/install-rules.js";
import { nativeAnswerGolden } from "../tools/native-goldens.mjs";
import {
  friendlyOllamaError, installConfirmationText, commandEntries, commandListHtml, commandCountText,
} from "../../../ui/src/install/install-rules.js";
import { evaluateInstallSafetyPreflight, INSTALL_PREFLIGHT_SCHEMA } from "../../../ui/src/models/install-preflight.js";

const NOW = Date.UTC(2026, 7, 1, 10, 0, 0);

function scan(models = [], runtimes = { ollama: { installed: true, version: "0.5.7" } }) {
  return {
    name: "Atelier", machine_key: "mk-1", os_name: "Debian GNU/Linux", os_version: "12", ram_gb: 32, vram_gb: 12,
    unified_memory: false, storage_free_gb: 200, runtimes, raw_scan: {},
    installed_models: models.map((label) => {
      const [name, tag] = label.split(":");
      return { model_name: name, model_tag: tag ?? null, size_gb: 1, runtime: "ollama" };
    }),
  };
}

const probe = (over = {}) => ({
  schema: INSTALL_PREFLIGHT_SCHEMA, model: "m", runtime_ready: true, model_already_installed: false, storage_free_gb: 500,
  storage_scope: "default_model_store", storage_source: "statvfs", storage_path_exposed: false, checked_at_ms: NOW, ...over,
});

// A page around the controller: every effect is recorded in `log`; bridge
// commands are scripted functions (a thrown value is a rejection).
function page({ commands = {}, bridge = true, confirm = true, prompt = null, initialScan = scan(), scanAfter, compatibility = { compatibility: {} } } = {}) {
  const log = [];
  const calls = [];
  const state = { scan: initialScan, compatibility, installingModels: {}, optimisticInstalledModels: [], installSafetyPreflight: null };
  const ctx = () => ({ scan: state.scan, models: [], installingModels: state.installingModels, optimisticInstalledModels: state.optimisticInstalledModels, now: NOW });
  const invoke = async (name, args) => {
    calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
    const rule = commands[name];
    if (!rule) throw `Command ${name} not found`;
    return rule(args);
  };
  const io = {
    hasBridge: () => bridge,
    invoke,
    ctx,
    state,
    now: () => NOW,
    confirm: (text) => {
      log.push(["confirm", text]);
      return confirm;
    },
    prompt: (text) => {
      log.push(["prompt", text]);
      return prompt;
    },
    openUrl: async (url) => {
      log.push(["open", url]);
      if (commands.open_external_url) return commands.open_external_url({ url });
      return url;
    },
    copy: async (text) => log.push(["copy", text]),
    runPreflight: async (ref) => {
      const answer = await invoke("preflight_ollama_install", { request: { model: ref } });
      const decision = evaluateInstallSafetyPreflight(ref, answer, ctx());
      io.keepPreflight(decision);
      return decision;
    },
    evaluatePreflight: evaluateInstallSafetyPreflight,
    keepPreflight: (decision) => {
      state.installSafetyPreflight = decision;
      log.push(["preflight", decision.verdict]);
    },
    markInstalled: (ref) => {
      state.optimisticInstalledModels = [...state.optimisticInstalledModels, ref];
      log.push(["mark", ref]);
    },
    unmarkInstalled: (ref) => log.push(["unmark", ref]),
    runScan: async () => {
      log.push(["scan"]);
      if (scanAfter instanceof Error) throw scanAfter;
      if (scanAfter) state.scan = scanAfter;
    },
    op: {
      reset: (title) => log.push(["reset", title]),
      line: (text, kind) => log.push(["line", text, kind]),
      focus: (title, details) => log.push(["focus", title, details]),
      title: (title) => log.push(["title", title]),
      finish: (title) => log.push(["finish", title]),
      state: (text) => log.push(["opstate", text]),
      cancelButtons: (enabled, model) => log.push(["cancel-buttons", enabled, enabled ? model : ""]),
      reveal: () => log.push(["reveal"]),
      ensureListener: async () => log.push(["listen"]),
    },
    status: (text, kind = "") => log.push(["status", text, kind]),
    card: (card) => log.push(["card", card]),
    setModelFields: (model) => log.push(["fields", model]),
    clearModelFields: (model) => log.push(["clear-fields", model]),
    redraw: (name) => log.push(["redraw", name]),
    redrawVerdict: () => log.push(["redraw-verdict", Object.keys(state.installingModels)]),
    renderCommands: () => log.push(["commands", Object.keys(state.installingModels)]),
    wslInfo: () => commands.wslInfo ? commands.wslInfo() : { canInstall: false, command: "" },
  };
  return { io, log, calls, state, controller: createInstallController(io) };
}

const of = (log, kind) => log.filter((entry) => entry[0] === kind);
const lastOf = (log, kind) => of(log, kind).at(-1);
const names = (calls) => calls.map((call) => call.name);
const button = () => ({ disabled: false });

test("an empty reference and a download already running are refused", async () => {
  const empty = page();
  assert.equal(await empty.controller.installRecommendedModel("   "), "missing");
  assert.deepEqual(empty.log, [["status", "Modèle Ollama manquant", "bad"]]);

  const busy = page();
  busy.state.installingModels = { "qwen3:8b": true };
  assert.equal(await busy.controller.installRecommendedModel("mistral:7b"), "busy");
  const message = "qwen3:8b est déjà en téléchargement. Annule ou attends la fin avant d'installer mistral:7b.";
  assert.deepEqual(busy.log, [["line", message, "alerte"], ["title", "Téléchargement déjà en cours"], ["status", message, "warn"]]);
  assert.deepEqual(busy.calls, []);
});

test("without a usable runtime the install stops on the Ollama card", async () => {
  const { controller, log, calls } = page({ initialScan: scan([], {}) });
  assert.equal(await controller.installRecommendedModel("qwen3:8b"), "ollama-missing");
  assert.deepEqual(calls, [], "no preflight, no pull");
  const card = lastOf(log, "card")[1];
  assert.equal(card.title, "Ollama requis");
  assert.deepEqual(card.buttons.map((b) => [b.label, Object.keys(b.attrs)[0]]), [["Installer Ollama", "data-install-ollama"]]);
  assert.deepEqual(lastOf(log, "opstate"), ["opstate", "bloqué"]);
  assert.equal(lastOf(log, "status")[2], "bad");
  assert.deepEqual(of(log, "line").map((l) => l[2]), ["erreur", "info"]);
});

test("a blocked preflight downloads nothing", async () => {
  const { controller, log, calls, state } = page({ commands: { preflight_ollama_install: () => probe({ storage_free_gb: 2 }) } });
  assert.equal(await controller.installRecommendedModel("qwen3:8b"), "blocked");
  assert.deepEqual(names(calls), ["preflight_ollama_install"]);
  const card = lastOf(log, "card")[1];
  assert.equal(card.title, "Installation bloquée avant téléchargement");
  assert.match(card.lines[0], /^2 Go libres mesurés, \d+(\.\d)? Go requis avec réserve\.$/);
  assert.equal(card.lines[1], "Aucun octet du modèle n'a été téléchargé.");
  assert.deepEqual(lastOf(log, "status"), ["status", card.lines[0], "bad"]);
  assert.deepEqual(lastOf(log, "finish"), ["finish", "Installation bloquée avant téléchargement"]);
  assert.deepEqual(state.installingModels, {});
});

test("a failing native preflight is an unmeasured probe, never a blocker by itself", async () => {
  const failing = { preflight_ollama_install: () => { throw "Commande indisponible"; } };
  // Another model: confirmation required; declining stops before the pull.
  const declined = page({ commands: failing, confirm: false });
  assert.equal(await declined.controller.installRecommendedModel("mistral:7b"), "declined");
  assert.deepEqual(names(declined.calls), ["preflight_ollama_install"]);
  const decision = declined.state.installSafetyPreflight;
  assert.equal(decision.verdict, "warning");
  assert.equal(decision.storage_source, "preflight_command_unavailable");
  assert.equal(decision.storage_scope, "unknown_model_store");
  assert.equal(decision.warnings[0], "La sonde native du volume Ollama est indisponible ; vérification manuelle requise.");
  const asked = lastOf(declined.log, "confirm")[1].split("\n");
  assert.deepEqual(asked.slice(0, 4), ["Modèle : mistral:7b", "Taille haute estimée : 5.3 Go", "Espace libre mesuré : inconnu",
    "La sonde native du volume Ollama est indisponible ; vérification manuelle requise."]);
  assert.equal(asked.at(-1), "Continuer le téléchargement ?");
  assert.deepEqual(lastOf(declined.log, "opstate"), ["opstate", "annulé"]);
  assert.deepEqual(lastOf(declined.log, "status"), ["status", "Téléchargement annulé avant le pull Ollama", "warn"]);

  // The starter never asks, even without any measurement.
  const starter = page({
    commands: { ...failing, install_ollama_model: () => ({ model: "qwen3:0.6b", success: true, error: null }) },
    confirm: false, scanAfter: scan(["qwen3:0.6b"]),
  });
  assert.equal(await starter.controller.installRecommendedModel("qwen3:0.6b"), "installed");
  assert.equal(of(starter.log, "confirm").length, 0);
  assert.deepEqual(names(starter.calls), ["preflight_ollama_install", "install_ollama_model"]);
});

test("an installed model is not pulled again", async () => {
  const { controller, log, calls } = page({ commands: { preflight_ollama_install: () => probe({ model_already_installed: true }) } });
  assert.equal(await controller.installRecommendedModel("qwen3:8b"), "already-installed");
  assert.deepEqual(names(calls), ["preflight_ollama_install"]);
  assert.deepEqual(lastOf(log, "fields"), ["fields", "qwen3:8b"]);
  assert.equal(lastOf(log, "card")[1].title, "qwen3:8b est déjà installé");
  assert.deepEqual(lastOf(log, "status"), ["status", "qwen3:8b déjà installé", "ok"]);
  assert.deepEqual(lastOf(log, "opstate"), ["opstate", "déjà installé"]);
});

test("success, rescan and confirmation", async () => {
  const { controller, log, calls, state } = page({
    commands: {
      preflight_ollama_install: () => probe(),
      install_ollama_model: () => ({ model: "qwen3:8b", success: true, error: null, output_preview: "success" }),
    },
    scanAfter: scan(["qwen3:8b"]),
  });
  const pressed = button();
  assert.equal(await controller.installRecommendedModel("qwen3:8b", pressed), "installed");
  assert.deepEqual(calls[1], { name: "install_ollama_model", args: { request: { model: "qwen3:8b", timeout_seconds: 1800 } } });
  assert.equal(of(log, "confirm").length, 0, "a ready preflight needs no confirmation");
  // While the pull runs the download is recorded and cancellable.
  assert.ok(log.some((entry) => entry[0] === "commands" && entry[1].includes("qwen3:8b")));
  assert.ok(log.some((entry) => entry[0] === "cancel-buttons" && entry[1] === true && entry[2] === "qwen3:8b"));
  assert.deepEqual(of(log, "line").find((l) => l[2] === "cmd"), ["line", "Commande lancée : ollama pull qwen3:8b", "cmd"]);
  assert.deepEqual(of(log, "focus")[1], ["focus", "Téléchargement en cours : qwen3:8b", [
    "Commande : ollama pull qwen3:8b", "Budget : 6 Go maximum estimé + 6 Go de réserve", "La progression apparaît ici et dans la console détaillée.",
  ]]);
  assert.ok(of(log, "scan").length === 1);
  // The verdict is redrawn once the download is no longer recorded.
  assert.deepEqual(lastOf(log, "redraw-verdict"), ["redraw-verdict", []]);
  assert.deepEqual(of(log, "opstate").map((e) => e[1]), ["vérification", "installé"]);
  assert.deepEqual(lastOf(log, "finish"), ["finish", "Modèle installé"]);
  assert.deepEqual(lastOf(log, "status"), ["status", "qwen3:8b installé", "ok"]);
  const card = lastOf(log, "card")[1];
  assert.equal(card.title, "qwen3:8b installé");
  assert.deepEqual(card.buttons.map((b) => [b.label, b.disabled]), [
    ["Tester maintenant", false], ["Dialogue", false], ["Comparer", false], ["Garder", false], ["Supprimer", false],
  ]);
  assert.deepEqual(state.installingModels, {});
  assert.deepEqual(lastOf(log, "cancel-buttons"), ["cancel-buttons", false, ""]);
  assert.equal(pressed.disabled, false);
  assert.deepEqual(of(log, "redraw").slice(-2).map((e) => e[1]), ["renderFirstTestPanel", "renderPrimaryAction"]);
});

test("a download the scan does not confirm stays to be checked", async () => {
  const { controller, log } = page({
    commands: { preflight_ollama_install: () => probe(), install_ollama_model: () => ({ success: true }) },
    scanAfter: new Error("scan failed"),
  });
  assert.equal(await controller.installRecommendedModel("qwen3:8b"), "unconfirmed");
  assert.deepEqual(lastOf(log, "opstate"), ["opstate", "à vérifier"]);
  assert.deepEqual(lastOf(log, "finish"), ["finish", "Modèle à vérifier"]);
  assert.deepEqual(lastOf(log, "status"), ["status", "qwen3:8b téléchargé, scan à vérifier", "warn"]);
  const card = lastOf(log, "card")[1];
  assert.equal(card.title, "qwen3:8b téléchargé");
  assert.ok(card.buttons.every((b) => b.disabled), "follow-up buttons only once confirmed");
});

test("demo mode marks the model installed optimistically", async () => {
  const { controller, log, calls } = page({ bridge: false, commands: {} });
  // Without the bridge the preflight still runs through the page's demo probe; here it fails and
  // the unmeasured probe is used for the starter.
  assert.equal(await controller.installRecommendedModel("qwen3:0.6b"), "installed");
  assert.deepEqual(names(calls), ["preflight_ollama_install"]);
  assert.deepEqual(of(log, "mark"), [["mark", "qwen3:0.6b"]]);
});

test("failure texts", async () => {
  const cases = [
    [{ success: false, error: "Error: pull model manifest: file does not exist" }, "Modèle introuvable dans Ollama. Le catalogue doit être corrigé ou le nom du modèle a changé.", "warn"],
    [{ success: false, error: null, output_preview: "sortie partielle" }, "sortie partielle", "warn"],
    [{ success: false, error: "" }, "Installation incomplète.", "warn"],
    [{ success: false, error: "Installation stoppée après 1800 secondes." }, "Téléchargement interrompu : connexion lente ou modèle trop lourd. Réessaie avec un modèle plus petit ou augmente le délai.", "warn"],
    ["Impossible de lancer Ollama: No such file or directory", "Ollama n'est pas détecté. Installe Ollama, relance l'app, puis réessaie.", "bad"],
    ["Nom de modèle Ollama invalide.", "Nom de modèle Ollama invalide.", "bad"],
  ];
  for (const [answer, text, tone] of cases) {
    const { controller, log, state } = page({
      commands: {
        preflight_ollama_install: () => probe(),
        install_ollama_model: () => {
          if (typeof answer === "string") throw answer;
          return answer;
        },
      },
    });
    assert.equal(await controller.installRecommendedModel("qwen3:8b"), "failed");
    assert.deepEqual(lastOf(log, "line"), ["line", text, "erreur"], JSON.stringify(answer));
    assert.deepEqual(lastOf(log, "card")[1].lines, [text]);
    assert.deepEqual(lastOf(log, "finish"), ["finish", "Installation en erreur"]);
    assert.deepEqual(lastOf(log, "opstate"), ["opstate", "échec"]);
    assert.deepEqual(lastOf(log, "status"), tone === "warn" ? ["status", "Installation qwen3:8b incomplète", "warn"] : ["status", text, "bad"]);
    assert.deepEqual(state.installingModels, {});
    assert.equal(of(log, "scan").length, 0);
  }
});

test("corrected references are logged and pulled as corrected", async () => {
  const cases = [
    ["nous-hermes2theta-llama3-8b", "hermes3:8b", "Référence corrigée : nous-hermes2theta-llama3-8b -> hermes3:8b"],
    ["  Qwen3:0.6B ", "qwen3:0.6b", null],
  ];
  for (const [requested, pulled, line] of cases) {
    const { controller, log, calls } = page({
      commands: { preflight_ollama_install: () => probe(), install_ollama_model: () => ({ success: true }) },
      scanAfter: scan([pulled]),
    });
    await controller.installRecommendedModel(requested);
    assert.equal(calls.find((c) => c.name === "install_ollama_model").args.request.model, pulled);
    const corrected = of(log, "line").filter((l) => l[1].startsWith("Référence corrigée"));
    assert.deepEqual(corrected, line ? [["line", line, "info"]] : []);
  }
});

test("cancel: a cancelled pull ends incomplete, a refused cancel keeps the button", async () => {
  let finishPull;
  const { controller, log, calls, state } = page({
    commands: {
      preflight_ollama_install: () => probe(),
      install_ollama_model: () => new Promise((resolve) => { finishPull = resolve; }),
      cancel_ollama_install: ({ model }) => ({ model, cancelled: true, message: "Annulation demandée. Ollama arrête le téléchargement." }),
    },
  });
  const running = controller.installRecommendedModel("qwen3:8b");
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(state.installingModels, { "qwen3:8b": true });
  assert.equal(await controller.cancelActiveInstall("qwen3:8b"), "cancelled");
  assert.deepEqual(calls.at(-1), { name: "cancel_ollama_install", args: { model: "qwen3:8b" } });
  assert.deepEqual(of(log, "line").slice(-2), [
    ["line", "Annulation demandée : qwen3:8b", "alerte"], ["line", "Annulation demandée. Ollama arrête le téléchargement.", "alerte"],
  ]);
  assert.deepEqual(lastOf(log, "opstate"), ["opstate", "annulation"]);
  // The pull stops; its standard error held only the interrupted progress.
  finishPull({ success: false, error: "pulling manifest \u001b[?25h pulling dde5aa3fc5ff...  45%", output_preview: "" });
  assert.equal(await running, "failed");
  assert.deepEqual(lastOf(log, "line"), ["line", "Installation incomplète.", "erreur"]);
  assert.deepEqual(lastOf(log, "finish"), ["finish", "Installation en erreur"]);

  const idle = page({ commands: { cancel_ollama_install: ({ model }) => ({ model, cancelled: false, message: "Aucun téléchargement actif pour ce modèle." }) } });
  assert.equal(await idle.controller.cancelActiveInstall(""), "none");
  assert.deepEqual(idle.log, [["status", "Aucun téléchargement actif à annuler", "warn"]]);
  idle.state.installingModels = { "qwen3:8b": true };
  assert.equal(await idle.controller.cancelActiveInstall(), "not-cancelled");
  assert.deepEqual(lastOf(idle.log, "line"), ["line", "Aucun téléchargement actif pour ce modèle.", "erreur"]);
  assert.deepEqual(lastOf(idle.log, "opstate"), ["opstate", "à vérifier"]);
  assert.deepEqual(lastOf(idle.log, "finish"), ["finish", "Annulation à vérifier"]);
  assert.deepEqual(lastOf(idle.log, "cancel-buttons"), ["cancel-buttons", true, "qwen3:8b"], "still running: cancellable again");

  const rejected = page({ commands: { cancel_ollama_install: () => { throw ""; } } });
  assert.equal(await rejected.controller.cancelActiveInstall("qwen3:8b"), "failed");
  assert.deepEqual(lastOf(rejected.log, "status"), ["status", "Annulation impossible", "bad"]);
  assert.deepEqual(lastOf(rejected.log, "finish"), ["finish", "Annulation en erreur"]);
});

test("removal needs the exact reference", async () => {
  for (const typed of [null, "", "Qwen3:8b", "qwen3:8b "]) {
    const { controller, log, calls } = page({ prompt: typed });
    assert.equal(await controller.deleteInstalledModel("qwen3:8b"), "declined", String(typed));
    assert.deepEqual(calls, []);
    assert.deepEqual(lastOf(log, "status"), ["status", "Suppression annulée", "warn"]);
    assert.equal(lastOf(log, "prompt")[1], [
      "Supprimer le modèle Ollama local ?", "", "Cette action libère l'espace disque mais le modèle devra être retéléchargé.", "",
      "Tape exactement qwen3:8b pour confirmer.",
    ].join("\n"));
  }
  const ok = page({ prompt: "qwen3:8b", commands: { delete_ollama_model: ({ request }) => ({ model: request.model, success: true }) }, scanAfter: scan() });
  const pressed = button();
  assert.equal(await ok.controller.deleteInstalledModel("qwen3:8b", pressed), "deleted");
  assert.deepEqual(ok.calls, [{ name: "delete_ollama_model", args: { request: { model: "qwen3:8b", timeout_seconds: 120 } } }]);
  assert.deepEqual(of(ok.log, "line").find((l) => l[2] === "cmd"), ["line", "Commande lancée : ollama rm qwen3:8b", "cmd"]);
  assert.deepEqual([lastOf(ok.log, "unmark"), lastOf(ok.log, "clear-fields")], [["unmark", "qwen3:8b"], ["clear-fields", "qwen3:8b"]]);
  assert.deepEqual(lastOf(ok.log, "finish"), ["finish", "Modèle supprimé"]);
  assert.deepEqual(of(ok.log, "status").map((s) => s.slice(1)), [["Suppression qwen3:8b...", ""], ["qwen3:8b supprimé", "ok"]]);
  assert.equal(of(ok.log, "scan").length, 1);
  assert.equal(pressed.disabled, false);

  const failed = page({ prompt: "qwen3:8b", commands: { delete_ollama_model: () => ({ success: false, error: null, output_preview: "" }) } });
  assert.equal(await failed.controller.deleteInstalledModel("qwen3:8b"), "failed");
  assert.deepEqual(lastOf(failed.log, "line"), ["line", "Suppression incomplète.", "erreur"]);
  assert.deepEqual(lastOf(failed.log, "status"), ["status", "Suppression qwen3:8b incomplète", "warn"]);
  assert.equal(of(failed.log, "unmark").length, 0);
});

test("runtime install: the official page opens when the runtime does not answer", async () => {
  const refused = page({ commands: { install_ollama_runtime: () => ({ success: false, error: "Installation automatique disponible seulement sur Windows pour cette bêta. Installe Ollama depuis la page officielle." }) } });
  assert.equal(await refused.controller.installOllamaRuntime(button()), "manual");
  assert.deepEqual(of(refused.log, "open"), [["open", "https://ollama.com/download"]]);
  assert.deepEqual(of(refused.log, "line").slice(-2).map((l) => l[2]), ["erreur", "info"]);
  assert.deepEqual(lastOf(refused.log, "opstate"), ["opstate", "action requise"]);
  assert.deepEqual(lastOf(refused.log, "status"), ["status", "Installation Ollama manuelle requise", "warn"]);

  const openFails = page({ commands: { install_ollama_runtime: () => ({ success: false }), open_external_url: () => { throw "URL refusée"; } } });
  await openFails.controller.installOllamaRuntime();
  assert.deepEqual(lastOf(openFails.log, "line"), ["line", "Impossible d'ouvrir la page Ollama : URL refusée", "erreur"]);
  assert.ok(of(openFails.log, "line").some((l) => l[1] === "Installation automatique impossible."));

  const answers = page({ commands: { install_ollama_runtime: () => ({ success: true, output_preview: "Ollama déjà installé." }) } });
  assert.equal(await answers.controller.installOllamaRuntime(), "launched");
  const card = lastOf(answers.log, "card")[1];
  assert.equal(card.title, "Installeur Ollama lancé");
  assert.deepEqual(card.buttons.map((b) => [b.label, Object.keys(b.attrs)[0]]), [["Relancer le scan", "data-run-scan"]]);
  assert.equal(of(answers.log, "open").length, 0);
});

test("WSL: refused on this platform, and only when the WSL state allows it", async () => {
  const notNeeded = page();
  assert.equal(await notNeeded.controller.installWslRuntime(), "not-needed");
  assert.deepEqual(notNeeded.log, [["status", "WSL ne nécessite pas d'installation depuis ce panneau", "warn"]]);
  const refused = page({
    commands: {
      wslInfo: () => ({ canInstall: true, command: "wsl.exe --install" }),
      install_wsl_runtime: () => ({ model: "wsl", success: false, error: "WSL est disponible uniquement sur Windows." }),
    },
  });
  assert.equal(await refused.controller.installWslRuntime(button()), "refused");
  assert.deepEqual(of(refused.log, "line").slice(-2), [["line", "wsl.exe --install", "cmd"], ["line", "WSL est disponible uniquement sur Windows.", "erreur"]]);
  assert.deepEqual(lastOf(refused.log, "status"), ["status", "WSL est disponible uniquement sur Windows.", "bad"]);
  assert.deepEqual(lastOf(refused.log, "finish"), ["finish", "Installation WSL à vérifier"]);
  assert.deepEqual(lastOf(refused.log, "redraw"), ["redraw", "renderWslRuntime"]);

  const noCommand = page({ commands: { wslInfo: () => ({ canInstall: false, command: "" }) } });
  assert.equal(await noCommand.controller.copyWslCommand(), false);
  assert.deepEqual(noCommand.log, [["status", "Commande WSL indisponible", "bad"]]);
});

test("friendly runtime errors", () => {
  const cases = [
    ["CUDA error: out of memory", /^Ollama a planté côté CUDA/],
    ["llama-server process has terminated", /^Ollama a planté côté CUDA/],
    ["os error 2", /^Ollama n'est pas détecté/],
    ["request timed out", /^Téléchargement interrompu/],
    ["Processus stoppé", /^Téléchargement interrompu/],
    ["model not found", /^Modèle introuvable/],
    ["autre chose", /^autre chose$/],
  ];
  for (const [input, expected] of cases) assert.match(friendlyOllamaError(input), expected, input);
  assert.equal(installConfirmationText("x:1b", { estimated_upper_gb: null, storage_free_gb: 12.5, warnings: [] }),
    "Modèle : x:1b\nTaille haute estimée : inconnue\nEspace libre mesuré : 12.5 Go\nContinuer le téléchargement ?");
});

test("commands panel entries and buttons", () => {
  const ctx = (over = {}) => ({ scan: scan(["mistral:7b"]), models: [], installingModels: {}, optimisticInstalledModels: [], now: NOW, ...over });
  const compatible = [
    { name: "Qwen3", params: "0.6B", ollama: "qwen3:0.6b" },
    { name: "Mistral", params: "7B", ollama: "mistral:7b" },
    { name: "Image", params: "SDXL", kind: "image", ollama: "sdxl:1" },
    ...Array.from({ length: 10 }, (_, i) => ({ name: `M${i}`, ollama: `m${i}:1b` })),
  ];
  const entries = commandEntries(compatible, ctx(), (entry) => `desc ${entry.name}`);
  assert.deepEqual(entries.map((e) => e.reference), ["qwen3:0.6b", "mistral:7b", "m0:1b", "m1:1b", "m2:1b", "m3:1b", "m4:1b", "m5:1b"]);
  assert.equal(entries[0].label, "Premier test conseillé");
  assert.deepEqual([entries[1].label, entries[1].reason], ["Mistral 7B", "desc Mistral"]);
  assert.equal(commandCountText(entries.length), "8 commandes");
  assert.equal(commandCountText(1), "1 commande");

  const html = commandListHtml(entries.slice(0, 3), ctx({ installingModels: { "m0:1b": true } }));
  const items = html.split("<li").slice(1);
  assert.match(items[0], /Test léger/);
  assert.match(items[0], /data-install-model="qwen3:0.6b" disabled>Attends</);
  assert.match(items[1], /Installé/);
  assert.match(items[1], /data-run-model="mistral:7b">Lancer</);
  assert.match(items[2], /Téléchargement\.\.\./);
  assert.match(items[2], /data-install-model="m0:1b" disabled>Télécharge\.\.\.</);
  assert.match(items[1], /data-copy-command="ollama run mistral:7b"/);

  const missing = commandListHtml(entries.slice(0, 1), ctx({ scan: scan([], {}) }));
  assert.match(missing, /data-install-ollama="">Installer Ollama</);
  assert.match(missing, /data-benchmark-model="qwen3:0.6b" disabled>/);
  const idle = commandListHtml(entries.slice(0, 2), ctx({ scan: scan([]) }));
  assert.match(idle, />Installer le test</);
  assert.match(idle, />Télécharger</);
  const hostile = commandListHtml([{ label: "<img src=x onerror=1>", reference: "x:1b", reason: "\"'<b>" }], ctx());
  assert.ok(!hostile.includes("<img") && !hostile.includes("<b>"));
});

test("the answers shown without the native application have the native answers' members, in their order", () => {
  const keys = (value) => Object.keys(value);
  for (const command of ["install_ollama_model", "delete_ollama_model", "install_ollama_runtime", "install_wsl_runtime", "install_ollama_model_failed"]) {
    const native = nativeAnswerGolden(command);
    const shown = demoInstallResult(native.model, { success: native.success, output_preview: native.output_preview, error: native.error }, native.created_at_ms);
    assert.deepEqual(keys(shown), keys(native), command);
    assert.deepEqual({ ...shown, elapsed_ms: native.elapsed_ms }, native, command);
  }
  for (const command of ["cancel_ollama_install", "cancel_ollama_install_idle"]) {
    const native = nativeAnswerGolden(command);
    assert.deepEqual(keys(demoInstallCancel(native.model, native.message, native.created_at_ms)), keys(native), command);
  }
});
