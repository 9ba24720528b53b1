import { test } from "node:test";
import assert from "node:assert/strict";
import {
  defaultDigitalTwinDraft, normalizeDigitalTwinDraft, buildMachineTwin, computeDigitalTwinRun, digitalTwinSummaryOf,
  activeShortcutKey, applyShortcutToDraft, readShortcutKey, buildUpgradeImpactFrom, readDigitalTwinStore,
  addDigitalTwinScenario, emptyDigitalTwinStore, scenariosForMachine, activeScenarioFor, previousScenarioFor,
  sanitizeMachineKeyForFile, digitalTwinFileName, shortImpactText, digitalTwinMarkdownOf, digitalTwinExportDocumentOf,
  compatibilityOf,
} from "../../../ui/src/twin/twin-rules.js";
import { DIGITAL_TWIN_SCHEMA } from "../../../ui/src/twin/twin-tables.js";

const ISO = "2026-08-01T10:00:00.000Z";

// A machine with every probe filled; `over` replaces top-level fields and
// `probes` merges into the raw probes.
function scan(over = {}, probes = {}) {
  return {
    name: "Atelier", machine_key: "mk-1", source: "local", os_name: "Debian", os_version: "12",
    cpu_name: "Ryzen", cpu_cores: 8, ram_gb: 32, gpu_name: "RTX 3060", gpu_vendor: "NVIDIA", gpu_category: "mid",
    vram_gb: 12, unified_memory: false, storage_free_gb: 300,
    runtimes: { ollama: { installed: true, version: "0.6" }, ollama_wsl: { installed: false } },
    installed_models: [],
    raw_scan: {
      gpu_probe: {
        name: "RTX 3060", vendor: "NVIDIA", source: "nvidia-smi", vram_gb: 12, driver_version: "550", cuda_version: "12.4",
        rocm_version: null, power_limit_w: 170, temperature_c: 40,
        pcie_link_width_current: 8, pcie_link_width_max: 16, pcie_link_gen_current: 3, pcie_link_gen_max: 4,
        ...(probes.gpu || {}),
      },
      memory_probe: {
        total_gb: 32, module_count: 2, memory_type: "DDR4", configured_clock_mhz: 3200, speed_mhz: 3600,
        channel_mode: "multiple_modules_detected", source: "dmidecode", ...(probes.memory || {}),
      },
      motherboard_probe: {
        manufacturer: "ASUS", product: "B550", version: "1", bios_version: "2803", max_memory_gb: 128, memory_slots: 4,
        source: "linux_sysfs_dmi+dmidecode", ...(probes.board || {}),
      },
    },
    ...over,
  };
}

const LABELS = { gpuDisplayLabel: "GPU non déterminé", motherboardLabel: "ASUS B550 1" };

function run(draft, { machine = scan(), record = null, proven = false, manifest = null } = {}) {
  return computeDigitalTwinRun({
    draft: { ...defaultDigitalTwinDraft(), ...draft }, scan: machine, record, labels: LABELS,
    release: { app_version: "0.1.2", build_id: "b1", source_commit: "c1" }, manifest, testModelProven: proven, generatedAt: ISO,
  });
}

const checkOf = (result, key) => result.compatibility.checks.find((entry) => entry.key === key);

test("draft normalisation", () => {
  const cases = [
    [{}, defaultDigitalTwinDraft()],
    [null, defaultDigitalTwinDraft()],
    [{ name: "   " }, { name: "Upgrade à étudier" }],
    [{ name: `  ${"x".repeat(80)}  ` }, { name: "x".repeat(64) }],
    [{ gpu_target: "rtx4090" }, { gpu_target: "current" }],
    [{ gpu_target: "toString" }, { gpu_target: "current" }],
    [{ gpu_target: "rtx3090_24gb" }, { gpu_target: "rtx3090_24gb" }],
    [{ ram_target_gb: "64" }, { ram_target_gb: 64 }],
    [{ ram_target_gb: 48 }, { ram_target_gb: 0 }],
    [{ storage_add_gb: "2000" }, { storage_add_gb: 2000 }],
    [{ storage_add_gb: 500 }, { storage_add_gb: 0 }],
    [{ planned_psu_w: "649.6" }, { planned_psu_w: 650 }],
    [{ planned_psu_w: 5000 }, { planned_psu_w: 2000 }],
    [{ planned_psu_w: -20 }, { planned_psu_w: 0 }],
    [{ planned_psu_w: "beaucoup" }, { planned_psu_w: 0 }],
    [{ case_clearance_mm: 1200.4, candidate_gpu_length_mm: "305.5" }, { case_clearance_mm: 1000, candidate_gpu_length_mm: 306 }],
    [{ airflow: "HIGH" }, { airflow: "unknown" }],
    [{ airflow: "standard" }, { airflow: "standard" }],
    [{ psu_purchase_required: "true", cooling_purchase_required: 1 }, { psu_purchase_required: false, cooling_purchase_required: false }],
    [{ psu_purchase_required: true, cooling_purchase_required: true }, { psu_purchase_required: true, cooling_purchase_required: true }],
  ];
  for (const [input, expected] of cases) {
    assert.deepEqual(normalizeDigitalTwinDraft(input), { ...defaultDigitalTwinDraft(), ...expected }, JSON.stringify(input));
  }
});

