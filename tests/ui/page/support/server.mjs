// A tiny loopback server for the built page, sending the content security
// policy the application sends: four directives, with one sha256 hash source
// per script file (alphabetical by file name) added to script-src.
import { createServer } from "node:http";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { createHash } from "node:crypto";
import { join, extname, normalize, sep } from "node:path";

export const WEBSITE_ORIGIN = "https://veltrano.example";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".png": "image/png",
};

export function contentSecurityPolicy(root) {
  const hashes = readdirSync(root)
    .filter((name) => name.endsWith(".js"))
    .sort()
    .map((name) => `'sha256-${createHash("sha256").update(readFileSync(join(root, name))).digest("base64")}'`);
  return [
    "default-src 'self'",
    `connect-src 'self' ${WEBSITE_ORIGIN}`,
    "style-src 'self' 'unsafe-inline'",
    `script-src 'self' 'unsafe-inline' ${hashes.join(" ")}`,
  ].join("; ");
}

// `cacheFiles`: everything but the page itself may be kept by the browser
// (the folder does not change while it is served), so a browser profile that
// loads the page again reuses the scripts it already compiled.
export async function servePage(root, { cacheFiles = false } = {}) {
  const policy = contentSecurityPolicy(root);
  const server = createServer((request, response) => {
    const path = new URL(request.url, "http://127.0.0.1").pathname;
    const relative = normalize(decodeURIComponent(path === "/" ? "/index.html" : path)).replace(/^[/\\]+/, "");
    const file = join(root, relative);
    if (!file.startsWith(root + sep) || !statSafe(file)) {
      response.writeHead(404, { "content-type": "text/plain" });
      response.end("not found");
      return;
    }
    const type = TYPES[extname(file)] || "application/octet-stream";
    const cacheable = cacheFiles && !type.startsWith("text/html");
    const headers = { "content-type": type, "cache-control": cacheable ? "max-age=3600" : "no-store" };
    if (type.startsWith("text/html")) headers["content-security-policy"] = policy;
    response.writeHead(200, headers);
    response.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/index.html`,
    origin: `http://127.0.0.1:${port}`,
    policy,
    // Keep-alive connections a browser still holds would keep close() waiting.
    close: () => new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    }),
  };
}

function statSafe(file) {
  try {
    return statSync(file).isFile();
  } catch {
    return false;
  }
}
