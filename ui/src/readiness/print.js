// @ts-check
// The printable decision report: one A4 document built from a readiness
// report and a few extra facts (upgrade simulation, compatibility record,
// field profile), for whoever must decide what to install and whether to buy.
// Pure: returns HTML; every value is escaped.
import { escapeHtml } from "../core/escape.js";
import { vramPhrase } from "../models/format.js";
import { readinessArenaLabel, flightComparison } from "./report.js";
import { shortHash } from "../release/proof.js";

import { obj, objectOrNull, list, text, isNumber as isNum } from "../core/values.js";

/** @typedef {import("../types/readiness").ReadinessReport} ReadinessReport */
/** @typedef {import("../types/readiness").DecisionReportExtra} DecisionReportExtra */

/** @param {unknown} value */
const present = (value) => text(value).trim() !== "";
/** @param {unknown} value @param {string} fallback */
const or = (value, fallback) => (present(value) ? text(value) : fallback);
/** @param {unknown} value */
const dash = (value) => (isNum(value) ? String(value) : "--");
/** @param {unknown} value */
const e = (value) => escapeHtml(text(value));

/** @param {unknown} value @param {number} [max] */
export function pdfExcerpt(value, max = 360) {
  const clean = text(value).replace(/\s+/g, " ").trim();
  const chars = Array.from(clean);
  if (chars.length <= max) return clean;
  return `${chars.slice(0, max - 1).join("").trim()}…`;
}

// Half up, like every score the page shows.
/** @param {number} value */
const nearest = (value) => Math.floor(value + 0.5);

/**
 * @param {string} label @param {unknown} value @param {string} unit @param {unknown} max @param {string} caption
 */
export function pdfMetricBar(label, value, unit, max, caption) {
  const v = isNum(Number(value)) && value !== null && value !== "" ? Number(value) : 0;
  const m = Math.max(isNum(Number(max)) ? Number(max) : 0, 1);
  const percent = Math.min(100, Math.max(4, nearest((v / m) * 100)));
  const shown = v === 0 ? "à confirmer" : `${v}${text(unit)}`;
  return `<div class="pdf-metric"><div class="pdf-metric-head"><span>${e(label)}</span><strong>${e(shown)}</strong></div>`
    + `<div class="pdf-bar" role="img" aria-label="${e(`${label} ${percent}%`)}"><span style="width:${percent}%"></span></div>`
    + `<small>${e(caption)}</small></div>`;
}

/** @param {string} title @param {string} body */
const card = (title, body) => `<section class="pdf-card"><h3>${e(title)}</h3>${body}</section>`;
/** @param {unknown} value */
const p = (value) => `<p>${e(value)}</p>`;
/** @param {unknown} value */
const strong = (value) => `<strong>${e(value)}</strong>`;

// Upgrade figures: the simulation run (its summary and its compatibility
// statement) when one exists, else the upgrade impact.
/**
 * @param {ReadinessReport} report
 * @param {DecisionReportExtra} extra
 */
