// Runtime driver matrix: published before the main script runs, as one frozen
// global. Without it the page falls back to an offline matrix that asserts
// nothing about any vendor.
import { runtimeDriverMatrixDocument, deepFreeze } from "../drivers/matrix-data.js";

globalThis.__VELTRANO_RUNTIME_DRIVER_MATRIX__ = deepFreeze(runtimeDriverMatrixDocument());
