// A small stand-in terminal runner.
//
// Shellwarden starts it as `node run.mjs --policy <file>`, writes one request
// line on standard input and reads newline-delimited JSON events back: any
// number of {"event":"output","stream":...,"data":...} and, last, one
// {"event":"result","result":{...}}. Before a command runs, riskwarden (the
// policy's "tolvane_path") is asked whether it may; a refused command comes
// back as a blocked result carrying the matched rules. Allowed commands run
// with bash in the requested folder, which must lie inside one of the
// policy's folders, in a process group of their own; "timeout_ms" and
// "max_output_bytes" are honoured, and SIGTERM ends the command's whole
// group before the runner exits.
//
// This is not the sandboxing runner: it confines nothing beyond the folder
// check. For tests, the policy key "runner_fault" makes it break the
// protocol in one chosen way (see `faults` below).
//
// Uses nothing but Node.js itself.

import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, readSync as readSyncFd, realpathSync, statSync, writeSync } from 'node:fs';
import { constants } from 'node:os';
import { StringDecoder } from 'node:string_decoder';

const FD_STDOUT = 1;

function emit(text) {
  // Pipes are written synchronously so that the result line is out before exit.
  const buffer = Buffer.from(text, 'utf8');
  let offset = 0;
  while (offset < buffer.length) {
    try {
      offset += writeSync(FD_STDOUT, buffer, offset, buffer.length - offset);
    } catch (error) {
      if (error.code === 'EAGAIN') continue;
      throw error;
    }
  }
}
const event = (object) => emit(JSON.stringify(object) + '\n');
const output = (stream, data) => event({ event: 'output', stream, data });

function resultObject(fields) {
  return {
    stdout: '',
    stderr: '',
    exit_code: null,
    timed_out: false,
    output_truncated: false,
    blocked: false,
    error: null,
    ...fields,
  };
}

let fault = null;

function finish(fields, exitStatus = 0) {
  let result = resultObject(fields);
  if (fault === 'extra-result-keys') result = { ...result, duration_ms: 12, runner: 'stand-in' };
  const line = JSON.stringify({ event: 'result', result });
  if (fault === 'unterminated-result') {
    emit(line);
  } else {
    emit(line + '\n');
    if (fault === 'line-after-result') output('stdout', 'late\n');
  }
  process.exit(fault === 'exit-status-3' ? 3 : exitStatus);
}

function argument(name) {
  const index = process.argv.indexOf(name);
  return index >= 0 ? process.argv[index + 1] : undefined;
}

function readRequestLine() {
  const chunks = [];
  const scratch = Buffer.alloc(65536);
  for (;;) {
    let n;
    try {
      n = readSyncRetrying(scratch);
    } catch {
      break;
    }
    if (n === 0) break;
    const piece = scratch.subarray(0, n);
    const feed = piece.indexOf(10);
    if (feed >= 0) {
      chunks.push(Buffer.from(piece.subarray(0, feed)));
      break;
    }
    chunks.push(Buffer.from(piece));
  }
  return Buffer.concat(chunks).toString('utf8');
}

function readSyncRetrying(buffer) {
  for (;;) {
    try {
      return readSyncFd(0, buffer);
    } catch (error) {
      if (error.code !== 'EAGAIN') throw error;
    }
  }
}


// The newest output of both streams together, at most `limit` bytes, cut
// only on character boundaries.
class Window {
  constructor(limit) {
    this.limit = limit;
    this.entries = [];
    this.size = 0;
    this.truncated = false;
  }
  add(stream, bytes) {
    this.entries.push({ stream, bytes });
    this.size += bytes.length;
    while (this.size > this.limit && this.entries.length) {
      const excess = this.size - this.limit;
      const oldest = this.entries[0];
      if (oldest.bytes.length <= excess) {
        this.entries.shift();
        this.size -= oldest.bytes.length;
      } else {
        let start = excess;
        while (start < oldest.bytes.length && (oldest.bytes[start] & 0xc0) === 0x80) start++;
        this.size -= start;
        oldest.bytes = oldest.bytes.subarray(start);
      }
      this.truncated = true;
    }
  }
  text(stream) {
    let bytes = Buffer.concat(this.entries.filter((e) => e.stream === stream).map((e) => e.bytes));
    // A piece of output may end inside a character; once the piece before it
    // has been dropped whole, the stream would begin with the character's rest.
    let start = 0;
    while (this.truncated && start < bytes.length && (bytes[start] & 0xc0) === 0x80) start++;
    return bytes.subarray(start).toString('utf8');
  }
}

