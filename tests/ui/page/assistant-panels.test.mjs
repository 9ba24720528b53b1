// The Assistant tab on the built page with a scripted bridge: the local chat
// (success, an answer cut at its length, a failed result, a rejection, a full
// local storage, hostile texts), Quillmark and its library, the memory
// buffer (a note appended to an empty field) and the vault export (an edited
// blank field sends the last generated text; a rejection keeps the last path).
import { test } from "node:test";
import assert from "node:assert/strict";
import { servedApp, skip } from "./support/app.mjs";
import { START_COMMANDS, READY, waitStatus } from "./support/helpers.mjs";
import { nvidiaScan, verdict, HOSTILE } from "./fixtures/journey-data.mjs";
import { arenaPreflightState, arenaResultOf, arenaFailedResult, arenaRunRecord } from "../../../ui/src/arena/campaign.js";
import { arenaWinners } from "../../../ui/src/arena/objective.js";
import { nativeAnswerGolden } from "../tools/native-goldens.mjs";

const app = servedApp();

// The answer chat_ollama gives against the fake runtime, kept by its own test.
const CHAT = nativeAnswerGolden("chat_ollama");
const chatAnswer = (extra = {}) => ({ ...CHAT, ...extra });

const bridge = (commands = {}) => ({
  commands: {
    ...START_COMMANDS,
    fetch_content_signals: { reject: "hors ligne" },
    get_desktop_auth: { result: {} },
    chat_ollama: { result: chatAnswer() },
    ...commands,
  },
  fallback: { reject: "indisponible" },
});

const calls = (page, name) => page.evaluate((n) => window.__fakeBridge.calls.filter((c) => c.name === n).map((c) => c.args), name);
const status = (page) => page.evaluate(() => [document.getElementById("statusText").textContent, document.getElementById("statusText").className]);
const press = (page, id) => page.evaluate((i) => document.getElementById(i).click(), id);
const chatView = (page) => page.evaluate(() => ({
  result: document.getElementById("chatResult").textContent,
  history: document.getElementById("chatHistoryState").textContent,
  stored: JSON.parse(localStorage.getItem("veltrano.localTorvane.chatHistory.v1") || "[]"),
  buttons: ["chatSendBtn", "chatCopyBtn", "chatMemoryBtn"].map((id) => document.getElementById(id).disabled),
}));

async function showPanel(page, section) {
  await page.click("#workspaceAssistantBtn");
  await page.selectOption("#workspaceSectionSelect", section);
}

async function ask(page, question = "Que peut faire mon PC ?") {
  await showPanel(page, ".chat-panel");
  await page.fill("#chatPromptInput", question);
  await page.click("#chatSendBtn");
  await page.waitForFunction(() => !document.getElementById("chatSendBtn").disabled && !/^Dialogue local /.test(document.getElementById("statusText").textContent));
}

test("a chat answer is shown, kept in the history and sent with its machine context", { skip }, async () => {
  await app.withPage({ bridge: bridge() }, async (page) => {
    await ask(page);
    assert.deepEqual(await status(page), ["Réponse locale reçue", "ok"]);
    const [args] = await calls(page, "chat_ollama");
    assert.equal(args.request.model, "qwen3:0.6b");
    assert.equal(args.request.timeout_seconds, 90);
    assert.match(args.request.prompt, /^Contexte système Veltrano Local Torvane\.\n/);
    assert.match(args.request.prompt, /\n\nQuestion utilisateur :\nQue peut faire mon PC \?$/);
    const view = await chatView(page);
    assert.match(view.result, /^Réponse locale - qwen3:0\.6b/);
    assert.ok(view.result.includes(CHAT.output_text), view.result);
    assert.equal(view.history, "1 échange");
    assert.deepEqual([view.stored.length, view.stored[0].prompt, view.stored[0].output_text], [1, "Que peut faire mon PC ?", CHAT.output_text]);
    assert.deepEqual(view.buttons, [false, false, false]);
  });
});