test("machine twin reads the scan and its probes, unknowns stay null", () => {
  const twin = buildMachineTwin(scan({ ram_gb: null, vram_gb: undefined }, { memory: { memory_type: "To Be Filled By O.E.M.", configured_clock_mhz: null } }), LABELS);
  assert.equal(twin.ram.total_gb, 32, "memory probe total when the scan has none");
  assert.equal(twin.ram.type, "");
  assert.equal(twin.ram.configured_clock_mhz, 3600, "speed when no configured clock");
  assert.equal(twin.gpu.vram_gb, 12, "probe VRAM when the scan has none");
  assert.equal(twin.os, "Debian 12");
  assert.deepEqual(twin.runtime, { ollama: true, ollama_wsl: false, rocm_version: "", cuda_driver_max: "12.4" });
  assert.equal(twin.motherboard.label, "ASUS B550 1");

  const bare = buildMachineTwin({ machine_key: "k", vram_gb: "12", ram_gb: "16" }, { gpuDisplayLabel: "GPU non déterminé" });
  assert.equal(bare.name, "Machine non scannée");
  assert.equal(bare.gpu.name, "GPU non déterminé");
  assert.equal(bare.gpu.vram_gb, null, "a numeric text is not a number");
  assert.equal(bare.ram.total_gb, null);
  assert.equal(bare.ram.source, "not_detected");
  assert.equal(bare.gpu.source, "not_detected");
  assert.equal(bare.ram.channel_mode, "unknown");
});

test("no run without a scanned machine key", () => {
  assert.equal(run({}, { machine: null }), null);
  assert.equal(run({}, { machine: scan({ machine_key: "  " }) }), null);
});

test("the run document's fixed members and binding", () => {
  const result = run({}, { record: { upgrade_catalog_version: "up-7" }, manifest: { upgrade_catalog_version: "up-m" } });
  assert.equal(result.schema, DIGITAL_TWIN_SCHEMA);
  assert.equal(result.scenario_version, "1.0.0");
  assert.equal(result.generated_at, ISO);
  assert.deepEqual([result.simulation_only, result.local_only, result.physical_field_proof], [true, true, false]);
  assert.deepEqual(result.binding, { machine_key: "mk-1", app_version: "0.1.2", build_id: "b1", source_commit: "c1", upgrade_catalog_version: "up-7" });
  assert.equal(run({}, { manifest: { upgrade_catalog_version: "up-m" } }).binding.upgrade_catalog_version, "up-m");
  assert.equal(run({}).binding.upgrade_catalog_version, "");
  assert.deepEqual(result.provenance.map((entry) => entry.kind), ["measured", "catalog", "user_declared", "estimated"]);
  assert.deepEqual(result.compatibility.checks.map((entry) => entry.key), ["ram", "gpu", "storage"]);
  assert.deepEqual(result.target.changed_components, []);
  assert.equal(result.impact.cost_is_live, false);
  assert.deepEqual(result.impact.cost_eur, { min: 0, max: 0 });
});

