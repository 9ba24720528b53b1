// The prepare panel's profile box and pack card, fed the usage pack exactly
// as its producer builds it for a machine.
import { test } from "node:test";
import assert from "node:assert/strict";
import { profileBoxHtml, packCardHtml } from "../../../ui/src/readiness/prepare.js";
import { usageProfilePack, usageProfileByKey } from "../../../ui/src/profiles/usage.js";

const installed = (...refs) => refs.map((ref) => {
  const [name, tag] = ref.split(":");
  return { name, tag, size_gb: 5 };
});
const scanWith = (extra) => ({ machine_key: "k1", gpu_name: "GPU", vram_gb: 12, ram_gb: 32, installed_models: [], ...extra });
const textOf = (html) => html.replace(/<[^>]+>/g, " ").replace(/&#39;/g, "'").replace(/\s+/g, " ").trim();

const ctx = { scan: scanWith({ installed_models: installed("hermes3:8b", "qwen3:0.6b") }) };
const CASES = [
  // profile, context, model, action label, action detail, state, test label
  ["chat", ctx, "hermes3:8b", "Benchmarker le pack", "hermes3:8b", "installé", "Question simple"],
  ["chat", { ...ctx, benchmarkHistory: [{ model: "hermes3:8b", success: true }] }, "hermes3:8b", "Dialoguer avec le pack", "hermes3:8b déjà mesuré", "mesuré", "Question simple"],
  ["memory", { scan: scanWith({}) }, "qwen3:0.6b", "Installer le modèle du pack", "qwen3:0.6b", "à préparer", "Mémoire Obsidian"],
  ["polyvalent", { scan: null }, "qwen3:0.6b", "Installer le modèle du pack", "qwen3:0.6b", "à préparer", "Raisonnement court"],
];

test("the profile box shows the profile, its model and the plan strip from the real pack", () => {
  for (const [key, context, model, label, detail, stateText] of CASES) {
    const pack = usageProfilePack(key, { ctx: context });
    const profile = usageProfileByKey(key);
    const text = textOf(profileBoxHtml(pack, { buttons: "<div>BOUTONS</div>", engine: "<section>MOTEUR</section>" }));
    assert.equal(text, `Profil d'usage ${profile.label} ${profile.detail} ${model} BOUTONS Plan conseillé ${label} ${detail} ${stateText} MOTEUR`, key);
    assert.doesNotMatch(text, /modèle à choisir|object Object/);
  }
  assert.match(textOf(profileBoxHtml({ ...usageProfilePack("chat", { ctx }), model: "" })), /modèle à choisir/);
});

test("the pack card shows the action, the state and the test label from the real pack", () => {
  for (const [key, context, model, label, detail, stateText, testLabel] of CASES) {
    const pack = usageProfilePack(key, { ctx: context });
    const html = packCardHtml(pack);
    const text = textOf(html);
    assert.match(text, new RegExp(`^Pack conseillé ${label} ${detail} ${stateText} Modèle ${model} Test ${testLabel} Contexte ${pack.context.replace(/[.]/g, "\\.")} Quantization `), key);
    assert.doesNotMatch(text, /Pack à préparer|object Object/, key);
    const button = stateText === "à préparer" ? `data-install-model="${model}">Installer le pack` : `data-benchmark-model="${model}">${stateText === "mesuré" ? "Retester" : "Benchmarker"} le pack`;
    assert.ok(html.includes(button), `${key}: ${button}`);
  }
});
