// The holdout controller and the embedded reference game outside a browser:
// the controller's board signatures agree with the visible controller's and
// with the game's own snapshots, the game's interface refuses and rejects as
// the contract orders, and the controller's desktop checks pass on the game
// for many hidden seed sets (layout needs a real browser and is left to the
// C++ browser tests).
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const contracts = new URL("../../../contracts/", import.meta.url);
const read = (path) => readFileSync(new URL(path, contracts), "utf8");
const contractText = read("vorure-dizo-v1/visible-contract.json");
const contract = JSON.parse(contractText);
const hiddenTemplate = read("vorure-dizo-v1/brightfold-hidden-controller.js");
const visibleTemplate = read("vorure-dizo-v1/brightfold-controller.js");
const referenceGame = read("brightfold/reference/game.js");

function hiddenController(nonce, token, seeds) {
  return hiddenTemplate
    .replace("__BRIGHTFOLD_NONCE__", nonce)
    .replace("__BRIGHTFOLD_ATTESTATION__", token)
    .replace("__BRIGHTFOLD_VISIBLE_CONTRACT__", contractText)
    .replace("__BRIGHTFOLD_HIDDEN_SEEDS__", JSON.stringify(seeds));
}

function helpersOf(source, name) {
  const context = vm.createContext({});
  vm.runInContext(source, context);
  return context[name];
}
const hidden = helpersOf(hiddenController("0".repeat(32), "1".repeat(32), [1, 2, 3]), "__BRIGHTFOLD_HIDDEN_CONTROLLER_HELPERS__");
const visible = helpersOf(
  visibleTemplate.replace("__BRIGHTFOLD_NONCE__", "0".repeat(32)).replace("__BRIGHTFOLD_VISIBLE_CONTRACT__", contractText),
  "__BRIGHTFOLD_CONTROLLER_HELPERS__",
);

// Just enough of a page for the game's script: elements that keep their
// attributes and children, no layout.
class FakeElement {
  constructor(id = "") {
    this.id = id;
    this.dataset = {};
    this.attributes = new Map();
    this.children = [];
    this.textContent = "";
    this.value = "";
    this.tabIndex = -1;
  }
  setAttribute(name, value) { this.attributes.set(name, String(value)); }
  getAttribute(name) { return this.attributes.has(name) ? this.attributes.get(name) : null; }
  removeAttribute(name) { this.attributes.delete(name); }
  appendChild(child) { this.children.push(child); return child; }
  addEventListener() {}
  focus() {}
  getBoundingClientRect() { return { left: 0, top: 0, right: 0, bottom: 0, width: 0, height: 0 }; }
}

function page(search = "?bf_hidden_viewport=desktop") {
  const elements = new Map();
  const documentElement = new FakeElement("html");
  const document = {
    documentElement,
    getElementById(id) {
      if (!elements.has(id)) elements.set(id, new FakeElement(id));
      return elements.get(id);
    },
    createElement: () => new FakeElement(),
    addEventListener() {},
  };
  const context = vm.createContext({ document, location: { search }, Element: FakeElement, setTimeout, URLSearchParams });
  context.__BRIGHTFOLD_PAGE_ERRORS__ = [];
  return { context, documentElement };
}

function referenceApi(gameSource = referenceGame) {
  const { context } = page();
  vm.runInContext(gameSource, context);
  return context.__VORURE_DIZO_VISIBLE_API__;
}

test("the board signature of every transform and colour offset agrees three ways", () => {
  const api = referenceApi();
  const seeds = [0, 17011, 17029, 17047, 2147483648, 4294967295];
  for (let seed = 1; seed < 24; seed++) seeds.push(seed);
  for (const seed of seeds) {
    const game = api.newGame(seed).board_signature;
    assert.equal(hidden.expectedSignature(seed), visible.boardSignature(seed), `seed ${seed}`);
    assert.equal(game, hidden.expectedSignature(seed), `seed ${seed}`);
  }
  assert.match(hidden.expectedSignature(17011), /^[0-9a-f]{8}$/);
});

test("the reference game's interface: frozen, four methods, seeds refused outside [0, 4294967295]", () => {
  const api = referenceApi();
  assert.ok(Object.isFrozen(api));
  assert.deepEqual(Object.keys(api).sort(), ["applyPath", "newGame", "reset", "snapshot"]);
  for (const bad of [-1, 4294967296, 1.5, "1", null, undefined, Number.NaN]) {
    assert.throws(() => api.newGame(bad), (e) => e.name === "RangeError", String(bad));
  }
  assert.equal(api.newGame(4294967295).seed_u32, 4294967295);
});

