// The beta test recipe: the whole road condensed into one JSON document
// (RECETTE-RESULTAT.json), its missing steps and its status texts. Pure.
import { absoluteVeltranoUrl } from "../release/proof.js";

export const RECIPE_FILE_NAME = "RECETTE-RESULTAT.json";
export const RECIPE_AUTOSAVE_MS = 700;
export const RELEASE_MANIFEST_PATH = "/static/downloads/local-torvane/release.json";

import { obj, list, text, num as numOr0 } from "../core/values.js";

// inputs: {testedAt, flow, report, proof (readinessProof), syncedMachineId,
// shareUrl, release (release proof), secondModelSpeed, bestModel (bool),
// promptOptimized (bool), origin}
/** @param {import("../types/readiness").WindowsRecipeInputs} [inputs] */
export function windowsRecipeEvidence(inputs = {}) {
  /** @type {import("../types/readiness").WindowsRecipeInputs} */
  const i = obj(inputs);
  const flow = obj(i.flow);
  const r = obj(i.report);
  const proof = obj(i.proof);
  const rel = obj(i.release);
  const machine = obj(r.machine);
  const scan = obj(i.scan);
  const second = r.recommended_model && typeof r.recommended_model === "object" ? r.recommended_model : null;
  const shareUrl = text(i.shareUrl);
  const synced = i.syncedMachineId !== null && i.syncedMachineId !== undefined && text(i.syncedMachineId) !== "";
  const b = r.benchmark && typeof r.benchmark === "object" ? r.benchmark : null;

  const nativeFlow = {
    scan: flow.scanned === true,
    ollama_install_or_ready: flow.ollamaReady === true,
    qwen_install_or_ready: flow.modelReady === true,
    qwen_benchmark: flow.benchmarkReady === true,
    quillmark: flow.promptReady === true,
    dialogue: flow.chatReady === true,
    arena: flow.arenaReady === true,
    readiness_report: flow.reportReady === true,
  };
  const report = {
    has_score: r.score !== null && r.score !== undefined,
    has_best_model: i.bestModel === true || Boolean(second),
    has_speed: Boolean(b) && numOr0(b.estimated_tokens_per_second) !== 0,
    has_prompt: i.promptOptimized === true,
    has_upgrade: list(r.upgrades).length > 0,
    has_next_actions: list(r.next).length > 0,
    copied: proof.copied === true,
    saved_account: proof.savedAccount === true && synced,
    shared: proof.shared === true && shareUrl !== "",
    share_url: shareUrl,
  };
  const secondModel = {
    ref: second ? text(second.ref) : "",
    installed: second ? second.installed === true : false,
    benchmarked: second ? second.benchmarked === true : false,
    tokens_per_second: second && typeof i.secondModelSpeed === "number" && Number.isFinite(i.secondModelSpeed) ? i.secondModelSpeed : null,
  };
  const fresh = rel.freshness_ok === true;
  const origin = text(i.origin);
  const artifact = text(rel.url);
  const doc = {
    ok: false,
    tested_at: text(i.testedAt) || new Date().toISOString(),
    tester: "",
    machine: text(machine.name) || text(machine.gpu) || "",
    app_version: text(rel.app_version) || "0.1.1",
    release_channel: text(rel.channel) || "beta",
    platform: "windows-x64",
    build_id: text(rel.build_id),
    release_freshness_ok: fresh,
    native_flow: nativeFlow,
    second_model: secondModel,
    report,
    public_release: {
      name: text(rel.file_name),
      sha256: text(rel.sha256),
      url: artifact ? absoluteVeltranoUrl(artifact, origin) : `${origin}${RELEASE_MANIFEST_PATH}`,
    },
    machine_evidence: {
      cpu: text(scan.cpu_name),
      ram_gb: numOr0(scan.ram_gb),
      gpu: text(scan.gpu_name),
      vram_gb: numOr0(scan.vram_gb),
      os: [text(scan.os_name), text(scan.os_version)].filter(Boolean).join(" "),
    },
    benchmark_evidence: b ? {
      model: text(b.model),
      tokens_per_second: numOr0(b.estimated_tokens_per_second),
      elapsed_ms: numOr0(b.elapsed_ms),
      execution_mode: text(b.execution_mode) || "auto",
      runtime_processor: text(b.runtime_processor) || "unknown",
      gpu_offload_percent: numOr0(b.runtime_gpu_offload_percent),
      measurement_source: text(b.measurement_source),
    } : null,
    notes: "",
  };
  const missing = windowsRecipeMissingSteps(doc);
  doc.ok = Object.values(nativeFlow).every(Boolean)
    && Object.entries(report).every(([key, value]) => key === "share_url" || value === true)
    && Boolean(secondModel.ref) && (secondModel.installed || secondModel.benchmarked)
    && fresh;
  doc.notes = doc.ok ? "Recette générée depuis Veltrano Local Torvane." : `Recette incomplète : ${missing.join(" ; ")}`;
  return doc;
}

/**
 * @param {unknown} doc A recipe document, or what a caller gave in its place.
 * @returns {string[]}
 */
export function windowsRecipeMissingSteps(doc) {
  const d = obj(doc);
  const f = obj(d.native_flow);
  const r = obj(d.report);
  const s = obj(d.second_model);
  /** @type {Array<[boolean, string]>} */
  const rows = [
    [!f.scan, "scanner le PC"],
    [!f.ollama_install_or_ready, "installer ou détecter Ollama"],
    [!f.qwen_install_or_ready, "installer qwen3:0.6b"],
    [!f.qwen_benchmark, "tester qwen3:0.6b"],
    [!f.quillmark, "optimiser le prompt avec Quillmark"],
    [!f.dialogue, "envoyer une question dans Dialogue local"],
    [!f.arena, "lancer Arena locale"],
    [!f.readiness_report, "afficher le rapport machine prête"],
    [!s.ref, "obtenir un deuxième modèle recommandé"],
    [Boolean(s.ref) && !s.installed && !s.benchmarked, `installer ou benchmarker ${text(s.ref)}`],
    [!r.has_score, "avoir un score"],
    [!r.has_best_model, "avoir un meilleur modèle ou un deuxième modèle"],
    [!r.has_speed, "avoir une vitesse benchmark"],
    [!r.has_prompt, "avoir un prompt optimisé"],
    [!r.has_upgrade, "avoir un upgrade utile"],
    [!r.has_next_actions, "avoir des prochaines actions"],
    [!r.copied, "cliquer Copier rapport"],
    [!r.saved_account, "cliquer Sauver compte"],
    [!r.shared, "cliquer Partager"],
    [d.release_freshness_ok !== true, "utiliser la dernière release publique"],
  ];
  return rows.filter(([missing]) => missing).map(([, step]) => step);
}

/**
 * @param {unknown} doc
 * @param {string} action
 * @returns {{ message: string, kind: "ok" | "warn" }}
 */
export function windowsRecipeStatus(doc, action) {
  if (obj(doc).ok === true) return { message: `Recette bêta complète ${action}`, kind: "ok" };
  return { message: `Recette ${action}, encore à faire : ${windowsRecipeMissingSteps(doc).slice(0, 4).join(" ; ")}`, kind: "warn" };
}

// The clipboard gets no final line feed; a file or a download ends with one.
/**
 * @param {unknown} doc
 * @param {{ file?: boolean }} [options]
 */
export function recipeText(doc, { file = false } = {}) {
  const body = JSON.stringify(doc, null, 2);
  return file ? `${body}\n` : body;
}
