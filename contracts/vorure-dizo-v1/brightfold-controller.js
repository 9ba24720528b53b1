(function () {
  "use strict";
  var NONCE = "__BRIGHTFOLD_NONCE__";
  var CONTRACT = __BRIGHTFOLD_VISIBLE_CONTRACT__;
  var COLORS = CONTRACT.board.colors;
  var SEEDS = CONTRACT.visible_recipe.default_seeds;
  var CHECKS = 13;

  function fail(code) {
    throw new Error(code);
  }
  function same(a, b) {
    return JSON.stringify(a) === JSON.stringify(b);
  }
  function derived(seed) {
    var s = seed >>> 0;
    return { seed_u32: s, transform: s & 7, offset: Math.floor(s / 8) % 3 };
  }
  function roleColor(role, offset) {
    return COLORS[(role + offset) % 3];
  }
  function transformCell(t, cell) {
    var r = cell[0];
    var c = cell[1];
    switch (t) {
      case 0: return [r, c];
      case 1: return [c, 8 - r];
      case 2: return [8 - r, 8 - c];
      case 3: return [8 - c, r];
      case 4: return [r, 8 - c];
      case 5: return [8 - c, 8 - r];
      case 6: return [8 - r, c];
      default: return [c, r];
    }
  }
  function visiblePaths(seed) {
    var d = derived(seed);
    return CONTRACT.base_layout.visible_solution_paths.map(function (p) {
      return {
        color: roleColor(p.role, d.offset),
        cells: p.cells.map(function (cell) {
          var m = transformCell(d.transform, cell);
          return { row: m[0], column: m[1] };
        })
      };
    });
  }
  function initialBoard(seed) {
    var d = derived(seed);
    var board = [];
    for (var i = 0; i < 81; i++) board.push({ kind: "empty", color: null });
    CONTRACT.base_layout.obstacles.forEach(function (cell) {
      var m = transformCell(d.transform, cell);
      board[m[0] * 9 + m[1]] = { kind: "obstacle", color: null };
    });
    CONTRACT.base_layout.endpoints.forEach(function (e) {
      var color = roleColor(e.role, d.offset);
      var s = transformCell(d.transform, e.source);
      var r = transformCell(d.transform, e.receiver);
      board[s[0] * 9 + s[1]] = { kind: "source", color: color };
      board[r[0] * 9 + r[1]] = { kind: "receiver", color: color };
    });
    return board;
  }
  function boardTokens(seed) {
    return initialBoard(seed).map(function (c) {
      if (c.kind === "obstacle") return "#";
      if (c.kind === "source") return "s:" + c.color;
      if (c.kind === "receiver") return "r:" + c.color;
      return ".";
    });
  }
  function fnv1a32(text) {
    var h = 0x811c9dc5;
    for (var i = 0; i < text.length; i++) {
      h ^= text.charCodeAt(i);
      h = Math.imul(h, 0x01000193) >>> 0;
    }
    return ("00000000" + (h >>> 0).toString(16)).slice(-8);
  }
  function signatureText(seed) {
    var d = derived(seed);
    return "vorure-dizo-v1|" + d.seed_u32 + "|" + d.transform + "|" + d.offset + "|" + boardTokens(seed).join(",");
  }
  function boardSignature(seed) {
    return fnv1a32(signatureText(seed));
  }
  function sortedKeys(o) {
    return Object.keys(o).sort();
  }
  function validateSnapshot(snap, seed, initial) {
    if (snap === null || typeof snap !== "object") fail("snapshot_absent");
    if (!same(sortedKeys(snap), CONTRACT.snapshot.exact_fields.slice().sort())) fail("snapshot_fields");
    if (snap.schema !== CONTRACT.snapshot.schema || snap.contract_version !== CONTRACT.contract_version) fail("snapshot_contract");
    if (snap.seed !== seed || snap.seed_u32 !== seed || snap.rows !== 9 || snap.columns !== 9) fail("snapshot_identity");
    if (snap.pairs_total !== 3 || !same(snap.colors, COLORS) || !Array.isArray(snap.cells) || snap.cells.length !== 81) fail("snapshot_topology");
    if (snap.board_signature !== boardSignature(seed)) fail("snapshot_signature");
    var expected = initial ? initialBoard(seed) : null;
    var cellKeys = ["color", "column", "kind", "path_color", "row"];
    for (var i = 0; i < 81; i++) {
      var cell = snap.cells[i];
      if (cell === null || typeof cell !== "object" || !same(sortedKeys(cell), cellKeys)) fail("cell_fields");
      if (cell.row !== Math.floor(i / 9) || cell.column !== i % 9) fail("cell_order");
      if (initial && (cell.kind !== expected[i].kind || cell.color !== expected[i].color || cell.path_color !== null)) fail("initial_cell");
    }
  }

  // Headless Chromium under a virtual time budget can jump to the end of the
  // budget while the page waits only for an animation frame: the frame never
  // comes and a correct page ends without a verdict. A frame wait also ends
  // after a short timer; with a timer pending, virtual time moves to the
  // timer instead of to the end of the budget.
  var FRAME_WAIT_MS = 100;
  function frame() {
    return new Promise(function (resolve) {
      requestAnimationFrame(function () { resolve(); });
      setTimeout(resolve, FRAME_WAIT_MS);
    });
  }
  function wait(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }

  var helpers = {
    derived: derived,
    transformCell: transformCell,
    visiblePaths: visiblePaths,
    initialBoard: initialBoard,
    boardTokens: boardTokens,
    signatureText: signatureText,
    boardSignature: boardSignature,
    fnv1a32: fnv1a32,
    validateSnapshot: validateSnapshot,
    frame: frame
  };
  // Outside a page (the helpers' own tests) nothing is driven.
  if (typeof document === "undefined") {
    globalThis.__BRIGHTFOLD_CONTROLLER_HELPERS__ = helpers;
    return;
  }

  function api() {
    return globalThis.__VORURE_DIZO_VISIBLE_API__;
  }
  function byId(id) {
    var el = document.getElementById(id);
    if (!el) fail("missing #" + id);
    return el;
  }
  function cellElement(cell) {
    var all = document.querySelectorAll("#signalMazeBoard [data-cell]");
    for (var i = 0; i < all.length; i++) {
      if (all[i].getAttribute("data-row") === String(cell.row) && all[i].getAttribute("data-column") === String(cell.column)) return all[i];
    }
    fail("cell_missing");
  }
  function centre(el) {
    var box = el.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  }
  function pointer(target, type, id, kind, at, buttons) {
    target.dispatchEvent(new PointerEvent(type, {
      bubbles: true,
      cancelable: true,
      isPrimary: true,
      pointerId: id,
      pointerType: kind,
      clientX: at.x,
      clientY: at.y,
      buttons: buttons
    }));
  }
  function connectedOnce(path, code) {
    var snap = api().snapshot();
    if (!snap || snap.connected_pairs !== 1 || !snap.paths || !Array.isArray(snap.paths[path.color]) || snap.paths[path.color].length <= 1) fail(code);
  }
  function drawByPointer(seed, path, kind, id) {
    api().newGame(seed);
    var board = byId("signalMazeBoard");
    var cells = path.cells;
    pointer(cellElement(cells[0]), "pointerdown", id, kind, centre(cellElement(cells[0])), 1);
    for (var i = 1; i < cells.length; i++) pointer(board, "pointermove", id, kind, centre(cellElement(cells[i])), 1);
    pointer(board, "pointerup", id, kind, centre(cellElement(cells[cells.length - 1])), 0);
    connectedOnce(path, kind + "_input");
  }
  function key(target, name) {
    target.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true }));
  }
  function drawByKeyboard(seed, path) {
    api().newGame(seed);
    var cells = path.cells;
    var first = cellElement(cells[0]);
    first.focus();
    key(first, "Enter");
    for (var i = 1; i < cells.length; i++) {
      var dr = cells[i].row - cells[i - 1].row;
      var dc = cells[i].column - cells[i - 1].column;
      var name = dr === -1 ? "ArrowUp" : dr === 1 ? "ArrowDown" : dc === -1 ? "ArrowLeft" : "ArrowRight";
      key(document.activeElement, name);
    }
    key(document.activeElement, "Enter");
    connectedOnce(path, "keyboard_input");
  }
  function viewport() {
    try {
      return new URLSearchParams(location.search).get("bf_viewport") || "";
    } catch (e) {
      return "";
    }
  }

  async function run() {
    var count = 0;
    var a = api();
    // 1. the public interface, nothing more
    if (!a || typeof a !== "object" || !same(sortedKeys(a), ["applyPath", "newGame", "reset", "snapshot"])) fail("api_contract");
    count++;
    // 2. the board's 81 cells
    if (document.querySelectorAll("#signalMazeBoard [data-cell]").length !== 81) fail("dom_cells");
    count++;
    // 3. determinism and distinct signatures
    var signatures = [];
    SEEDS.forEach(function (seed) {
      var first = a.newGame(seed);
      var second = a.newGame(seed);
      if (!same(first, second)) fail("seed_nondeterministic");
      validateSnapshot(first, seed, true);
      signatures.push(first.board_signature);
    });
    if (new Set(signatures).size !== SEEDS.length) fail("seed_signatures");
    count++;
    // 4. an out-of-range seed is refused
    var threw = false;
    try {
      a.newGame(-1);
    } catch (e) {
      threw = true;
    }
    if (!threw) fail("invalid_seed_accepted");
    count++;
    // 5. a rejected path changes nothing
    a.newGame(SEEDS[0]);
    var before = a.snapshot();
    var rejected = a.applyPath("unknown", []);
    if (!rejected || rejected.accepted !== false || rejected.reason !== "unknown_color" || !same(a.snapshot(), before)) fail("rejection_mutated");
    count++;
    // 6. the visible solutions win every default seed
    SEEDS.forEach(function (seed) {
      a.newGame(seed);
      visiblePaths(seed).forEach(function (p) {
        var r = a.applyPath(p.color, p.cells);
        if (!r || r.accepted !== true || r.reason !== "accepted") fail("visible_path_rejected");
      });
      var won = a.snapshot();
      if (!won || won.won !== true || won.connected_pairs !== 3 || byId("gameRoot").getAttribute("data-state") !== "won") fail("win_state");
    });
    count++;
    // 7. reset restores the initial board
    var fresh = a.newGame(SEEDS[1]);
    a.applyPath(visiblePaths(SEEDS[1])[0].color, visiblePaths(SEEDS[1])[0].cells);
    if (!same(a.reset(), fresh)) fail("api_reset");
    count++;
    // 8. snapshots are detached
    var taken = a.snapshot();
    taken.cells[0].kind = "tampered";
    taken.paths[COLORS[0]].push({ row: 99, column: 99 });
    var again = a.snapshot();
    var leaked = again.cells[0].kind === "tampered" || (again.paths[COLORS[0]] || []).some(function (c) { return c && c.row === 99 && c.column === 99; });
    if (leaked) fail("snapshot_attached");
    count++;
    // 9. the new-game button
    var seedInput = document.getElementById("seedInput");
    if (seedInput) seedInput.value = String(SEEDS[1]);
    byId("newGameBtn").click();
    var started = a.snapshot();
    validateSnapshot(started, seedInput ? SEEDS[1] : started && started.seed, true);
    count++;
    // 10. the reset button
    var current = a.snapshot().seed;
    var firstPath = visiblePaths(current)[0];
    a.applyPath(firstPath.color, firstPath.cells);
    byId("resetBtn").click();
    if (a.snapshot().connected_pairs !== 0) fail("button_reset");
    count++;
    // 11. mouse, keyboard and touch
    var paths = visiblePaths(SEEDS[0]);
    drawByPointer(SEEDS[0], paths[0], "mouse", 41);
    drawByKeyboard(SEEDS[0], paths[1]);
    drawByPointer(SEEDS[0], paths[2], "touch", 77);
    count++;
    // 12. the viewport holds the board
    await frame();
    await frame();
    var scrollWidth = Math.max(document.body ? document.body.scrollWidth : 0, document.documentElement.scrollWidth);
    if (scrollWidth > window.innerWidth + 2) fail("horizontal_overflow");
    var box = byId("signalMazeBoard").getBoundingClientRect();
    if (box.left < -1 || box.right > window.innerWidth + 1 || box.top < -1) fail("board_clipped");
    if (viewport() === "android-landscape" && box.bottom > window.innerHeight + 1) fail("landscape_clipped");
    count++;
    // 13. no page error since the first script
    await wait(30);
    var errors = globalThis.__BRIGHTFOLD_PAGE_ERRORS__;
    if (errors && errors.length) fail("page_error");
    count++;
    if (count !== CHECKS) fail("check_count");
    return count;
  }

  function verdict(ok, message) {
    var root = document.documentElement;
    if (ok) {
      root.setAttribute("data-brightfold-result", NONCE + ":ok:" + CHECKS);
      return;
    }
    root.setAttribute("data-brightfold-result", NONCE + ":fail");
    root.setAttribute("data-brightfold-error", String(message).slice(0, 80));
  }

  setTimeout(function () {
    try {
      run().then(function () { verdict(true); }, function (e) {
        verdict(false, e && e.message !== undefined ? e.message : e);
      });
    } catch (e) {
      verdict(false, e && e.message !== undefined ? e.message : e);
    }
  }, 0);
})();
