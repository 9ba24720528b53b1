// The upgrade simulation as pure rules: the draft, the machine twin read from
// a scan, the run document with its checks, costs, reachable models and
// decision, the short upgrade impact, the local scenario store and the texts
// exported from them. No DOM, no storage, no clock: time and the few labels
// owned by other panels are passed in.
import {
  DIGITAL_TWIN_SCHEMA, DIGITAL_TWIN_SCENARIO_VERSION, DIGITAL_TWIN_MAX_SCENARIOS, DEFAULT_SCENARIO_NAME,
  SCENARIO_NAME_MAX, GPU_TARGETS, RAM_PRICE_EUR, SSD_PRICE_EUR, PSU_PRICE_HIGH_EUR, PSU_PRICE_EUR, PSU_HIGH_POWER_W,
  COOLING_PRICE_EUR, PRICE_METADATA, UPGRADE_SHORTCUTS, DECISIONS, COMPATIBILITY_STATEMENTS,
} from "./twin-tables.js";
import { isObject, obj, trimmedStr as text } from "../core/values.js";

/** @typedef {import("../types/values").JsonObject} JsonObject */
/** @typedef {ReturnType<typeof normalizeDigitalTwinDraft>} DigitalTwinDraft */
/** @typedef {ReturnType<typeof buildMachineTwin>} MachineTwin */
/**
 * A target card of the simulation (twin-tables.js `GPU_TARGETS`), as a plain copy.
 * @typedef {{
 *   key: string, option: string, label: string, vram_gb: number, cost_eur: { min: number, max: number },
 *   requirements: { system_power_w?: number, gpu_power_w?: number, pcie_generation?: number, reference_length_mm?: number, reference_slots?: number },
 *   provenance: string, source_url?: string,
 * }} GpuCard
 */
/** @typedef {{ key: string, label: string, status: string, detail: string, source: string }} TwinCheck */
/** @typedef {{ changed: boolean, checks: TwinCheck[] }} CheckGroup */
/** @typedef {ReturnType<typeof targetValues>} TwinTarget */
/** @typedef {ReturnType<typeof compatibilityOf>} TwinCompatibility */
/** @typedef {{ key: string, label: string, rationale: string }} TwinDecision */
/** @typedef {import("../types/documents").DigitalTwinRun} DigitalTwinRun */
/**
 * A saved scenario as the store keeps it (addDigitalTwinScenario); one read
 * back from storage is only checked for its id.
 * @typedef {{ id: string, saved_at: string, binding: DigitalTwinRun["binding"], result: DigitalTwinRun }} DigitalTwinScenario
 */
/** @typedef {{ schema: string, scenarios: DigitalTwinScenario[], active_by_machine: { [machineKey: string]: string } }} DigitalTwinStore */

/**
 * @param {unknown} object
 * @param {string} key
 */
const own = (object, key) => object !== null && typeof object === "object" && Object.prototype.hasOwnProperty.call(object, key);

// A number only when it is one; everything else is unknown.
/**
 * @param {unknown} value
 * @returns {number | null}
 */
