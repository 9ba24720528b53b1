"use strict";

globalThis.__VORURE_DIZO_STARTER__ = Object.freeze({
  benchmark: "vorure-dizo-v1",
  implementation_started: false
});
