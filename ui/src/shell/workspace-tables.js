// The seven workspaces, their section menus and the named features that other
// panels open. Pure data.

export const WORKSPACE_SECTION_ALL = "__all__";
export const ALL_SECTIONS_LABEL = "Toutes les sections";
export const DEFAULT_PREREQUISITE_TEXT = "Analysez ce PC avant de continuer.";

/**
 * @typedef {{ key: string, button: string, text: string, title: string, subtitle: string, prerequisite: string }} WorkspaceTab
 * @typedef {Readonly<{ label: string, selector: string }>} WorkspaceSection
 * @typedef {Readonly<{ tab: string, panel: string, target: string | null, focus: string, label: string }>} WorkspaceFeature
 */

/** @type {readonly Readonly<WorkspaceTab>[]} */
export const WORKSPACE_TABS = Object.freeze([
  { key: "overview", button: "workspaceOverviewBtn", text: "Accueil", title: "Accueil", subtitle: "Décider quoi faire", prerequisite: "" },
  { key: "machine", button: "workspaceMachineBtn", text: "Machine", title: "Machine", subtitle: "Comprendre le matériel", prerequisite: "Identifiez le matériel avant d'interpréter les limites et les upgrades." },
  { key: "models", button: "workspaceModelsBtn", text: "Modèles", title: "Modèles", subtitle: "Choisir et gérer", prerequisite: "Détectez le matériel et Ollama avant de choisir ou gérer les modèles." },
  { key: "tests", button: "workspaceTestsBtn", text: "Tests", title: "Tests", subtitle: "Mesurer localement", prerequisite: "Détectez Ollama et les modèles installés avant de lancer une mesure locale." },
  { key: "assistant", button: "workspaceAssistantBtn", text: "Assistant", title: "Assistant", subtitle: "Utiliser les modèles", prerequisite: "Choisissez un modèle local ou vérifiez le runtime agentique avant de l'utiliser." },
  { key: "workflows", button: "workspaceWorkflowsBtn", text: "Mode avancé", title: "Atelier IA", subtitle: "Composer et prouver", prerequisite: "Créez d'abord un profil machine fiable avant de composer ou partager une capacité." },
  { key: "account", button: "workspaceAccountBtn", text: "Compte", title: "Compte", subtitle: "Sauver et partager", prerequisite: "Analysez la machine avant de sauvegarder un bilan ou signaler un résultat." },
].map((tab) => Object.freeze(tab)));

export const WORKSPACE_TAB_KEYS = Object.freeze(WORKSPACE_TABS.map((tab) => tab.key));

/** @param {string} label @param {string} panelClass @returns {WorkspaceSection} */
const section = (label, panelClass) => Object.freeze({ label, selector: `.${panelClass}` });