test("before any scan the quick preset stands, disabled until its model is installed", { skip }, async () => {
  await app.withPage({ bridge: bridge() }, async (page) => {
    await showPanel(page, ".chat-panel");
    const presets = await page.evaluate(() => {
      const box = document.getElementById("chatPresetBox");
      return {
        empty: box.classList.contains("empty"),
        buttons: [...box.querySelectorAll("[data-chat-preset]")].map((b) => [b.dataset.chatPreset, b.disabled, b.textContent]),
      };
    });
    assert.deepEqual(presets, { empty: false, buttons: [["quick", true, "Rapideqwen3:0.6bà installer"]] });
    await page.evaluate(() => document.querySelector("[data-chat-preset=quick]").removeAttribute("disabled"));
    await page.click("[data-chat-preset=quick]");
    assert.deepEqual(await status(page), ["qwen3:0.6b doit être installé avant le dialogue", "warn"]);
  });
});

test("chat outcomes: cut at its length, failed with an error, rejected, empty question", { skip }, async () => {
  const cases = [
    { name: "LENGTH", answer: { result: chatAnswer({ done_reason: "LENGTH" }) }, status: ["Réponse locale reçue", "ok"], text: /Réponse incomplète\. Ollama a arrêté la génération \(LENGTH\)/, stored: 1, buttons: [false, false, false] },
    { name: "failed", answer: { result: chatAnswer({ success: false, error: "model requires more memory", output_text: "", output_preview: "" }) }, status: ["Réponse locale avec erreur", "warn"], text: /^Réponse avec erreur - qwen3:0\.6b.*model requires more memory/, stored: 0, buttons: [false, true, true] },
    { name: "rejected", answer: { reject: "Impossible de lancer ollama: No such file" }, status: ["Ollama n'est pas détecté. Installe Ollama, relance l'app, puis réessaie.", "bad"], text: /^Ollama n'est pas détecté/, stored: 0, buttons: [false, true, true] },
  ];
  for (const c of cases) {
    await app.withPage({ bridge: bridge({ chat_ollama: c.answer }) }, async (page) => {
      await ask(page);
      assert.deepEqual(await status(page), c.status, c.name);
      const view = await chatView(page);
      assert.match(view.result, c.text, c.name);
      assert.equal(view.stored.length, c.stored, c.name);
      assert.deepEqual(view.buttons, c.buttons, c.name);
    });
  }
  await app.withPage({ bridge: bridge() }, async (page) => {
    await showPanel(page, ".chat-panel");
    await page.fill("#chatPromptInput", "   ");
    await page.click("#chatSendBtn");
    assert.deepEqual(await status(page), ["Question requise pour le dialogue local", "bad"]);
    assert.equal((await calls(page, "chat_ollama")).length, 0);
  });
});

test("a full local storage keeps the answer on screen and only warns", { skip }, async () => {
  await app.withPage({ bridge: bridge() }, async (page) => {
    await page.evaluate(() => {
      const original = Storage.prototype.setItem;
      Storage.prototype.setItem = function setItem(key, value) {
        if (String(key).startsWith("veltrano.localTorvane.")) throw new DOMException("quota", "QuotaExceededError");
        return original.call(this, key, value);
      };
    });
    await ask(page);
    assert.deepEqual(await status(page), ["Réponse affichée, mais l'historique local n'a pas pu être enregistré.", "warn"]);
    const view = await chatView(page);
    assert.ok(view.result.includes(CHAT.output_text), view.result);
    assert.deepEqual(view.buttons, [false, false, false]);
    // The note still reaches the memory field.
    await page.evaluate(() => { Object.defineProperty(navigator, "clipboard", { value: { writeText: async () => {} } }); });
    await press(page, "chatMemoryBtn");
    await waitStatus(page, "Note Lorekiln ajoutée");
    assert.match(await page.inputValue("#memoryText"), /^---\ntype: dialogue_local\n/);
    // "Sauver prompt": the prompt note reaches the memory, the refused library only warns.
    await page.evaluate(() => { document.getElementById("quillmarkInput").value = "aide moi"; });
    await press(page, "quillmarkOptimizeBtn");
    await press(page, "quillmarkSaveMemoryBtn");
    assert.deepEqual(await status(page), ["Prompt ajouté à Lorekiln, mais le stockage local a refusé Mes prompts.", "warn"]);
    assert.match(await page.inputValue("#memoryText"), /\n\n---\n\n# Quillmark Local\n/);
    assert.deepEqual(await page.evaluate(() => ["quillmarkUseBenchmarkBtn", "quillmarkUseChatBtn", "quillmarkSaveMemoryBtn"].map((id) => document.getElementById(id).disabled)), [false, false, false]);
  });
});

test("a hostile model name and answer stay inert text", { skip }, async () => {
  await app.withPage({ bridge: bridge({ chat_ollama: { result: chatAnswer({ model: HOSTILE, output_text: HOSTILE }) } }) }, async (page) => {
    await ask(page);
    const seen = await page.evaluate(() => ({
      images: document.querySelectorAll("#chatResult img, #chatHistoryBox img, #chatPresetBox img").length,
      pwned: window.__pwned ?? null,
      text: document.getElementById("chatResult").textContent,
    }));
    assert.deepEqual([seen.images, seen.pwned], [0, null]);
    assert.ok(seen.text.includes(HOSTILE));
  });
});

test("a dialogue note appended to an empty memory field is the note alone; a second one follows a separator", { skip }, async () => {
  await app.withPage({ bridge: bridge() }, async (page) => {
    await page.evaluate(() => { window.__copied = []; Object.defineProperty(navigator, "clipboard", { value: { writeText: async (t) => { window.__copied.push(t); } } }); });
    await ask(page);
    await press(page, "chatMemoryBtn");
    await waitStatus(page, "Note Lorekiln ajoutée");
    const first = await page.inputValue("#memoryText");
    assert.match(first, /^---\ntype: dialogue_local\n/);
    assert.ok(first.split("\n").every((line) => line.trim() !== ""));
    assert.deepEqual(await page.evaluate(() => window.__copied), [first]);
    await press(page, "chatMemoryBtn");
    await page.waitForFunction(() => document.getElementById("memoryText").value.includes("\n\n---\n\n"));
    assert.equal(await page.inputValue("#memoryText"), `${first}\n\n---\n\n${first}`);
    assert.deepEqual(await page.evaluate(() => ["copyBtn", "downloadBtn", "vaultBtn"].map((id) => document.getElementById(id).disabled)), [false, false, true]);
  });
});

test("Quillmark optimises, saves to the memory and the library, and the library reuses the prompt", { skip }, async () => {
  await app.withPage({ bridge: bridge() }, async (page) => {
    await showPanel(page, ".quillmark-panel");
    await page.evaluate(() => document.getElementById("quillmarkOptimizeBtn").click());
    assert.deepEqual(await status(page), ["Prompt requis pour Quillmark", "warn"]);
    await page.fill("#quillmarkInput", "aide moi");
    await page.evaluate(() => document.getElementById("quillmarkOptimizeBtn").click());
    assert.deepEqual(await status(page), ["Prompt optimisé 12/100 -> 60/100", "ok"]);
    assert.equal(await page.textContent("#quillmarkState"), "Grille 60/100");
    await press(page, "quillmarkSaveMemoryBtn");
    assert.deepEqual(await status(page), ["Prompt sauvegardé dans Lorekiln et Mes prompts", "ok"]);
    assert.match(await page.inputValue("#memoryText"), /^# Quillmark Local\n/);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("veltrano.localTorvane.promptLibrary.v1")));
    assert.deepEqual([stored.length, stored[0].title, stored[0].before_score, stored[0].after_score], [1, "aide moi", 12, 60]);
    assert.equal(await page.textContent("#promptLibraryState"), "1 prompt");
    await page.evaluate((id) => document.querySelector(`[data-use-prompt-chat="${id}"]`).click(), stored[0].id);
    assert.deepEqual(await status(page), ["Prompt envoyé vers Dialogue", "ok"]);
    assert.equal(await page.inputValue("#chatPromptInput"), stored[0].optimized);
    await page.evaluate(() => { const b = document.createElement("button"); b.setAttribute("data-copy-prompt", "prompt-0"); document.body.append(b); b.click(); });
    assert.deepEqual(await status(page), ["Prompt introuvable", "warn"]);
  });
});

async function analyse(page) {
  await page.click("#essentialAnalyzeBtn");
  await waitStatus(page, READY);
}

test("with an Arena run stored, Mémoire and Compromis name its winner's model and are enabled", { skip }, async () => {
  const refs = ["qwen3:0.6b", "mistral:7b"];
  const scan = nvidiaScan({ installed_models: refs.map((ref) => ({ model_name: ref.split(":")[0], model_tag: ref.split(":")[1], size_gb: 4, runtime: "ollama" })) });
  // The run as the campaign records it: the starter answered (the answer
  // benchmark_ollama gives against the fake runtime, kept by its own test),
  // the second candidate's call was refused.
  const answer = nativeAnswerGolden("benchmark_ollama");
  const preflight = arenaPreflightState({ scan, models: [] });
  const [starter, other] = preflight.candidates;
  const run = arenaRunRecord({
    now: answer.created_at_ms, preflight, scan,
    results: [arenaResultOf(answer, starter), arenaFailedResult("OLLAMA_GENERATION_UNAVAILABLE", other, answer.created_at_ms, answer.created_at_ms + 10)],
  });
  const winners = arenaWinners(run.results, { scan });
  assert.deepEqual([winners.memory.model, winners.compromise.model], ["qwen3:0.6b", "qwen3:0.6b"]);
  await app.withPage({ bridge: bridge({ scan_machine: { result: scan }, check_compatibility: { result: verdict() } }) }, async (page) => {
    await page.evaluate((value) => localStorage.setItem("veltrano.localTorvane.lastArenaRun.v1", value), JSON.stringify(run));
    await page.reload();
    await page.waitForFunction(() => document.getElementById("appShell")?.dataset.workspaceTab !== undefined);
    await analyse(page);
    await showPanel(page, ".chat-panel");
    const presets = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll("#chatPresetBox [data-chat-preset]")]
      .map((b) => [b.dataset.chatPreset, [b.querySelector("span").textContent, b.disabled]])));
    assert.deepEqual([presets.memory, presets.compromise], [[winners.memory.model, false], [winners.compromise.model, false]]);
    assert.equal(presets.assistant[0], "mistral:7b", "Mémoire is the winner, not the assistant's model");
    await page.click("[data-chat-preset=memory]");
    assert.deepEqual(await status(page), ["Dialogue prêt avec Mémoire (qwen3:0.6b)", "ok"]);
  });
});