function upgradeFigures(report, extra) {
  const r = obj(report);
  const scan = obj(extra.scan);
  const first = list(r.upgrades)[0] || null;
  const run = objectOrNull(extra.simulation);
  /** @type {{ currentVram: unknown, currentRam: unknown, nextVram: unknown, nextRam: unknown, title: string, reason: string,
   *   price: string, avoid: string, guide: string, unlocked: unknown[], decisionKey: string, run: object | null }} */
  let f;
  if (run) {
    const cost = obj(run.cost_eur || run.cost);
    const decision = obj(run.decision);
    f = {
      currentVram: null, currentRam: null,
      nextVram: obj(run.target).vram_gb, nextRam: obj(run.target).ram_gb,
      title: or(decision.label, "Simulation à vérifier"),
      reason: or(decision.rationale, "Mesurer avant d'acheter."),
      price: `${isNum(cost.min) ? cost.min : 0}-${isNum(cost.max) ? cost.max : 0} EUR · estimation interne ${text(obj(run.cost).as_of)}, non temps réel`,
      avoid: or(extra.simulationStatement, "Vérifier les inconnues physiques avant achat."),
      guide: "",
      unlocked: list(run.newly_reachable_models),
      decisionKey: text(decision.key),
      run,
    };
  } else {
    const impact = obj(extra.impact);
    const primary = obj(impact.primary);
    f = {
      currentVram: obj(impact.current).vram_gb, currentRam: obj(impact.current).ram_gb,
      nextVram: obj(impact.next).vram_gb, nextRam: obj(impact.next).ram_gb,
      title: text(primary.name || primary.label), reason: text(primary.reason),
      price: text(impact.price || primary.price_range_eur), avoid: text(impact.avoid || primary.avoid),
      guide: text(impact.guide_url || primary.guide_url), unlocked: list(impact.newly_reachable), decisionKey: "",
      run,
    };
  }
  if (!present(f.title)) f.title = first ? first.title : "Pas d'achat urgent";
  if (!present(f.reason)) f.reason = first && present(first.reason) ? first.reason : "Mesurer davantage avant d'acheter.";
  if (!isNum(f.currentVram)) f.currentVram = isNum(scan.vram_gb) ? scan.vram_gb : null;
  if (!isNum(f.currentRam)) f.currentRam = isNum(scan.ram_gb) ? scan.ram_gb : null;
  if (!isNum(f.nextVram)) f.nextVram = f.currentVram;
  if (!isNum(f.nextRam)) f.nextRam = f.currentRam;
  return f;
}

/** @param {unknown} m */
const modelTitleOf = (m) => text(typeof m === "object" ? obj(m).title || obj(m).name || obj(m).model : m);

// extra: {scan, simulation, simulationStatement, impact, compatibility, fieldProfile {label, className, verdict}, now}
/**
 * @param {ReadinessReport} report
 * @param {DecisionReportExtra} [extra]
 */
