import { test } from "node:test";
import assert from "node:assert/strict";
import { proofCardRenderKey, proofMeasuredAtLabel, ollamaVersionText } from "../../../ui/src/readiness/panel.js";
import { vramPhrase } from "../../../ui/src/models/format.js";

const card = (fields = {}) => ({
  schema: "veltrano.proof_card.v1", model: { ref: "qwen3:0.6b" }, measurement: { measured_at: "2026-03-01T10:05:00.000Z", tokens_per_second: 42.5 },
  producer: { build_id: "build-7" }, links: { shared_report: "" }, generated_at: "2026-03-02T08:00:00.000Z", ...fields,
});

test("the render key changes with each field that identifies the shown card", () => {
  assert.equal(proofCardRenderKey(null), "");
  assert.equal(proofCardRenderKey(card()), "veltrano.proof_card.v1|qwen3:0.6b|2026-03-01T10:05:00.000Z|42.5|build-7|");
  const variants = [
    card({ model: { ref: "qwen3:8b" } }), card({ measurement: { measured_at: "2026-03-01T10:06:00.000Z", tokens_per_second: 42.5 } }),
    card({ measurement: { measured_at: "2026-03-01T10:05:00.000Z", tokens_per_second: 40 } }), card({ producer: { build_id: "build-8" } }),
    card({ links: { shared_report: "https://veltrano.example/r/x" } }),
  ];
  const keys = new Set([card(), ...variants].map(proofCardRenderKey));
  assert.equal(keys.size, variants.length + 1);
});

test("the measured-at label: two-digit French date and time, its generation time as fallback, else unavailable", () => {
  assert.match(proofMeasuredAtLabel(card()), /^\d{2}\/\d{2}\/2026 \d{2}:\d{2}$/);
  assert.match(proofMeasuredAtLabel(card({ measurement: {} })), /^\d{2}\/03\/2026 \d{2}:\d{2}$/);
  for (const broken of [card({ measurement: { measured_at: "hier" } }), card({ measurement: {}, generated_at: "" }), {}]) {
    assert.equal(proofMeasuredAtLabel(broken), "date indisponible");
  }
});

test("machine lines name the VRAM once, and the runtime by its version number", () => {
  for (const [label, want] of [["12 Go", "12 Go VRAM"], ["VRAM non déterminée", "VRAM non déterminée"], ["24 Go unifiée", "24 Go unifiée VRAM"]]) {
    assert.equal(vramPhrase(label), want, label);
  }
  for (const [answer, want] of [["ollama version is 0.12.3", "0.12.3"], ["Ollama Version Is 0.5.7 ", "0.5.7"], ["0.6.0", "0.6.0"], [null, ""]]) {
    assert.equal(ollamaVersionText(answer), want, String(answer));
  }
});
