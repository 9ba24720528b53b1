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
import "../performance/flight-panel.js";
import "../performance/two-machines-panel.js";
import "../performance/archive-panel.js";
import "../performance/contributions-panel.js";
import "../performance/autopilot-panel.js";
import "../account/panel.js";
import "../account/history-panel.js";
import "../release/activation-hooks.js";
import "../readiness/panel.js";
import "../readiness/prepare.js";
import "../readiness/field-test-panel.js";
import "../image/readiness-panel.js";
import "../image/benchmark-panel.js";
import "../image/library-panel.js";
import "../passport/panel.js";
import "../corvessa/panel.js";
import "../release/strip.js";
import "../memory/panel.js";
import "../memory/memory-page.js";
import "../assistant/quillmark-panel.js";
import "../assistant/chat-panel.js";
import "../arena/panel.js";
import "../workload/panel.js";
import "../profiles/panel.js";
import "../agents/bridge-panel.js";
import "../agents/doctor-panel.js";
import "../agents/lane-panel.js";
import "../agents/workflow-panels.js";
import "../brightfold/panel.js";
import "../brightfold/arena-panel.js";
import "../stack/arena-panel.js";
import "../evidence/ledger-panel.js";

startPage(globalThis);
