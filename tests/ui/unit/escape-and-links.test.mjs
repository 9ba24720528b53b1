import { test } from "node:test";
import assert from "node:assert/strict";
import { escapeHtml } from "../../../ui/src/core/escape.js";
import { absolutizeWebsiteUrl, isWebsiteAddress, isHttpUrl } from "../../../ui/src/bridge/link-rules.js";
import { WEBSITE_ORIGIN } from "../../../ui/src/core/constants.js";

test("escapeHtml replaces the five characters, ampersand first", () => {
  const cases = [
    ["plain", "plain"],
    ["a & b", "a &amp; b"],
    ["&lt;", "&amp;lt;"],
    ["<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"],
    ['"quoted"', "&quot;quoted&quot;"],
    ["l'IA", "l&#039;IA"],
    ["</script><script>", "&lt;/script&gt;&lt;script&gt;"],
    [42, "42"],
    [null, "null"],
    [false, "false"],
  ];
  for (const [input, expected] of cases) assert.equal(escapeHtml(input), expected, String(input));
});

test("website addresses are made absolute on the one origin", () => {
  const cases = [
    ["/compte", `${WEBSITE_ORIGIN}/compte`],
    ["  /compte  ", `${WEBSITE_ORIGIN}/compte`],
    ["https://veltrano.example/rapport/1", "https://veltrano.example/rapport/1"],
    ["https://www.nvidia.com/drivers", "https://www.nvidia.com/drivers"],
    ["compte", `${WEBSITE_ORIGIN}/compte`],
    // Appending a bare text must never name another host.
    [".evil.example/x", `${WEBSITE_ORIGIN}/.evil.example/x`],
    ["//evil.example/x", `${WEBSITE_ORIGIN}//evil.example/x`],
    ["javascript:alert(1)", `${WEBSITE_ORIGIN}/javascript:alert(1)`],
    ["httpfoo", `${WEBSITE_ORIGIN}/httpfoo`],
    ["", WEBSITE_ORIGIN],
  ];
  for (const [input, expected] of cases) {
    const result = absolutizeWebsiteUrl(input);
    assert.equal(result, expected, input);
    assert.equal(new URL(result).origin === WEBSITE_ORIGIN || isHttpUrl(input.trim()), true, input);
  }
});

test("website link recognition", () => {
  const cases = [
    ["/compte", true],
    [WEBSITE_ORIGIN, true],
    [`${WEBSITE_ORIGIN}/guides`, true],
    [`${WEBSITE_ORIGIN}.evil.example/`, false],
    [`${WEBSITE_ORIGIN}@evil.example/`, false],
    ["https://ollama.com/download", false],
    ["#section", false],
    ["", false],
  ];
  for (const [input, expected] of cases) assert.equal(isWebsiteAddress(input), expected, input);
});
