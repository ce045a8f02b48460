// The terminal runner.
//
// Shellwarden starts it as `node run.mjs --policy <file>`, writes one request
// line on standard input and reads newline-delimited JSON events back: any
// number of {"event":"output","stream":...,"data":...} and, last, one
// {"event":"result","result":{...}}. Before a command runs, riskwarden (the
// policy's "tolvane_path") is asked whether it may; a refused command comes
// back as a blocked result carrying the matched rules. An allowed command
// runs with bash inside a sandbox built from the policy (see `sandboxArguments`):
// bubblewrap gives it a file-system view of read-only system folders and
// read paths, its allowed folders read-write (their .git/hooks, and
// .git/config unless "allow_git_config", read-only), its folder's tool home
// as HOME, a private /tmp, new /dev and /proc, and new user, PID, IPC, UTS
// and session; jailwarden's filters run inside. When the command ends, is
// cancelled or times out, the PID namespace goes and everything it started
// with it. Where the sandbox cannot be built, every command is refused with
// an error naming what is missing; nothing ever runs unconfined.
//
// Every result carries "sandbox": "confined", "unavailable", or (for the
// benchmark's stand-in mode, `--unconfined-benchmark`, which Shellwarden
// never passes) "stand-in".
//
// For tests, the policy key "runner_fault" makes it break the protocol in
// one chosen way (see `faults` below), and "runner_probe" can only make the
// sandbox probe fail (see `probeSandbox`).
//
// Uses nothing but Node.js itself.

