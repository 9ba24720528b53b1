// Bundled with the page's own bundler options and a website origin, then run
// by node: prints, as one JSON line, the origin the page modules were built
// with, the website links they build, and for each candidate link given as a
// JSON array in the first argument whether the page treats it as a website
// link and the absolute address it would ask the native side to open.
import { WEBSITE_ORIGIN, PRODUCT_PAGE_URL } from "../../../ui/src/core/constants.js";
import { isWebsiteAddress, absolutizeWebsiteUrl } from "../../../ui/src/bridge/link-rules.js";
import { guideUrl } from "../../../ui/src/account/machines-rules.js";

const candidates = JSON.parse(process.argv[2] || "[]");
console.log(JSON.stringify({
  origin: WEBSITE_ORIGIN,
  built: [PRODUCT_PAGE_URL, guideUrl(null), guideUrl({ url: "/guides/gpu-16-go" })],
  links: candidates.map((link) => ({ link, website: isWebsiteAddress(link), absolute: absolutizeWebsiteUrl(link) })),
}));
