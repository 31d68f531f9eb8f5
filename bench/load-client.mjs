// Load and fault client for bench/load.sh (Node.js, no packages).
//   hold   TARGET CONNS REQS PATH [HEADER...]  CONNS keep-alive connections held
//          open together, REQS requests on each; every reply must be a 200.
//   slow   TARGET CONNS PATH [HEADER...]       CONNS clients trickle a head that
//          never ends while one normal client keeps asking for PATH.
// TARGET is a TCP port on 127.0.0.1 or a Unix socket path. With PID set in
// the environment, the agent's peak resident memory and descriptors are
// sampled. Prints one JSON line of figures.
import net from 'node:net';
import fs from 'node:fs';

const [mode, target, ...rest] = process.argv.slice(2);
const pid = process.env.PID;
const connectOpts = /^\d+$/.test(target) ? { host: '127.0.0.1', port: Number(target) } : { path: target };

let peakRssKiB = 0, peakFds = 0;
function sample() {
  if (!pid) return;
  try {
    const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    if (m) peakRssKiB = Math.max(peakRssKiB, Number(m[1]));
    peakFds = Math.max(peakFds, fs.readdirSync(`/proc/${pid}/fd`).length);
  } catch {}
}
const sampler = setInterval(sample, 20);

function request(path, headers) {
  return `GET ${path} HTTP/1.1\r\nHost: localhost\r\n${headers.map((h) => h + '\r\n').join('')}\r\n`;
}

// Reads replies off one connection: resolves each awaited reply's status.
function replyReader(sock) {
  let buf = Buffer.alloc(0);
  const waiters = [];
  let ended = false;
  const pump = () => {
    while (waiters.length) {
      const headEnd = buf.indexOf('\r\n\r\n');
      if (headEnd < 0) break;
      const head = buf.subarray(0, headEnd).toString('latin1');
      const len = Number((/\r\ncontent-length:\s*(\d+)/i.exec(head) || [0, 0])[1]);
      if (buf.length < headEnd + 4 + len) break;
      buf = buf.subarray(headEnd + 4 + len);
      waiters.shift().resolve(Number(head.split(' ')[1]));
    }
    if (ended) while (waiters.length) waiters.shift().resolve(0);
  };
  sock.on('data', (d) => { buf = Buffer.concat([buf, d]); pump(); });
  sock.on('close', () => { ended = true; pump(); });
  sock.on('error', () => {});
  return () => new Promise((resolve) => { waiters.push({ resolve }); pump(); });
}

function open() {
  return new Promise((resolve) => {
    const s = net.connect(connectOpts);
    s.setNoDelay(true);
    s.once('connect', () => resolve(s));
    s.once('error', () => resolve(null));
  });
}

async function hold(conns, reqs, path, headers) {
  const t0 = Date.now();
  const socks = [];
  // Connect in batches so that the listen backlog is not the thing measured.
  for (let i = 0; i < conns; i += 100)
    socks.push(...(await Promise.all(Array.from({ length: Math.min(100, conns - i) }, open))));
  const connected = socks.filter(Boolean).length;
  const text = request(path, headers);
  let answered = 0, failed = 0;
  const latencies = [];
  await Promise.all(socks.map(async (s) => {
    if (!s) return;
    const next = replyReader(s);
    for (let k = 0; k < reqs; k++) {
      const t = process.hrtime.bigint();
      s.write(text);
      const status = await next();
      latencies.push(Number(process.hrtime.bigint() - t) / 1e6);
      if (status === 200) answered++; else { failed++; break; }
    }
  }));
  sample();
  const heldOpen = socks.filter((s) => s && !s.destroyed && s.readyState === 'open').length;
  for (const s of socks) s && s.destroy();
  latencies.sort((a, b) => a - b);
  return { connected, heldOpen, answered, failed, seconds: (Date.now() - t0) / 1000,
           p99ms: +latencies[Math.floor(latencies.length * 0.99)]?.toFixed(1), maxms: +latencies.at(-1)?.toFixed(1) };
}

async function slow(conns, path, headers) {
  const t0 = Date.now();
  const socks = (await Promise.all(Array.from({ length: conns }, open))).filter(Boolean);
  const cutAt = [];
  const head = request(path, headers).replace('\r\n\r\n', '\r\nX-Slow: ');
  for (const s of socks) {
    let i = 0;
    s.on('close', () => cutAt.push((Date.now() - t0) / 1000));
    s.on('data', () => {});
    s.on('error', () => {});
    // One byte every 100 ms: the head grows slowly and never ends.
    s.timer = setInterval(() => { if (!s.destroyed) s.write(i < head.length ? head[i++] : 'a'); }, 100);
  }
  // The normal client: a fresh connection per request, every 50 ms.
  const latencies = [];
  let failed = 0;
  while (cutAt.length < socks.length && Date.now() - t0 < 15000) {
    const t = process.hrtime.bigint();
    const s = await open();
    if (!s) { failed++; continue; }
    const next = replyReader(s);
    s.write(request(path, headers));
    const status = await next();
    s.destroy();
    latencies.push(Number(process.hrtime.bigint() - t) / 1e6);
    if (status !== 200) failed++;
    await new Promise((r) => setTimeout(r, 50));
  }
  for (const s of socks) { clearInterval(s.timer); s.destroy(); }
  latencies.sort((a, b) => a - b);
  cutAt.sort((a, b) => a - b);
  return { slow: socks.length, cut: cutAt.length, firstCutS: cutAt[0], lastCutS: cutAt.at(-1),
           normalRequests: latencies.length, normalFailed: failed,
           normalP99ms: +latencies[Math.floor(latencies.length * 0.99)]?.toFixed(1),
           normalMaxms: +latencies.at(-1)?.toFixed(1) };
}

let result;
if (mode === 'hold') result = await hold(Number(rest[0]), Number(rest[1]), rest[2], rest.slice(3));
else if (mode === 'slow') result = await slow(Number(rest[0]), rest[1], rest.slice(2));
else { console.error('usage: load-client.mjs hold|slow ...'); process.exit(2); }
clearInterval(sampler);
console.log(JSON.stringify({ ...result, peakRssKiB, peakFds }));