const EXPORTED = { path: "/data/obsidian-vaults/pc-1", files: ["INDEX.md", "MEMORY.md"] };

test("an edited blank field exports the last generated text; a failed export keeps the last path", { skip }, async () => {
  const commands = {
    scan_machine: { result: nvidiaScan() }, check_compatibility: { result: verdict() },
    export_obsidian_vault: { result: EXPORTED }, open_obsidian_vault: { result: null },
  };
  await app.withPage({ bridge: bridge(commands) }, async (page) => {
    // Nothing exported in this run: the folder cannot be opened, even when the
    // button is forced on.
    assert.equal(await page.isDisabled("#openVaultBtn"), true);
    await page.evaluate(() => { const b = document.getElementById("openVaultBtn"); b.disabled = false; b.click(); b.disabled = true; });
    assert.deepEqual(await status(page), ["Aucun vault exporté dans cette session", "bad"]);
    await analyse(page);
    await press(page, "memoryBtn");
    await waitStatus(page, "Journal Lorekiln prêt");
    const generated = await page.inputValue("#memoryText");
    assert.match(generated, /^---\ntype: "index"\n/);
    assert.ok(generated.includes("\n# Fiches modèles Veltrano\n"));
    await page.evaluate(() => { document.getElementById("memoryText").value = "  \n  "; });
    await press(page, "vaultBtn");
    await waitStatus(page, "Vault Obsidian exporté");
    const [sent] = await calls(page, "export_obsidian_vault");
    assert.equal(sent.memoryMarkdown, generated);
    assert.equal(sent.scan.gpu_name, nvidiaScan().gpu_name);
    assert.equal(await page.textContent("#vaultResult"), "/data/obsidian-vaults/pc-1INDEX.md, MEMORY.md");
    assert.equal(await page.isDisabled("#openVaultBtn"), false);

    await page.evaluate((h) => window.__fakeBridge.setCommand("export_obsidian_vault", { reject: h }), HOSTILE);
    await press(page, "vaultBtn");
    await waitStatus(page, HOSTILE);
    assert.equal(await page.textContent("#vaultResult"), HOSTILE);
    assert.equal(await page.evaluate(() => document.querySelectorAll("#vaultResult img").length), 0);
    assert.equal(await page.isDisabled("#vaultBtn"), false);
    await press(page, "openVaultBtn");
    await waitStatus(page, "Dossier vault ouvert");
    assert.deepEqual(await calls(page, "open_obsidian_vault"), [{ path: EXPORTED.path }]);
  });
});
