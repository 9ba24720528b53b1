// Main page script. Panel modules are imported above the start-up call: each
// registers its hooks (core/registry.js) when it is evaluated, which is before
// the page starts.
import { startPage } from "../app/startup.js";
import "../models/panel.js";
import "../machine/panel.js";
import "../verdict/panel.js";
import "../journey/controller.js";
import "../twin/twin-panel.js";
import "../plan/plan-panel.js";
import "../install/install-panel.js";
import "../benchmark/panel.js";
import "../benchmark/proof-actions.js";
import "../account/panel.js";
import "../account/history-panel.js";
import "../release/activation-hooks.js";
import "../arena/panel.js";
import "../workload/panel.js";
import "../profiles/panel.js";

startPage(globalThis);
