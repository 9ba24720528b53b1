// The capability bridge seen by a real MCP client: the official TypeScript
// SDK's Client over its streamable-HTTP transport, against a bridge started
// through torvane-invoke exactly as a person would start it (confirmed,
// lingering). The SDK failing to connect is a failure, never a skip.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtemp, readdir, readFile, rm, stat } from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { capabilitySnapshot, TOOL_NAMES } from './support/fixtures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const buildDir = process.env.TORVANE_BUILD_DIR ?? path.join(root, 'build');
const invokePath = path.join(buildDir, 'torvane-invoke');

const RESOURCE_URIS = [
  'veltrano://passport/current',
  'veltrano://models/installed',
  'veltrano://recommendation/current',
  'veltrano://corvessa-desk/handoff',
];

let bridge;

// Start the bridge through the headless runner and read its start record
// (the first line it prints); the process then lingers and keeps serving.
async function startBridge(snapshot) {
  await stat(invokePath).catch(() => {
    throw new Error(`torvane-invoke is not built at ${invokePath} (build it, or set TORVANE_BUILD_DIR)`);
  });
  const dataDir = await mkdtemp(path.join(os.tmpdir(), 'torvane-mcp-sdk-'));
  const request = JSON.stringify({ request: { payload: snapshot, ttl_seconds: 300 } });
  const child = spawn(
    invokePath,
    ['start_local_capability_bridge', request, '--confirm', 'yes', '--linger', '300', '--data-dir', dataDir],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let stdout = '';
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const record = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no start record; stderr: ${stderr}`)), 30000);
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const end = stdout.indexOf('\n');
      if (end < 0) return;
      clearTimeout(timer);
      const line = stdout.slice(0, end);
      if (line.startsWith('REJECT: ')) reject(new Error(line));
      else resolve(JSON.parse(line));
    });
    child.on('exit', (code) => reject(new Error(`torvane-invoke ended (${code}) before answering: ${stderr}`)));
  });
  return { record, child, dataDir, stderr: () => stderr };
}

// Every HTTP exchange the SDK makes, with its answer's status and body.
function recordingFetch(log) {
  return async (url, init = {}) => {
    const response = await fetch(url, init);
    const body = init.method === 'POST' ? String(init.body ?? '') : '';
    const copy = response.clone();
    const text = response.status === 202 || init.method === 'GET' ? await copy.text() : null;
    log.push({ method: init.method ?? 'GET', request: body, status: response.status, text });
    return response;
  };
}

function sdkClient(record, token, log) {
  const transport = new StreamableHTTPClientTransport(new URL(record.mcp_url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
    fetch: recordingFetch(log),
  });
  const client = new Client({ name: 'torvane-sdk-test', version: '1.0.0' });
  return { client, transport };
}

async function until(predicate, what) {
  const deadline = Date.now() + 20000;
  while (!predicate()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 5));
  }
}

function httpGet(port, target, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: target, method: 'GET', headers, agent: false }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (c) => (body += c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on('error', reject);
    req.end();
  });
}

before(async () => {
  bridge = await startBridge(capabilitySnapshot());
});

after(async () => {
  if (!bridge) return;
  bridge.child.kill('SIGTERM');
  await rm(bridge.dataDir, { recursive: true, force: true });
});

test('the start record describes the running bridge', () => {
  const { record } = bridge;
  assert.equal(record.running, true);
  assert.match(record.token, /^[0-9a-f]{64}$/);
  assert.equal(record.token_persisted, false);
  assert.equal(record.mcp_url, `${record.base_url}/mcp`);
  assert.deepEqual(record.mcp_tools, TOOL_NAMES);
});

test('the SDK client initializes, lists, calls and reads everything', { timeout: 60000 }, async () => {
  const log = [];
  const { client, transport } = sdkClient(bridge.record, bridge.record.token, log);
  await client.connect(transport);
  try {
    assert.equal(client.getServerVersion().name, 'Veltrano Local Torvane');
    assert.equal(client.getServerVersion().version, '0.1.0');
    assert.match(client.getInstructions(), /strictement en lecture seule/);

    // The initialized notification is accepted without a body, the SDK then
    // asks for an event stream, which this server does not offer.
    const initialized = log.find((e) => e.request.includes('notifications/initialized'));
    assert.ok(initialized, 'the SDK sent notifications/initialized');
    assert.equal(initialized.status, 202);
    assert.equal(initialized.text, '');
    await until(() => log.some((e) => e.method === 'GET'), 'the event-stream GET');
    assert.equal(log.find((e) => e.method === 'GET').status, 405);

    // The session goes on.
    await client.ping();
    const { tools } = await client.listTools();
    assert.deepEqual(
      tools.map((t) => t.name),
      TOOL_NAMES,
    );
    for (const tool of tools) {
      assert.equal(tool.annotations.readOnlyHint, true);
      assert.deepEqual(tool.inputSchema, { type: 'object', properties: {}, additionalProperties: false });
    }

    const structured = {};
    for (const name of TOOL_NAMES) {
      const result = await client.callTool({ name, arguments: {} });
      assert.equal(result.isError, false, name);
      assert.equal(result.content.length, 1, name);
      assert.equal(result.content[0].type, 'text', name);
      assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent, name);
      assert.ok(!result.content[0].text.endsWith('\n'), name);
      structured[name] = result.structuredContent;
    }
    const snapshot = capabilitySnapshot();
    assert.deepEqual(structured.veltrano_get_capability_passport, snapshot.passport);
    assert.equal(structured.veltrano_list_installed_models.count, 2);
    assert.equal(structured.veltrano_get_torvane_status.snapshot.expires_at_ms, bridge.record.expires_at_ms);
    assert.equal(structured.veltrano_get_torvane_status.snapshot.passport_sha256, snapshot.passport.integrity.digest);
    assert.equal(structured.veltrano_get_torvane_status.control_plane.token_included, false);

    const { resources } = await client.listResources();
    assert.deepEqual(
      resources.map((r) => r.uri),
      RESOURCE_URIS,
    );
    const read = {};
    for (const uri of RESOURCE_URIS) {
      const { contents } = await client.readResource({ uri });
      assert.equal(contents.length, 1);
      assert.equal(contents[0].uri, uri);
      assert.equal(contents[0].mimeType, 'application/json');
      read[uri] = JSON.parse(contents[0].text);
    }
    assert.deepEqual(read['veltrano://passport/current'], structured.veltrano_get_capability_passport);
    assert.deepEqual(read['veltrano://models/installed'], structured.veltrano_list_installed_models);

    // A tool call with arguments is a JSON-RPC error, not a tool result.
    await assert.rejects(client.callTool({ name: 'veltrano_get_benchmark_proofs', arguments: { x: 1 } }), /accepts no arguments/);

    // Nothing the client received carries the token, the port or the URL.
    const everything = JSON.stringify(structured) + JSON.stringify(read);
    assert.ok(!everything.includes(bridge.record.token));
    assert.ok(!everything.includes(bridge.record.base_url));
  } finally {
    await client.close();
  }
});

test('a wrong token fails the connection', { timeout: 30000 }, async () => {
  const log = [];
  const { client, transport } = sdkClient(bridge.record, 'f'.repeat(64), log);
  await assert.rejects(client.connect(transport));
  assert.equal(log[0].status, 401);
});

test('the plain endpoints answer as the page and curl see them', { timeout: 30000 }, async () => {
  const port = Number(new URL(bridge.record.base_url).port);
  const health = await httpGet(port, '/v1/health');
  assert.equal(health.status, 200);
  assert.deepEqual(JSON.parse(health.body), {
    bind: '127.0.0.1',
    expires_at_ms: bridge.record.expires_at_ms,
    read_only: true,
    schema: 'veltrano.local_capability_bridge_health.v1',
    status: 'ready',
  });
  assert.equal(health.headers['mcp-protocol-version'], '2025-11-25');

  const models = await httpGet(port, '/v1/models');
  assert.equal(models.status, 401);
  assert.equal(models.headers['www-authenticate'], 'Bearer realm="Veltrano Local Capability Bridge"');

  const foreign = await httpGet(port, '/v1/health', { Origin: 'https://x.example' });
  assert.equal(foreign.status, 403);
  assert.deepEqual(JSON.parse(foreign.body), { error: 'origin_not_allowed' });
  assert.equal(foreign.headers['access-control-allow-origin'], undefined);

  const local = await httpGet(port, '/v1/health', { Origin: 'http://localhost:5173' });
  assert.equal(local.headers['access-control-allow-origin'], 'http://localhost:5173');
  assert.equal(local.headers['access-control-allow-private-network'], 'true');
});

test('the token is nowhere but in the start record', async () => {
  assert.ok(!bridge.stderr().includes(bridge.record.token), 'not on standard error');
  assert.match(bridge.stderr(), /Ouvrir le serveur MCP local/, 'the confirmation was asked');
  const files = await readdir(bridge.dataDir, { recursive: true }).catch(() => []);
  for (const f of files) {
    const full = path.join(bridge.dataDir, f);
    if (!(await stat(full)).isFile()) continue;
    assert.ok(!(await readFile(full, 'utf8')).includes(bridge.record.token), full);
  }
});
