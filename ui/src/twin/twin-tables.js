// Fixed tables of the upgrade simulation: the target cards, the editorial
// price ranges and the shortcuts. Frozen, shared by the rules and the panel.

export const DIGITAL_TWIN_SCHEMA = "veltrano.upgrade_digital_twin.v1";
export const DIGITAL_TWIN_SCENARIO_VERSION = "1.0.0";
export const DIGITAL_TWIN_STORE_KEY = "veltrano.localTorvane.upgradeDigitalTwin.v1";
export const UPGRADE_SIM_TARGET_KEY = "veltrano.localTorvane.upgradeSimTarget.v1";
export const DIGITAL_TWIN_MAX_SCENARIOS = 20;
export const DIGITAL_TWIN_PANEL_SCENARIOS = 6;
export const DEFAULT_SCENARIO_NAME = "Upgrade à étudier";
export const SCENARIO_NAME_MAX = 64;

const CATALOG = "catalogue Veltrano 2026-07-11";

// Option texts of the select are in `option`.
export const GPU_TARGETS = Object.freeze({
  current: Object.freeze({
    key: "current", option: "Conserver le GPU actuel", label: "GPU actuel", vram_gb: 0,
    cost_eur: Object.freeze({ min: 0, max: 0 }), requirements: Object.freeze({}), provenance: "scan_local",
  }),
  rtx3060_12gb: Object.freeze({
    key: "rtx3060_12gb", option: "RTX 3060 12 Go", label: "RTX 3060 12 Go", vram_gb: 12,
    cost_eur: Object.freeze({ min: 180, max: 350 }),
    requirements: Object.freeze({ system_power_w: 550, gpu_power_w: 170, pcie_generation: 4 }),
    provenance: `NVIDIA GeForce RTX 30 Series + ${CATALOG}`,
    source_url: "https://www.nvidia.com/fr-fr/geforce/graphics-cards/30-series/rtx-3060-3060ti/",
  }),
  rtx4060ti_16gb: Object.freeze({
    key: "rtx4060ti_16gb", option: "RTX 4060 Ti 16 Go", label: "RTX 4060 Ti 16 Go", vram_gb: 16,
    cost_eur: Object.freeze({ min: 390, max: 520 }),
    requirements: Object.freeze({ system_power_w: 550, gpu_power_w: 165, pcie_generation: 4 }),
    provenance: `Guide NVIDIA RTX 4060 Ti + ${CATALOG}`,
    source_url: "https://www.nvidia.com/fr-fr/geforce/graphics-cards/40-series/rtx-4060-4060ti/",
  }),
  rtx3090_24gb: Object.freeze({
    key: "rtx3090_24gb", option: "RTX 3090 24 Go", label: "RTX 3090 24 Go", vram_gb: 24,
    cost_eur: Object.freeze({ min: 650, max: 950 }),
    requirements: Object.freeze({
      system_power_w: 750, gpu_power_w: 350, pcie_generation: 4, reference_length_mm: 313, reference_slots: 3,
    }),
    provenance: `NVIDIA GeForce RTX 3090 Founders Edition + ${CATALOG}`,
    source_url: "https://www.nvidia.com/fr-fr/geforce/graphics-cards/30-series/rtx-3090-3090ti/",
  }),
});

export const RAM_TARGET_OPTIONS = Object.freeze([
  [0, "Conserver la RAM actuelle"], [32, "32 Go"], [64, "64 Go"], [128, "128 Go"],
]);
export const STORAGE_OPTIONS = Object.freeze([[0, "Aucun"], [1000, "SSD 1 To"], [2000, "SSD 2 To"]]);
export const AIRFLOW_OPTIONS = Object.freeze([["unknown", "À confirmer"], ["standard", "Standard"], ["high", "Bon flux d'air"]]);

