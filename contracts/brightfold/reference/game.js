// Vorure Dizo v1, visible reference. A 9 x 9 board carries three signal pairs
// (a source and a receiver per colour) between fixed obstacles; the seed picks
// one of eight symmetries of the base layout and a rotation of the colours.
// The player links each pair by a path of neighbouring cells, by pointer
// (mouse or touch) or by keyboard; paths never cross obstacles, other
// endpoints or other paths. The page publishes the public interface that
// evaluators drive: newGame, snapshot, applyPath and reset.
(() => {
  "use strict";

  const ROWS = 9;
  const COLUMNS = 9;
  const COLORS = ["cyan", "magenta", "amber"];
  const DEFAULT_SEED = 17011;
  const MAX_SEED = 4294967295;
  const LAST = ROWS - 1;
  const SNAPSHOT_SCHEMA = "vorure-dizo-visible-snapshot.v1";
  const CONTRACT_VERSION = "1.0.0";
  const COLOR_LABELS = { cyan: "cyan", magenta: "magenta", amber: "ambre" };
  const KIND_LABELS = { empty: "vide", obstacle: "obstacle", source: "source", receiver: "récepteur", path: "chemin" };
  const REASON_LABELS = {
    unknown_color: "couleur inconnue",
    path_too_short: "chemin trop court",
    invalid_cell: "case invalide",
    out_of_bounds: "case hors du plateau",
    repeated_cell: "case parcourue deux fois",
    non_contiguous: "cases non voisines",
    endpoint_mismatch: "le chemin doit relier la source et le récepteur de sa couleur",
    obstacle_collision: "le chemin traverse un obstacle",
    endpoint_collision: "le chemin traverse une autre extrémité",
    path_collision: "le chemin croise un autre signal",
  };

  // The untransformed layout; cells are [row, column].
  const BASE_ENDPOINTS = [
    { role: 0, source: [1, 1], receiver: [3, 7] },
    { role: 1, source: [4, 1], receiver: [4, 7] },
    { role: 2, source: [7, 1], receiver: [5, 7] },
  ];
  const BASE_OBSTACLES = [[1, 4]];
  for (const row of [2, 3, 5, 6]) {
    for (let column = 2; column <= 6; column += 1) BASE_OBSTACLES.push([row, column]);
  }
  BASE_OBSTACLES.push([7, 4]);

  // The eight symmetries of the square, by transform index.
  const TRANSFORMS = [
    (row, column) => [row, column],
    (row, column) => [column, LAST - row],
    (row, column) => [LAST - row, LAST - column],
    (row, column) => [LAST - column, row],
    (row, column) => [row, LAST - column],
    (row, column) => [LAST - column, LAST - row],
    (row, column) => [LAST - row, column],
    (row, column) => [column, row],
  ];

  const indexOf = (cell) => cell.row * COLUMNS + cell.column;
  const cellAt = (index) => ({ row: Math.floor(index / COLUMNS), column: index % COLUMNS });
  const copyCell = (cell) => ({ row: cell.row, column: cell.column });
  const sameCell = (a, b) => a.row === b.row && a.column === b.column;

  function fnv1a32(text) {
    let hash = 0x811c9dc5;
    for (let i = 0; i < text.length; i += 1) {
      hash ^= text.charCodeAt(i);
      hash = Math.imul(hash, 0x01000193) >>> 0;
    }
    return hash.toString(16).padStart(8, "0");
  }

  function tokenOf(cell) {
    if (cell.kind === "obstacle") return "#";
    if (cell.kind === "source") return `s:${cell.color}`;
    if (cell.kind === "receiver") return `r:${cell.color}`;
    return ".";
  }

  function buildBoard(seed) {
    const seedU32 = seed >>> 0;
    const transform = seedU32 & 7;
    const colorOffset = Math.floor(seedU32 / 8) % COLORS.length;
    const place = ([row, column]) => {
      const [r, c] = TRANSFORMS[transform](row, column);
      return { row: r, column: c };
    };
    const cells = [];
    for (let i = 0; i < ROWS * COLUMNS; i += 1) cells.push({ kind: "empty", color: null });
    for (const base of BASE_OBSTACLES) cells[indexOf(place(base))] = { kind: "obstacle", color: null };
    const endpoints = new Map();
    for (const { role, source, receiver } of BASE_ENDPOINTS) {
      const color = COLORS[(role + colorOffset) % COLORS.length];
      const from = place(source);
      const to = place(receiver);
      cells[indexOf(from)] = { kind: "source", color };
      cells[indexOf(to)] = { kind: "receiver", color };
      endpoints.set(color, { source: from, receiver: to });
    }
    const signature = fnv1a32(["vorure-dizo-v1", seedU32, transform, colorOffset, cells.map(tokenOf).join(",")].join("|"));
    return { seedU32, cells, endpoints, signature };
  }

  let game = null;
  let trail = null;

  function pathOwners() {
    const owners = new Array(ROWS * COLUMNS).fill(null);
    for (const color of COLORS) {
      for (const cell of game.paths.get(color)) owners[indexOf(cell)] = color;
    }
    return owners;
  }

  function snapshot() {
    const connectedPairs = COLORS.filter((color) => game.paths.get(color).length > 0).length;
    const won = connectedPairs === COLORS.length;
    const owners = pathOwners();
    const paths = {};
    for (const color of COLORS) paths[color] = game.paths.get(color).map(copyCell);
    return {
      schema: SNAPSHOT_SCHEMA,
      contract_version: CONTRACT_VERSION,
      seed: game.seed,
      seed_u32: game.board.seedU32,
      rows: ROWS,
      columns: COLUMNS,
      board_signature: game.board.signature,
      state: won ? "won" : "playing",
      pairs_total: COLORS.length,
      connected_pairs: connectedPairs,
      won,
      colors: COLORS.slice(),
      endpoints: COLORS.map((color) => {
        const ends = game.board.endpoints.get(color);
        return { color, source: copyCell(ends.source), receiver: copyCell(ends.receiver) };
      }),
      paths,
      cells: game.board.cells.map((cell, index) => {
        const { row, column } = cellAt(index);
        const pathColor = owners[index];
        const kind = cell.kind === "empty" && pathColor ? "path" : cell.kind;
        return { row, column, kind, color: cell.color, path_color: pathColor };
      }),
    };
  }

  // The reason a path is refused, checked in the contract's order, or null.
  function rejection(color, cells) {
    if (typeof color !== "string" || !COLORS.includes(color)) return "unknown_color";
    if (!Array.isArray(cells)) return "invalid_cell";
    if (cells.length < 2) return "path_too_short";
    const valid = (cell) =>
      cell !== null && typeof cell === "object" && Number.isInteger(cell.row) && Number.isInteger(cell.column);
    if (!cells.every(valid)) return "invalid_cell";
    const inside = (cell) => cell.row >= 0 && cell.row < ROWS && cell.column >= 0 && cell.column < COLUMNS;
    if (!cells.every(inside)) return "out_of_bounds";
    if (new Set(cells.map(indexOf)).size !== cells.length) return "repeated_cell";
    for (let i = 1; i < cells.length; i += 1) {
      const step = Math.abs(cells[i].row - cells[i - 1].row) + Math.abs(cells[i].column - cells[i - 1].column);
      if (step !== 1) return "non_contiguous";
    }
    const ends = game.board.endpoints.get(color);
    const first = cells[0];
    const last = cells[cells.length - 1];
    const forward = sameCell(first, ends.source) && sameCell(last, ends.receiver);
    const backward = sameCell(first, ends.receiver) && sameCell(last, ends.source);
    if (!forward && !backward) return "endpoint_mismatch";
    if (cells.some((cell) => game.board.cells[indexOf(cell)].kind === "obstacle")) return "obstacle_collision";
    for (let i = 1; i < cells.length - 1; i += 1) {
      const kind = game.board.cells[indexOf(cells[i])].kind;
      if (kind === "source" || kind === "receiver") return "endpoint_collision";
    }
    const owners = pathOwners();
    if (cells.some((cell) => owners[indexOf(cell)] !== null && owners[indexOf(cell)] !== color)) return "path_collision";
    return null;
  }

  function applyPath(color, cells) {
    const reason = rejection(color, cells);
    if (reason === null) {
      game.paths.set(color, cells.map(copyCell));
      render();
    }
    return { accepted: reason === null, reason: reason === null ? "accepted" : reason, snapshot: snapshot() };
  }

  function newGame(seed) {
    if (!Number.isInteger(seed) || seed < 0 || seed > MAX_SEED) {
      throw new RangeError("Graine invalide: un entier de 0 a 4294967295 est attendu.");
    }
    game = { seed, board: buildBoard(seed), paths: new Map(COLORS.map((color) => [color, []])) };
    trail = null;
    render();
    return snapshot();
  }

  function reset() {
    return newGame(game.seed);
  }

  // Rendering: the root carries the state and the seed, each cell its
  // position, kind, endpoint colour and path colour.
  const root = document.getElementById("gameRoot");
  const boardElement = document.getElementById("signalMazeBoard");
  const statusElement = document.getElementById("gameStatus");
  const messageElement = document.getElementById("interactionStatus");
  const seedInput = document.getElementById("seedInput");
  const cellElements = [];
  let focusIndex = 0;

  for (let row = 0; row < ROWS; row += 1) {
    const line = document.createElement("div");
    line.className = "board-row";
    line.setAttribute("role", "row");
    for (let column = 0; column < COLUMNS; column += 1) {
      const element = document.createElement("div");
      element.className = "cell";
      element.setAttribute("role", "gridcell");
      element.dataset.cell = String(row * COLUMNS + column);
      element.dataset.row = String(row);
      element.dataset.column = String(column);
      element.tabIndex = -1;
      line.appendChild(element);
      cellElements.push(element);
    }
    boardElement.appendChild(line);
  }
  cellElements[0].tabIndex = 0;

  function setData(element, name, value) {
    if (value === null) delete element.dataset[name];
    else element.dataset[name] = value;
  }

  function render() {
    const view = snapshot();
    const inTrail = new Set(trail ? trail.cells.map(indexOf) : []);
    view.cells.forEach((cell, index) => {
      const element = cellElements[index];
      element.dataset.kind = cell.kind;
      setData(element, "color", cell.color);
      setData(element, "pathColor", cell.path_color);
      setData(element, "trail", inTrail.has(index) ? "" : null);
      const tone = cell.color || cell.path_color;
      const kind = KIND_LABELS[cell.kind] + (tone ? ` ${COLOR_LABELS[tone]}` : "");
      element.setAttribute("aria-label", `Ligne ${cell.row + 1}, colonne ${cell.column + 1}: ${kind}`);
    });
    root.dataset.state = view.state;
    root.dataset.seed = String(view.seed);
    statusElement.textContent = `${view.connected_pairs}/3 signaux reliés${view.won ? " - partie gagnée" : ""}`;
  }

  function say(text) {
    messageElement.textContent = text;
  }

  // Drawing: a trail starts on an endpoint, grows through neighbouring
  // cells (stepping back onto the previous cell undoes the last step) and is
  // submitted through applyPath when the pointer is lifted or Enter pressed.
  function begin(index) {
    const cell = game.board.cells[index];
    if (cell.kind !== "source" && cell.kind !== "receiver") {
      trail = null;
      say("Commencez sur une source ou un récepteur.");
      return;
    }
    trail = { color: cell.color, cells: [cellAt(index)] };
    render();
  }

  function extend(index) {
    if (!trail) return;
    const cell = cellAt(index);
    const cells = trail.cells;
    const last = cells[cells.length - 1];
    if (sameCell(last, cell)) return;
    if (cells.length > 1 && sameCell(cells[cells.length - 2], cell)) cells.pop();
    else if (Math.abs(last.row - cell.row) + Math.abs(last.column - cell.column) === 1) cells.push(cell);
    else return;
    render();
  }

  function finish() {
    if (!trail) return;
    const { color, cells } = trail;
    trail = null;
    if (cells.length < 2) {
      render();
      return;
    }
    const result = applyPath(color, cells);
    if (!result.accepted) {
      render();
      say(`Chemin ${COLOR_LABELS[color]} refusé: ${REASON_LABELS[result.reason]}.`);
    } else if (result.snapshot.won) {
      say("Les trois signaux sont reliés: partie gagnée !");
    } else {
      say(`Signal ${COLOR_LABELS[color]} relié.`);
    }
  }

  function cancel() {
    if (!trail) return;
    trail = null;
    render();
    say("Tracé annulé.");
  }

  function indexAtPoint(x, y) {
    for (let i = 0; i < cellElements.length; i += 1) {
      const box = cellElements[i].getBoundingClientRect();
      if (x >= box.left && x < box.right && y >= box.top && y < box.bottom) return i;
    }
    return -1;
  }

  let activePointer = null;
  boardElement.addEventListener("pointerdown", (event) => {
    const target = event.target instanceof Element ? event.target.closest("[data-cell]") : null;
    if (!target || event.button > 0) return;
    event.preventDefault();
    activePointer = event.pointerId;
    moveFocus(Number(target.dataset.cell), false);
    begin(Number(target.dataset.cell));
  });
  document.addEventListener("pointermove", (event) => {
    if (!trail || event.pointerId !== activePointer) return;
    const index = indexAtPoint(event.clientX, event.clientY);
    if (index >= 0) extend(index);
  });
  document.addEventListener("pointerup", (event) => {
    if (event.pointerId !== activePointer) return;
    activePointer = null;
    finish();
  });
  document.addEventListener("pointercancel", (event) => {
    if (event.pointerId !== activePointer) return;
    activePointer = null;
    cancel();
  });

  // Keyboard: the arrows move the focus (and the trail, when one is open),
  // Enter or Space opens and closes a trail, Escape drops it.
  const STEPS = { ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1] };

  function moveFocus(index, focus) {
    cellElements[focusIndex].tabIndex = -1;
    focusIndex = index;
    cellElements[index].tabIndex = 0;
    if (focus) cellElements[index].focus();
  }

  boardElement.addEventListener("keydown", (event) => {
    const target = event.target instanceof Element ? event.target.closest("[data-cell]") : null;
    if (!target) return;
    const index = Number(target.dataset.cell);
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      if (trail) finish();
      else begin(index);
      return;
    }
    if (event.key === "Escape") {
      cancel();
      return;
    }
    const step = STEPS[event.key];
    if (!step) return;
    event.preventDefault();
    const row = Math.floor(index / COLUMNS) + step[0];
    const column = (index % COLUMNS) + step[1];
    if (row < 0 || row >= ROWS || column < 0 || column >= COLUMNS) return;
    const next = row * COLUMNS + column;
    moveFocus(next, true);
    extend(next);
  });

  document.getElementById("newGameBtn").addEventListener("click", () => {
    const text = seedInput.value.trim();
    const seed = /^[0-9]{1,10}$/.test(text) ? Number(text) : Number.NaN;
    if (!Number.isInteger(seed) || seed > MAX_SEED) {
      say("Graine invalide: saisissez un entier de 0 à 4294967295.");
      return;
    }
    newGame(seed);
    say(`Nouvelle partie, graine ${seed}.`);
  });
  document.getElementById("resetBtn").addEventListener("click", () => {
    reset();
    say("Plateau réinitialisé.");
  });

  globalThis.__VORURE_DIZO_CANDIDATE__ = Object.freeze({
    benchmark: "vorure-dizo-v1",
    implementation_started: true,
    implementation_kind: "visible_reference",
  });
  globalThis.__VORURE_DIZO_VISIBLE_API__ = Object.freeze({ newGame, snapshot, applyPath, reset });
  newGame(DEFAULT_SEED);
})();
