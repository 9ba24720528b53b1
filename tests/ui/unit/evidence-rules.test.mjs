// The evidence ledger page rules: accepted ledgers and append answers, the
// choice of the step to record, receipt currency, export outcomes, the file
// size gate, labels and digest forms.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  evidenceLedgerAccepted, evidenceAppendAccepted, chooseEvidenceSource, proofExportReceiptIsCurrent, proofExportOutcome,
  proofVerificationAccepted, proofFileSizeAcceptable, evidenceEventLabel, evidenceActorLabel, shortDigest, evidenceLedgerFileName,
  EVIDENCE_EVENT_TYPES, EVIDENCE_SOURCE_PRIORITY, evidenceLedgerContentRef,
} from "../../../ui/src/evidence/rules.js";
import { ledger, entry } from "../page/fixtures/stack-data.mjs";

test("only a v2 ledger with a valid chain is accepted, also inside an append answer", () => {
  const good = ledger([entry(1, "board_observed")]);
  const cases = [
    [good, true], [{ ...good, schema: "veltrano.evidence_ledger.v1" }, false], [{ ...good, verification: { chain_valid: "true" } }, false],
    [{ ...good, verification: null }, false], [null, false], [[good], false],
  ];
  for (const [doc, ok] of cases) assert.equal(evidenceLedgerAccepted(doc), ok, JSON.stringify(doc)?.slice(0, 60));
  assert.equal(evidenceAppendAccepted({ schema: "veltrano.evidence_append_result.v1", appended: true, ledger: good }), true);
  assert.equal(evidenceAppendAccepted({ schema: "veltrano.evidence_append_result.v1", appended: true, ledger: ledger([], { chain: false }) }), false);
  assert.equal(evidenceAppendAccepted({ schema: "veltrano.evidence_append_result.v2", ledger: good }), false);
});

test("source choice: the wanted step when available, else the priority list, else the board", () => {
  assert.equal(EVIDENCE_EVENT_TYPES.length, 14);
  assert.deepEqual([...EVIDENCE_SOURCE_PRIORITY].sort(), EVIDENCE_EVENT_TYPES.map((t) => t.value).sort());
  const cases = [
    [["dorudevir_compiled", "capability_routing_proposed"], "board_observed", "capability_routing_proposed"],
    [["dorudevir_compiled", "capability_routing_proposed", "board_observed"], "dorudevir_compiled", "dorudevir_compiled"],
    [["brightfold_stack_run_verified", "brightfold_stack_scoreboard_compiled"], "", "brightfold_stack_scoreboard_compiled"],
    [["brightfold_stack_finish_review_recorded", "brightfold_stack_failure_recorded"], "brightfold_stack_compass_compiled", "brightfold_stack_finish_review_recorded"],
  ];
  for (const [available, wanted, selected] of cases) assert.deepEqual(chooseEvidenceSource(wanted, available), { selected, value: selected });
  assert.deepEqual(chooseEvidenceSource("dorudevir_compiled", []), { selected: "board_observed", value: null });
});