import { spawn, spawnSync } from 'node:child_process';
import { accessSync, existsSync, lstatSync, mkdirSync, readFileSync, readSync as readSyncFd, readlinkSync, realpathSync, statSync, writeSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { constants, release } from 'node:os';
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
let sandboxState = 'unavailable';

function finish(fields, exitStatus = 0) {
  let result = { ...resultObject(fields), sandbox: sandboxState };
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

// The tool home of the allowed folder that holds `folder`; in shared mode
// every folder names the same one.
function toolHomeFor(policy, folder) {
  const homes = policy.homes && typeof policy.homes === 'object' ? policy.homes : {};
  let home = homes[policy.workspace];
  for (const [path, value] of Object.entries(homes)) {
    const resolved = canonical(path);
    if (resolved && isInside(folder, resolved) && typeof value === 'string') home = value;
  }
  return typeof home === 'string' && home.startsWith('/') ? home : null;
}

// The tool folders of a tool home that go on PATH before the system's:
// pip --user and npm's global packages (NPM_CONFIG_PREFIX) land in
// ~/.local/bin, cargo install in ~/.cargo/bin, go install in ~/go/bin.
function toolFolders(home) {
  return [`${home}/.local/bin`, `${home}/.cargo/bin`, `${home}/go/bin`];
}

function commandEnvironment(policy, toolHome, confined) {
  const paths = ['/usr/local/bin', '/usr/bin', '/bin', '/usr/sbin', '/sbin'];
  if (typeof policy.homebrew_prefix === 'string') paths.unshift(`${policy.homebrew_prefix}/bin`);
  const locale = availableLocale(process.env.LC_ALL || process.env.LANG || 'en_US.UTF-8');
  const env = { LANG: locale, LC_ALL: locale };
  if (toolHome) {
    const home = `${toolHome}/home`;
    if (confined) paths.unshift(...toolFolders(home));
    Object.assign(env, {
      HOME: home,
      XDG_CACHE_HOME: `${toolHome}/cache`,
      XDG_CONFIG_HOME: `${toolHome}/config`,
      XDG_DATA_HOME: `${toolHome}/data`,
      NPM_CONFIG_PREFIX: `${home}/.local`,
    });
  }
  env.PATH = paths.join(':');
  if (typeof policy.ssh_auth_sock === 'string' && policy.ssh_auth_sock.startsWith('/')) {
    env.SSH_AUTH_SOCK = policy.ssh_auth_sock;
  }
  return env;
}

const runnerFolder = dirname(fileURLToPath(import.meta.url));
const jailwardenProgram = join(runnerFolder, '..', 'bin', 'jailwarden');
const bubblewrapFolders = ['/usr/bin', '/bin'];

function isExecutable(path) {
  try {
    accessSync(path, 1);
    return statSync(path).isFile();
  } catch {
    return false;
  }
}

// What this machine lacks for the sandbox, as the text that refuses each
// command; null when it has everything. The policy's "runner_probe" lets the
// tests simulate a machine without something: it can only make the probe
// fail, never point it at another program.
function probeSandbox(policy) {
  const seam = policy.runner_probe && typeof policy.runner_probe === 'object' ? policy.runner_probe : {};
  const missing = Array.isArray(seam.missing) ? seam.missing : [];
  const refuse = (what) => `sandbox unavailable: ${what}; commands are not run unconfined`;

  const limitFile = typeof seam.max_user_namespaces_file === 'string'
    ? seam.max_user_namespaces_file : '/proc/sys/user/max_user_namespaces';
  let limit = null;
  try {
    limit = readFileSync(limitFile, 'utf8').trim();
  } catch {}
  if (missing.includes('user_namespaces') || limit === '0') {
    return { error: refuse('this machine does not allow user namespaces (user.max_user_namespaces is 0)') };
  }
  if (process.getuid() !== 0) {
    let clone = null;
    try {
      clone = readFileSync('/proc/sys/kernel/unprivileged_userns_clone', 'utf8').trim();
    } catch {}
    if (clone === '0') {
      return { error: refuse('this machine does not allow unprivileged user namespaces (kernel.unprivileged_userns_clone is 0)') };
    }
  }
  const bubblewrap = missing.includes('bwrap')
    ? null : bubblewrapFolders.map((f) => `${f}/bwrap`).find(isExecutable);
  if (!bubblewrap) return { error: refuse('bubblewrap is not installed (no bwrap in /usr/bin; Debian package "bubblewrap")') };
  if (missing.includes('jailwarden') || !isExecutable(jailwardenProgram)) {
    return { error: refuse(`jailwarden is missing (${jailwardenProgram})`) };
  }
  return { bubblewrap };
}

// Everything below / that the command sees, as bubblewrap arguments. Later
// mounts lie over earlier ones, so the read-only pieces inside the allowed
// folders come after the folders themselves.
const systemFolders = ['/usr', '/bin', '/sbin', '/lib', '/lib32', '/lib64', '/libx32'];
// The few files of /etc that programs need to run, resolve names and trust
// certificates; the rest (shadow, sudoers, ssh host keys) stays out of sight.
const etcEntries = [
  'alternatives', 'bash.bashrc', 'ca-certificates', 'ca-certificates.conf', 'debian_version', 'gai.conf',
  'gitconfig', 'group', 'host.conf', 'hostname', 'hosts', 'inputrc', 'ld.so.cache', 'ld.so.conf', 'ld.so.conf.d',
  'locale.alias', 'localtime', 'mime.types', 'nsswitch.conf', 'os-release', 'passwd', 'profile', 'protocols',
  'python3', 'resolv.conf', 'services', 'ssh/ssh_config', 'ssh/ssh_config.d', 'ssl', 'timezone', 'vim',
];

function sandboxArguments(policy, request, folder, toolHome) {
  const args = [
    '--unshare-user', '--unshare-pid', '--unshare-ipc', '--unshare-uts', '--unshare-cgroup-try',
    '--new-session', '--die-with-parent', '--cap-drop', 'ALL',
  ];
  // A root caller's command stays root inside; mapping root again in
  // jailwarden's own user namespace takes CAP_SETFCAP here.
  if (process.getuid() === 0) args.push('--cap-add', 'CAP_SETFCAP');
  // Without network the command still has a loopback of its own.
  if (policy.allow_network === false) args.push('--unshare-net');
  else if (policy.allow_loopback === false) args.push('--unshare-net');

  // The private /tmp comes first: a read path or the runtime itself may lie
  // below /tmp (a checkout there), and a later tmpfs would hide it.
  args.push('--proc', '/proc', '--dev', '/dev', '--tmpfs', '/tmp', '--tmpfs', '/var/tmp');
  const bound = new Set();
  const readOnly = (path) => {
    if (bound.has(path)) return;
    bound.add(path);
    let info;
    try {
      info = lstatSync(path);
    } catch {
      return;
    }
    if (info.isSymbolicLink()) {
      const resolved = canonical(path);
      // Merged /usr: /bin and the like are links into /usr; keep them links.
      if (resolved && systemFolders.some((f) => isInside(resolved, f))) {
        args.push('--symlink', readlinkSync(path), path);
        return;
      }
      if (resolved) args.push('--ro-bind', resolved, path);
      return;
    }
    args.push('--ro-bind', path, path);
  };
  for (const f of systemFolders) readOnly(f);
  for (const e of etcEntries) readOnly(`/etc/${e}`);
  const readPaths = Array.isArray(policy.read_paths) ? policy.read_paths : [];
  for (const p of readPaths) if (typeof p === 'string' && p.startsWith('/')) readOnly(p);
  readOnly(jailwardenProgram);
  // Homebrew's prefix is a toolchain like the others; only Shellwarden's own
  // install requests (never a command's "brew install") may write to it.
  const brew = typeof policy.homebrew_prefix === 'string' && policy.homebrew_prefix.startsWith('/')
    ? canonical(policy.homebrew_prefix) : null;
  const brewWritable = brew && policy.allow_brew_install === true && Array.isArray(request.brew_install);
  if (brew && !brewWritable) readOnly(brew);

  if (toolHome) {
    for (const sub of ['home', 'tmp', 'cache', 'config', 'data']) mkdirSync(`${toolHome}/${sub}`, { recursive: true, mode: 0o700 });
    args.push('--bind', toolHome, toolHome);
  }
  if (brewWritable) args.push('--bind', brew, brew);
  const folders = allowedFolders(policy);
  for (const w of folders) args.push('--bind', w, w);
  for (const w of folders) {
    const git = `${w}/.git`;
    let isRepository = false;
    try {
      isRepository = lstatSync(git).isDirectory();
    } catch {}
    if (!isRepository) continue;
    // Made beforehand so that a command cannot create it writable.
    try {
      mkdirSync(`${git}/hooks`, { mode: 0o755 });
    } catch {}
    args.push('--ro-bind', `${git}/hooks`, `${git}/hooks`);
    if (policy.allow_git_config !== true && existsSync(`${git}/config`)) {
      args.push('--ro-bind', `${git}/config`, `${git}/config`);
    }
  }
  const agent = agentSocket(policy);
  if (agent) args.push('--bind', agent, agent);
  // The root bubblewrap built the view on: nothing may be written there.
  args.push('--remount-ro', '/', '--chdir', folder, '--json-status-fd', '3');
  return args;
}

// The SSH agent's socket when the policy names one that exists; the only Unix
// socket bound into the view, and the only reason jailwarden lets the command
// have Unix sockets at all.
function agentSocket(policy) {
  const path = policy.ssh_auth_sock;
  if (typeof path !== 'string' || !path.startsWith('/')) return null;
  // Where the kernel cannot scope abstract sockets (Landlock before Linux
  // 6.12, or Landlock not enabled), jailwarden would refuse every command that
  // asks for Unix sockets: the agent then stays out of the view and commands
  // still run.
  if (!landlockScopesAbstractSockets()) return null;
  try {
    return statSync(path).isSocket() ? path : null;
  } catch {
    return null;
  }
}

function landlockScopesAbstractSockets() {
  const [major, minor] = release().split('.').map((n) => parseInt(n, 10));
  if (!(major > 6 || (major === 6 && minor >= 12))) return false;
  try {
    return readFileSync('/sys/kernel/security/lsm', 'utf8').split(',').map((m) => m.trim()).includes('landlock');
  } catch {
    // No securityfs to read: let jailwarden's own check decide.
    return true;
  }
}

function allowedFolders(policy) {
  return (Array.isArray(policy.workspaces) ? policy.workspaces : [policy.workspace])
    .filter((w) => typeof w === 'string')
    .map(canonical)
    .filter(Boolean);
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

  const unconfined = process.argv.includes('--unconfined-benchmark');
  const sandbox = unconfined ? null : probeSandbox(policy);
  sandboxState = unconfined ? 'stand-in' : sandbox.error ? 'unavailable' : 'confined';

  const folder = canonical(request.cwd);
  if (!folder || !statSync(folder).isDirectory()) {
    finish({ error: `cwd is not an existing folder: ${request.cwd}` });
  }
  if (!allowedFolders(policy).some((w) => isInside(folder, w))) {
    finish({ blocked: true, error: `cwd is outside the allowed folders: ${request.cwd}` });
  }

  const risk = assessRisk(policy, request);
  if (risk.refused) finish({ blocked: true, ...risk.refused });
  if (sandbox && sandbox.error) finish({ error: sandbox.error });

  const limit = Number.isInteger(request.max_output_bytes) && request.max_output_bytes > 0
    ? request.max_output_bytes : 262144;
  const timeout = Number.isInteger(request.timeout_ms) && request.timeout_ms > 0 ? request.timeout_ms : 0;
  const window = new Window(limit);

  const toolHome = toolHomeFor(policy, folder);
  const env = commandEnvironment(policy, toolHome, !unconfined);
  let child;
  if (unconfined) {
    child = spawn('/bin/bash', ['-c', request.command], {
      cwd: folder, env, stdio: ['ignore', 'pipe', 'pipe'], detached: true,
    });
  } else {
    let args;
    try {
      args = sandboxArguments(policy, request, folder, toolHome);
    } catch (error) {
      finish({ error: `sandbox could not be set up: ${error.message}` });
    }
    // jailwarden lets Unix sockets through only under its Landlock scope on
    // abstract sockets (and refuses to start where the kernel lacks it), so
    // the host's abstract sockets stay out of reach on a shared network; it
    // takes the setting out of the command's environment.
    const jailEnv = agentSocket(policy) ? { ...env, SRT_ALLOW_UNIX_SOCKETS: '1' } : env;
    // jailwarden runs without a folder of its own: bubblewrap's --chdir
    // puts the command where it belongs.
    child = spawn(sandbox.bubblewrap, [...args, jailwardenProgram, '/bin/bash', '-c', request.command], {
      cwd: '/', env: jailEnv, stdio: ['ignore', 'pipe', 'pipe', 'pipe'], detached: true,
    });
  }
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

  // Until bubblewrap reports the command's start, what arrives is its own
  // complaint, not the command's output.
  let started = unconfined;
  const held = [];
  const setupErrors = [];
  const deliver = (stream, bytes, decoder) => {
    window.add(stream, bytes);
    const text = decoder.write(bytes);
    if (text) output(stream, text);
  };
  const decoders = { stdout: new StringDecoder('utf8'), stderr: new StringDecoder('utf8') };
  if (!unconfined) {
    let status = '';
    child.stdio[3].on('data', (bytes) => {
      status += bytes.toString('utf8');
      if (!started && status.includes('"child-pid"')) {
        started = true;
        for (const [stream, bytes] of held.splice(0)) deliver(stream, bytes, decoders[stream]);
      }
    });
  }
  for (const stream of ['stdout', 'stderr']) {
    child[stream].on('data', (bytes) => {
      if (!started) {
        held.push([stream, bytes]);
        if (stream === 'stderr') setupErrors.push(bytes);
        return;
      }
      deliver(stream, bytes, decoders[stream]);
    });
    child[stream].on('end', () => {
      const rest = decoders[stream].end();
      if (rest && started) output(stream, rest);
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
    if (!started) {
      const why = Buffer.concat(setupErrors).toString('utf8').trim() || `bubblewrap exited with ${exit.code ?? exit.signal}`;
      sandboxState = 'unavailable';
      finish({ error: `sandbox could not be set up: ${why}` });
    }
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