/** @type {Readonly<Record<string, readonly WorkspaceSection[]>>} */
export const WORKSPACE_SECTIONS = Object.freeze({
  overview: Object.freeze([
    section("Bilan machine", "readiness-panel"),
    section("Verdict immédiat", "verdict-panel"),
  ]),
  machine: Object.freeze([
    section("Matériel détecté", "machine-panel"),
    section("Dépannage GPU", "gpu-diagnostic-panel"),
    section("Capacité IA", "verdict-panel"),
    section("IA Image", "image-readiness-panel"),
    section("Guides d'achat", "buying-panel"),
    section("Preuve terrain", "field-test-panel"),
    section("Simuler un upgrade", "upgrade-digital-twin-panel"),
    section("Actions recommandées", "action-panel"),
    section("Résumé à partager", "decision-panel"),
  ]),
  models: Object.freeze([
    section("Modèles compatibles", "models-panel"),
    section("Prochain palier", "next-panel"),
    section("Nouveaux modèles", "new-models-panel"),
    section("Catalogues", "catalog-panel"),
    section("Modèles installés", "installed-panel"),
    section("Commandes Ollama", "commands-panel"),
  ]),
  tests: Object.freeze([
    section("Choisir un modèle", "prepare-panel"),
    section("Premier test", "first-test-panel"),
    section("Comparer des modèles", "arena-panel"),
    section("Tester un besoin privé", "private-workload-panel"),
    section("Suivre une opération", "operation-panel"),
    section("Mesurer un modèle", "benchmark-panel"),
    section("Optimiser les réglages", "model-autopilot-panel"),
    section("Suivre les performances", "flight-recorder-panel"),
    section("Deux machines", "private-machine-comparison-panel"),
    section("Historique des mesures", "benchmark-history-panel"),
  ]),
  assistant: Object.freeze([
    section("Améliorer un prompt", "quillmark-panel"),
    section("Diagnostiquer un agent", "agent-runtime-doctor-panel"),
    section("Prompts sauvegardés", "prompt-library-panel"),
    section("Parler à un modèle", "chat-panel"),
    section("Exporter la mémoire", "memory-panel"),
  ]),
  workflows: Object.freeze([
    section("Composer le plan", "dorudevir-composer-panel"),
    section("Lire un board", "board-observer-panel"),
    section("Affecter les rôles", "capability-router-panel"),
    section("Comparer des stacks", "brightfold-panel"),
    section("Lancer le pilote Codex", "dorudevir-arena-panel"),
    section("Vérifier les preuves", "evidence-ledger-panel"),
    section("Créer l'instantané IA", "capability-passport-panel"),
    section("Connecter une IA", "local-capability-bridge-panel"),
    section("Autoriser une action IA", "local-action-lane-panel"),
    section("Préparer Corvessa Desk", "strategy-bridge-panel"),
  ]),
  account: Object.freeze([
    section("Sauvegarde Veltrano", "account-panel"),
    section("Bilan machine", "readiness-panel"),
    section("Signaler un problème", "feedback-panel"),
    section("Historique local", "history-panel"),
  ]),
});

// target null means the panel itself is the target.
/**
 * @param {string} tab @param {string} panelClass @param {string | null} target @param {string} focus @param {string} label
 * @returns {WorkspaceFeature}
 */
const feature = (tab, panelClass, target, focus, label) =>
  Object.freeze({ tab, panel: `.${panelClass}`, target, focus, label });

/** @type {Readonly<Record<string, WorkspaceFeature>>} */
export const WORKSPACE_FEATURES = Object.freeze({
  recommendation: feature("tests", "prepare-panel", ".recommendation-engine-card", "[data-run-recommendation]", "Comparaison par usage"),
  arena: feature("tests", "arena-panel", null, "#runArenaBtn", "Arena locale"),
  autopilot: feature("tests", "model-autopilot-panel", null, "#runModelAutopilotBtn", "Réglages Ollama"),
  flight: feature("tests", "flight-recorder-panel", null, "#saveFlightReferenceBtn", "Suivi des performances"),
  benchmark: feature("tests", "benchmark-panel", null, "#benchmarkModelInput", "Benchmark local"),
  quillmark: feature("assistant", "quillmark-panel", null, "#quillmarkInput", "Amélioration du prompt"),
  readiness: feature("overview", "readiness-panel", "#readinessBox", "#readinessBox", "Bilan machine"),
  digital_twin: feature("machine", "upgrade-digital-twin-panel", null, "#simulateDigitalTwinBtn", "Simulation d'upgrade"),
  passport: feature("workflows", "capability-passport-panel", null, "#generateCapabilityPassportBtn", "Instantané de capacités"),
  bridge: feature("workflows", "local-capability-bridge-panel", null, "#startLocalCapabilityBridgeBtn", "Serveur MCP local"),
  action_lane: feature("workflows", "local-action-lane-panel", null, "#startLocalActionLaneBtn", "Actions IA contrôlées"),
  board: feature("workflows", "board-observer-panel", null, "#boardObserverUrl", "Board Observer"),
  dorudevir: feature("workflows", "dorudevir-composer-panel", null, "#dorudevirPriority", "Dorudevir Composer"),
  router: feature("workflows", "capability-router-panel", null, "#capabilityRouterObjective", "Capability Router"),
  dorudevir_arena: feature("workflows", "dorudevir-arena-panel", null, "#dorudevirArenaCandidate", "Dorudevir Arena"),
  brightfold: feature("workflows", "brightfold-panel", null, "#brightfoldBenchmark", "Brightfold"),
});