export function numberOrNull(value) {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

/** @param {unknown} value */
const positive = (value) => (numberOrNull(value) ?? 0) > 0;

/**
 * @param {unknown} value
 * @param {number} max
 */
function clampRounded(value, max) {
  const number = typeof value === "number" ? value : Number(typeof value === "string" ? value.trim() || "0" : NaN);
  if (!Number.isFinite(number)) return 0;
  return Math.min(max, Math.max(0, Math.round(number)));
}

/**
 * @param {unknown} value
 * @param {number[]} allowed
 * @param {number} fallback
 */
function oneOf(value, allowed, fallback) {
  const number = Number(value);
  return allowed.includes(number) ? number : fallback;
}

// ---------------------------------------------------------------- draft

export function defaultDigitalTwinDraft() {
  return {
    name: DEFAULT_SCENARIO_NAME,
    gpu_target: "current",
    ram_target_gb: 0,
    storage_add_gb: 0,
    planned_psu_w: 0,
    psu_purchase_required: false,
    case_clearance_mm: 0,
    candidate_gpu_length_mm: 0,
    airflow: "unknown",
    cooling_purchase_required: false,
  };
}

/** @param {unknown} input */
export function normalizeDigitalTwinDraft(input) {
  const draft = isObject(input) ? input : {};
  const name = String(draft.name ?? "").trim().slice(0, SCENARIO_NAME_MAX).trim();
  const gpu = typeof draft.gpu_target === "string" && own(GPU_TARGETS, draft.gpu_target) ? draft.gpu_target : "current";
  const airflow = typeof draft.airflow === "string" && ["unknown", "standard", "high"].includes(draft.airflow) ? draft.airflow : "unknown";
  return {
    name: name || DEFAULT_SCENARIO_NAME,
    gpu_target: gpu,
    ram_target_gb: oneOf(draft.ram_target_gb, [0, 32, 64, 128], 0),
    storage_add_gb: oneOf(draft.storage_add_gb, [0, 1000, 2000], 0),
    planned_psu_w: clampRounded(draft.planned_psu_w, 2000),
    psu_purchase_required: draft.psu_purchase_required === true,
    case_clearance_mm: clampRounded(draft.case_clearance_mm, 1000),
    candidate_gpu_length_mm: clampRounded(draft.candidate_gpu_length_mm, 1000),
    airflow,
    cooling_purchase_required: draft.cooling_purchase_required === true,
  };
}

// ---------------------------------------------------------------- machine twin

const JUNK_MEMORY_TYPES = new Set(["unknown", "other", "n/a", "not specified", "to be filled by o.e.m."]);

/** @param {unknown} value */
function memoryType(value) {
  const type = text(value);
  return JUNK_MEMORY_TYPES.has(type.toLowerCase()) ? "" : type;
}

// `labels` carries the machine panel's display labels: gpuDisplayLabel and
// motherboardLabel (texts).
/**
 * @param {unknown} scan
 * @param {{ gpuDisplayLabel?: string, motherboardLabel?: string }} [labels]
 */
export function buildMachineTwin(scan, labels = {}) {
  const source = isObject(scan) ? scan : {};
  const raw = isObject(source.raw_scan) ? source.raw_scan : {};
  const gpuProbe = isObject(raw.gpu_probe) ? raw.gpu_probe : {};
  const memory = isObject(raw.memory_probe) ? raw.memory_probe : {};
  const board = isObject(raw.motherboard_probe) ? raw.motherboard_probe : {};
  /** @type {JsonObject} */
  const runtimes = isObject(source.runtimes) ? source.runtimes : {};
  /** @param {string} key */
  const installed = (key) => isObject(runtimes[key]) && runtimes[key].installed === true;
  return {
    machine_key: text(source.machine_key),
    name: text(source.name) || "Machine non scannée",
    os: [text(source.os_name), text(source.os_version)].filter(Boolean).join(" "),
    unified_memory: source.unified_memory === true,
    ram: {
      total_gb: numberOrNull(source.ram_gb) ?? numberOrNull(memory.total_gb),
      type: memoryType(memory.memory_type),
      module_count: numberOrNull(memory.module_count),
      motherboard_slots: numberOrNull(board.memory_slots),
      motherboard_max_gb: numberOrNull(board.max_memory_gb),
      channel_mode: text(memory.channel_mode) || "unknown",
      configured_clock_mhz: numberOrNull(memory.configured_clock_mhz) ?? numberOrNull(memory.speed_mhz),
      source: text(memory.source) || "not_detected",
    },
    motherboard: {
      label: text(labels.motherboardLabel),
      manufacturer: text(board.manufacturer),
      product: text(board.product),
      bios_version: text(board.bios_version),
      source: text(board.source) || "not_detected",
    },
    gpu: {
      name: text(source.gpu_name) || text(gpuProbe.name) || text(labels.gpuDisplayLabel),
      vendor: text(source.gpu_vendor) || text(gpuProbe.vendor),
      vram_gb: numberOrNull(source.vram_gb) ?? numberOrNull(gpuProbe.vram_gb),
      driver_version: text(gpuProbe.driver_version),
      pcie_width_current: numberOrNull(gpuProbe.pcie_link_width_current),
      pcie_width_max: numberOrNull(gpuProbe.pcie_link_width_max),
      pcie_generation_current: numberOrNull(gpuProbe.pcie_link_gen_current),
      pcie_generation_max: numberOrNull(gpuProbe.pcie_link_gen_max),
      power_limit_w: numberOrNull(gpuProbe.power_limit_w),
      temperature_c: numberOrNull(gpuProbe.temperature_c),
      source: text(gpuProbe.source) || "not_detected",
    },
    storage_free_gb: numberOrNull(source.storage_free_gb),
    runtime: {
      ollama: installed("ollama"),
      ollama_wsl: installed("ollama_wsl"),
      rocm_version: text(gpuProbe.rocm_version),
      cuda_driver_max: text(gpuProbe.cuda_version),
    },
  };
}

// ---------------------------------------------------------------- run

/**
 * @param {string} key
 * @param {string} label
 * @param {string} status
 * @param {string} detail
 * @param {string} [source]
 * @returns {TwinCheck}
 */
const check = (key, label, status, detail, source) => ({ key, label, status, detail, source: source ?? "" });

/**
 * @param {MachineTwin} twin
 * @returns {number | null}
 */
function currentModelMemory(twin) {
  return !twin.unified_memory && twin.gpu.vram_gb !== null ? twin.gpu.vram_gb : null;
}

/**
 * @param {DigitalTwinDraft} draft
 * @param {MachineTwin} twin
 * @param {GpuCard} card
 */
function targetValues(draft, twin, card) {
  const currentRam = twin.ram.total_gb;
  let ramGb = currentRam;
  if (draft.ram_target_gb > 0) ramGb = currentRam === null ? draft.ram_target_gb : Math.max(currentRam, draft.ram_target_gb);
  const keepGpu = card.key === "current";
  return {
    ram_gb: ramGb,
    vram_gb: keepGpu ? twin.gpu.vram_gb : card.vram_gb,
    storage_free_gb: twin.storage_free_gb === null ? null : twin.storage_free_gb + draft.storage_add_gb,
    storage_added_gb: draft.storage_add_gb,
    gpu: keepGpu ? twin.gpu.name : card.label,
    planned_psu_w: draft.planned_psu_w,
    airflow: draft.airflow,
    gpu_profile: card,
    changed_components: /** @type {string[]} */ ([]),
  };
}

/**
 * @param {DigitalTwinDraft} draft
 * @param {MachineTwin} twin
 * @returns {CheckGroup}
 */
function ramChecks(draft, twin) {
  const t = draft.ram_target_gb;
  const current = twin.ram.total_gb;
  if (!(t > 0 && (current === null || t > current))) return { changed: false, checks: [check("ram", "RAM", "not_applicable", "RAM conservée.", "")] };
  const memorySource = twin.ram.source;
  const boardSource = twin.motherboard.source;
  /** @type {TwinCheck[]} */
  const checks = [];
  if (current === null) {
    checks.push(check("ram_baseline", "RAM actuelle", "unknown",
      "La capacité RAM actuelle n'est pas exposée ; aucun gain avant/après ne peut être calculé.", memorySource));
  }
  const max = twin.ram.motherboard_max_gb;
  if (max === null) {
    checks.push(check("ram_capacity", "Capacité RAM", "unknown", "Plafond carte mère non exposé : manuel constructeur/QVL requis.", boardSource));
  } else if (t > max) {
    checks.push(check("ram_capacity", "Capacité RAM", "blocked", `${t} Go dépassent le plafond détecté de ${max} Go.`, boardSource));
  } else {
    checks.push(check("ram_capacity", "Capacité RAM", "confirmed", `${t} Go restent sous le plafond détecté de ${max} Go.`, boardSource));
  }
  if (twin.ram.type) {
    checks.push(check("ram_type", "Type RAM", "probable",
      `${twin.ram.type} détectée ; le type correspond, mais fréquence, kit et QVL restent à vérifier.`, memorySource));
  } else {
    checks.push(check("ram_type", "Type RAM", "unknown",
      "Type DDR non exposé : ne pas acheter avant vérification du manuel ou de la référence des barrettes.", memorySource));
  }
  const slots = twin.ram.motherboard_slots;
  const modules = twin.ram.module_count;
  if (slots !== null && modules === null) {
    checks.push(check("ram_slots", "Slots RAM", "unknown",
      `${slots} slots carte mère détectés, mais le nombre de barrettes installées n'est pas exposé.`, memorySource));
  } else if (slots !== null && modules >= slots) {
    checks.push(check("ram_slots", "Slots RAM", "probable",
      `${modules}/${slots} slots occupés : prévoir le remplacement du kit complet.`, memorySource));
  } else if (slots !== null) {
    checks.push(check("ram_slots", "Slots RAM", "probable",
      `${modules}/${slots} slots détectés ; appairage et QVL restent à vérifier.`, memorySource));
  } else {
    checks.push(check("ram_slots", "Slots RAM", "unknown", "Nombre de slots non confirmé.", boardSource));
  }
  return { changed: true, checks };
}

/**
 * @param {DigitalTwinDraft} draft
 * @param {MachineTwin} twin
 * @param {GpuCard} card
 * @returns {CheckGroup}
 */
function gpuChecks(draft, twin, card) {
  if (card.key === "current") return { changed: false, checks: [check("gpu", "GPU", "not_applicable", "GPU conservé.", "")] };
  const gpuSource = twin.gpu.source;
  const cardSource = card.source_url || "";
  const req = card.requirements || {};
  /** @type {TwinCheck[]} */
  const checks = [];
  if (currentModelMemory(twin) === null) {
    checks.push(check("gpu_baseline", "VRAM actuelle", "unknown", twin.unified_memory
      ? "La mémoire unifiée n'est pas une VRAM GPU directement comparable ; aucun downgrade ni modèle nouvellement débloqué ne sera affirmé."
      : "La mémoire modèle actuelle n'est pas exposée ; aucun modèle nouvellement débloqué ne sera affirmé.", gpuSource));
  }
  const width = twin.gpu.pcie_width_max ?? twin.gpu.pcie_width_current;
  const generation = twin.gpu.pcie_generation_max ?? twin.gpu.pcie_generation_current;
  if (width !== null && width >= 8) {
    const gen = generation !== null ? ` Gen ${generation}` : "";
    checks.push(check("pcie", "Slot PCIe", "probable",
      `Lien x${width}${gen} détecté ; compatibilité électrique probable, performances/BIOS à confirmer.`, gpuSource));
  } else {
    checks.push(check("pcie", "Slot PCIe", "unknown", "Largeur du slot PCIe principal non confirmée par le système.", gpuSource));
  }
  const required = numberOrNull(req.system_power_w) ?? 0;
  const planned = draft.planned_psu_w;
  if (planned <= 0) {
    checks.push(check("psu", "Alimentation", "unknown",
      `${required} W recommandés pour la cible ; puissance et qualité de l'alimentation actuelle inconnues.`, cardSource));
  } else if (planned < required) {
    checks.push(check("psu", "Alimentation", "blocked", `${planned} W déclarés, sous les ${required} W recommandés.`, cardSource));
  } else {
    checks.push(check("psu", "Alimentation", "probable",
      `${planned} W déclarés pour ${required} W recommandés ; qualité, rails et âge restent à contrôler.`, cardSource));
  }
  checks.push(check("power_connectors", "Connecteurs GPU", "unknown",
    "Les connecteurs varient selon la carte exacte et ne sont pas détectables par l'OS.", cardSource));
  const declaredLength = draft.candidate_gpu_length_mm;
  const length = declaredLength > 0 ? declaredLength : numberOrNull(req.reference_length_mm) ?? 0;
  const clearance = draft.case_clearance_mm;
  if (clearance > 0 && length > 0) {
    const origin = declaredLength > 0 ? "déclarés pour la carte choisie" : "sur le modèle de référence";
    checks.push(check("case_clearance", "Place dans le boîtier", clearance >= length ? "probable" : "blocked",
      `${clearance} mm disponibles pour ${length} mm ${origin}.`, declaredLength > 0 ? "user_declared" : cardSource));
  } else {
    checks.push(check("case_clearance", "Place dans le boîtier", "unknown",
      "Mesurer le boîtier et relever la longueur du modèle exact avant achat.", "user_declared"));
  }
  const gpuPower = numberOrNull(req.gpu_power_w);
  if (draft.airflow === "high") {
    checks.push(check("cooling", "Refroidissement", "probable", "Bon flux d'air déclaré ; températures à revalider après montage.", "user_declared"));
  } else if (draft.airflow === "standard" && gpuPower !== null && gpuPower <= 200) {
    checks.push(check("cooling", "Refroidissement", "probable",
      "Flux standard déclaré, cohérent avec cette enveloppe GPU ; contrôle thermique requis.", "user_declared"));
  } else {
    checks.push(check("cooling", "Refroidissement", "unknown",
      `${gpuPower ?? "?"} W GPU : flux d'air et dégagement thermique à confirmer.`, cardSource));
  }
  checks.push(check("driver", "Pilote et runtime", "unknown",
    "La compatibilité du pilote cible n'est pas prouvée : installer le pilote officiel puis vérifier l'offload avec un benchmark Veltrano.", cardSource));
  return { changed: true, checks };
}

/**
 * @param {DigitalTwinDraft} draft
 * @param {MachineTwin} twin
 * @returns {CheckGroup}
 */
function storageChecks(draft, twin) {
  if (!(draft.storage_add_gb > 0)) return { changed: false, checks: [check("storage", "Stockage", "not_applicable", "Stockage conservé.", "")] };
  /** @type {TwinCheck[]} */
  const checks = [];
  if (twin.storage_free_gb === null) {
    checks.push(check("storage_baseline", "Stockage libre actuel", "unknown",
      "Le stockage libre actuel n'est pas exposé ; seule la capacité ajoutée est connue.", "scan Veltrano"));
  }
  checks.push(check("storage_interface", "Interface SSD", "unknown",
    "Le système ne confirme pas le slot M.2 libre, sa génération ni les lignes partagées ; manuel carte mère requis.",
    twin.motherboard.source));
  return { changed: true, checks };
}

// The record's next tiers: `blocked_next`, else `blocked`.
/**
 * @param {unknown} record
 * @returns {unknown[]}
 */
export function blockedEntriesOf(record) {
  if (!isObject(record)) return [];
  if (Array.isArray(record.blocked_next)) return record.blocked_next;
  return Array.isArray(record.blocked) ? record.blocked : [];
}

/**
 * @param {unknown} record
 * @param {number | null} memory
 * @param {number | null} targetVram
 * @returns {JsonObject[]}
 */
function newlyReachableModels(record, memory, targetVram) {
  if (memory === null || targetVram === null) return [];
  return blockedEntriesOf(record)
    .filter(isObject)
    .filter((entry) => numberOrNull(entry.vram_q4) !== null && Number(entry.vram_q4) > memory && Number(entry.vram_q4) <= targetVram)
    .slice(0, 8);
}

/**
 * @param {string} key
 * @param {string} label
 * @param {readonly number[]} range
 * @param {string} provenance
 */
const component = (key, label, [min, max], provenance) => ({ key, label, min_eur: min, max_eur: max, provenance, ...PRICE_METADATA });

/**
 * @param {DigitalTwinDraft} draft
 * @param {MachineTwin} twin
 * @param {GpuCard} card
 */
function costComponents(draft, twin, card) {
  /** @type {Array<ReturnType<typeof component>>} */
  const components = [];
  if (card.key !== "current") {
    components.push(component("gpu", card.label, [card.cost_eur.min, card.cost_eur.max], "catalogue Veltrano 2026-07-11 ; prix non temps réel"));
  }
  const t = draft.ram_target_gb;
  if (t > 0 && (twin.ram.total_gb === null || t > twin.ram.total_gb)) {
    components.push(component("ram", twin.ram.type ? `${t} Go ${twin.ram.type}` : `${t} Go RAM`, RAM_PRICE_EUR[/** @type {keyof typeof RAM_PRICE_EUR} */ (t)],
      "catalogue Veltrano 2026-07-11 ; type et QVL à confirmer"));
  }
  if (draft.storage_add_gb > 0) {
    components.push(component("storage", `SSD ${draft.storage_add_gb / 1000} To`, SSD_PRICE_EUR[/** @type {keyof typeof SSD_PRICE_EUR} */ (draft.storage_add_gb)],
      "catalogue Veltrano 2026-07-11 ; interface à confirmer"));
  }
  if (draft.psu_purchase_required && card.key !== "current") {
    const power = draft.planned_psu_w > 0 ? draft.planned_psu_w : numberOrNull(card.requirements.system_power_w) ?? 0;
    components.push(component("psu", `Alimentation ${power} W`, power >= PSU_HIGH_POWER_W ? PSU_PRICE_HIGH_EUR : PSU_PRICE_EUR,
      "fourchette Veltrano indicative ; modèle, rendement et connecteurs à vérifier"));
  }
  if (draft.cooling_purchase_required) {
    components.push(component("cooling",
      draft.airflow === "high" ? "Boîtier / refroidissement bon flux d'air" : "Boîtier / refroidissement à choisir",
      COOLING_PRICE_EUR, "fourchette Veltrano indicative ; format et ventilateurs à vérifier"));
  }
  return components;
}

/**
 * @param {TwinTarget} target
 * @returns {string[]}
 */
function unlockedUses(target) {
  /** @type {string[]} */
  const uses = [];
  /** @param {string} use */
  const add = (use) => {
    if (!uses.includes(use)) uses.push(use);
  };
  const vram = target.vram_gb ?? 0;
  const ram = target.ram_gb ?? 0;
  if (vram >= 12) add("7B/8B confortables et plusieurs 14B quantifiés");
  if (vram >= 16) add("image locale, 14B plus sereins et contexte plus large");
  if (vram >= 24) add("32B quantifiés et davantage de marge d'offload GPU");
  if (ram >= 64) add("RAG, Lorekiln/Obsidian et multitâche plus lourd");
  if (ram >= 128) add("offload CPU et gros contextes à valider par benchmark");
  if ((target.storage_free_gb ?? 0) >= 500 || target.storage_added_gb >= 1000) add("bibliothèque de modèles et datasets plus large");
  return uses;
}

/** @param {TwinCheck[]} checks */
export function compatibilityOf(checks) {
  /** @param {string} status */
  const count = (status) => checks.filter((entry) => entry.status === status).length;
  const blocked = count("blocked");
  const unknown = count("unknown");
  const probable = count("probable");
  /** @type {keyof typeof COMPATIBILITY_STATEMENTS} */
  let status = "compatible";
  if (blocked) status = "blocked";
  else if (unknown) status = "unknown";
  else if (probable) status = "probable";
  const doubtful = unknown + probable;
  return {
    status,
    confidence: doubtful === 0 ? "high" : doubtful <= 2 ? "mixed" : "low",
    checks,
    unknown_count: unknown,
    probable_count: probable,
    blocked_count: blocked,
    statement: COMPATIBILITY_STATEMENTS[status],
  };
}

// Decision, first rule that holds. `testModelProven`: a successful benchmark
// exists for the prepare flow's test model.
/**
 * @param {{
 *   compatibility: TwinCompatibility, twin: MachineTwin, target: TwinTarget, card: GpuCard, draft: DigitalTwinDraft,
 *   reachable: unknown[], testModelProven: boolean,
 * }} input
 * @returns {TwinDecision}
 */
export function decideDigitalTwin({ compatibility, twin, target, card, draft, reachable, testModelProven }) {
  if (compatibility.blocked_count > 0) return { ...DECISIONS.blocked };
  const memory = currentModelMemory(twin);
  if (card.key !== "current" && memory !== null && memory > 0 && card.vram_gb < memory) return { ...DECISIONS.no_buy_downgrade };
  const changed = target.changed_components.length > 0;
  if (testModelProven && memory !== null) {
    if (!changed && twin.ram.total_gb !== null) return { ...DECISIONS.no_buy_proof };
    const currentRam = twin.ram.total_gb;
    const ramExceeds = currentRam !== null && target.ram_gb !== null && target.ram_gb > currentRam;
    const vramExceeds = target.vram_gb !== null && target.vram_gb > memory;
    if (changed && reachable.length === 0 && !vramExceeds && !ramExceeds && draft.storage_add_gb === 0) return { ...DECISIONS.no_buy_proof };
  }
  if (reachable.length > 0 || target.changed_components.includes("ram") || target.changed_components.includes("storage")) {
    return { ...DECISIONS.candidate };
  }
  return { ...DECISIONS.measure_first };
}

/**
 * @param {GpuCard} card
 * @returns {Array<{ kind: string, source: string, fields: string[], url?: string }>}
 */
function provenanceOf(card) {
  return [
    { kind: "measured", source: "scan Veltrano", fields: ["machine", "RAM si exposée", "GPU", "VRAM si exposée", "stockage si exposé", "PCIe quand exposé"] },
    { kind: "catalog", source: card.provenance, fields: ["VRAM cible", "puissance GPU", "alimentation recommandée"], url: card.source_url || "" },
    {
      kind: "user_declared", source: "contrôles Digital Twin",
      fields: ["alimentation disponible ou visée", "place boîtier", "longueur carte", "refroidissement", "composants à acheter"],
    },
    { kind: "estimated", source: "catalogue Veltrano", fields: ["coût des composants cochés à acheter", "usages débloqués"] },
  ];
}

/**
 * @param {unknown} card
 * @returns {GpuCard}
 */
const plainCard = (card) => JSON.parse(JSON.stringify(card));

// The run document, or null without a scanned machine key.
//   draft, scan, record: the inputs; labels: {gpuDisplayLabel, motherboardLabel};
//   release: {app_version, build_id, source_commit}; manifest: the desktop
//   manifest; testModelProven: boolean; generatedAt: ISO time.
/**
 * @param {{
 *   draft: unknown, scan: unknown, record: unknown, labels?: { gpuDisplayLabel?: string, motherboardLabel?: string },
 *   release?: unknown, manifest?: unknown, testModelProven?: boolean, generatedAt: string,
 * }} input
 */
export function computeDigitalTwinRun({ draft: input, scan, record, labels, release, manifest, testModelProven, generatedAt }) {
  const twin = buildMachineTwin(scan, labels);
  if (!twin.machine_key) return null;
  const draft = normalizeDigitalTwinDraft(input);
  const card = plainCard(GPU_TARGETS[/** @type {keyof typeof GPU_TARGETS} */ (draft.gpu_target)]);
  const target = targetValues(draft, twin, card);
  const ram = ramChecks(draft, twin);
  const gpu = gpuChecks(draft, twin, card);
  const storage = storageChecks(draft, twin);
  if (ram.changed) target.changed_components.push("ram");
  if (gpu.changed) target.changed_components.push("gpu");
  if (storage.changed) target.changed_components.push("storage");
  const compatibility = compatibilityOf([...ram.checks, ...gpu.checks, ...storage.checks]);
  const memory = currentModelMemory(twin);
  const reachable = newlyReachableModels(record, memory, card.key === "current" ? twin.gpu.vram_gb : card.vram_gb);
  const components = costComponents(draft, twin, card);
  const cardPower = numberOrNull(card.requirements.gpu_power_w);
  const currentPower = twin.gpu.power_limit_w;
  const releaseInfo = isObject(release) ? release : {};
  const recordVersion = isObject(record) ? text(record.upgrade_catalog_version) : "";
  const manifestVersion = isObject(manifest) ? text(manifest.upgrade_catalog_version) : "";
  return {
    schema: DIGITAL_TWIN_SCHEMA,
    scenario_version: DIGITAL_TWIN_SCENARIO_VERSION,
    generated_at: generatedAt,
    simulation_only: true,
    local_only: true,
    physical_field_proof: false,
    binding: {
      machine_key: twin.machine_key,
      app_version: text(releaseInfo.app_version),
      build_id: text(releaseInfo.build_id),
      source_commit: text(releaseInfo.source_commit),
      upgrade_catalog_version: recordVersion || manifestVersion,
    },
    draft,
    current: twin,
    target,
    compatibility,
    impact: {
      newly_reachable_models: reachable,
      unlocked_uses: unlockedUses(target),
      estimated_gpu_power_w: cardPower ?? currentPower ?? 0,
      estimated_power_delta_w: cardPower !== null && currentPower !== null ? cardPower - currentPower : null,
      cost_eur: {
        min: components.reduce((sum, entry) => sum + entry.min_eur, 0),
        max: components.reduce((sum, entry) => sum + entry.max_eur, 0),
      },
      cost_components: components,
      cost_is_live: false,
      cost_metadata: { ...PRICE_METADATA },
    },
    decision: decideDigitalTwin({ compatibility, twin, target, card, draft, reachable, testModelProven: testModelProven === true }),
    provenance: provenanceOf(card),
  };
}

// ---------------------------------------------------------------- summary

/** @param {unknown} entry */
function costComponentSummary(entry) {
  /** @type {JsonObject} */
  const item = isObject(entry) ? entry : {};
  return {
    key: item.key ?? "",
    label: item.label ?? "",
    min_eur: numberOrNull(item.min_eur) ?? 0,
    max_eur: numberOrNull(item.max_eur) ?? 0,
    currency: item.currency || PRICE_METADATA.currency,
    as_of: item.as_of || PRICE_METADATA.as_of,
    source: item.source || PRICE_METADATA.source,
    is_live: item.is_live === true,
    provenance: item.provenance ?? "",
  };
}

/** @param {unknown} run */
function costOf(run) {
  const impact = isObject(run) && isObject(run.impact) ? run.impact : {};
  /** @type {JsonObject} */
  const cost = isObject(impact.cost_eur) ? impact.cost_eur : { min: 0, max: 0 };
  return { min: numberOrNull(cost.min) ?? 0, max: numberOrNull(cost.max) ?? 0 };
}

// What other panels embed: null unless the run is bound to the given machine key.
/**
 * @param {DigitalTwinRun | null} run
 * @param {string} machineKey
 * @param {(entry: unknown) => string} [titleOf]
 */
export function digitalTwinSummaryOf(run, machineKey, titleOf = defaultTitle) {
  if (!isObject(run) || !machineKey || run.binding?.machine_key !== machineKey) return null;
  /** @type {Partial<TwinCompatibility>} */
  const compatibility = isObject(run.compatibility) ? run.compatibility : {};
  /** @type {Partial<TwinTarget>} */
  const target = isObject(run.target) ? run.target : {};
  /** @type {Partial<DigitalTwinRun["impact"]>} */
  const impact = isObject(run.impact) ? run.impact : {};
  const cost = costOf(run);
  return {
    schema: run.schema,
    generated_at: run.generated_at,
    local_only: true,
    simulation_only: true,
    physical_field_proof: false,
    scenario_name: run.draft?.name ?? "",
    decision: run.decision ? { ...run.decision } : null,
    compatibility: {
      status: compatibility.status || "unknown",
      confidence: compatibility.confidence || "low",
      unknown_count: compatibility.unknown_count ?? 0,
      probable_count: compatibility.probable_count ?? 0,
      blocked_count: compatibility.blocked_count ?? 0,
    },
    target: {
      gpu: target.gpu ?? "",
      vram_gb: target.vram_gb ?? null,
      ram_gb: target.ram_gb ?? null,
      storage_free_gb: numberOrNull(target.storage_free_gb),
      storage_added_gb: numberOrNull(target.storage_added_gb) ?? 0,
      changed_components: Array.isArray(target.changed_components) ? target.changed_components.slice() : [],
    },
    cost_eur: cost,
    cost: { ...cost, ...PRICE_METADATA },
    cost_components: (Array.isArray(impact.cost_components) ? impact.cost_components : []).map(costComponentSummary),
    newly_reachable_models: (Array.isArray(impact.newly_reachable_models) ? impact.newly_reachable_models : []).map((entry) => titleOf(entry)),
    unlocked_uses: Array.isArray(impact.unlocked_uses) ? impact.unlocked_uses.slice() : [],
  };
}

// A model's title as the verdict panels write it (name then size label).
/**
 * @param {unknown} entry
 * @returns {string}
 */
export function defaultTitle(entry) {
  if (typeof entry === "string") return entry;
  if (!isObject(entry)) return "modèle";
  const name = text(entry.name) || text(entry.model_name) || text(entry.model) || "modèle";
  return `${name} ${text(entry.params)}`.trim();
}

// ---------------------------------------------------------------- shortcuts

/** @param {unknown} key */
export function shortcutByKey(key) {
  return UPGRADE_SHORTCUTS.find((entry) => entry.key === key) || null;
}

// A stored shortcut key; anything else reads as "auto".
/**
 * @param {unknown} raw
 * @returns {string}
 */
export function readShortcutKey(raw) {
  const value = typeof raw === "string" ? raw.trim() : "";
  if (shortcutByKey(value)) return value;
  try {
    const parsed = JSON.parse(value);
    if (typeof parsed === "string" && shortcutByKey(parsed)) return parsed;
  } catch {
    // Not JSON either: the default applies.
  }
  return "auto";
}

// The shortcut the draft corresponds to, or "" for none.
/**
 * @param {unknown} input
 * @returns {string}
 */
export function activeShortcutKey(input) {
  const draft = normalizeDigitalTwinDraft(input);
  if (draft.gpu_target === "rtx3060_12gb") return "vram12";
  if (draft.gpu_target === "rtx4060ti_16gb") return "vram16";
  if (draft.gpu_target === "rtx3090_24gb") return "vram24";
  if (draft.ram_target_gb === 64) return "ram64";
  const base = defaultDigitalTwinDraft();
  /** @type {Array<keyof DigitalTwinDraft>} */
  const fields = ["gpu_target", "ram_target_gb", "storage_add_gb", "planned_psu_w", "psu_purchase_required", "airflow", "cooling_purchase_required"];
  return fields.every((field) => draft[field] === base[field]) ? "auto" : "";
}

// The draft after pressing a shortcut on the current controls.
/**
 * @param {string} key
 * @param {unknown} input
 * @returns {DigitalTwinDraft}
 */
export function applyShortcutToDraft(key, input) {
  const draft = normalizeDigitalTwinDraft(input);
  switch (key) {
    case "auto": return defaultDigitalTwinDraft();
    case "vram12": return { ...draft, gpu_target: "rtx3060_12gb" };
    case "vram16": return { ...draft, gpu_target: "rtx4060ti_16gb" };
    case "vram24": return { ...draft, gpu_target: "rtx3090_24gb" };
    case "ram64": return { ...draft, ram_target_gb: 64 };
    default: return draft;
  }
}

// ---------------------------------------------------------------- upgrade impact

const IMPACT_NAME_RULES = [
  [["3060", "12 go", "12gb"], "vram_gb", 12],
  [["4060", "4070", "16 go", "16gb"], "vram_gb", 16],
  [["3090", "4090", "24 go", "24gb"], "vram_gb", 24],
  [["32 go", "32gb"], "ram_gb", 32],
  [["64 go", "64gb"], "ram_gb", 64],
  [["ssd", "nvme"], "storage_free_gb", 500],
];

// The before and after of the priority upgrade.
//   shortcutKey, effectiveUpgrades, scan, blocked (entries), score (number or
//   null), completeUrl (path -> address).
/**
 * @param {{
 *   shortcutKey: string, effectiveUpgrades: unknown[], scan: unknown, blocked: unknown[], score: unknown,
 *   completeUrl?: (path: string) => string,
 * }} input
 * @returns {import("../types/documents").UpgradeImpact}
 */
export function buildUpgradeImpactFrom({ shortcutKey, effectiveUpgrades, scan, blocked, score, completeUrl }) {
  const key = shortcutByKey(shortcutKey) ? shortcutKey : "auto";
  const shortcut = shortcutByKey(key);
  /** @type {JsonObject | null} */
  let primary = null;
  if (key === "auto") {
    primary = (Array.isArray(effectiveUpgrades) ? effectiveUpgrades : []).filter(isObject)[0] || null;
  } else {
    primary = { name: shortcut.label, label: shortcut.label, reason: shortcut.reason, effects: { ...shortcut.effects }, simulated: true };
  }
  /** @type {JsonObject} */
  const source = isObject(scan) ? scan : {};
  /** @type {import("../types/documents").UpgradeImpactFigures} */
  const current = {
    vram_gb: numberOrNull(source.vram_gb) ?? 0,
    ram_gb: numberOrNull(source.ram_gb) ?? 0,
    storage_free_gb: numberOrNull(source.storage_free_gb) ?? 0,
  };
  const next = { ...current };
  if (primary) {
    /** @type {JsonObject} */
    const effects = isObject(primary.effects) ? primary.effects : {};
    for (const field of /** @type {const} */ (["vram_gb", "ram_gb", "storage_free_gb"])) {
      const value = numberOrNull(effects[field]);
      if (value !== null && value > next[field]) next[field] = value;
    }
    const name = String(text(primary.name) || text(primary.label)).toLowerCase();
    for (const [needles, field, value] of /** @type {Array<[string[], "vram_gb" | "ram_gb" | "storage_free_gb", number]>} */ (IMPACT_NAME_RULES)) {
      if (needles.some((needle) => name.includes(needle)) && value > next[field]) next[field] = value;
    }
  }
  const reachable = (Array.isArray(blocked) ? blocked : [])
    .filter(isObject)
    .filter((entry) => positive(entry.vram_q4) && Number(entry.vram_q4) > current.vram_gb && Number(entry.vram_q4) <= next.vram_gb)
    .slice(0, 5);
  const guide = primary && text(primary.guide_url) ? (completeUrl ? completeUrl(String(primary.guide_url)) : String(primary.guide_url)) : "";
  return {
    shortcut: key,
    primary,
    current,
    next,
    newly_reachable: reachable,
    score: numberOrNull(score),
    guide_url: guide,
    price: primary ? text(primary.price_range_eur) : "",
    avoid: primary ? text(primary.avoid) : "",
  };
}

// ---------------------------------------------------------------- store

/** @returns {DigitalTwinStore} */
export function emptyDigitalTwinStore() {
  return { schema: DIGITAL_TWIN_SCHEMA, scenarios: [], active_by_machine: {} };
}

// Reads the stored text; a wrong schema or corrupt content gives the empty store.
/**
 * @param {unknown} raw
 * @returns {DigitalTwinStore}
 */
export function readDigitalTwinStore(raw) {
  if (typeof raw !== "string" || !raw) return emptyDigitalTwinStore();
  let parsed;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return emptyDigitalTwinStore();
  }
  if (!isObject(parsed) || parsed.schema !== DIGITAL_TWIN_SCHEMA) return emptyDigitalTwinStore();
  const scenarios = (Array.isArray(parsed.scenarios) ? parsed.scenarios : [])
    .filter((entry) => isObject(entry) && typeof entry.id === "string" && entry.id)
    .slice(0, DIGITAL_TWIN_MAX_SCENARIOS);
  const active = isObject(parsed.active_by_machine) ? { ...parsed.active_by_machine } : {};
  // Stored by addDigitalTwinScenario; only the id of a read scenario is checked here, every reader of its
  // members reads them as possibly absent.
  return {
    schema: DIGITAL_TWIN_SCHEMA,
    scenarios: /** @type {DigitalTwinScenario[]} */ (scenarios),
    active_by_machine: /** @type {DigitalTwinStore["active_by_machine"]} */ (active),
  };
}

