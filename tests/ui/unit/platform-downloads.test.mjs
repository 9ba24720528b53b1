// downloadTextFile: the content offered as a download by a temporary link,
// with the given type (UTF-8 text by default), its address released after.
import { test } from "node:test";
import assert from "node:assert/strict";
import { installPlatform, downloadTextFile } from "../../../ui/src/platform/platform.js";

function fakeScope() {
  const seen = { blobs: [], clicks: [], revoked: [], timers: [], attached: 0 };
  const scope = {
    Blob: class {
      constructor(parts, options) { seen.blobs.push({ text: parts.join(""), type: options.type }); }
    },
    URL: {
      createObjectURL: () => `blob:veltrano://app/${seen.blobs.length}`,
      revokeObjectURL: (url) => seen.revoked.push(url),
    },
    setTimeout: (fn, ms) => { seen.timers.push(ms); fn(); },
    document: {
      body: { appendChild: () => { seen.attached += 1; } },
      createElement: () => {
        const link = { click() { seen.clicks.push({ href: link.href, download: link.download, rel: link.rel }); }, remove() { seen.attached -= 1; } };
        return link;
      },
    },
  };
  return { scope, seen };
}

test("downloadTextFile offers the content under its name and type, then releases the address", () => {
  const { scope, seen } = fakeScope();
  installPlatform(scope);
  downloadTextFile("notes.txt", "Bonjour é");
  downloadTextFile("preuve.json", "{}\n", "application/json;charset=utf-8", 1000);
  assert.deepEqual(seen.blobs, [
    { text: "Bonjour é", type: "text/plain;charset=utf-8" },
    { text: "{}\n", type: "application/json;charset=utf-8" },
  ]);
  assert.deepEqual(seen.clicks, [
    { href: "blob:veltrano://app/1", download: "notes.txt", rel: "noopener" },
    { href: "blob:veltrano://app/2", download: "preuve.json", rel: "noopener" },
  ]);
  assert.deepEqual(seen.timers, [0, 1000]);
  assert.deepEqual(seen.revoked, ["blob:veltrano://app/1", "blob:veltrano://app/2"]);
  assert.equal(seen.attached, 0);
});