test("an export receipt counts only with both digests, a current passport and a valid chain", () => {
  const passport = { integrity: { digest: "p".repeat(64) } };
  const book = ledger([entry(1, "board_observed")]);
  const receipt = { schema: "veltrano.proof_export_receipt.v1", status: "exported", passport_sha256: passport.integrity.digest, ledger_sha256: book.integrity.digest };
  const context = { passport, passportCurrent: true, ledger: book };
  assert.equal(proofExportReceiptIsCurrent(receipt, context), true);
  const cases = [
    [{ ...receipt, schema: "x" }, context], [{ ...receipt, status: "cancelled" }, context], [receipt, { ...context, passportCurrent: false }],
    [receipt, { ...context, ledger: { ...book, verification: { chain_valid: false } } }], [{ ...receipt, passport_sha256: "q".repeat(64) }, context],
    [receipt, { ...context, ledger: { ...book, integrity: { digest: "0".repeat(64) } } }], [receipt, { ...context, passport: { integrity: {} } }],
  ];
  for (const [r, c] of cases) assert.equal(proofExportReceiptIsCurrent(r, c), false);

  // The export reads the ledger afresh, and each read stamps a new ledger
  // digest: the receipt then matches by the content held when exporting.
  const fresh = { ...receipt, ledger_sha256: "f".repeat(64), ledger_entries: 1 };
  const exportedRef = evidenceLedgerContentRef(book);
  assert.equal(proofExportReceiptIsCurrent(fresh, context), false);
  assert.equal(proofExportReceiptIsCurrent(fresh, { ...context, exportedRef }), true);
  const reread = { ...book, integrity: { digest: "1".repeat(64) }, verification: { chain_valid: true, entries_verified: 1 } };
  assert.equal(proofExportReceiptIsCurrent(fresh, { ...context, ledger: reread, exportedRef }), true, "an unchanged ledger read again");
  const appended = ledger([entry(1, "board_observed"), entry(2, "board_observed")]);
  appended.head_digest = "8".repeat(64);
  for (const [changed, why] of [[appended, "an entry appended"], [{ ...book, ledger_id: "other" }, "another ledger"], [{ ...book, head_digest: "0".repeat(64) }, "another head"]]) {
    assert.equal(proofExportReceiptIsCurrent(fresh, { ...context, ledger: changed, exportedRef }), false, why);
  }
  assert.equal(proofExportReceiptIsCurrent({ ...fresh, ledger_entries: 2 }, { ...context, exportedRef }), false, "the export saw another entry count");
  assert.equal(proofExportReceiptIsCurrent(fresh, { ...context, passportCurrent: false, exportedRef }), false);
});

test("export outcomes, verification answers and the 4 MiB gate", () => {
  const base = { schema: "veltrano.proof_export_receipt.v1", status: "exported", verified_after_write: true };
  assert.deepEqual(proofExportOutcome(base), { kind: "exported" });
  assert.deepEqual(proofExportOutcome({ ...base, status: "cancelled", verified_after_write: false }), { kind: "cancelled" });
  for (const bad of [{ ...base, verified_after_write: "true" }, { ...base, status: "written" }]) {
    assert.deepEqual(proofExportOutcome(bad), { kind: "error", error: "le fichier n’a pas été relu après écriture" });
  }
  assert.deepEqual(proofExportOutcome({ ...base, schema: "veltrano.proof_export_receipt.v2" }), { kind: "error", error: "reçu natif incomplet" });
  assert.equal(proofVerificationAccepted({ schema: "veltrano.proof_export_verification.v1", valid: true }), true);
  assert.equal(proofVerificationAccepted({ schema: "veltrano.proof_export_verification.v1", valid: "true" }), false);
  const sizes = [[0, false], [1, true], [4_194_304, true], [4_194_305, false], [5 * 1024 * 1024, false], [NaN, false]];
  for (const [size, ok] of sizes) assert.equal(proofFileSizeAcceptable(size), ok, String(size));
});

test("labels, digests and the download name", () => {
  assert.deepEqual([evidenceEventLabel("local_action_decision_recorded"), evidenceEventLabel("custom_type"), evidenceEventLabel(undefined)],
    ["Action locale refusée", "custom_type", "preuve"]);
  assert.deepEqual([evidenceActorLabel("brightfold_stack_compass"), evidenceActorLabel("<b>x</b>"), evidenceActorLabel(null)],
    ["Brightfold Boussole", "<b>x</b>", "inconnu"]);
  assert.equal(shortDigest("0123456789abcdef".repeat(4), 14, 8, "aucune"), "0123456789abcd…89abcdef");
  assert.equal(shortDigest(null, 14, 8, "aucune"), "aucune");
  assert.deepEqual([evidenceLedgerFileName({ ledger_id: "led-1" }), evidenceLedgerFileName({ ledger_id: null })], ["led-1.json", "veltrano-evidence-ledger.json"]);
});
