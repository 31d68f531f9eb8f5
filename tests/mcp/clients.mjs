// Real MCP clients from npm against the agent's /mcp endpoint. Started by
// tests/integration/mcp_test.cpp with:
//   MCP_CLIENT     sdk (v1 SDK, 2025 handshake) | pin (v2 client pinned to
//                  2026-07-28) | auto (v2 client, auto negotiation)
//   MCP_URL        /mcp of an agent with Docker actions on
//   MCP_URL_OFF    /mcp of an agent with Docker actions off
//   MCP_TOKEN      the bearer token of both
//   MCP_ROOT       an approved directory of both
//   MCP_CONTAINER  a running container of the private Docker Engine
// Exits non-zero with the failed check on standard error.
import assert from 'node:assert/strict';
import { Buffer } from 'node:buffer';

const env = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set`);
  return v;
};
const KIND = env('MCP_CLIENT');
const TOKEN = env('MCP_TOKEN');
const ROOT = env('MCP_ROOT');
const CONTAINER = env('MCP_CONTAINER');
const headers = { Authorization: `Bearer ${TOKEN}` };

async function connect(url) {
  const info = { name: `qav-test-${KIND}`, version: '1.0.0' };
  if (KIND === 'sdk') {
    const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
    const { StreamableHTTPClientTransport } = await import('@modelcontextprotocol/sdk/client/streamableHttp.js');
    const client = new Client(info);
    await client.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } }));
    assert.equal(client.getServerVersion()?.name, 'qav-fnos-agent');
    return client;
  }
  const { Client, StreamableHTTPClientTransport } = await import('@modelcontextprotocol/client');
  const mode = KIND === 'pin' ? { pin: '2026-07-28' } : 'auto';
  const client = new Client(info, { versionNegotiation: { mode } });
  await client.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } }));
  assert.equal(client.getNegotiatedProtocolVersion(), '2026-07-28');
  assert.equal(client.getProtocolEra(), 'modern');
  return client;
}

const textOf = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('');

async function ok(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.notEqual(result.isError, true, `${name}: ${textOf(result)}`);
  return result;
}

async function refused(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, true, `${name} should fail: ${JSON.stringify(result)}`);
  return textOf(result);
}

async function rpcError(promise) {
  try {
    await promise;
  } catch (e) {
    return e.code;
  }
  assert.fail('expected a JSON-RPC error');
}

const names = (list) => list.tools.map((t) => t.name);

// ---- Docker actions off ---------------------------------------------------
{
  const client = await connect(env('MCP_URL_OFF'));
  assert.deepEqual(names(await client.listTools()),
    ['system_info', 'files_list', 'files_read', 'files_write', 'docker_list']);
  assert.equal(await refused(client, 'docker_stop', { containerId: CONTAINER }),
    'Docker mutations disabled by administrator');
  await client.close();
}

// ---- Docker actions on: every tool -----------------------------------------
const client = await connect(env('MCP_URL'));
const list = await client.listTools();
assert.deepEqual(names(list), ['system_info', 'files_list', 'files_read', 'files_write', 'docker_list',
  'docker_start', 'docker_stop', 'docker_restart']);
for (const tool of list.tools) {
  assert.ok(tool.title && tool.description, tool.name);
  assert.equal(tool.inputSchema.type, 'object');
  for (const [key, prop] of Object.entries(tool.inputSchema.properties ?? {})) assert.ok(prop.description, `${tool.name}.${key}`);
  const readOnly = !['files_write', 'docker_start', 'docker_stop', 'docker_restart'].includes(tool.name);
  assert.equal(tool.annotations.readOnlyHint, readOnly, tool.name);
  assert.equal(typeof tool.annotations.idempotentHint, 'boolean');
  assert.equal(tool.annotations.openWorldHint, false);
}

const info = await ok(client, 'system_info', {});
assert.equal(info.structuredContent.os, 'linux');
assert.deepEqual(JSON.parse(textOf(info)), info.structuredContent);

// Files: text and bytes in, listed, read back as text and as a blob.
const dir = `${ROOT}/${KIND}`;
await ok(client, 'files_write', { path: `${dir}.txt`, content: 'grüße <&>\n' });
const bytes = Buffer.from([0, 1, 0xff, 0xfe, 0x80]);
const wrote = await ok(client, 'files_write', { path: `${dir}.bin`, contentBase64: bytes.toString('base64') });
assert.deepEqual(wrote.structuredContent, { writtenBytes: 5 });
assert.match(await refused(client, 'files_write', { path: `${dir}.txt`, content: 'again' }), /file exists$/);
assert.equal(await refused(client, 'files_write', { path: `${dir}.txt`, content: 'x', contentBase64: 'eA==' }),
  'content and contentBase64 given together');
await ok(client, 'files_write', { path: `${dir}.txt`, content: 'grüße <&>\n', overwrite: true });

const listing = await ok(client, 'files_list', { path: ROOT });
const entries = listing.structuredContent.entries.map((e) => e.name);
assert.ok(entries.includes(`${KIND}.txt`) && entries.includes(`${KIND}.bin`), JSON.stringify(entries));

const text = await ok(client, 'files_read', { path: `${dir}.txt` });
assert.deepEqual(text.content, [{ type: 'text', text: 'grüße <&>\n' }]);
assert.equal(text.structuredContent.size, 12);
const blob = await ok(client, 'files_read', { path: `${dir}.bin`, maxBytes: 16 });
assert.equal(blob.content[0].type, 'resource');
assert.equal(Buffer.from(blob.content[0].resource.blob, 'base64').compare(bytes), 0);
assert.equal(blob.structuredContent.size, 5);

assert.equal(await refused(client, 'files_read', { path: '/etc/passwd' }), 'path is outside approved directories');
assert.equal(await refused(client, 'files_list', { path: '/' }), 'path is outside approved directories');
assert.equal(await rpcError(client.callTool({ name: 'files_delete', arguments: { path: `${dir}.txt` } })), -32602);

// Docker: the container really stops.
const state = async () => {
  const r = await ok(client, 'docker_list', {});
  const c = r.structuredContent.containers.find((x) => x.Names.includes(`/${CONTAINER}`));
  assert.ok(c, JSON.stringify(r.structuredContent));
  return c.State;
};
assert.equal(await state(), 'running');
const restarted = await ok(client, 'docker_restart', { containerId: CONTAINER });
assert.deepEqual(restarted.structuredContent, { status: 204 });
await ok(client, 'docker_stop', { containerId: CONTAINER });
assert.equal(await state(), 'exited');
await ok(client, 'docker_start', { containerId: CONTAINER });
assert.equal(await state(), 'running');
await ok(client, 'docker_stop', { containerId: CONTAINER });
assert.match(await refused(client, 'docker_stop', { containerId: CONTAINER }), /^Docker HTTP 304: $/);
assert.equal(await refused(client, 'docker_start', { containerId: '../etc' }), 'invalid containerId');

await client.close();
console.log(`${KIND}: ok`);