/** @param {unknown} scenario */
export function scenarioMachineKey(scenario) {
  if (!isObject(scenario)) return "";
  return text(obj(scenario.binding).machine_key) || text(obj(obj(scenario.result).binding).machine_key);
}

/**
 * @param {DigitalTwinStore} store
 * @param {string} machineKey
 * @returns {DigitalTwinScenario[]}
 */
export function scenariosForMachine(store, machineKey) {
  if (!machineKey) return [];
  return store.scenarios.filter((entry) => scenarioMachineKey(entry) === machineKey);
}

// A new store with the run saved first and marked active for its machine.
/**
 * @param {DigitalTwinStore} store
 * @param {DigitalTwinRun} run
 * @param {number} nowMs
 * @param {string} savedAt
 * @returns {{ store: DigitalTwinStore, scenario: DigitalTwinScenario }}
 */
export function addDigitalTwinScenario(store, run, nowMs, savedAt) {
  const id = `twin-${nowMs}-${store.scenarios.length + 1}`;
  const scenario = { id, saved_at: savedAt, binding: { ...run.binding }, result: run };
  return {
    store: {
      schema: DIGITAL_TWIN_SCHEMA,
      scenarios: [scenario, ...store.scenarios].slice(0, DIGITAL_TWIN_MAX_SCENARIOS),
      active_by_machine: { ...store.active_by_machine, [run.binding.machine_key]: id },
    },
    scenario,
  };
}

