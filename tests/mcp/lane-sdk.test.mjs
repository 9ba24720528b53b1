// The local action lane seen by a real MCP client: the official TypeScript
// SDK's Client on the preparation endpoint and on the separate control
// endpoint, against a lane started through torvane-invoke as a person would
// start it (confirmed, lingering). A conversation GO exports the frozen
// report once; the same GO again is refused.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const buildDir = process.env.TORVANE_BUILD_DIR ?? path.join(root, 'build');
const invokePath = path.join(buildDir, 'torvane-invoke');

const REPORT = '# Rapport fige\n\nMachine prete.\n';
const PREPARATION_TOOLS = [
  'veltrano_prepare_model_install',
  'veltrano_prepare_benchmark',
  'veltrano_prepare_report_export',
  'veltrano_get_action_request',
  'veltrano_cancel_action_request',
];
const CONTROL_TOOLS = ['veltrano_action_go', 'veltrano_get_action_execution', 'veltrano_cancel_pending_action'];

let lane;

async function startLane() {
  await stat(invokePath).catch(() => {
    throw new Error(`torvane-invoke is not built at ${invokePath} (build it, or set TORVANE_BUILD_DIR)`);
  });
  const dataDir = await mkdtemp(path.join(os.tmpdir(), 'torvane-lane-sdk-'));
  const request = JSON.stringify({
    request: {
      schema: 'veltrano.local_action_lane_start.v0',
      client: { id: 'sdk-test', label: 'SDK test' },
      allowed_models: [],
      export_snapshot: { format: 'markdown', filename: 'rapport.md', destination: 'app_data', content: REPORT },
      ttl_seconds: 300,
    },
  });
  const child = spawn(
    invokePath,
    ['start_local_action_lane', request, '--confirm', 'yes', '--linger', '300', '--data-dir', dataDir],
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
  return { record, child, dataDir, stderr: () => stderr, stdout: () => stdout };
}

async function connect(url, token) {
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: 'torvane-lane-sdk-test', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

before(async () => {
  lane = await startLane();
});

after(async () => {
  if (!lane) return;
  lane.child.kill('SIGTERM');
  await rm(lane.dataDir, { recursive: true, force: true });
});

test('a conversation GO exports the frozen report exactly once', { timeout: 60000 }, async () => {
  const { record } = lane;
  const preparation = await connect(record.mcp_url, record.token);
  const control = await connect(record.control_mcp_url, record.control_token);
  try {
    assert.equal(preparation.getServerVersion().name, 'Veltrano Local Action Lane');
    assert.equal(control.getServerVersion().name, 'Veltrano Local Action Control');
    const listed = (await preparation.listTools()).tools;
    assert.deepEqual(listed.map((t) => t.name), PREPARATION_TOOLS);
    assert.deepEqual(
      listed.filter((t) => t.annotations.readOnlyHint).map((t) => t.name),
      ['veltrano_get_action_request'],
    );
    assert.deepEqual((await control.listTools()).tools.map((t) => t.name), CONTROL_TOOLS);

    const prepared = await preparation.callTool({ name: 'veltrano_prepare_report_export', arguments: {} });
    assert.equal(prepared.isError, false);
    assert.deepEqual(JSON.parse(prepared.content[0].text), prepared.structuredContent);
    const view = prepared.structuredContent;
    assert.equal(view.state, 'awaiting_human');
    assert.match(view.request_id, /^larq-[0-9a-f]{24}$/);

    // The preparation endpoint cannot execute; the control one cannot prepare.
    await assert.rejects(
      preparation.callTool({ name: 'veltrano_action_go', arguments: {} }),
      /Unknown Action Lane tool: veltrano_action_go/,
    );

    const args = { request_id: view.request_id, plan_sha256: view.plan_sha256, confirmation: 'GO' };
    const go = await control.callTool({ name: 'veltrano_action_go', arguments: args });
    assert.equal(go.structuredContent.schema, 'veltrano.local_action_go_result.v1');
    assert.equal(go.structuredContent.spawned, true);

    let state = 'executing';
    const deadline = Date.now() + 20000;
    while (state === 'executing' && Date.now() < deadline) {
      const followed = await control.callTool({
        name: 'veltrano_get_action_execution',
        arguments: { request_id: view.request_id },
      });
      state = followed.structuredContent.state;
    }
    assert.equal(state, 'completed');
    assert.equal(await readFile(path.join(lane.dataDir, 'action-exports', 'rapport.md'), 'utf8'), REPORT);

    await assert.rejects(
      control.callTool({ name: 'veltrano_action_go', arguments: args }),
      /Demande non autorisable par GO dans l'etat completed\./,
    );
  } finally {
    await preparation.close();
    await control.close();
  }
  // Only the start record carries the tokens.
  const rest = lane.stdout().slice(lane.stdout().indexOf('\n') + 1) + lane.stderr();
  assert.ok(!rest.includes(record.token));
  assert.ok(!rest.includes(record.control_token));
});
