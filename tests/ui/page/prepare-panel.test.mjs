// The prepare panel of the built page after an analysis: the profile box and
// the pack card show what the usage pack holds for this machine.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { servedApp, skip } from "./support/app.mjs";
import { READY, waitStatus, START_COMMANDS } from "./support/helpers.mjs";
import { nvidiaScan, verdict } from "./fixtures/journey-data.mjs";

const ARTIFACTS = fileURLToPath(new URL("../artifacts/", import.meta.url));
const { withPage } = servedApp();

const installed = (ref) => {
  const [name, tag] = ref.split(":");
  return { model_name: name, model_tag: tag, size_gb: 5, runtime: "ollama", quantization: "Q4_K_M" };
};

test("the profile box and the pack card read the usage pack: profile, model, plan, test, no raw objects", { skip }, async () => {
  const scan = nvidiaScan({ installed_models: ["qwen3:0.6b", "hermes3:8b"].map(installed) });
  const bridge = { commands: { ...START_COMMANDS, fetch_content_signals: { reject: "hors ligne" }, scan_machine: { result: scan }, check_compatibility: { result: verdict() } } };
  await withPage({ bridge }, async (page) => {
    await page.evaluate(() => localStorage.setItem("veltrano.localTorvane.usageProfile.v1", "chat"));
    await page.click("#essentialAnalyzeBtn");
    await waitStatus(page, READY);
    await page.click("#workspaceTestsBtn");
    await page.selectOption("#workspaceSectionSelect", ".prepare-panel");
    const view = await page.evaluate(() => {
      const box = document.getElementById("prepareBox");
      // The text nodes one by one, so that separate elements read as separate words.
      const clean = (el) => {
        if (!el) return null;
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        const parts = [];
        for (let node = walker.nextNode(); node; node = walker.nextNode()) if (node.data.trim()) parts.push(node.data.trim());
        return parts.join(" ").replace(/\s+/g, " ");
      };
      return {
        profile: clean(box.querySelector(".usage-profile-box > strong")),
        detail: clean(box.querySelector(".usage-profile-box > p")),
        model: clean(box.querySelector(".usage-profile-box > small")),
        plan: clean(box.querySelector(".usage-plan-strip")),
        pack: clean(box.querySelector(".usage-pack-card")),
        all: box.textContent,
      };
    });
    assert.deepEqual([view.profile, view.detail, view.model], ["Chat", "Conversation, synthèse et assistant quotidien.", "hermes3:8b"]);
    assert.equal(view.plan, "Plan conseillé Benchmarker le pack hermes3:8b installé");
    assert.match(view.pack, /^Pack conseillé Benchmarker le pack hermes3:8b installé Modèle hermes3:8b Test Question simple Contexte .+ Quantization .+ Utiliser pour benchmark Utiliser pour dialogue Benchmarker le pack$/);
    for (const wrong of ["[object Object]", "modèle à choisir", "Pack à préparer"]) assert.ok(!view.all.includes(wrong), wrong);
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.locator(".prepare-panel").screenshot({ path: `${ARTIFACTS}/prepare-panel-profile.png` });
  });
});