/**
 * @param {DigitalTwinStore} store
 * @param {string} machineKey
 * @returns {DigitalTwinScenario | null}
 */
export function activeScenarioFor(store, machineKey) {
  const id = machineKey ? store.active_by_machine[machineKey] : "";
  if (!id) return null;
  const scenario = store.scenarios.find((entry) => entry.id === id);
  return scenario && scenarioMachineKey(scenario) === machineKey ? scenario : null;
}

// The newest saved scenario of this machine that is not the active one.
/**
 * @param {DigitalTwinStore} store
 * @param {string} machineKey
 * @returns {DigitalTwinScenario | null}
 */
export function previousScenarioFor(store, machineKey) {
  const activeId = machineKey ? store.active_by_machine[machineKey] : "";
  return scenariosForMachine(store, machineKey).find((entry) => entry.id !== activeId) || null;
}

/** @param {unknown} scenario */
export function scenarioDraft(scenario) {
  return normalizeDigitalTwinDraft(obj(obj(scenario).result).draft);
}

// ---------------------------------------------------------------- exports

/** @param {unknown} machineKey */
export function sanitizeMachineKeyForFile(machineKey) {
  const key = String(machineKey ?? "");
  return key ? key.replace(/[^A-Za-z0-9_-]/g, "-") : "machine";
}