export const RAM_PRICE_EUR = Object.freeze({ 32: [60, 130], 64: [130, 260], 128: [260, 600] });
export const SSD_PRICE_EUR = Object.freeze({ 1000: [60, 110], 2000: [100, 180] });
export const PSU_PRICE_HIGH_EUR = Object.freeze([130, 240]);
export const PSU_PRICE_EUR = Object.freeze([80, 170]);
export const PSU_HIGH_POWER_W = 850;
export const COOLING_PRICE_EUR = Object.freeze([80, 250]);

export const PRICE_METADATA = Object.freeze({
  currency: "EUR",
  basis: "internal_editorial_range",
  as_of: "2026-07-11",
  source: "Estimation interne Veltrano France ; prix non temps réel",
  is_live: false,
});

export const UPGRADE_SHORTCUTS = Object.freeze([
  Object.freeze({ key: "auto", label: "Auto", reason: "Upgrade prioritaire proposé par Veltrano.", effects: Object.freeze({}) }),
  Object.freeze({
    key: "vram12", label: "12 Go VRAM",
    reason: "Palier entrée sérieuse : 7B/8B confortables, quelques 14B quantifiés.", effects: Object.freeze({ vram_gb: 12 }),
  }),
  Object.freeze({
    key: "vram16", label: "16 Go VRAM",
    reason: "Palier confortable : 14B plus sereins, image IA et contexte plus large.", effects: Object.freeze({ vram_gb: 16 }),
  }),
  Object.freeze({
    key: "vram24", label: "24 Go VRAM",
    reason: "Gros palier local : 32B quantifiés, gros contextes et plus de marge.", effects: Object.freeze({ vram_gb: 24 }),
  }),
  Object.freeze({
    key: "ram64", label: "64 Go RAM",
    reason: "Palier RAG, multitâche, offload CPU et gros contextes.", effects: Object.freeze({ ram_gb: 64 }),
  }),
]);

export const DECISIONS = Object.freeze({
  blocked: Object.freeze({
    key: "blocked", label: "Scénario bloqué", rationale: "Corriger les contraintes bloquantes avant toute commande.",
  }),
  no_buy_downgrade: Object.freeze({
    key: "no_buy", label: "N'achetez rien pour l'instant",
    rationale: "La cible réduit une capacité GPU mesurée et ne constitue pas un upgrade utile.",
  }),
  no_buy_proof: Object.freeze({
    key: "no_buy", label: "N'achetez rien pour l'instant",
    rationale: "La machine et la preuve locale ne montrent aucun nouveau palier utile dans ce scénario.",
  }),
  candidate: Object.freeze({
    key: "candidate", label: "Scénario utile à vérifier",
    rationale: "Le scénario apporte une capacité identifiable, mais les inconnues physiques doivent être levées.",
  }),
  measure_first: Object.freeze({
    key: "measure_first", label: "Mesurez avant d'acheter",
    rationale: "Le bénéfice n'est pas encore démontré par les données disponibles.",
  }),
});

export const COMPATIBILITY_STATEMENTS = Object.freeze({
  blocked: "Au moins une contrainte bloque ce scénario avec les données fournies.",
  unknown: "Aucun achat ne doit être déclenché avant vérification des inconnues physiques.",
  probable: "Les contraintes renseignées sont plausibles, mais les contrôles probables et la QVL doivent être vérifiés avant achat.",
  compatible: "Les contraintes renseignées sont cohérentes ; montage et benchmark restent nécessaires.",
});

export const CHECK_STATUS_LABELS = Object.freeze({
  confirmed: "confirmé", probable: "probable", unknown: "inconnu", blocked: "bloqué", not_applicable: "conservé",
});

export const CONFIDENCE_LABELS = Object.freeze({ high: "élevée", mixed: "mixte", low: "faible" });

export const DIGITAL_TWIN_NOTE = "Simulation locale uniquement. Alimentation, connecteurs, dimensions exactes, slots libres et QVL nécessitent une vérification physique ou constructeur.";
