(function () {
  "use strict";
  var NONCE = "__BRIGHTFOLD_NONCE__";
  var TOKEN = "__BRIGHTFOLD_ATTESTATION__";
  var CONTRACT = __BRIGHTFOLD_VISIBLE_CONTRACT__;
  var SEEDS = __BRIGHTFOLD_HIDDEN_SEEDS__;
  var colors = CONTRACT.board.colors;
  var DESKTOP_CHECKS = 4;

  function fail(code) {
    throw new Error(code);
  }
  function same(a, b) {
    return JSON.stringify(a) === JSON.stringify(b);
  }
  function transformIndex(seed) {
    return seed & 7;
  }
  function colorOffset(seed) {
    return Math.floor(seed / 8) % 3;
  }
  function transformCell(t, cell) {
    var r = cell[0];
    var c = cell[1];
    var m;
    switch (t) {
      case 0: m = [r, c]; break;
      case 1: m = [c, 8 - r]; break;
      case 2: m = [8 - r, 8 - c]; break;
      case 3: m = [8 - c, r]; break;
      case 4: m = [r, 8 - c]; break;
      case 5: m = [8 - c, 8 - r]; break;
      case 6: m = [8 - r, c]; break;
      default: m = [c, r];
    }
    return { row: m[0], column: m[1] };
  }
  function cellsOf(seed, base) {
    var t = transformIndex(seed);
    return base.map(function (cell) { return transformCell(t, cell); });
  }
  function roleColor(seed, role) {
    return colors[(role + colorOffset(seed)) % 3];
  }
  function rolePath(seed, role) {
    var path = CONTRACT.base_layout.visible_solution_paths.filter(function (p) { return p.role === role; })[0];
    return cellsOf(seed, path.cells);
  }
  function fnv1a32(text) {
    var h = 0x811c9dc5;
    for (var i = 0; i < text.length; i++) {
      h ^= text.charCodeAt(i);
      h = Math.imul(h, 0x01000193) >>> 0;
    }
    return ("00000000" + (h >>> 0).toString(16)).slice(-8);
  }
  function expectedSignature(seed) {
    var t = transformIndex(seed);
    var o = colorOffset(seed);
    var tokens = [];
    for (var i = 0; i < 81; i++) tokens.push(".");
    CONTRACT.base_layout.obstacles.forEach(function (cell) {
      var m = transformCell(t, cell);
      tokens[m.row * 9 + m.column] = "#";
    });
    CONTRACT.base_layout.endpoints.forEach(function (e) {
      var color = roleColor(seed, e.role);
      var s = transformCell(t, e.source);
      var r = transformCell(t, e.receiver);
      tokens[s.row * 9 + s.column] = "s:" + color;
      tokens[r.row * 9 + r.column] = "r:" + color;
    });
    return fnv1a32(["vorure-dizo-v1", String(seed), String(t), String(o), tokens.join(",")].join("|"));
  }

  // Outside a page (the helpers' own tests) nothing is driven.
  if (typeof document === "undefined" || typeof location === "undefined") {
    globalThis.__BRIGHTFOLD_HIDDEN_CONTROLLER_HELPERS__ = {
      transformCell: transformCell,
      colorOffset: colorOffset,
      rolePath: rolePath,
      fnv1a32: fnv1a32,
      expectedSignature: expectedSignature
    };
    return;
  }

  function api() {
    var a = globalThis.__VORURE_DIZO_VISIBLE_API__;
    if (!a || typeof a !== "object" || !same(Object.keys(a).sort(), ["applyPath", "newGame", "reset", "snapshot"])) fail("api_contract");
    return a;
  }
  function expectRejected(a, color, cells, reason) {
    var before = JSON.stringify(a.snapshot());
    var result = a.applyPath(color, cells);
    if (!result || result.accepted !== false || result.reason !== reason) fail("reason_" + reason);
    if (JSON.stringify(result.snapshot) !== before || JSON.stringify(a.snapshot()) !== before) fail("mutation_" + reason);
  }
  function expectAccepted(a, color, cells, code) {
    var result = a.applyPath(color, cells);
    if (!result || result.accepted !== true) fail(code);
  }
  function at(index) {
    return SEEDS[Math.min(index, SEEDS.length - 1)];
  }
  function wait(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }
  function mode() {
    try {
      return new URLSearchParams(location.search).get("bf_hidden_viewport") || "desktop";
    } catch (e) {
      return "desktop";
    }
  }

  function seedBoundary(a) {
    var signatures = [];
    [0, 4294967295].concat(SEEDS).forEach(function (seed) {
      var first = a.newGame(seed);
      var second = a.newGame(seed);
      if (!same(first, second)) fail("seed_nondeterministic");
      if (!first || first.seed !== seed || first.seed_u32 !== seed || first.board_signature !== expectedSignature(seed)) fail("seed_boundary_signature");
      signatures.push(first.board_signature);
    });
    if (new Set(signatures).size !== SEEDS.length + 2) fail("hidden_seed_collision");
    [-1, 4294967296, 1.5, "1", null].forEach(function (bad) {
      var threw = false;
      try {
        a.newGame(bad);
      } catch (e) {
        threw = true;
      }
      if (!threw) fail("invalid_seed_accepted");
    });
  }
  function collision(a) {
    var seed = at(2);
    a.newGame(seed);
    expectAccepted(a, roleColor(seed, 0), rolePath(seed, 0), "collision_setup");
    var detour = [[4, 1], [4, 0], [3, 0], [2, 0], [1, 0], [0, 0], [0, 1], [0, 2], [0, 3], [0, 4], [0, 5], [0, 6], [0, 7], [0, 8], [1, 8], [2, 8], [3, 8], [4, 8], [4, 7]];
    expectRejected(a, roleColor(seed, 1), cellsOf(seed, detour), "path_collision");
  }
  function resetState(a) {
    var seed = at(1);
    var initial = a.newGame(seed);
    expectAccepted(a, roleColor(seed, 0), rolePath(seed, 0), "reset_setup");
    var restored = a.reset();
    if (!same(restored, initial) || !same(a.snapshot(), initial)) fail("reset_state");
    restored.cells[0].kind = "tampered";
    restored.paths[colors[0]].push({ row: 99, column: 99 });
    if (!same(a.snapshot(), initial)) fail("reset_not_detached");
  }
  function invalidInput(a) {
    var seed = SEEDS[0];
    a.newGame(seed);
    var color = roleColor(seed, 1);
    var valid = rolePath(seed, 1);
    var first = valid[0];
    var last = valid[valid.length - 1];
    expectRejected(a, color, [], "path_too_short");
    expectRejected(a, color, [first, { row: 1.5, column: 1 }, last], "invalid_cell");
    expectRejected(a, color, [first, { row: -1, column: 0 }, last], "out_of_bounds");
    expectRejected(a, color, [valid[0], valid[1]].concat(valid.slice(1)), "repeated_cell");
    expectRejected(a, color, [first, transformCell(transformIndex(seed), [0, 0])].concat(valid.slice(2)), "non_contiguous");
    expectRejected(a, color, rolePath(seed, 0), "endpoint_mismatch");
    expectRejected(a, color, cellsOf(seed, [[4, 1], [3, 1], [3, 2], [4, 2], [4, 3], [4, 4], [4, 5], [4, 6], [4, 7]]), "obstacle_collision");
    expectRejected(a, color, cellsOf(seed, [[4, 1], [3, 1], [2, 1], [1, 1], [0, 1], [0, 2], [0, 3], [0, 4], [0, 5], [0, 6], [0, 7], [0, 8], [1, 8], [2, 8], [3, 8], [4, 8], [4, 7]]), "endpoint_collision");
    if (roleColor(seed, 0) === roleColor(seed, 1)) fail("color_roles_collapsed");
  }
  async function mobileLayout(a, label) {
    var seed = SEEDS[SEEDS.length - 1];
    a.newGame(seed);
    expectAccepted(a, roleColor(seed, 2), rolePath(seed, 2), "mobile_setup");
    var before = a.snapshot();
    await wait(40);
    if (!same(a.snapshot(), before)) fail("viewport_state_changed");
    var board = document.getElementById("signalMazeBoard");
    var scrollWidth = Math.max(document.body ? document.body.scrollWidth : 0, document.documentElement.scrollWidth);
    if (!board || scrollWidth > window.innerWidth + 2) fail("mobile_horizontal_overflow");
    var box = board.getBoundingClientRect();
    if (box.left < -1 || box.right > window.innerWidth + 1 || box.top < -1) fail("mobile_board_clipped");
    if (label === "android-landscape" && box.bottom > window.innerHeight + 1) fail("mobile_landscape_clipped");
  }

  async function run() {
    var label = mode();
    var a = api();
    var count = 0;
    if (label === "desktop") {
      seedBoundary(a);
      count++;
      collision(a);
      count++;
      resetState(a);
      count++;
      invalidInput(a);
      count++;
      if (count !== DESKTOP_CHECKS) fail("check_count");
    } else {
      await mobileLayout(a, label);
      count++;
    }
    await wait(30);
    var errors = globalThis.__BRIGHTFOLD_PAGE_ERRORS__;
    if (errors && errors.length) fail("page_error");
    return count;
  }

  function verdict(ok, count, problem) {
    var root = document.documentElement;
    if (ok) {
      root.setAttribute("data-brightfold-hidden-result", NONCE + ":ok:" + count + ":" + TOKEN);
      return;
    }
    var message = problem && problem.message !== undefined ? problem.message : problem;
    root.setAttribute("data-brightfold-hidden-result", NONCE + ":fail");
    root.setAttribute("data-brightfold-hidden-error", String(message).slice(0, 80));
  }

  setTimeout(function () {
    try {
      run().then(function (count) { verdict(true, count); }, function (e) { verdict(false, 0, e); });
    } catch (e) {
      verdict(false, 0, e);
    }
  }, 0);
})();
