// Private workload packs: published before the main script runs, as one
// frozen global. Without it the page falls back to a catalogue without packs.
import { privateWorkloadCatalogDocument } from "../workload/catalog-data.js";
import { deepFreeze } from "../drivers/matrix-data.js";

globalThis.__VELTRANO_PRIVATE_WORKLOAD_PACKS__ = deepFreeze(privateWorkloadCatalogDocument());