/**
 * @param {unknown} machineKey
 * @param {string} extension
 */
export function digitalTwinFileName(machineKey, extension) {
  return `veltrano-upgrade-digital-twin-${sanitizeMachineKeyForFile(machineKey)}.${extension}`;
}

/**
 * @param {unknown} value
 * @param {string} [unit]
 */
const known = (value, unit = "") => (numberOrNull(value) === null ? "inconnu" : `${value}${unit}`);

/**
 * @param {DigitalTwinRun | null} run
 * @returns {string}
 */
export function shortImpactText(run) {
  /** @type {Partial<DigitalTwinDraft>} */
  const draft = run?.draft || {};
  /** @type {Partial<TwinDecision>} */
  const decision = run?.decision || {};
  /** @type {Partial<TwinCompatibility>} */
  const compatibility = run?.compatibility || {};
  /** @type {Partial<TwinTarget>} */
  const target = run?.target || {};
  const cost = costOf(run);
  return [
    "# Impact upgrade Veltrano",
    "",
    `- Scénario: ${draft.name || "non calculé"}`,
    `- Décision: ${decision.label || "mesurer avant achat"}`,
    `- Compatibilité: ${compatibility.status || "inconnue"} · confiance ${compatibility.confidence || "faible"}`,
    `- Cible: ${target.gpu || "GPU actuel"} · ${numberOrNull(target.ram_gb) ?? "?"} Go RAM`,
    `- Budget indicatif non temps réel: ${cost.min}-${cost.max} EUR`,
    "- Simulation locale uniquement ; vérifier physiquement alimentation, connecteurs, dimensions et slots avant achat.",
  ].join("\n");
}