function isInside(path, folder) {
  return path === folder || path.startsWith(folder.endsWith('/') ? folder : folder + '/');
}

function canonical(path) {
  try {
    return realpathSync(path);
  } catch {
    return null;
  }
}

function assessRisk(policy, request) {
  const tool = policy.tolvane_path;
  if (typeof tool !== 'string' || !tool.startsWith('/')) {
    return { refused: { error: 'risk check unavailable: the policy names no riskwarden' } };
  }
  const input = JSON.stringify({
    command: request.command,
    cwd: request.cwd,
    allowed_rules: Array.isArray(policy.allowed_rules) ? policy.allowed_rules : [],
  });
  const run = spawnSync(tool, [], { input, encoding: 'utf8', timeout: 10000, maxBuffer: 1 << 20 });
  if (run.error) return { refused: { error: `risk check unavailable: ${run.error.message}` } };
  let answer;
  try {
    answer = JSON.parse(run.stdout);
  } catch {
    return { refused: { error: 'risk check failed: riskwarden gave no assessment' } };
  }
  if (answer && answer.allowed === true) return { allowed: true };
  if (answer && typeof answer.error === 'string' && !('risk_level' in answer)) {
    return { refused: { error: `risk check failed: ${answer.error}` } };
  }
  return {
    refused: {
      error: (answer && answer.denial_reason) || 'command refused by the risk check',
      matched_rules: (answer && answer.matched_rules) || [],
      risk_level: answer && answer.risk_level,
    },
  };
}

// The gateway asks for en_US.UTF-8; a Linux machine without that locale
// would make every shell warn, so fall back to C.UTF-8, which always exists.
function availableLocale(wanted) {
  const normal = (name) => name.toLowerCase().replace(/[-_.]/g, '').replace('utf8', 'utf8');
  const listing = spawnSync('locale', ['-a'], { encoding: 'utf8', env: { PATH: '/usr/bin:/bin' } });
  if (listing.status === 0 && listing.stdout.split('\n').some((l) => normal(l) === normal(wanted))) return wanted;
  return 'C.UTF-8';
}

function commandEnvironment(policy, folder) {
  const homes = policy.homes && typeof policy.homes === 'object' ? policy.homes : {};
  let home = homes[policy.workspace];
  for (const [path, value] of Object.entries(homes)) {
    const resolved = canonical(path);
    if (resolved && isInside(folder, resolved) && typeof value === 'string') home = value;
  }
  const paths = ['/usr/local/bin', '/usr/bin', '/bin', '/usr/sbin', '/sbin'];
  if (typeof policy.homebrew_prefix === 'string') paths.unshift(`${policy.homebrew_prefix}/bin`);
  const locale = availableLocale(process.env.LC_ALL || process.env.LANG || 'en_US.UTF-8');
  const env = { PATH: paths.join(':'), LANG: locale, LC_ALL: locale };
  if (typeof home === 'string') env.HOME = home;
  if (typeof policy.ssh_auth_sock === 'string') env.SSH_AUTH_SOCK = policy.ssh_auth_sock;
  return env;
}

// Ways to break the protocol on purpose, for the gateway's tests.
const faults = {
  'invalid-line': () => emit('this is not json\n'),
  'no-result': () => {
    output('stdout', 'partial\n');
    process.exit(0);
  },
  'oversized-line': () => {
    emit('{"event":"output","stream":"stdout","data":"' + 'x'.repeat(9 * 1024 * 1024));
    process.exit(0);
  },
  'big-output-event': () => output('stdout', 'y'.repeat(4 * 1024 * 1024)),
  'stderr-flood': () => {
    const chunk = Buffer.alloc(65536, 'e');
    for (let i = 0; i < 16; i++) writeSync(2, chunk);
  },
  'ignore-sigterm': () => {
    process.on('SIGTERM', () => {});
    output('stdout', 'ready\n');
    setInterval(() => {}, 1 << 30);
    return 'hang';
  },
};

