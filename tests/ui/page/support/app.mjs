// The set-up every page test file shares: the page built once for the file
// (optionally with test variants of its scripts) and served on loopback for
// the file's tests, and a fresh page per test that fails the test on any
// script error, console error, failed load or policy violation.
//
// The tests of a file share one browser profile: each test gets its own tab
// after the page's origin lost everything it stored (local storage, IndexedDB,
// cookies) and every permission granted before, so a test starts as on a
// fresh profile, while the scripts stay compiled in the profile's code cache
// (loading the page, most of a page test's time, then costs about half).
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { buildPage } from "./build.mjs";
import { servePage } from "./server.mjs";
import { launch, openContext, closeSharedBrowser, openPage, pageProblems, chromiumAvailable } from "./browser.mjs";

export const skip = chromiumAvailable() ? false : "Debian chromium is not installed at /usr/bin/chromium";

async function forgetOrigin(context, page, origin) {
  const session = await context.newCDPSession(page);
  try {
    await session.send("Storage.clearDataForOrigin", {
      origin,
      storageTypes: "cookies,file_systems,indexeddb,local_storage,service_workers,cache_storage,websql,shared_storage,storage_buckets",
    });
  } finally {
    await session.detach();
  }
  await context.clearPermissions();
}

// `build` is passed to buildPage ({replace}); `prepare(page)` runs on every
// opened page before the test's own steps.
export function servedApp(build = {}, { prepare } = {}) {
  let server = null;
  let profile = null;
  before(async () => {
    if (skip) return;
    server = await servePage(buildPage(build), { cacheFiles: true });
  });
  after(async () => {
    if (profile) await (await profile).context.close();
    await closeSharedBrowser();
    await server?.close();
  });

  async function run(context, page, options, fn) {
    const opened = await openPage(context, server.url, { ...options, page });
    if (prepare) await prepare(opened.page);
    await fn(opened.page, context);
    assert.deepEqual(await pageProblems(opened.page, opened.problems), []);
  }

  return {
    get url() { return server.url; },
    get origin() { return server.origin; },
    // Opens the page (openPage's options, plus `launch` for a browser of its
    // own: a profile to restart on, or another viewport) and runs
    // fn(page, context); then nothing may have gone wrong on the page.
    async withPage(options, fn) {
      if (options.launch) {
        // A given profile means a restart on purpose: that needs Chromium's own.
        const { context } = options.launch.profile ? await launch(options.launch) : await openContext(options.launch);
        try {
          await run(context, undefined, options, fn);
        } finally {
          await context.close();
        }
        return;
      }
      profile ??= launch();
      const { context } = await profile;
      const page = await context.newPage();
      // Playwright's clock belongs to the whole profile and cannot be taken
      // back: a test that uses it leaves the profile to no other test.
      let clockUsed = false;
      const { clock } = page;
      Object.defineProperty(page, "clock", { get() { clockUsed = true; return clock; } });
      try {
        await forgetOrigin(context, page, server.origin);
        await run(context, page, options, fn);
      } finally {
        await page.close();
        if (clockUsed) {
          profile = null;
          await context.close();
        }
      }
    },
  };
}
