// Small stand-ins for the outside services the control UI reaches through the agent.
import http from 'node:http';
import fs from 'node:fs';

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function listen(server, where) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(where, () => resolve(server));
  });
}

// Docker Engine API on a Unix socket: a list and the three actions.
export async function startDockerEngine(socketPath) {
  const containers = [
    {
      Id: '3f4e5d6c7b8a99887766554433221100ffeeddccbbaa00112233445566778899',
      Names: ['/nas-web'], Image: 'nginx:stable', State: 'running', Status: 'Up 3 hours', Created: 1735689600,
    },
    {
      Id: '0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9',
      Names: ['/photo-backup'], Image: 'restic/restic:0.17', State: 'exited', Status: 'Exited (0) 2 days ago', Created: 1735603200,
    },
  ];
  const calls = [];
  fs.rmSync(socketPath, { force: true });
  const server = http.createServer(async (req, res) => {
    await readBody(req);
    calls.push(`${req.method} ${req.url}`);
    if (req.method === 'GET' && req.url === '/containers/json?all=1') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(containers));
      return;
    }
    const m = /^\/containers\/([^/]+)\/(start|stop|restart)(\?t=10)?$/.exec(req.url ?? '');
    const c = m && containers.find((x) => x.Id === m[1]);
    if (req.method === 'POST' && c) {
      c.State = m[2] === 'stop' ? 'exited' : 'running';
      c.Status = m[2] === 'stop' ? 'Exited (0) 1 second ago' : 'Up 1 second';
      res.writeHead(204);
      res.end();
      return;
    }
    res.writeHead(404, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ message: `No such container: ${m?.[1] ?? ''}` }));
  });
  await listen(server, socketPath);
  return { server, calls, containers };
}

// The relay server's pairing endpoint.
export async function startRelay() {
  const pairings = [];
  const server = http.createServer(async (req, res) => {
    const body = await readBody(req);
    if (req.method === 'POST' && req.url === '/device/pair') {
      pairings.push(JSON.parse(body));
      res.writeHead(201, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ deviceId: 'dev-1', deviceToken: 'tok-0123456789abcdef0123456789abcdef' }));
      return;
    }
    res.writeHead(404);
    res.end();
  });
  await listen(server, { host: '127.0.0.1', port: 0 });
  return { server, pairings, url: `http://127.0.0.1:${server.address().port}` };
}
