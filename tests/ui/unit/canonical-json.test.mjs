// The page's canonical JSON and SHA-256 against the vectors shared with the
// native suite, and the forms where the web view's own serialiser would
// differ from the native writer.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { canonicalJson, canonicalNumber, compareCodePoints } from "../../../ui/src/core/canonical.js";
import { sha256HexWith, SHA256_UNAVAILABLE_TEXT } from "../../../ui/src/core/digest.js";

const vectors = JSON.parse(readFileSync(new URL("../../vectors/canonical.json", import.meta.url), "utf8")).vectors;
const subtle = globalThis.crypto.subtle;

test("every shared vector JavaScript writes back unchanged gives the native normalised form and digest", async () => {
  let run = 0;
  for (const vector of vectors) {
    const value = JSON.parse(vector.input);
    const writesBack = JSON.stringify(value) === vector.input;
    // The flag in the file must say which vectors the page can run.
    assert.equal(vector.javascript_writes_back !== false, writesBack, `${vector.name}: javascript_writes_back flag`);
    if (!writesBack) continue;
    run += 1;
    assert.equal(canonicalJson(value), vector.normalized_canonical, vector.name);
    // A digest of the canonical text (a bare string value would be hashed as its own bytes).
    assert.equal(await sha256HexWith(subtle, canonicalJson(value)), vector.normalized_sha256, vector.name);
  }
  assert.ok(run >= 10, `only ${run} vectors run`);
});

test("numbers: the web view's form except below 1e-5 and past the 64-bit integers", () => {
  const cases = [
    [0.0000015, "1.5e-6"],
    [0.000001, "1e-6"],
    [-0.00000999, "-9.99e-6"],
    [0.00001, "0.00001"],
    [1e-7, "1e-7"],
    [12.5, "12.5"],
    [-0, "0"],
    [0, "0"],
    [100, "100"],
    [2 ** 53, "9007199254740992"],
    [2 ** 63, "9223372036854776000"],
    [-(2 ** 63), "-9.223372036854776e+18"],
    [2 ** 64, "1.8446744073709552e+19"],
    [1e20, "1e+20"],
    [123456789012345678901, "1.2345678901234568e+20"],
    [1e21, "1e+21"],
    [Number.NaN, "null"],
    [Number.POSITIVE_INFINITY, "null"],
  ];
  for (const [value, expected] of cases) assert.equal(canonicalNumber(value), expected, String(value));
});

test("keys in code point order at every depth, arrays in order", () => {
  assert.equal(canonicalJson([0.0000015, { "\uFF01": 1, "\u{1F600}": 2, a: 0 }]), "[1.5e-6,{\"a\":0,\"！\":1,\"😀\":2}]");
  assert.equal(canonicalJson({ b: { "\u{10000}": 1, "\uE000": 2, "\uD7FF": 3 }, a: [{ z: 1, y: 2 }] }),
    "{\"a\":[{\"y\":2,\"z\":1}],\"b\":{\"\uD7FF\":3,\"\uE000\":2,\"\u{10000}\":1}}");
  const keys = ["é", "B", "\u{1F600}", "a", "\uFFFF", "ab", ""];
  assert.deepEqual(keys.slice().sort(compareCodePoints), ["", "B", "a", "ab", "é", "\uFFFF", "\u{1F600}"]);
});

test("values the serialiser leaves out or rewrites, and values that are not JSON", () => {
  const cyclic = { a: 1 };
  cyclic.self = cyclic;
  const cases = [
    [{ a: undefined, b: () => 1, c: null }, "{\"c\":null}"],
    [[undefined, () => 1, Symbol("s")], "[null,null,null]"],
    [{ when: new Date(0) }, "{\"when\":\"1970-01-01T00:00:00.000Z\"}"],
    [{ n: Object(5), s: Object("x"), t: Object(true) }, "{\"n\":5,\"s\":\"x\",\"t\":true}"],
    ["q\"b\\s/\b\f\n\r\t\u0001\u001f\u007f é😀", "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\u007f é😀\""],
    [cyclic, "{\"a\":1,\"self\":null}"],
    [10n, "10"],
    [2n ** 70n, "1.1805916207174113e+21"],
    [undefined, "null"],
  ];
  for (const [value, expected] of cases) assert.equal(canonicalJson(value), expected, expected);
});

test("SHA-256 of a text is of its UTF-8 bytes; of a value, of its canonical JSON; none without the service", async () => {
  assert.equal(await sha256HexWith(subtle, ""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  assert.equal(await sha256HexWith(subtle, { b: 1, a: [2] }), await sha256HexWith(subtle, "{\"a\":[2],\"b\":1}"));
  assert.equal(await sha256HexWith(subtle, "é"), "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c");
  for (const missing of [null, undefined, {}]) {
    await assert.rejects(sha256HexWith(missing, "x"), (error) => error === SHA256_UNAVAILABLE_TEXT);
  }
});