// `describe` gives the one-line description of a model entry.
/**
 * @param {DigitalTwinRun | null} run
 * @param {{ titleOf?: (entry: unknown) => string, describe?: (entry: unknown) => string }} [options]
 * @returns {string}
 */
export function digitalTwinMarkdownOf(run, { titleOf = defaultTitle, describe = () => "" } = {}) {
  if (!isObject(run)) return "## Upgrade Digital Twin\n\n- Aucun scénario calculé.";
  /** @type {Partial<MachineTwin>} */
  const current = run.current || {};
  /** @type {Partial<TwinTarget>} */
  const target = run.target || {};
  /** @type {Partial<TwinCompatibility>} */
  const compatibility = run.compatibility || {};
  /** @type {Partial<DigitalTwinRun["impact"]>} */
  const impact = run.impact || {};
  const metadata = { ...PRICE_METADATA, ...(isObject(impact.cost_metadata) ? impact.cost_metadata : {}) };
  const cost = costOf(run);
  const lines = [
    "## Upgrade Digital Twin",
    "",
    `- Scénario: ${run.draft?.name || "Scénario sans nom"}`,
    `- Machine: ${current.name || "Machine non scannée"}`,
    `- Décision: ${run.decision?.label || ""}`,
    `- Compatibilité: ${compatibility.status || "unknown"} · confiance ${compatibility.confidence || "low"}`,
    "- Portée: simulation locale, aucune preuve terrain physique et aucun achat automatique.",
    `- GPU: ${current.gpu?.name || "inconnu"} -> ${target.gpu || "inconnu"}`,
    `- VRAM utile: ${known(current.gpu?.vram_gb)} -> ${known(target.vram_gb)} Go`,
    `- RAM: ${known(current.ram?.total_gb)} -> ${known(target.ram_gb)} Go`,
    `- Stockage libre estimé: ${known(current.storage_free_gb)} -> ${known(target.storage_free_gb)} Go`,
    `- Coût indicatif non temps réel: ${cost.min}-${cost.max} ${metadata.currency}`,
    `- Source prix: ${metadata.source} · observation ${metadata.as_of}`,
    "",
    "### Contrôles",
    "",
  ];
  for (const entry of Array.isArray(compatibility.checks) ? compatibility.checks : []) {
    lines.push(`- ${entry.label}: ${entry.status} · ${entry.detail}`);
  }
  lines.push("", "### Modèles et usages potentiels", "");
  const reached = Array.isArray(impact.newly_reachable_models) ? impact.newly_reachable_models : [];
  if (reached.length) for (const entry of reached) lines.push(`- ${titleOf(entry)}: ${describe(entry)}`);
  else lines.push("- Aucun nouveau modèle proche prouvé par le catalogue courant.");
  for (const use of Array.isArray(impact.unlocked_uses) ? impact.unlocked_uses : []) lines.push(`- Usage: ${use}`);
  lines.push("", "### Provenance et limites", "");
  for (const entry of Array.isArray(run.provenance) ? run.provenance : []) {
    lines.push(`- ${entry.kind}: ${entry.source} · ${(entry.fields || []).join(", ")}`);
  }
  lines.push(`- Limite: ${compatibility.statement || ""}`);
  return lines.join("\n");
}