test("applyPath names the first broken rule in the contract's order and changes nothing", () => {
  const api = referenceApi();
  const seed = 0; // identity transform, colour offset 0: cyan, magenta, amber for roles 0, 1, 2
  api.newGame(seed);
  const cell = (row, column) => ({ row, column });
  const role1 = contract.base_layout.visible_solution_paths[1].cells.map(([r, c]) => cell(r, c));
  const role0 = contract.base_layout.visible_solution_paths[0].cells.map(([r, c]) => cell(r, c));
  const cases = [
    ["unknown colour before a short path", "violet", [], "unknown_color"],
    ["short", "magenta", [cell(4, 1)], "path_too_short"],
    ["not a list", "magenta", "4,1", "invalid_cell"],
    ["fraction before bounds", "magenta", [cell(4, 1), cell(-1, 0), cell(1.5, 1)], "invalid_cell"],
    ["bounds before repetition", "magenta", [cell(4, 1), cell(4, 1), cell(9, 0)], "out_of_bounds"],
    ["repetition before contiguity", "magenta", [cell(4, 1), cell(0, 0), cell(4, 1)], "repeated_cell"],
    ["contiguity before endpoints", "magenta", [cell(0, 0), cell(8, 8)], "non_contiguous"],
    ["another colour's ends", "magenta", role0, "endpoint_mismatch"],
    ["obstacle before endpoint", "magenta", [[4, 1], [3, 1], [3, 2], [4, 2], [4, 3], [4, 4], [4, 5], [4, 6], [4, 7]].map(([r, c]) => cell(r, c)), "obstacle_collision"],
    ["through a source", "magenta", [[4, 1], [3, 1], [2, 1], [1, 1], [0, 1], [0, 2], [0, 3], [0, 4], [0, 5], [0, 6], [0, 7], [0, 8], [1, 8], [2, 8], [3, 8], [4, 8], [4, 7]].map(([r, c]) => cell(r, c)), "endpoint_collision"],
  ];
  for (const [name, color, cells, reason] of cases) {
    const before = JSON.stringify(api.snapshot());
    const result = api.applyPath(color, cells);
    assert.equal(result.accepted, false, name);
    assert.equal(result.reason, reason, name);
    assert.equal(JSON.stringify(result.snapshot), before, name);
  }
  assert.equal(api.applyPath("cyan", role0).reason, "accepted");
  const crossing = [[4, 1], [4, 0], [3, 0], [2, 0], [1, 0], [0, 0], [0, 1], [0, 2], [0, 3], [0, 4], [0, 5], [0, 6], [0, 7], [0, 8], [1, 8], [2, 8], [3, 8], [4, 8], [4, 7]];
  assert.equal(api.applyPath("magenta", crossing.map(([r, c]) => cell(r, c))).reason, "path_collision");
  // Reversed, and replacing the colour's previous path at once.
  assert.equal(api.applyPath("magenta", role1.slice().reverse()).reason, "accepted");
  const after = api.applyPath("magenta", role1);
  assert.equal(JSON.stringify(after.snapshot.paths.magenta), JSON.stringify(role1));
  assert.equal(after.snapshot.connected_pairs, 2);
  assert.equal(api.reset().seed, seed);
});

async function desktopVerdict(seeds, gameSource = referenceGame) {
  const nonce = "a".repeat(32);
  const token = "b".repeat(32);
  const { context, documentElement } = page("?bf_hidden_viewport=desktop");
  vm.runInContext(gameSource, context);
  vm.runInContext(hiddenController(nonce, token, seeds), context);
  for (let i = 0; i < 200 && documentElement.getAttribute("data-brightfold-hidden-result") === null; i++) {
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  const result = documentElement.getAttribute("data-brightfold-hidden-result");
  if (result === `${nonce}:ok:4:${token}`) return "ok";
  return documentElement.getAttribute("data-brightfold-hidden-error") ?? result;
}

test("the desktop checks pass on the reference for many hidden seed sets", async () => {
  let state = 0x9e3779b9;
  const next = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state;
  };
  for (let round = 0; round < 24; round++) {
    const seeds = Array.from({ length: 3 + (round % 14) }, () => 100000 + (next() % 4000000000));
    assert.equal(await desktopVerdict(seeds), "ok", JSON.stringify(seeds));
  }
});

test("the desktop checks name the repair task's seed and reset faults", async () => {
  const seeds = [123457, 98765, 4000000000];
  const variant = (from, to) => {
    assert.equal(referenceGame.split(from).length, 2, from);
    return referenceGame.replace(from, to);
  };
  assert.equal(await desktopVerdict(seeds, variant("const transform = seedU32 & 7;", "const transform = 0;")), "seed_boundary_signature");
  assert.equal(await desktopVerdict(seeds, variant("return newGame(game.seed);", "return newGame(DEFAULT_SEED);")), "reset_state");
  assert.equal(await desktopVerdict([0, 123457, 98765]), "hidden_seed_collision");
});
