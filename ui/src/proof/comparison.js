// The private comparison of two proof cards belongs to the two-machine
// comparison; until it lands these answer that no comparison is available,
// so that nothing is ever reported as comparable. Pure.
import { cleanText, obj } from "./values.js";

export const PRIVATE_MACHINE_COMPARISON_SCHEMA = "veltrano.private_machine_comparison.v1";

const UNAVAILABLE = "comparaison de machines indisponible dans cette version";

export function privateMachineProofCardBlockers(card, slot) {
  return [`Carte ${slot === "b" ? "B" : "A"} : ${UNAVAILABLE}`];
}

export function comparePrivateMachineProofCards(input) {
  const i = obj(input);
  return {
    schema: PRIVATE_MACHINE_COMPARISON_SCHEMA,
    comparison_version: "1.0.0",
    generated_at: cleanText(i.generated_at, 48),
    status: "comparison_suspended",
    comparable: false,
    blockers: [...privateMachineProofCardBlockers(i.card_a, "a"), ...privateMachineProofCardBlockers(i.card_b, "b")],
    protocol: null,
    metrics: [],
    summary: {
      headline: "Comparaison suspendue",
      statement: "Aucun écart n'est calculé tant que les conditions diffèrent.",
      global_winner: false,
      quality_compared: false,
      purchase_justified: false,
    },
  };
}
