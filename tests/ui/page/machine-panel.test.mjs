// The machine panel and its hardware doctor on the built page: the published
// driver matrix, an old NVIDIA driver and its official page, and the offline
// matrix when the matrix script publishes nothing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { servedApp, skip } from "./support/app.mjs";
import { nvidiaScan, verdict } from "./fixtures/journey-data.mjs";

const NO_GLOBAL = fileURLToPath(new URL("./fixtures/no-global.js", import.meta.url));

// The page as built, and the page whose driver-matrix script publishes nothing.
const online = servedApp();
const offline = servedApp({ replace: { "runtime-driver-matrix.js": NO_GLOBAL } });

function oldDriverScan() {
  const scan = nvidiaScan();
  scan.raw_scan.gpu_probe = { ...scan.raw_scan.gpu_probe, driver_version: "470.223.02", cuda_version: "11.4", temperature_c: 86 };
  return scan;
}

const bridge = (scan) => ({
  commands: {
    scan_machine: { result: scan },
    check_compatibility: { result: verdict() },
    open_external_url: { result: null },
  },
});

const analyse = async (page) => {
  await page.click("#essentialAnalyzeBtn");
  await page.waitForFunction(() => /^(ok|bad)$/.test(document.getElementById("statusText").className)
    && !document.getElementById("prepareBtn").classList.contains("is-busy"));
  await page.click("#workspaceMachineBtn");
};

const doctorView = (page) => page.evaluate(() => {
  const box = document.getElementById("hardwareDoctorBox");
  return {
    className: box.className,
    checks: [...box.querySelectorAll(".doctor-check")].map((li) => [li.querySelector("strong").textContent, li.dataset.checkState]),
    status: box.querySelector(".doctor-status").textContent,
    // As rendered: the source and confidence, then the first action on a line of its own.
    statusLines: box.querySelector(".doctor-status").innerText.split("\n").filter(Boolean),
    driver: box.querySelector(".doctor-driver").textContent,
    link: box.querySelector("[data-open-url]")?.dataset.openUrl || null,
    measures: [...box.querySelectorAll(".doctor-measure")].map((m) => m.querySelector(".label").textContent),
  };
});

test("the matrix script publishes a frozen matrix; an old NVIDIA driver points to the official page", { skip }, async () => {
  await online.withPage({ bridge: bridge(oldDriverScan()) }, async (page) => {
    const matrix = await page.evaluate(() => {
      const m = window.__VELTRANO_RUNTIME_DRIVER_MATRIX__;
      return { version: m.version, frozen: Object.isFrozen(m) && Object.isFrozen(m.vendors.nvidia.ollama.linux) };
    });
    assert.deepEqual(matrix, { version: "2026-07-11.1", frozen: true });
    await analyse(page);
    const view = await doctorView(page);
    assert.equal(view.className, "hardware-doctor is-warning");
    assert.deepEqual(view.checks.find(([label]) => label === "NVIDIA/CUDA"), ["NVIDIA/CUDA", "bad"]);
    assert.deepEqual(view.checks.find(([label]) => label === "Thermique au scan"), ["Thermique au scan", "warn"]);
    assert.match(view.status, /^nvidia-smi · confiance mixed/);
    assert.equal(view.statusLines.length, 2, JSON.stringify(view.statusLines));
    assert.equal(view.statusLines[0], "nvidia-smi · confiance mixed");
    assert.match(view.driver, /NVIDIA · NVIDIA CUDA moderne · CUDA · stable/);
    assert.match(view.driver, /CUDA 11\.4 signalé par le pilote · allocation Ollama non mesurée/);
    assert.match(view.driver, /Matrice 2026-07-11\.1 · revue 2026-07-11 · installation pilote automatique désactivée/);
    assert.equal(view.link, "https://www.nvidia.com/fr-fr/drivers/");
    assert.ok(view.measures.includes("CUDA driver max") && view.measures.includes("Carte mère") && view.measures.includes("PCIe"));
    // The driver page opens only through the native allow-list; nothing is installed.
    await page.click("#hardwareDoctorBox details summary");
    await page.click("#hardwareDoctorBox [data-open-url]");
    await page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.name === "open_external_url"));
    const opened = await page.evaluate(() => window.__fakeBridge.calls.filter((c) => c.name === "open_external_url").map((c) => c.args.url));
    assert.deepEqual(opened, ["https://www.nvidia.com/fr-fr/drivers/"]);
  });
});

test("without the matrix script the doctor uses the offline matrix and asserts nothing", { skip }, async () => {
  await offline.withPage({ bridge: bridge(oldDriverScan()) }, async (page) => {
    assert.equal(await page.evaluate(() => window.__VELTRANO_RUNTIME_DRIVER_MATRIX__), undefined);
    await analyse(page);
    const view = await doctorView(page);
    assert.match(view.driver, /Matrice offline-fallback/);
    assert.equal(view.link, null);
    // The back end falls back to CPU; the old driver is never called below a minimum the page does not know.
    assert.notDeepEqual(view.checks.find(([label]) => label === "NVIDIA/CUDA"), ["NVIDIA/CUDA", "bad"]);
    assert.match(view.driver, /CPU/);
  });
});