export function decisionReportHtml(report, extra = {}) {
  const r = obj(report);
  const x = obj(extra);
  const m = obj(r.machine);
  const b = r.benchmark && typeof r.benchmark === "object" ? r.benchmark : null;
  const historical = r.benchmark_status === "historical_model_absent";
  const rec = r.recommended_model && typeof r.recommended_model === "object" ? r.recommended_model : null;
  const reco = r.recommendation_engine && typeof r.recommendation_engine === "object" ? r.recommendation_engine : null;
  const recoWinner = reco && reco.winner && typeof reco.winner === "object" ? reco.winner : null;
  const bottleneck = obj(r.bottleneck_explainer);
  const primary = obj(bottleneck.primary);
  const purchase = obj(bottleneck.purchase);
  const decision = obj(r.measured_decision);
  const proofCard = r.proof_card && typeof r.proof_card === "object" ? r.proof_card : null;
  const arena = r.arena && typeof r.arena === "object" ? r.arena : null;
  const arenaRan = Boolean(arena && present(arena.compromise));
  /** @type {import("../types/documents").FlightRecorderSummary | null} */
  const flightReference = r.flight_recorder && typeof r.flight_recorder === "object" ? r.flight_recorder : null;
  const flight = flightComparison(r);
  const twin = r.upgrade_digital_twin && typeof r.upgrade_digital_twin === "object" ? r.upgrade_digital_twin : null;
  const priv = r.private_workload_pack && typeof r.private_workload_pack === "object" ? r.private_workload_pack : null;
  const privWinner = priv && priv.winner && typeof priv.winner === "object" ? priv.winner : null;
  const q = r.quillmark && typeof r.quillmark === "object" ? r.quillmark : null;
  const doctor = objectOrNull(r.hardware_doctor);
  const rel = obj(r.release);
  const record = obj(x.compatibility);
  const up = upgradeFigures(r, x);
  const noBuy = Boolean(up.run) && up.decisionKey === "no_buy";

  const favour = (recoWinner && text(recoWinner.model)) || (rec && rec.ref) || text(r.test_model) || "à déterminer";
  const modelStatus = !rec ? "À déterminer" : rec.installed && rec.benchmarked ? "Installé et benchmarké" : rec.installed ? "Installé, à benchmarker" : "À installer";
  const speedText = b ? `${dash(b.estimated_tokens_per_second)} tok/s · ${dash(b.elapsed_ms)} ms${historical ? " · historique" : ""}` : "Benchmark local à lancer";
  const proofLabel = b ? `${text(b.model)} · ${dash(b.estimated_tokens_per_second)} tok/s${historical ? " · historique" : ""}` : "Benchmark à lancer";
  const nextActions = list(r.next).length ? list(r.next).slice(0, 4) : ["Sauvegarder ce PC.", "Tester un autre modèle local."];
  const recordModels = list(record.compatible || record.compatible_models || record.models);
  const compatibleCount = recordModels.length || list(r.models).length;
  const compatOnly = recordModels.filter((entry) => !present(obj(entry).ollama) && !present(obj(entry).ollama_ref) && !present(obj(entry).ref)).length;
  const installNow = (rec && rec.ref) || text(r.test_model) || "qwen3:0.6b";
  const installReason = (rec && (present(rec.fit) ? rec.fit : rec.strength)) || "Valider la machine avec un modèle local actionnable avant de monter en gamme.";
  const firstUpgrade = list(r.upgrades)[0] || null;
  let buyOnlyIf;
  if (present(purchase.headline) || present(purchase.summary)) buyOnlyIf = [purchase.headline, purchase.summary].filter(present).join(". ");
  else if (up.run) buyOnlyIf = `${up.title}. ${up.reason}`;
  else if (firstUpgrade) buyOnlyIf = `${firstUpgrade.title} seulement si le modèle visé reste bloqué ou trop lent après benchmark.`;
  else buyOnlyIf = "Aucun achat prioritaire tant qu'un benchmark local n'a pas montré un vrai blocage.";
  const share = present(r.share_url)
    ? [`Rapport partageable : ${r.share_url}`, text(r.share_url), "Lien public prêt pour comparer, demander un avis ou préparer un achat matériel."]
    : ["Rapport local prêt à exporter, sauvegarder ou partager depuis le compte Veltrano.", "À générer depuis le bouton Partager après sauvegarde compte.", "Génère un lien après sauvegarde compte pour conserver une preuve propre avant achat."];
  const blocked = list(record.blocked_next).length ? list(record.blocked_next) : list(record.blocked);
  const blockedTitles = blocked.slice(0, 4).map(modelTitleOf).filter(Boolean);
  const links = up.run ? [] : list(r.buying_links).slice(0, 4);
  const arenaLabel = readinessArenaLabel(r);
  const verdict = text(r.verdict);
  const gpuLine = `${text(m.gpu)} · ${vramPhrase(text(m.vram))} · ${text(m.ram)} RAM`;

  const parts = [];
  // 1. Hero
  parts.push(`<header class="pdf-hero pdf-keep"><div><span class="pdf-eyebrow">Veltrano Local Torvane</span><h1>Rapport IA locale</h1><p>${e(gpuLine)}</p></div>`
    + `<div class="pdf-score" aria-label="Score IA locale"><strong>${e(isNum(r.score) ? `${r.score}/100` : "--")}</strong><span>Score IA locale</span></div></header>`);
  // 2. Decision strip
  parts.push(`<section class="pdf-strip pdf-keep">${[
    ["Décision immédiate", or(verdict, "Tester avant d'acheter")], ["Modèle à privilégier", favour],
    ["Preuve locale", proofLabel], ["Goulot principal", or(primary.label, "Non mesuré")],
  ].map(([k, v]) => `<div><span>${e(k)}</span>${strong(v)}</div>`).join("")}</section>`);
  // 3. Executive grid
  parts.push(`<section class="pdf-grid pdf-exec">${[
    card("Ce PC peut faire", strong(or(verdict, `${compatibleCount} modèle(s) compatibles`)) + p(`${text(m.gpu)} avec ${vramPhrase(text(m.vram))} et ${text(m.ram)} RAM : privilégier les modèles compatibles puis confirmer par benchmark.`)),
    card("À installer maintenant", strong(installNow) + p(pdfExcerpt(installReason, 220))),
    card("Achat seulement si blocage", strong(up.title) + p(pdfExcerpt(buyOnlyIf, 220))),
    card("Preuve partageable", strong(b ? speedText : "Benchmark à produire") + p(pdfExcerpt(share[0], 220))),
  ].join("")}</section>`);
  // 4. Proof band
  const band = [
    b ? `Benchmark ${historical ? "historique, modèle absent" : "réel"} : ${text(b.model)} à ${dash(b.estimated_tokens_per_second)} tok/s` : "Benchmark court à lancer",
    present(primary.label) ? `Goulot : ${primary.label} · confiance ${or(primary.confidence, "aucune")} · ${or(purchase.headline, "Mesurer avant achat")}` : "Goulot non mesuré",
    proofCard ? `Carte de preuve : ${text(obj(proofCard.badge).label)} · protocole v2 · identité non attestée` : "Carte de preuve v2 à produire",
    q ? `Quillmark, grille heuristique : ${q.before_score}/100 -> ${q.after_score}/100` : "Quillmark non utilisé",
    arenaRan ? `Arena : ${arenaLabel}` : "Arena locale à comparer",
    recoWinner ? `Recommendation Engine : ${text(reco.verdict)} (${text(recoWinner.score)}/100)` : "Recommendation Engine v2 à lancer",
    privWinner ? `Tests privés : ${text(privWinner.model)} (${text(privWinner.score)}/100 · ${text(priv.pack)})` : "Tests privés à lancer dans l'espace Tests",
    flight ? `Flight Recorder : ${text(flight.headline)} · confiance ${or(flight.confidence, "aucune")}` : "Flight Recorder : aucune référence locale",
    present(obj(r.capability_passport).digest) ? `Instantané IA : checksum SHA-256 ${text(obj(r.capability_passport).digest)}` : "Instantané de capacités IA à générer dans Atelier IA",
    obj(r.local_capability_bridge).running === true ? "Passerelle locale : active sur 127.0.0.1 · lecture seule" : "Passerelle locale : désactivée par défaut",
    r.install_safety_preflight ? `Préflight installation : ${text(r.install_safety_preflight.model)} · ${text(r.install_safety_preflight.verdict)}` : "Préflight installation : non lancé",
    rec ? `Modèle suivant : ${rec.ref}` : "Modèle suivant à déterminer",
  ];
  parts.push(`<section class="pdf-band pdf-keep"><span class="pdf-eyebrow">Ce rapport sépare</span><h2>Preuves locales, simulation d'upgrade et contrôles physiques</h2><ul>${band.map((item) => `<li>${e(item)}</li>`).join("")}</ul></section>`);
  // 5. Share panel
  parts.push(`<section class="pdf-share pdf-keep"><div><h3>Rapport partageable</h3>${strong(present(r.share_url) ? "Lien public prêt" : "Lien à générer")}`
    + `${p(`Rapport local prêt. ${share[2]}`)}<code>${e(share[1])}</code></div>`
    + `<div><h3>Décision d'achat</h3>${noBuy ? strong("Aucun achat proposé") + p("Le scénario actif ne démontre aucun nouveau palier utile.")
      : strong("Achat seulement après vérification") + p("Le dossier compare VRAM, RAM, refroidissement et budget après benchmark et vérification physique, sans lien marchand.")}</div></section>`);
  // 6. Field summary
  const field = obj(x.fieldProfile);
  parts.push(`<section class="pdf-field pdf-keep"><span class="pdf-eyebrow">Synthèse terrain</span><h2>Ce qui doit rester lisible dans le PDF</h2>`
    + p("Le lecteur doit comprendre le matériel, le modèle conseillé, la preuve locale et l'achat utile sans relire toute l'application.")
    + `<div class="pdf-grid">${[
      card("Profil terrain", strong(or(field.label, or(field.className, "Machine scannée"))) + p(or(field.verdict, "Profil déterminé par le scan matériel."))),
      card("Compatibilité modèles", strong(`${compatibleCount} compatibles`) + p(`${list(r.models).length} modèle(s) mis en avant dans le rapport, benchmark local requis avant décision finale.`)),
      card("Garde-fou médias", strong(`${compatOnly} compatibilité seulement`) + p("Image, audio ou vidéo restent visibles pour le matériel, sans bouton Bench chat ni Dialogue.")),
      card("Achat utile", strong(up.title) + p(noBuy ? "Aucun achat utile pour ce scénario." : "Guide interne seulement après benchmark et contrôles physiques.")),
    ].join("")}</div></section>`);
  // 7. Card grid
  const scan = obj(x.scan);
  const cards = [];
  cards.push(card("Profil technique", strong(`${compatibleCount} modèle(s) compatibles détectés`)
    + pdfMetricBar("Score", r.score, "/100", 100, "Lecture rapide du potentiel IA locale de cette machine.")
    + pdfMetricBar("VRAM", scan.vram_gb, " Go", 24, "La VRAM détermine les gros modèles confortables en local.")
    + pdfMetricBar("RAM", scan.ram_gb, " Go", 128, "La RAM aide le RAG, les gros contextes et le multitâche.")));
  cards.push(card("Machine détectée", strong(or(m.name, m.gpu)) + p(`CPU : ${text(m.cpu)}`) + p(`GPU : ${text(m.gpu)}`)
    + p(`RAM : ${text(m.ram)} · VRAM : ${text(m.vram)}`) + p(`OS : ${text(m.os)} · Ollama : ${text(m.ollama)}`)
    + p(`Build : ${or(rel.build_id, or(rel.app_version, "non chargé"))} · SHA : ${or(shortHash(rel.sha256), "non chargé")}`)));
  const ram = obj(doctor && doctor.ram);
  const dgpu = obj(doctor && doctor.gpu);
  const firstAction = doctor && Array.isArray(doctor.actions) && doctor.actions.length ? doctor.actions[0] : "";
  cards.push(card("Hardware Doctor", strong(doctor ? `${dash(doctor.score)}/100 · ${text(doctor.headline)}` : "À calculer")
    + p(or(doctor && doctor.summary, "Le scan affichera RAM, driver, runtime et signaux GPU disponibles."))
    + p(doctor && Number(ram.module_count) > 0 ? `RAM : ${ram.module_count} module(s), ${text(ram.channel_mode)}, ${text(ram.effective_clock_label)}` : "RAM : à confirmer")
    + p(doctor && present(dgpu.confidence) ? `GPU : ${text(dgpu.confidence)}${present(dgpu.cuda_version) ? ` · CUDA ${dgpu.cuda_version}` : ""}` : "GPU : à confirmer")
    + p(or(typeof firstAction === "object" ? obj(firstAction).label || obj(firstAction).title : firstAction, "Aucune action doctor urgente détectée."))));
  cards.push(card("Flight Recorder", strong(flight ? or(flight.headline, "Aucune référence locale") : "Aucune référence locale")
    + p(flightReference ? `Comparable : ${flight && flight.comparable === true ? "oui" : "non"} · confiance ${or(flight && flight.confidence, "aucune")} · ${Number(flightReference.history_count) || 0} référence(s)` : "Définissez volontairement une référence après un benchmark exact.")
    + p(flight && list(flight.possible_causes).length ? pdfExcerpt(flight.possible_causes[0], 320) : "Les causes restent des hypothèses tant qu'aucun changement déterministe n'est prouvé.")
    + p("Référence locale uniquement : ce signal ne valide pas une machine physique de la campagne terrain.")));
  const tw = obj(twin);
  const twCost = obj(tw.cost_eur || tw.cost);
  const twMeta = obj(tw.cost);
  const twCompat = obj(tw.compatibility);
  cards.push(card("Upgrade Digital Twin", strong(twin ? or(obj(tw.decision).label, "Scénario à calculer") : "Scénario à calculer")
    + p(twin ? `Cible ${text(obj(tw.target).gpu)} · ${isNum(obj(tw.target).ram_gb) ? `${obj(tw.target).ram_gb} Go RAM` : "inconnu"} · pré-évaluation ${text(twCompat.status)} · confiance ${text(tw.confidence ?? twCompat.confidence)}.` : "L'espace Machine simule GPU, RAM, stockage, alimentation et boîtier sans modifier la machine.")
    + p(twin ? `Budget indicatif non temps réel : ${dash(twCost.min)}-${dash(twCost.max)} ${or(twMeta.currency, "EUR")} · estimation ${text(twMeta.as_of)} · ${Number(twCompat.unknown_count) || 0} inconnue(s) · ${Number(twCompat.blocked_count) || 0} blocage(s).` : "Aucun budget ne doit être utilisé avant vérification des inconnues physiques.")
    + p("Simulation locale uniquement : aucune preuve terrain physique et aucun achat automatique.")));
  cards.push(card("Modèle conseillé", strong(or(rec && rec.ref, or(r.test_model, "qwen3:0.6b")))
    + p(or(rec && rec.title, "Modèle local à valider")) + p(or(rec && rec.fit, "Tester la qualité et la vitesse sur cette machine.")) + p(modelStatus)));
  cards.push(card("Preuve locale", strong(b ? text(b.model) : "À benchmarker") + p(speedText)
    + p(proofCard ? `${text(obj(proofCard.badge).label)} · ${text(obj(proofCard.badge).verification_label)} · protocole ${text(obj(proofCard.protocol).version)}` : "Lance une nouvelle mesure avec Benchmark Protocol v2 pour créer la carte de preuve.")));
  cards.push(card("Goulot expliqué", strong(or(primary.label, "Non mesuré")) + p(or(primary.statement, "Aucun composant ne peut encore être condamné."))
    + p(present(purchase.headline) ? `${purchase.headline} · ${text(purchase.summary)}` : "Mesurer avant achat.")));
  cards.push(card("Quillmark", strong(q ? `Grille ${q.before_score}/100 → ${q.after_score}/100` : "Non utilisé")
    + p(pdfExcerpt(q && present(q.optimized) ? q.optimized : "Optimise un prompt avant benchmark/dialogue pour mesurer le modèle dans de meilleures conditions.", 340))));
  cards.push(card("Arena locale", strong(arenaRan ? arena.compromise : "À lancer")
    + p(pdfExcerpt(arenaRan ? arenaLabel : "Compare les modèles installés pour séparer vitesse, assistant, code, mémoire et compromis.", 300))));
  /** @type {Partial<import("../types/documents").RecommendationResources>} */
  const res = obj(recoWinner && recoWinner.resources);
  cards.push(card("Recommendation Engine v2", strong(reco ? or(reco.verdict, "Comparaison par usage à lancer") : "Comparaison par usage à lancer")
    + p(recoWinner ? `${text(reco.profile_label)} · score ${text(recoWinner.score)}/100 · confiance ${text(reco.confidence)} · ${dash(recoWinner.tokens_per_second)} tok/s · ${dash(recoWinner.elapsed_ms)} ms` : "Deux modèles compatibles sont soumis aux mêmes preuves objectives et à un test propre à l'usage choisi.")
    + p(recoWinner ? `Ressources estimées : ${isNum(res.vram_required_q4_gb) ? res.vram_required_q4_gb : "?"} Go VRAM Q4 · ${isNum(res.machine_ram_gb) ? res.machine_ram_gb : "?"} Go RAM disponibles · ${or(res.storage_label, "stockage à confirmer")}.` : "Les besoins VRAM, la RAM disponible et le stockage sont affichés sans inventer une mesure système absente.")
    + p(reco && list(reco.limits).length ? reco.limits.join(" ") : "La décision reste limitée au protocole court et doit être confirmée sur les tâches longues de l'utilisateur.")));
  cards.push(card("Tests privés", strong(privWinner ? `${text(privWinner.model)} · ${text(privWinner.score)}/100` : "Pack local à lancer")
    + p(privWinner ? `Pack ${text(priv.pack)} · confiance ${text(priv.confidence)} · ${list(priv.results).length} modèles soumis à la même tâche.` : "Code, Français, résumé, mémoire/Obsidian ou tâche métier personnalisée, uniquement sur des modèles déjà installés.")
    + p("La consigne et les réponses brutes ne sont ni placées dans ce PDF, ni envoyées au cloud. Seuls scores, checks et empreintes SHA-256 sont exportés.")));
  cards.push(card("Upgrade utile", strong(up.title) + p(up.reason)
    + `<div class="pdf-compare"><div><span>Avant upgrade</span>${p(isNum(up.currentVram) ? `${up.currentVram} Go VRAM` : "VRAM à confirmer")}${p(isNum(up.currentRam) ? `${up.currentRam} Go RAM` : "RAM à confirmer")}</div>`
    + `<div><span>Après upgrade</span>${p(isNum(up.nextVram) ? `${up.nextVram} Go VRAM` : "Palier à confirmer")}${p(isNum(up.nextRam) ? `${up.nextRam} Go RAM` : "RAM stable ou à confirmer")}</div>`
    + `<div><span>Budget indicatif</span>${p(or(up.price, "à vérifier"))}${p(up.unlocked.length ? `${up.unlocked.length} modèle(s) potentiellement débloqué(s)` : "Aucun modèle proche débloqué dans le catalogue actuel.")}</div></div>`
    + (present(up.avoid) ? p(`À éviter ${up.avoid}`) : "") + (present(up.guide) ? p(`Guide Veltrano : ${up.guide}`) : "")));
  parts.push(`<section class="pdf-grid pdf-cards">${cards.join("")}</section>`);
  // 8. Upgrade dossier, on a new page
  let buyIf;
  if (noBuy) buyIf = "Ne pas acheter pour ce scénario : aucun nouveau palier utile n'est démontré.";
  else if (up.run) buyIf = "Acheter seulement après avoir levé toutes les inconnues et confirmé le besoin par benchmark.";
  else if (firstUpgrade) buyIf = `Acheter si ${rec ? rec.ref : "le modèle visé"} reste trop lent, manque de VRAM ou bloque après benchmark local.`;
  else buyIf = "Acheter seulement après un benchmark qui montre une limite claire.";
  const unlockedTitles = up.unlocked.map(modelTitleOf).filter(Boolean);
  parts.push(`<section class="pdf-dossier pdf-keep"><h2>Dossier upgrade IA locale</h2>${strong(up.title)}${p(pdfExcerpt(present(up.reason) ? up.reason : buyOnlyIf, 260))}`
    + `<div class="pdf-grid">${card("Acheter si", strong(up.title) + p(buyIf))}`
    + card("Attendre si", strong("les modèles actuels suffisent") + p(b ? "Attendre si les modèles recommandés répondent déjà vite et que l'usage reste chat, code léger, résumé ou mémoire locale." : "Attendre tant qu'aucune preuve locale tokens/s n'a été produite."))
    + card("Contrôler avant achat", strong("compatibilité à confirmer") + p("Contrôler VRAM, alimentation, refroidissement, longueur de carte, garantie et prix réel avant achat.")) + "</div>"
    + `<h3>Limites actuelles</h3><ul>${[
      isNum(up.currentVram) ? `VRAM actuelle : ${up.currentVram} Go, suffisante pour les modèles compatibles mais limitante pour les gros paliers.` : "VRAM à confirmer par un scan matériel.",
      isNum(up.currentRam) ? `RAM actuelle : ${up.currentRam} Go, utile pour RAG, multitâche et offload CPU.` : "RAM à confirmer par un scan matériel.",
      blockedTitles.length ? `Paliers bloqués : ${blockedTitles.join(", ")}.` : "Aucun palier proche bloqué dans le catalogue actuel.",
      b ? `Preuve locale disponible : ${text(b.model)} à ${dash(b.estimated_tokens_per_second)} tok/s.` : "Benchmark local requis avant achat matériel.",
    ].map((item) => `<li>${e(item)}</li>`).join("")}</ul>`
    + `<h3>Modèles débloqués</h3>${p(unlockedTitles.length ? unlockedTitles.join(", ") : "Aucun modèle proche débloqué dans les paliers actuels : l'upgrade apporte surtout de la marge.")}`
    + p(present(up.price) ? `Budget indicatif : ${up.price}.` : "Budget indicatif à vérifier selon le marché.") + "</section>");
  // 9. Compact grid
  const modelsHtml = list(r.models).length
    ? list(r.models).map((model) => `<li>${strong(model.title)} ${e(pdfExcerpt(model.reason, 180))} ${present(model.command) ? `<code>${e(model.command)}</code>` : e("Compatibilité visible, commande non pilotée ici.")}</li>`).join("")
    : `<li>${e("Aucun modèle exporté dans ce rapport.")}</li>`;
  const roles = arena ? [
    ["Rapide", arena.fastest, arena.fastest_tps ? `${arena.fastest_tps} tok/s` : ""],
    ["Assistant", arena.assistant, arena.assistant_score ? `${arena.assistant_score}/100` : ""],
    ["Code", arena.code, arena.code_score ? `${arena.code_score}/100` : ""],
    ["Mémoire", arena.memory, arena.memory_score ? `${arena.memory_score}/100` : ""],
    ["Français", arena.french, arena.french_score ? `${arena.french_score}/100` : ""],
    ["Portable", arena.light_laptop, arena.light_laptop_score ? `${arena.light_laptop_score}/100` : ""],
  ].filter(([, model]) => present(model)) : [];
  const rolesHtml = roles.length
    ? roles.map(([label, model, score]) => `<li><span>${e(label)}</span> ${e(score ? `${model} · ${score}` : model)}</li>`).join("")
    : `<li>${e("Arena locale non lancée.")}</li>`;
  const linksHtml = links.length
    ? links.map((link) => `<li>${strong(obj(link).title)} ${e(text(obj(link).text || obj(link).reason))} <code>${e(text(obj(link).url))}</code></li>`).join("")
    : `<li>${e(up.run ? "La simulation exige d'abord de vérifier les inconnues physiques." : "Aucun guide prioritaire.")}</li>`;
  parts.push(`<section class="pdf-grid pdf-compact">${card("Modèles à tester", `<ul>${modelsHtml}</ul>`)}${card("Gagnants par usage", `<ul>${rolesHtml}</ul>`)}`
    + `<section class="pdf-card"><h3>Guides Veltrano</h3>${p("Ressources internes avant décision")}<ul>${linksHtml}</ul><h3>Checklist achat</h3>`
    + `${p("Comparer la VRAM, vérifier le refroidissement, contrôler l'alimentation, puis acheter seulement si le benchmark local montre un vrai blocage.")}</section></section>`);
  // 10. Actions
  parts.push(`<section class="pdf-actions pdf-keep"><h2>Décision Veltrano</h2>${p(or(verdict, "Diagnostic prêt. Tester localement avant d'acheter."))}<ol>${nextActions.map((a) => `<li>${e(a)}</li>`).join("")}</ol></section>`);
  // 11. Footer
  const when = isNum(x.now) ? new Date(x.now) : new Date();
  const stamp = when.toLocaleString("fr-FR", { day: "2-digit", month: "2-digit", year: "numeric", hour: "2-digit", minute: "2-digit" });
  parts.push(`<footer class="pdf-footer">${p(`Généré localement le ${stamp}`)}${p(present(r.share_url) ? `Rapport partagé : ${r.share_url}` : "Scan, modèles, preuve locale, upgrade utile.")}</footer>`);
  return `<article class="pdf-report">${parts.join("")}</article>`;
}
