// The set-up every page test file shares: the page built once for the file
// (optionally with test variants of its scripts) and served on loopback for
// the file's tests, and a fresh browser context per test that fails the
// test on any script error, console error, failed load or policy violation.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { buildPage } from "./build.mjs";
import { servePage } from "./server.mjs";
import { launch, openContext, closeSharedBrowser, openPage, pageProblems, chromiumAvailable } from "./browser.mjs";

export const skip = chromiumAvailable() ? false : "Debian chromium is not installed at /usr/bin/chromium";

// `build` is passed to buildPage ({replace}); `prepare(page)` runs on every
// opened page before the test's own steps.
export function servedApp(build = {}, { prepare } = {}) {
  let server = null;
  before(async () => {
    if (skip) return;
    server = await servePage(buildPage(build));
  });
  after(async () => {
    await server?.close();
    await closeSharedBrowser();
  });
  return {
    get url() { return server.url; },
    get origin() { return server.origin; },
    // Opens the page (openPage's options, plus `launch` for the browser) and
    // runs fn(page, context); then nothing may have gone wrong on the page.
    async withPage(options, fn) {
      // A given profile means a restart on purpose: that needs Chromium's own.
      const { context } = options.launch?.profile ? await launch(options.launch) : await openContext(options.launch || {});
      try {
        const { page, problems } = await openPage(context, server.url, options);
        if (prepare) await prepare(page);
        await fn(page, context);
        assert.deepEqual(await pageProblems(page, problems), []);
      } finally {
        await context.close();
      }
    },
  };
}
