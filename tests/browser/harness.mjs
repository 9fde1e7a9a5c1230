// What the browser tests run against: a pseudo-terminal line (the pty tap)
// and `kavrel serve` on a free loopback port, both ended by the tests.
import { spawn, execFileSync } from 'node:child_process';
import { createInterface } from 'node:readline';

export const TOOL = process.env.KAVREL_TOOL;
export const TAP = process.env.KAVREL_PTY_TAP;
export const CHROMIUM = process.env.KAVREL_CHROMIUM || '/usr/bin/chromium';

// The bytes the library writes, as `kavrel frame` prints them.
export function frame(protocol, operation, ...args) {
  return execFileSync(TOOL, ['frame', protocol, operation, ...args], { encoding: 'utf8' }).trim();
}

// Resolves once `check()` is true, polling; rejects after `ms`.
export async function until(check, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Every process a test starts ends with the test run, however it ends.
const started = new Set();
function track(proc) {
  started.add(proc);
  proc.once('exit', () => started.delete(proc));
  return proc;
}
process.once('exit', () => { for (const p of started) p.kill('SIGKILL'); });

// The line: `chunks` collects what the tool writes, with the time it came.
export class Line {
  static async open() {
    const line = new Line();
    line.proc = track(spawn(TAP, ['120'], { stdio: ['pipe', 'pipe', 'inherit'] }));
    const lines = createInterface({ input: line.proc.stdout });
    line.chunks = [];
    line.path = await new Promise((resolve, reject) => {
      line.proc.once('error', reject);
      lines.once('line', resolve);
    });
    lines.on('line', (text) => {
      const space = text.indexOf(' ');
      line.chunks.push({ at: Date.now(), hex: text.slice(space + 1) });
    });
    return line;
  }
  // All bytes so far as one hex string.
  text() { return this.chunks.map((c) => c.hex).join(' '); }
  clear() { this.chunks = []; }
  // Waits until the line carries `hex`; returns the time its last chunk came.
  async expect(hex, ms = 3000) {
    await until(() => this.text().includes(hex), ms, `${hex} on the line (got "${this.text()}")`);
    return this.chunks[this.chunks.length - 1].at;
  }
  say(hex) { this.proc.stdin.write(hex + '\n'); }
  close() { this.proc.stdin.end(); this.proc.kill(); }
}

// `kavrel serve` on the line; `url` is where it listens.
export class Server {
  static async start(line, ...args) {
    const server = new Server();
    server.output = [];
    server.proc = track(spawn(TOOL, ['serve', line.path, '--listen', '127.0.0.1:0', ...args],
                              { stdio: ['ignore', 'pipe', 'pipe'] }));
    server.proc.stderr.on('data', (d) => process.stderr.write(d));
    const lines = createInterface({ input: server.proc.stdout });
    lines.on('line', (text) => server.output.push(text));
    const first = await until(() => server.output[0], 5000, 'the server to start');
    server.url = first.match(/http:\/\/\S+\//)[0];
    return server;
  }
  // The library's bytes for a request, from POST /api/frame.
  async frame(request) {
    const response = await fetch(`${this.url}api/frame`, {
      method: 'POST',
      body: JSON.stringify(request),
      headers: { 'Content-Type': 'application/json' },
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`api/frame ${JSON.stringify(request)}: ${answer.error}`);
    return answer.bytes;
  }
  stop() { this.proc.kill('SIGTERM'); }
}