function main() {
  const policyPath = argument('--policy');
  let policy;
  try {
    policy = JSON.parse(readFileSync(policyPath, 'utf8'));
  } catch (error) {
    process.stderr.write(`run.mjs: cannot read the policy: ${error.message}\n`);
    finish({ error: 'runner could not read its policy' });
  }
  fault = typeof policy.runner_fault === 'string' ? policy.runner_fault : null;

  let request;
  try {
    request = JSON.parse(readRequestLine());
  } catch {
    finish({ error: 'runner received an invalid request line' });
  }
  if (typeof request?.command !== 'string' || typeof request?.cwd !== 'string') {
    finish({ error: 'runner received an invalid request line' });
  }

  if (fault && faults[fault] && faults[fault]() === 'hang') return;

  const folder = canonical(request.cwd);
  if (!folder || !statSync(folder).isDirectory()) {
    finish({ error: `cwd is not an existing folder: ${request.cwd}` });
  }
  const allowedFolders = (Array.isArray(policy.workspaces) ? policy.workspaces : [policy.workspace])
    .filter((w) => typeof w === 'string')
    .map(canonical)
    .filter(Boolean);
  if (!allowedFolders.some((w) => isInside(folder, w))) {
    finish({ blocked: true, error: `cwd is outside the allowed folders: ${request.cwd}` });
  }

  const risk = assessRisk(policy, request);
  if (risk.refused) finish({ blocked: true, ...risk.refused });

  const limit = Number.isInteger(request.max_output_bytes) && request.max_output_bytes > 0
    ? request.max_output_bytes : 262144;
  const timeout = Number.isInteger(request.timeout_ms) && request.timeout_ms > 0 ? request.timeout_ms : 0;
  const window = new Window(limit);

  const child = spawn('/bin/bash', ['-c', request.command], {
    cwd: folder,
    env: commandEnvironment(policy, folder),
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true, // a group of its own, ended as a whole
  });
  const endGroup = () => {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {}
  };
  process.on('SIGTERM', () => {
    endGroup();
    process.exit(143);
  });

  let timedOut = false;
  const timer = timeout ? setTimeout(() => {
    timedOut = true;
    endGroup();
  }, timeout) : null;

  for (const stream of ['stdout', 'stderr']) {
    const decoder = new StringDecoder('utf8');
    child[stream].on('data', (bytes) => {
      window.add(stream, bytes);
      const text = decoder.write(bytes);
      if (text) output(stream, text);
    });
    child[stream].on('end', () => {
      const rest = decoder.end();
      if (rest) output(stream, rest);
    });
  }

  let exit = null;
  const settle = () => {
    if (timer) clearTimeout(timer);
    const fields = {
      stdout: window.text('stdout'),
      stderr: window.text('stderr'),
      output_truncated: window.truncated,
    };
    if (timedOut) {
      finish({ ...fields, timed_out: true, error: `command timed out after ${timeout} ms` });
    }
    if (exit.error) finish({ ...fields, error: `command could not run: ${exit.error.message}` });
    const code = exit.code ?? 128 + (osSignals[exit.signal] ?? 0);
    finish({ ...fields, exit_code: code });
  };
  child.on('error', (error) => {
    exit = { error };
    settle();
  });
  child.on('exit', (code, signal) => {
    exit = { code, signal };
    // Background jobs may hold the output pipes open; wait a little for the
    // rest of the output, not for them.
    setTimeout(() => {
      child.stdout.destroy();
      child.stderr.destroy();
      settle();
    }, 200).unref();
  });
  child.on('close', () => {
    if (exit) settle();
  });
}

const osSignals = constants.signals;

main();
