// The visible-gate controller's pure helpers, loaded from the embedded
// controller text outside a page, checked against an independent computation
// from the public contract's own formulas.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const dir = new URL("../../../contracts/vorure-dizo-v1/", import.meta.url);
const contractText = readFileSync(new URL("visible-contract.json", dir), "utf8");
const contract = JSON.parse(contractText);
const template = readFileSync(new URL("brightfold-controller.js", dir), "utf8");

function loadHelpers(globals = {}) {
  const source = template.replace("__BRIGHTFOLD_NONCE__", "0".repeat(32)).replace("__BRIGHTFOLD_VISIBLE_CONTRACT__", contractText);
  const context = vm.createContext(globals);
  vm.runInContext(source, context);
  return context.__BRIGHTFOLD_CONTROLLER_HELPERS__;
}
const helpers = loadHelpers();

// The contract's formula number t, evaluated as written.
const formula = (t) => new Function("row", "column", `return ${contract.determinism.coordinate_transforms[t].formula};`);

function independentSignature(seed) {
  const s = seed >>> 0;
  const t = s & 7;
  const o = Math.floor(s / 8) % 3;
  const colors = contract.board.colors;
  const move = formula(t);
  const tokens = Array(81).fill(".");
  for (const [r, c] of contract.base_layout.obstacles) {
    const [mr, mc] = move(r, c);
    tokens[mr * 9 + mc] = "#";
  }
  for (const e of contract.base_layout.endpoints) {
    const color = colors[(e.role + o) % 3];
    const [sr, sc] = move(...e.source);
    const [rr, rc] = move(...e.receiver);
    tokens[sr * 9 + sc] = `s:${color}`;
    tokens[rr * 9 + rc] = `r:${color}`;
  }
  const text = `vorure-dizo-v1|${s}|${t}|${o}|${tokens.join(",")}`;
  let h = 0x811c9dc5n;
  for (const byte of Buffer.from(text, "ascii")) h = ((h ^ BigInt(byte)) * 0x01000193n) & 0xffffffffn;
  return { text, signature: h.toString(16).padStart(8, "0") };
}

test("the default seeds give transforms 3, 5, 7 and colour offsets 2, 1, 0", () => {
  const got = contract.visible_recipe.default_seeds.map((s) => {
    const d = helpers.derived(s);
    return [d.transform, d.offset];
  });
  assert.deepEqual(got, [[3, 2], [5, 1], [7, 0]]);
});

test("the eight transforms agree with the contract's formulas on every cell", () => {
  for (let t = 0; t < 8; t++) {
    const move = formula(t);
    for (let r = 0; r < 9; r++) {
      for (let c = 0; c < 9; c++) assert.deepEqual(Array.from(helpers.transformCell(t, [r, c])), move(r, c), `t=${t} [${r},${c}]`);
    }
  }
});

test("signatures agree with an independent FNV-1a over the ASCII text", () => {
  for (const seed of [0, 1, 7, 8, 23, 17011, 17029, 17047, 4294967295]) {
    const want = independentSignature(seed);
    assert.equal(helpers.signatureText(seed), want.text, `seed ${seed}`);
    assert.equal(helpers.boardSignature(seed), want.signature, `seed ${seed}`);
  }
  const defaults = contract.visible_recipe.default_seeds.map((s) => helpers.boardSignature(s));
  assert.equal(new Set(defaults).size, 3);
});

test("known FNV-1a values", () => {
  assert.deepEqual(["", "a", "foobar"].map((t) => helpers.fnv1a32(t)), ["811c9dc5", "e40c292c", "bf9cf968"]);
});

test("visible paths are moved by the seed's transform and coloured by its offset", () => {
  const seed = 17011; // t 3, o 2
  const paths = helpers.visiblePaths(seed);
  assert.deepEqual(Array.from(paths, (p) => p.color), ["amber", "cyan", "magenta"]);
  const move = formula(3);
  contract.base_layout.visible_solution_paths.forEach((p, i) => {
    assert.deepEqual(Array.from(paths[i].cells, (c) => [c.row, c.column]), p.cells.map(([r, c]) => move(r, c)));
  });
});

test("snapshot validation names the first fault", () => {
  const seed = 17029;
  const board = helpers.initialBoard(seed);
  const good = () => ({
    schema: "vorure-dizo-visible-snapshot.v1", contract_version: "1.0.0", seed, seed_u32: seed, rows: 9, columns: 9,
    board_signature: helpers.boardSignature(seed), state: "playing", pairs_total: 3, connected_pairs: 0, won: false,
    colors: ["cyan", "magenta", "amber"], endpoints: [], paths: { cyan: [], magenta: [], amber: [] },
    cells: board.map((c, i) => ({ row: Math.floor(i / 9), column: i % 9, kind: c.kind, color: c.color, path_color: null })),
  });
  const run = (snap) => {
    try {
      helpers.validateSnapshot(snap, seed, true);
      return "ok";
    } catch (e) {
      return e.message;
    }
  };
  const cases = [
    ["valid", (s) => s, "ok"],
    ["null", () => null, "snapshot_absent"],
    ["extra field", (s) => ({ ...s, extra: 1 }), "snapshot_fields"],
    ["other schema", (s) => ({ ...s, schema: "v2" }), "snapshot_contract"],
    ["seed as text", (s) => ({ ...s, seed: String(seed) }), "snapshot_identity"],
    ["colours reordered", (s) => ({ ...s, colors: ["magenta", "cyan", "amber"] }), "snapshot_topology"],
    ["80 cells", (s) => ({ ...s, cells: s.cells.slice(1) }), "snapshot_topology"],
    ["wrong signature", (s) => ({ ...s, board_signature: "00000000" }), "snapshot_signature"],
    ["cell key missing", (s) => { delete s.cells[4].path_color; return s; }, "cell_fields"],
    ["cells swapped", (s) => { [s.cells[0], s.cells[1]] = [s.cells[1], s.cells[0]]; return s; }, "cell_order"],
    ["a path cell on the initial board", (s) => { s.cells[40].path_color = "cyan"; return s; }, "initial_cell"],
  ];
  for (const [name, change, want] of cases) assert.equal(run(change(good())), want, name);
});

// Headless Chromium may spend its virtual time budget before an owed
// animation frame comes: the wait for a frame must end anyway, on a short
// timer, and must not wait for that timer when the frame comes first.
test("a frame wait ends on the frame, or on a short timer when no frame comes", async () => {
  const cases = [
    { name: "the frame comes first", frameComes: true, firesTimer: false },
    { name: "no frame ever comes", frameComes: false, firesTimer: true },
  ];
  for (const c of cases) {
    const timers = [];
    const frames = [];
    const { frame } = loadHelpers({
      requestAnimationFrame: (fn) => frames.push(fn),
      setTimeout: (fn, ms) => timers.push({ fn, ms }),
    });
    let ended = false;
    const waited = frame().then(() => { ended = true; });
    assert.equal(frames.length, 1, c.name);
    assert.equal(timers.length, 1, c.name);
    assert.ok(timers[0].ms > 0 && timers[0].ms <= 250, `${c.name}: a short timer, ${timers[0].ms} ms`);
    await Promise.resolve();
    assert.equal(ended, false, `${c.name}: nothing ends the wait before the frame or the timer`);
    if (c.frameComes) frames[0](16);
    if (c.firesTimer) timers[0].fn();
    await waited;
    assert.equal(ended, true, c.name);
  }
});