test("checks come in order and name their sources", () => {
  const result = run({ gpu_target: "rtx4060ti_16gb", ram_target_gb: 64, storage_add_gb: 1000 },
    { machine: scan({ storage_free_gb: null }) });
  assert.deepEqual(result.compatibility.checks.map((entry) => [entry.key, entry.status]), [
    ["ram_capacity", "confirmed"], ["ram_type", "probable"], ["ram_slots", "probable"],
    ["pcie", "probable"], ["psu", "unknown"], ["power_connectors", "unknown"], ["case_clearance", "unknown"],
    ["cooling", "unknown"], ["driver", "unknown"],
    ["storage_baseline", "unknown"], ["storage_interface", "unknown"],
  ]);
  assert.deepEqual(result.target.changed_components, ["ram", "gpu", "storage"]);
  assert.equal(checkOf(result, "ram_capacity").detail, "64 Go restent sous le plafond détecté de 128 Go.");
  assert.equal(checkOf(result, "ram_capacity").source, "linux_sysfs_dmi+dmidecode");
  assert.equal(checkOf(result, "ram_type").detail, "DDR4 détectée ; le type correspond, mais fréquence, kit et QVL restent à vérifier.");
  assert.equal(checkOf(result, "ram_slots").detail, "2/4 slots détectés ; appairage et QVL restent à vérifier.");
  assert.equal(checkOf(result, "ram_slots").source, "dmidecode");
  assert.equal(checkOf(result, "pcie").detail, "Lien x16 Gen 4 détecté ; compatibilité électrique probable, performances/BIOS à confirmer.");
  assert.equal(checkOf(result, "psu").detail, "550 W recommandés pour la cible ; puissance et qualité de l'alimentation actuelle inconnues.");
  assert.match(checkOf(result, "psu").source, /^https:\/\/www\.nvidia\.com\//);
  assert.equal(checkOf(result, "cooling").detail, "165 W GPU : flux d'air et dégagement thermique à confirmer.");
  assert.equal(checkOf(result, "storage_baseline").source, "scan Veltrano");
  assert.equal(result.target.storage_free_gb, null);
  assert.equal(result.compatibility.status, "unknown");
  assert.equal(result.compatibility.confidence, "low");
});

test("RAM checks", () => {
  const cases = [
    // [draft, scan override, probes, key, status, detail]
    [{ ram_target_gb: 64 }, {}, { board: { max_memory_gb: 32 } }, "ram_capacity", "blocked", "64 Go dépassent le plafond détecté de 32 Go."],
    [{ ram_target_gb: 64 }, {}, { board: { max_memory_gb: null } }, "ram_capacity", "unknown", "Plafond carte mère non exposé : manuel constructeur/QVL requis."],
    [{ ram_target_gb: 64 }, {}, { memory: { memory_type: "Unknown" } }, "ram_type", "unknown", "Type DDR non exposé : ne pas acheter avant vérification du manuel ou de la référence des barrettes."],
    [{ ram_target_gb: 64 }, {}, { memory: { module_count: null } }, "ram_slots", "unknown", "4 slots carte mère détectés, mais le nombre de barrettes installées n'est pas exposé."],
    [{ ram_target_gb: 64 }, {}, { memory: { module_count: 4 } }, "ram_slots", "probable", "4/4 slots occupés : prévoir le remplacement du kit complet."],
    [{ ram_target_gb: 64 }, {}, { board: { memory_slots: null } }, "ram_slots", "unknown", "Nombre de slots non confirmé."],
    [{ ram_target_gb: 32 }, {}, {}, "ram", "not_applicable", "RAM conservée."],
    [{ ram_target_gb: 128 }, { ram_gb: null }, { memory: { total_gb: null } }, "ram_baseline", "unknown", "La capacité RAM actuelle n'est pas exposée ; aucun gain avant/après ne peut être calculé."],
  ];
  for (const [draft, over, probes, key, status, detail] of cases) {
    const result = run(draft, { machine: scan(over, probes) });
    const found = checkOf(result, key);
    assert.ok(found, `${key} missing for ${JSON.stringify([draft, over, probes])}`);
    assert.deepEqual([found.status, found.detail], [status, detail], key);
  }
  const slotSource = checkOf(run({ ram_target_gb: 64 }, { machine: scan({}, { board: { memory_slots: null } }) }), "ram_slots").source;
  assert.equal(slotSource, "linux_sysfs_dmi+dmidecode", "unknown slot count is the board's statement");
});

test("a 128 GB target with unknown current RAM", () => {
  const result = run({ ram_target_gb: 128 }, { machine: scan({ ram_gb: null }, { memory: { total_gb: null } }) });
  assert.equal(checkOf(result, "ram_baseline").status, "unknown");
  assert.equal(result.target.ram_gb, 128);
  const ram = result.impact.cost_components.find((entry) => entry.key === "ram");
  assert.deepEqual([ram.label, ram.min_eur, ram.max_eur], ["128 Go DDR4", 260, 600]);
  assert.deepEqual(result.impact.cost_eur, { min: 260, max: 600 });
  assert.equal(ram.currency, "EUR");
  assert.equal(ram.is_live, false);
  assert.equal(ram.basis, "internal_editorial_range");
});

test("GPU checks: power, clearance, cooling, PCIe and baseline", () => {
  const cases = [
    [{ gpu_target: "rtx3090_24gb", case_clearance_mm: 300 }, {}, {}, "case_clearance", "blocked", "300 mm disponibles pour 313 mm sur le modèle de référence."],
    [{ gpu_target: "rtx3090_24gb", case_clearance_mm: 320 }, {}, {}, "case_clearance", "probable", "320 mm disponibles pour 313 mm sur le modèle de référence."],
    [{ gpu_target: "rtx3060_12gb", case_clearance_mm: 250, candidate_gpu_length_mm: 242 }, {}, {}, "case_clearance", "probable", "250 mm disponibles pour 242 mm déclarés pour la carte choisie."],
    [{ gpu_target: "rtx3060_12gb", case_clearance_mm: 250 }, {}, {}, "case_clearance", "unknown", "Mesurer le boîtier et relever la longueur du modèle exact avant achat."],
    [{ gpu_target: "rtx3060_12gb", airflow: "standard" }, {}, {}, "cooling", "probable", "Flux standard déclaré, cohérent avec cette enveloppe GPU ; contrôle thermique requis."],
    [{ gpu_target: "rtx4060ti_16gb", airflow: "standard" }, {}, {}, "cooling", "probable", "Flux standard déclaré, cohérent avec cette enveloppe GPU ; contrôle thermique requis."],
    [{ gpu_target: "rtx3090_24gb", airflow: "standard" }, {}, {}, "cooling", "unknown", "350 W GPU : flux d'air et dégagement thermique à confirmer."],
    [{ gpu_target: "rtx3090_24gb", airflow: "high" }, {}, {}, "cooling", "probable", "Bon flux d'air déclaré ; températures à revalider après montage."],
    [{ gpu_target: "rtx3090_24gb", planned_psu_w: 650 }, {}, {}, "psu", "blocked", "650 W déclarés, sous les 750 W recommandés."],
    [{ gpu_target: "rtx3090_24gb", planned_psu_w: 750 }, {}, {}, "psu", "probable", "750 W déclarés pour 750 W recommandés ; qualité, rails et âge restent à contrôler."],
    [{ gpu_target: "rtx3060_12gb" }, {}, { gpu: { pcie_link_width_max: null, pcie_link_width_current: 4 } }, "pcie", "unknown", "Largeur du slot PCIe principal non confirmée par le système."],
    [{ gpu_target: "rtx3060_12gb" }, {}, { gpu: { pcie_link_width_max: null, pcie_link_gen_max: null, pcie_link_gen_current: null } }, "pcie", "probable", "Lien x8 détecté ; compatibilité électrique probable, performances/BIOS à confirmer."],
    [{ gpu_target: "rtx3060_12gb" }, { vram_gb: null }, { gpu: { vram_gb: null } }, "gpu_baseline", "unknown", "La mémoire modèle actuelle n'est pas exposée ; aucun modèle nouvellement débloqué ne sera affirmé."],
    [{ gpu_target: "rtx3060_12gb" }, { unified_memory: true }, {}, "gpu_baseline", "unknown", "La mémoire unifiée n'est pas une VRAM GPU directement comparable ; aucun downgrade ni modèle nouvellement débloqué ne sera affirmé."],
  ];
  for (const [draft, over, probes, key, status, detail] of cases) {
    const result = run(draft, { machine: scan(over, probes) });
    const found = checkOf(result, key);
    assert.ok(found, `${key} missing for ${JSON.stringify(draft)}`);
    assert.deepEqual([found.status, found.detail], [status, detail], `${key} ${JSON.stringify(draft)}`);
  }
  const declared = checkOf(run({ gpu_target: "rtx3060_12gb", case_clearance_mm: 200, candidate_gpu_length_mm: 242 }), "case_clearance");
  assert.deepEqual([declared.status, declared.source], ["blocked", "user_declared"]);
  assert.equal(run({ gpu_target: "rtx3090_24gb", case_clearance_mm: 300 }).decision.key, "blocked");
});

test("cost components and their order", () => {
  const result = run({
    gpu_target: "rtx3090_24gb", ram_target_gb: 64, storage_add_gb: 2000, psu_purchase_required: true, planned_psu_w: 850,
    cooling_purchase_required: true, airflow: "high",
  });
  assert.deepEqual(result.impact.cost_components.map((entry) => [entry.key, entry.label, entry.min_eur, entry.max_eur]), [
    ["gpu", "RTX 3090 24 Go", 650, 950],
    ["ram", "64 Go DDR4", 130, 260],
    ["storage", "SSD 2 To", 100, 180],
    ["psu", "Alimentation 850 W", 130, 240],
    ["cooling", "Boîtier / refroidissement bon flux d'air", 80, 250],
  ]);
  assert.deepEqual(result.impact.cost_eur, { min: 1090, max: 1880 });

  const psuFromCard = run({ gpu_target: "rtx3060_12gb", psu_purchase_required: true });
  assert.deepEqual(psuFromCard.impact.cost_components.at(-1), {
    ...psuFromCard.impact.cost_components.at(-1), key: "psu", label: "Alimentation 550 W", min_eur: 80, max_eur: 170,
  });
  const noCard = run({ psu_purchase_required: true, planned_psu_w: 1000 });
  assert.deepEqual(noCard.impact.cost_components, [], "a power supply without a target card adds no cost");
  const cooling = run({ cooling_purchase_required: true });
  assert.deepEqual(cooling.impact.cost_components.map((entry) => entry.label), ["Boîtier / refroidissement à choisir"]);
  const ramNoType = run({ ram_target_gb: 64 }, { machine: scan({}, { memory: { memory_type: "" } }) });
  assert.equal(ramNoType.impact.cost_components[0].label, "64 Go RAM");
  assert.deepEqual(run({ ram_target_gb: 32 }).impact.cost_components, [], "a target at the current RAM costs nothing");
});

test("newly reachable models and unlocked uses", () => {
  const record = {
    blocked_next: [
      { name: "Qwen", params: "14B", vram_q4: 10 },
      { name: "Gemma", params: "27B", vram_q4: 15 },
      { name: "Mixtral", params: "8x7B", vram_q4: 26 },
      { name: "Qwen", params: "32B", vram_q4: 20 },
      { name: "NoNeed" },
    ],
    blocked: [{ name: "Ignored", vram_q4: 14 }],
  };
  const result = run({ gpu_target: "rtx3090_24gb" }, { machine: scan({ vram_gb: 8 }), record });
  assert.deepEqual(result.impact.newly_reachable_models.map((entry) => entry.name), ["Qwen", "Gemma", "Qwen"]);
  assert.deepEqual(result.impact.unlocked_uses, [
    "7B/8B confortables et plusieurs 14B quantifiés",
    "image locale, 14B plus sereins et contexte plus large",
    "32B quantifiés et davantage de marge d'offload GPU",
  ]);
  const fromBlocked = run({ gpu_target: "rtx4060ti_16gb" }, { machine: scan({ vram_gb: 8 }), record: { blocked: record.blocked } });
  assert.deepEqual(fromBlocked.impact.newly_reachable_models.map((entry) => entry.name), ["Ignored"]);
  const many = { blocked_next: Array.from({ length: 12 }, (_, index) => ({ name: `m${index}`, vram_q4: 13 })) };
  assert.equal(run({ gpu_target: "rtx4060ti_16gb" }, { record: many }).impact.newly_reachable_models.length, 8);
  const unified = run({ gpu_target: "rtx3090_24gb" }, { machine: scan({ unified_memory: true, vram_gb: 8 }), record });
  assert.deepEqual(unified.impact.newly_reachable_models, [], "unified memory never reports a newly reachable model");

  const uses = run({ ram_target_gb: 128, storage_add_gb: 1000 }, { machine: scan({ vram_gb: null, storage_free_gb: null }, { gpu: { vram_gb: null } }) });
  assert.deepEqual(uses.impact.unlocked_uses, [
    "RAG, Lorekiln/Obsidian et multitâche plus lourd",
    "offload CPU et gros contextes à valider par benchmark",
    "bibliothèque de modèles et datasets plus large",
  ]);
  assert.ok(run({}, { machine: scan({ storage_free_gb: 600 }) }).impact.unlocked_uses.includes("bibliothèque de modèles et datasets plus large"));
});

test("power estimate and delta", () => {
  const cases = [
    [{ gpu_target: "rtx3090_24gb" }, {}, 350, 180],
    [{ gpu_target: "rtx3060_12gb" }, { gpu: { power_limit_w: 200 } }, 170, -30],
    [{ gpu_target: "rtx3090_24gb" }, { gpu: { power_limit_w: null } }, 350, null],
    [{}, {}, 170, null],
    [{}, { gpu: { power_limit_w: null } }, 0, null],
  ];
  for (const [draft, probes, power, delta] of cases) {
    const result = run(draft, { machine: scan({}, probes) });
    assert.deepEqual([result.impact.estimated_gpu_power_w, result.impact.estimated_power_delta_w], [power, delta], JSON.stringify([draft, probes]));
  }
});

test("decision precedence: blocked > no_buy > candidate > measure_first", () => {
  const twentyFour = scan({ vram_gb: 24 }, { gpu: { vram_gb: 24 } });
  const reach = { blocked_next: [{ name: "Qwen", params: "14B", vram_q4: 14 }] };
  const cases = [
    ["blocked beats the downgrade", { gpu_target: "rtx3060_12gb", planned_psu_w: 300 }, { machine: twentyFour }, "blocked", "Corriger les contraintes bloquantes avant toute commande."],
    ["downgrade without any benchmark", { gpu_target: "rtx3060_12gb" }, { machine: twentyFour }, "no_buy", "La cible réduit une capacité GPU mesurée et ne constitue pas un upgrade utile."],
    ["downgrade not claimed on unified memory", { gpu_target: "rtx3060_12gb" }, { machine: scan({ unified_memory: true, vram_gb: 24 }) }, "measure_first", null],
    ["proof and nothing changes", {}, { proven: true }, "no_buy", "La machine et la preuve locale ne montrent aucun nouveau palier utile dans ce scénario."],
    ["nothing changes, no proof", {}, {}, "measure_first", "Le bénéfice n'est pas encore démontré par les données disponibles."],
    ["proof, nothing changes, RAM unknown", {}, { proven: true, machine: scan({ ram_gb: null }, { memory: { total_gb: null } }) }, "measure_first", null],
    ["proof, same-VRAM card swap", { gpu_target: "rtx3060_12gb" }, { proven: true }, "no_buy", "La machine et la preuve locale ne montrent aucun nouveau palier utile dans ce scénario."],
    ["proof, but storage added", { storage_add_gb: 1000 }, { proven: true }, "candidate", "Le scénario apporte une capacité identifiable, mais les inconnues physiques doivent être levées."],
    ["proof, bigger card", { gpu_target: "rtx4060ti_16gb" }, { proven: true }, "measure_first", null],
    ["bigger card reaching a model", { gpu_target: "rtx4060ti_16gb" }, { record: reach }, "candidate", null],
    ["RAM change", { ram_target_gb: 64 }, {}, "candidate", null],
    ["proof, RAM change", { ram_target_gb: 64 }, { proven: true }, "candidate", null],
  ];
  for (const [name, draft, options, key, rationale] of cases) {
    const decision = run(draft, options).decision;
    assert.equal(decision.key, key, name);
    if (rationale) assert.equal(decision.rationale, rationale, name);
  }
});

test("compatibility status, statement and confidence", () => {
  const c = (status) => ({ status });
  const cases = [
    [[c("not_applicable"), c("confirmed")], "compatible", "high"],
    [[c("probable")], "probable", "mixed"],
    [[c("probable"), c("unknown")], "unknown", "mixed"],
    [[c("probable"), c("unknown"), c("unknown")], "unknown", "low"],
    [[c("blocked"), c("unknown")], "blocked", "mixed"],
  ];
  for (const [checks, status, confidence] of cases) {
    const result = compatibilityOf(checks);
    assert.deepEqual([result.status, result.confidence], [status, confidence]);
  }
  assert.equal(compatibilityOf([c("blocked")]).statement, "Au moins une contrainte bloque ce scénario avec les données fournies.");
  assert.equal(compatibilityOf([]).statement, "Les contraintes renseignées sont cohérentes ; montage et benchmark restent nécessaires.");
});

test("summary is bound to the current machine key", () => {
  const result = run({ gpu_target: "rtx3090_24gb" }, { machine: scan({ vram_gb: 8 }), record: { blocked_next: [{ name: "Qwen", params: "14B", vram_q4: 10 }] } });
  assert.equal(digitalTwinSummaryOf(result, "other"), null);
  assert.equal(digitalTwinSummaryOf(result, ""), null);
  assert.equal(digitalTwinSummaryOf(null, "mk-1"), null);
  const summary = digitalTwinSummaryOf(result, "mk-1");
  assert.equal(summary.scenario_name, "Upgrade à étudier");
  assert.equal(summary.decision.key, "candidate");
  assert.deepEqual(summary.newly_reachable_models, ["Qwen 14B"]);
  assert.deepEqual(summary.cost_eur, { min: 650, max: 950 });
  assert.deepEqual(summary.cost, { min: 650, max: 950, currency: "EUR", basis: "internal_editorial_range", as_of: "2026-07-11", source: "Estimation interne Veltrano France ; prix non temps réel", is_live: false });
  assert.deepEqual(summary.cost_components[0], {
    key: "gpu", label: "RTX 3090 24 Go", min_eur: 650, max_eur: 950, currency: "EUR", as_of: "2026-07-11",
    source: "Estimation interne Veltrano France ; prix non temps réel", is_live: false,
    provenance: "catalogue Veltrano 2026-07-11 ; prix non temps réel",
  });
  assert.deepEqual(summary.target, { gpu: "RTX 3090 24 Go", vram_gb: 24, ram_gb: 32, storage_free_gb: 300, storage_added_gb: 0, changed_components: ["gpu"] });
  // A stored run with odd members still summarises safely.
  const odd = digitalTwinSummaryOf({ binding: { machine_key: "k" }, impact: { cost_components: [{ key: "x", is_live: "true" }] } }, "k");
  assert.deepEqual(odd.compatibility, { status: "unknown", confidence: "low", unknown_count: 0, probable_count: 0, blocked_count: 0 });
  assert.equal(odd.cost_components[0].is_live, false);
  assert.equal(odd.cost_components[0].currency, "EUR");
});

test("shortcuts: active key, pressing, stored key", () => {
  const cases = [
    [{}, "auto"],
    [{ name: "Renamed", case_clearance_mm: 300, candidate_gpu_length_mm: 250 }, "auto"],
    [{ gpu_target: "rtx3060_12gb", ram_target_gb: 64 }, "vram12"],
    [{ gpu_target: "rtx4060ti_16gb" }, "vram16"],
    [{ gpu_target: "rtx3090_24gb" }, "vram24"],
    [{ ram_target_gb: 64 }, "ram64"],
    [{ ram_target_gb: 32 }, ""],
    [{ airflow: "high" }, ""],
    [{ psu_purchase_required: true }, ""],
  ];
  for (const [draft, key] of cases) assert.equal(activeShortcutKey({ ...defaultDigitalTwinDraft(), ...draft }), key, JSON.stringify(draft));

  const current = { ...defaultDigitalTwinDraft(), name: "Mon PC", ram_target_gb: 32, airflow: "high" };
  assert.deepEqual(applyShortcutToDraft("auto", current), defaultDigitalTwinDraft());
  assert.deepEqual(applyShortcutToDraft("vram16", current), { ...current, gpu_target: "rtx4060ti_16gb" });
  assert.deepEqual(applyShortcutToDraft("ram64", current), { ...current, ram_target_gb: 64 });

  for (const [raw, key] of [["vram24", "vram24"], ['"ram64"', "ram64"], ["vram8", "auto"], [null, "auto"], ["{", "auto"], ["", "auto"]]) {
    assert.equal(readShortcutKey(raw), key, String(raw));
  }
});

test("upgrade impact of the priority upgrade", () => {
  const machine = scan({ vram_gb: 8, ram_gb: 16, storage_free_gb: null });
  const blocked = [
    { name: "A", vram_q4: 10 }, { name: "B", vram_q4: 12 }, { name: "C", vram_q4: 13 }, { name: "D", vram_q4: 0 },
    { name: "E", vram_q4: 9 }, { name: "F", vram_q4: 11 }, { name: "G", vram_q4: 11.5 }, { name: "H", vram_q4: 12 },
  ];
  const upgrades = ["Texte seul", {
    name: "RTX 3060 12 Go + SSD NVMe", reason: "VRAM", guide_url: "/blog/x", price_range_eur: "250-330 EUR", avoid: "8 Go",
    effects: { ram_gb: 32 },
  }];
  const impact = buildUpgradeImpactFrom({ shortcutKey: "auto", effectiveUpgrades: upgrades, scan: machine, blocked, score: 61, completeUrl: (path) => `https://w.example${path}` });
  assert.equal(impact.primary, upgrades[1]);
  assert.deepEqual(impact.current, { vram_gb: 8, ram_gb: 16, storage_free_gb: 0 });
  assert.deepEqual(impact.next, { vram_gb: 12, ram_gb: 32, storage_free_gb: 500 });
  assert.deepEqual(impact.newly_reachable.map((entry) => entry.name), ["A", "B", "E", "F", "G"]);
  assert.deepEqual([impact.guide_url, impact.price, impact.avoid, impact.score, impact.shortcut], ["https://w.example/blog/x", "250-330 EUR", "8 Go", 61, "auto"]);

  const simulated = buildUpgradeImpactFrom({ shortcutKey: "ram64", effectiveUpgrades: upgrades, scan: machine, blocked: [], score: null });
  assert.equal(simulated.primary.simulated, true);
  assert.equal(simulated.primary.label, "64 Go RAM");
  assert.deepEqual(simulated.next, { vram_gb: 8, ram_gb: 64, storage_free_gb: 0 });
  const vram24 = buildUpgradeImpactFrom({ shortcutKey: "vram24", effectiveUpgrades: [], scan: scan({ vram_gb: 24 }), blocked: [], score: null });
  assert.equal(vram24.next.vram_gb, 24, "an effect never lowers a value");
  const none = buildUpgradeImpactFrom({ shortcutKey: "unknown-key", effectiveUpgrades: ["texte"], scan: null, blocked: [], score: null });
  assert.equal(none.primary, null);
  assert.equal(none.shortcut, "auto");
  assert.deepEqual(none.next, { vram_gb: 0, ram_gb: 0, storage_free_gb: 0 });
});

test("store: reading, saving, 20 scenarios, activation by machine", () => {
  for (const raw of [null, "", "{", "[]", JSON.stringify({ schema: "other", scenarios: [{ id: "a" }] }), "null"]) {
    assert.deepEqual(readDigitalTwinStore(raw), emptyDigitalTwinStore(), String(raw));
  }
  const odd = readDigitalTwinStore(JSON.stringify({
    schema: DIGITAL_TWIN_SCHEMA, scenarios: [{ id: "a" }, 5, null, { id: "" }, ...Array.from({ length: 25 }, (_, i) => ({ id: `s${i}` }))],
    active_by_machine: ["x"],
  }));
  assert.equal(odd.scenarios.length, 20);
  assert.deepEqual(odd.active_by_machine, {});

  let store = emptyDigitalTwinStore();
  const first = run({ name: "Premier" });
  for (let index = 0; index < 21; index += 1) {
    const result = index === 0 ? first : run({ name: `S${index}` });
    ({ store } = addDigitalTwinScenario(store, result, 1000 + index, ISO));
  }
  assert.equal(store.scenarios.length, 20);
  assert.equal(store.scenarios[0].id, "twin-1020-21");
  assert.equal(store.scenarios[0].result.draft.name, "S20");
  assert.ok(!store.scenarios.some((entry) => entry.result.draft.name === "Premier"), "the oldest is dropped");
  assert.equal(store.active_by_machine["mk-1"], "twin-1020-21");
  assert.equal(activeScenarioFor(store, "mk-1").id, "twin-1020-21");
  assert.equal(previousScenarioFor(store, "mk-1").id, store.scenarios[1].id);
  const roundTrip = readDigitalTwinStore(JSON.stringify(store));
  assert.deepEqual(roundTrip, store);

  const other = run({ name: "Autre" }, { machine: scan({ machine_key: "mk-2" }) });
  ({ store } = addDigitalTwinScenario(store, other, 5000, ISO));
  assert.equal(scenariosForMachine(store, "mk-2").length, 1);
  assert.equal(scenariosForMachine(store, "mk-1").length, 19);
  assert.equal(activeScenarioFor(store, "mk-1").id, "twin-1020-21", "saving for another machine keeps this machine's active scenario");
  assert.equal(previousScenarioFor(store, "mk-2"), null);
  // A scenario marked active for a machine it does not belong to is not active there.
  const forged = { ...store, active_by_machine: { ...store.active_by_machine, "mk-1": store.scenarios[0].id } };
  assert.equal(activeScenarioFor(forged, "mk-1"), null);
});

test("file names sanitise the machine key", () => {
  const cases = [["mk-1_A", "mk-1_A"], ["a b/c:d.é", "a-b-c-d--"], ["", "machine"], [null, "machine"], ["../x", "---x"]];
  for (const [key, expected] of cases) assert.equal(sanitizeMachineKeyForFile(key), expected, String(key));
  assert.equal(digitalTwinFileName("a b", "json"), "veltrano-upgrade-digital-twin-a-b.json");
  assert.equal(digitalTwinFileName("", "md"), "veltrano-upgrade-digital-twin-machine.md");
});

test("short impact, Markdown and export document", () => {
  assert.equal(shortImpactText(null), [
    "# Impact upgrade Veltrano", "", "- Scénario: non calculé", "- Décision: mesurer avant achat",
    "- Compatibilité: inconnue · confiance faible", "- Cible: GPU actuel · ? Go RAM", "- Budget indicatif non temps réel: 0-0 EUR",
    "- Simulation locale uniquement ; vérifier physiquement alimentation, connecteurs, dimensions et slots avant achat.",
  ].join("\n"));
  const result = run({ name: "Gros GPU", gpu_target: "rtx3090_24gb", planned_psu_w: 850 }, {
    machine: scan({ vram_gb: 8, storage_free_gb: null }), record: { blocked_next: [{ name: "Qwen", params: "14B", vram_q4: 10 }] },
  });
  assert.match(shortImpactText(result), /- Scénario: Gros GPU\n- Décision: Scénario utile à vérifier\n- Compatibilité: unknown · confiance low\n- Cible: RTX 3090 24 Go · 32 Go RAM\n- Budget indicatif non temps réel: 650-950 EUR/);

  assert.equal(digitalTwinMarkdownOf(null), "## Upgrade Digital Twin\n\n- Aucun scénario calculé.");
  const markdown = digitalTwinMarkdownOf(result, { describe: (entry) => `ligne ${entry.name}` });
  const lines = markdown.split("\n");
  assert.deepEqual(lines.slice(0, 13), [
    "## Upgrade Digital Twin", "", "- Scénario: Gros GPU", "- Machine: Atelier", "- Décision: Scénario utile à vérifier",
    "- Compatibilité: unknown · confiance low",
    "- Portée: simulation locale, aucune preuve terrain physique et aucun achat automatique.",
    "- GPU: RTX 3060 -> RTX 3090 24 Go", "- VRAM utile: 8 -> 24 Go", "- RAM: 32 -> 32 Go",
    "- Stockage libre estimé: inconnu -> inconnu Go", "- Coût indicatif non temps réel: 650-950 EUR",
    "- Source prix: Estimation interne Veltrano France ; prix non temps réel · observation 2026-07-11",
  ]);
  for (const heading of ["### Contrôles", "### Modèles et usages potentiels", "### Provenance et limites"]) {
    const index = lines.indexOf(heading);
    assert.ok(index > 0, heading);
    assert.deepEqual([lines[index - 1], lines[index + 1]], ["", ""], `${heading} surrounded by empty lines`);
  }
  assert.ok(lines.includes("- Alimentation: probable · 850 W déclarés pour 750 W recommandés ; qualité, rails et âge restent à contrôler."));
  assert.ok(lines.includes("- Qwen 14B: ligne Qwen"));
  assert.ok(lines.includes("- Usage: 32B quantifiés et davantage de marge d'offload GPU"));
  assert.ok(lines.includes("- measured: scan Veltrano · machine, RAM si exposée, GPU, VRAM si exposée, stockage si exposé, PCIe quand exposé"));
  assert.equal(lines.at(-1), "- Limite: Aucun achat ne doit être déclenché avant vérification des inconnues physiques.");

  let { store } = addDigitalTwinScenario(emptyDigitalTwinStore(), result, 42, ISO);
  ({ store } = addDigitalTwinScenario(store, run({}, { machine: scan({ machine_key: "elsewhere" }) }), 43, ISO));
  const exported = digitalTwinExportDocumentOf(result, store, "mk-1", ISO);
  assert.equal(exported.schema, DIGITAL_TWIN_SCHEMA);
  assert.deepEqual([exported.local_only, exported.simulation_only, exported.physical_field_proof], [true, true, false]);
  assert.equal(exported.history.length, 1);
  assert.deepEqual(exported.comparison, [{
    id: "twin-42-1", scenario_name: "Gros GPU", decision: "candidate", compatibility: "unknown", confidence: "low",
    gpu: "RTX 3090 24 Go", vram_gb: 24, ram_gb: 32, cost_eur: { min: 650, max: 950 },
    cost: { min: 650, max: 950, currency: "EUR", basis: "internal_editorial_range", as_of: "2026-07-11", source: "Estimation interne Veltrano France ; prix non temps réel", is_live: false },
    physical_field_proof: false,
  }]);
});