/** @param {DigitalTwinScenario} scenario */
function comparisonOf(scenario) {
  /** @type {Partial<DigitalTwinRun>} */
  const result = isObject(scenario.result) ? scenario.result : {};
  const cost = costOf(result);
  return {
    id: scenario.id,
    scenario_name: result.draft?.name || "Scénario",
    decision: result.decision?.key || "not_calculated",
    compatibility: result.compatibility?.status || "unknown",
    confidence: result.compatibility?.confidence || "low",
    gpu: result.target?.gpu ?? "",
    vram_gb: result.target?.vram_gb ?? null,
    ram_gb: result.target?.ram_gb ?? null,
    cost_eur: cost,
    cost: { ...cost, ...PRICE_METADATA },
    physical_field_proof: false,
  };
}

/**
 * @param {DigitalTwinRun | null} run
 * @param {DigitalTwinStore} store
 * @param {string} machineKey
 * @param {string} exportedAt
 */
export function digitalTwinExportDocumentOf(run, store, machineKey, exportedAt) {
  const history = scenariosForMachine(store, machineKey);
  return {
    schema: DIGITAL_TWIN_SCHEMA,
    exported_at: exportedAt,
    local_only: true,
    simulation_only: true,
    physical_field_proof: false,
    active: run ?? null,
    history,
    comparison: history.map(comparisonOf),
  };
}
