#!/usr/bin/env node
// Runs one real agent (Claude Code or Codex, the pinned versions of node_modules here) through
// one prompt, in a home of its own, against the loopback model mock.
//
// As a command (prints a JSON summary of the run on standard output):
//   node rodar_agente.js --agente claude|codex --casa DIR --projeto DIR --prompt TEXT
//        [--roteiro ARQ --log ARQ | --porta N] [--captura ARQ] [--hook CMD]... [--antes CMD]
//        [--retomar ID [--bifurcar]] [--tempo S] [-- extra agent arguments]
// As a module: iniciarMock(), prepararCasa(), rodar(), arquivosDaSessao(), parar().
//
// The home folder is created when missing and kept: a later run with the same --casa resumes
// there. --captura installs a hook on every event that appends the event's JSON, one line each,
// to ARQ; --hook installs any command the same way (both may be given). --antes runs a shell
// command with the agent's environment after the home is ready and before the agent starts
// (an installer under test, for instance). As a module, ajustar(casaEnv) runs after --antes,
// before the agent starts (a test points what the installer wrote at its own service).
'use strict';

const fs = require('fs');
const path = require('path');
const { spawn, spawnSync } = require('child_process');

const AQUI = __dirname;
const MODULOS = path.join(AQUI, 'node_modules');
const BIN_CLAUDE = path.join(MODULOS, '@anthropic-ai', 'claude-code-linux-x64', 'claude');
const JS_CODEX = path.join(MODULOS, '@openai', 'codex', 'bin', 'codex.js');

// Events the capture hook is registered for. Both pinned versions pass over an event name
// they do not know (the other hooks still run), so the lists are what each one documents.
const EVENTOS = {
  claude: ['SessionStart', 'UserPromptSubmit', 'PreToolUse', 'PostToolUse', 'PostToolUseFailure',
    'Stop', 'SubagentStart', 'SubagentStop', 'SessionEnd', 'Notification', 'PreCompact'],
  codex: ['SessionStart', 'UserPromptSubmit', 'PreToolUse', 'PostToolUse', 'PermissionRequest',
    'Stop', 'SubagentStart', 'SubagentStop', 'PreCompact', 'PostCompact', 'SessionEnd'],
};
const COM_MATCHER = new Set(['PreToolUse', 'PostToolUse', 'PostToolUseFailure', 'PermissionRequest']);

function aspas(s) {
  return `'${String(s).replace(/'/g, `'\\''`)}'`;
}

// One write per event: concurrent hooks cannot interleave their lines.
function comandoCaptura(arq) {
  return `x=$(cat); printf '%s\\n' "$x" >> ${aspas(path.resolve(arq))}`;
}

function verificarBinarios(agente) {
  const falta = agente === 'claude' ? BIN_CLAUDE : JS_CODEX;
  if (!fs.existsSync(falta)) {
    throw new Error(`agente ausente: ${falta} (rode scripts/setup --testes)`);
  }
}

// Starts the mock and resolves once it printed its port.
function iniciarMock({ roteiro, log, env = {} }) {
  return new Promise((resolve, reject) => {
    const argsMock = [path.join(AQUI, 'mock_modelo.js'), '--log', log, '--ate-fechar-entrada'];
    if (roteiro) argsMock.push('--roteiro', roteiro);
    // The mock holds the write end of no pipe but ours: if this process dies, it ends too.
    const p = spawn(process.execPath, argsMock, { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, ...env } });
    let saida = '';
    const falhou = (e) => reject(e);
    p.on('error', falhou);
    p.on('exit', (c) => reject(new Error(`o mock terminou antes de abrir a porta (status ${c})`)));
    p.stdout.on('data', (d) => {
      saida += d;
      const m = /^(\d+)\n/.exec(saida);
      if (m) {
        p.removeAllListeners('exit');
        p.stdout.removeAllListeners('data');
        p.stdout.resume();
        resolve({ porta: Number(m[1]), pid: p.pid, parar: () => parar(p) });
      }
    });
  });
}

function parar(p) {
  return new Promise((resolve) => {
    if (p.exitCode !== null || p.signalCode !== null) return resolve();
    p.once('exit', () => resolve());
    p.kill('SIGTERM');
  });
}

function lerJson(arq, padrao) {
  try { return JSON.parse(fs.readFileSync(arq, 'utf8')); } catch { return padrao; }
}

// Adds one group per event holding the commands, after the groups already there (an
// installer's), unless an earlier run with this home added the same one.
function juntarHooks(agente, existentes, comandos) {
  const hooks = { ...(existentes || {}) };
  for (const ev of EVENTOS[agente]) {
    const grupo = { hooks: comandos.map((c) => ({ type: 'command', command: c, timeout: 30 })) };
    if (COM_MATCHER.has(ev)) grupo.matcher = '*';
    const lista = Array.isArray(hooks[ev]) ? [...hooks[ev]] : [];
    if (!lista.some((g) => JSON.stringify(g) === JSON.stringify(grupo))) lista.push(grupo);
    hooks[ev] = lista;
  }
  return hooks;
}

// Lays out the home: Claude Code's hook settings, or Codex's provider lines and hook file.
// What is already there is kept (a resumed run, an installer's work).
function prepararCasa({ agente, casa, porta, captura, hooks = [] }) {
  fs.mkdirSync(casa, { recursive: true });
  const comandos = [...hooks];
  if (captura) comandos.push(comandoCaptura(captura));
  if (agente === 'claude') {
    const dir = path.join(casa, '.claude');
    fs.mkdirSync(dir, { recursive: true });
    if (comandos.length) {
      const arq = path.join(dir, 'settings.json');
      const s = lerJson(arq, {});
      s.hooks = juntarHooks(agente, s.hooks, comandos);
      fs.writeFileSync(arq, JSON.stringify(s, null, 2) + '\n');
    }
    return { HOME: casa };
  }
  const codexHome = path.join(casa, '.codex');
  fs.mkdirSync(codexHome, { recursive: true });
  const cfg = path.join(codexHome, 'config.toml');
  let atual = fs.existsSync(cfg) ? fs.readFileSync(cfg, 'utf8') : '';
  const url = `http://127.0.0.1:${porta}/v1`;
  if (!/^\[model_providers\.mock\]/m.test(atual)) {
    // Top-level keys must come before any table, so they open the file.
    const topo = (/^model\s*=/m.test(atual) ? '' : 'model = "gpt-5.5"\n') + 'model_provider = "mock"\n';
    atual = atual.replace(/^model_provider\s*=.*\n?/m, '');
    const prov = `\n[model_providers.mock]\nname = "mock"\nbase_url = "${url}"\nwire_api = "responses"\nenv_key = "OPENAI_API_KEY"\n`;
    fs.writeFileSync(cfg, topo + atual + prov);
  } else {
    // Same home, another mock: only the address changes.
    fs.writeFileSync(cfg, atual.replace(/base_url = "http:\/\/127\.0\.0\.1:\d+\/v1"/, `base_url = "${url}"`));
  }
  if (comandos.length) {
    const arq = path.join(codexHome, 'hooks.json');
    const s = lerJson(arq, {});
    s.hooks = juntarHooks(agente, s.hooks, comandos);
    fs.writeFileSync(arq, JSON.stringify(s, null, 2) + '\n');
  }
  return { HOME: casa, CODEX_HOME: codexHome };
}

function ambiente(agente, casaEnv, porta) {
  const env = { ...process.env, ...casaEnv };
  for (const k of Object.keys(env)) {
    if (/^(ANTHROPIC_|CLAUDE_|CLAUDECODE|OPENAI_|CODEX_)/.test(k) && !(k in casaEnv)) delete env[k];
  }
  if (agente === 'claude') {
    Object.assign(env, {
      ANTHROPIC_BASE_URL: `http://127.0.0.1:${porta}`,
      ANTHROPIC_API_KEY: 'sk-ant-teste-local',
      CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
      DISABLE_AUTOUPDATER: '1',
      DISABLE_TELEMETRY: '1',
    });
  } else {
    Object.assign(env, { OPENAI_API_KEY: 'sk-teste-local', NO_COLOR: '1' });
  }
  return env;
}

function linhaDeComando(agente, { prompt, retomar, bifurcar, extras = [] }) {
  if (agente === 'claude') {
    const a = ['-p', prompt, '--output-format', 'json', '--allowedTools', 'Read Bash'];
    if (retomar) a.push('--resume', retomar);
    if (retomar && bifurcar) a.push('--fork-session');
    return [BIN_CLAUDE, [...a, ...extras]];
  }
  const base = ['exec', '--skip-git-repo-check', '--dangerously-bypass-hook-trust'];
  let a;
  if (retomar && bifurcar) a = [...base, 'fork', retomar, prompt];
  else if (retomar) a = [...base, 'resume', retomar, prompt];
  else a = [...base, prompt];
  return [process.execPath, [JS_CODEX, ...a, ...extras]];
}

// Groups of the agents running now, ended with this process (a signal or an error of ours).
const vivos = new Set();
function encerrarVivos() {
  for (const pid of vivos) { try { process.kill(-pid, 'SIGKILL'); } catch { /* already gone */ } }
  vivos.clear();
}
process.on('exit', encerrarVivos);
for (const s of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  process.on(s, () => { encerrarVivos(); process.exit(128 + (s === 'SIGINT' ? 2 : s === 'SIGHUP' ? 1 : 15)); });
}

// Runs the agent to its end (or to the time limit, then kills its group by its id).
function rodar({ agente, casa, projeto, porta, prompt, captura, hooks, antes, ajustar, retomar, bifurcar, extras, tempo = 180 }) {
  verificarBinarios(agente);
  fs.mkdirSync(projeto, { recursive: true });
  const casaEnv = prepararCasa({ agente, casa, porta, captura, hooks });
  const env = ambiente(agente, casaEnv, porta);
  if (antes) {
    const r = spawnSync('/bin/sh', ['-c', antes], { cwd: projeto, env, encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`--antes falhou (${r.status}): ${r.stderr}`);
  }
  if (ajustar) ajustar(casaEnv);
  const [exe, a] = linhaDeComando(agente, { prompt, retomar, bifurcar, extras });
  return new Promise((resolve, reject) => {
    // A group of its own: Codex's launcher runs the real binary as a child, and both (with any
    // hook still running) must go when the time is up.
    const p = spawn(exe, a, { cwd: projeto, env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    if (p.pid) vivos.add(p.pid);
    const out = [], err = [];
    p.stdout.on('data', (d) => out.push(d));
    p.stderr.on('data', (d) => err.push(d));
    let estourou = false;
    const relogio = setTimeout(() => {
      estourou = true;
      try { process.kill(-p.pid, 'SIGKILL'); } catch { p.kill('SIGKILL'); }
    }, tempo * 1000);
    p.on('error', (e) => { clearTimeout(relogio); vivos.delete(p.pid); reject(e); });
    p.on('close', (status, sinal) => {
      clearTimeout(relogio);
      vivos.delete(p.pid);
      const stdout = Buffer.concat(out).toString('utf8');
      const r = {
        agente, casa, projeto, porta, status, sinal, estourou, stdout,
        stderr: Buffer.concat(err).toString('utf8'), env: casaEnv,
      };
      r.sessao = sessaoDe(r);
      r.arquivos = arquivosDaSessao(agente, casa);
      resolve(r);
    });
  });
}

// The session id: Claude Code prints it in its JSON result; Codex in its banner on stderr
// ("session id: ...").
function sessaoDe(r) {
  if (r.agente === 'claude') {
    try { return JSON.parse(r.stdout).session_id || null; } catch { return null; }
  }
  const m = /session id:\s*([0-9a-f-]{36})/i.exec(r.stderr + r.stdout);
  return m ? m[1] : null;
}

function listar(dir, filtro, acc = []) {
  let ents;
  try { ents = fs.readdirSync(dir, { withFileTypes: true }); } catch { return acc; }
  for (const e of ents) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) listar(p, filtro, acc);
    else if (e.isFile() && filtro(p)) acc.push(p);
  }
  return acc.sort();
}

// The transcripts the agent wrote: Claude Code's project files, Codex's rollouts.
function arquivosDaSessao(agente, casa) {
  if (agente === 'claude') return listar(path.join(casa, '.claude', 'projects'), (p) => p.endsWith('.jsonl'));
  return listar(path.join(casa, '.codex', 'sessions'), (p) => /rollout-.*\.jsonl$/.test(path.basename(p)));
}

function lerLinhasJson(arq) {
  if (!fs.existsSync(arq)) return [];
  return fs.readFileSync(arq, 'utf8').split('\n').filter((l) => l.trim()).map((l) => JSON.parse(l));
}

// One scripted session under raiz/: the project folder with its small file, the home, the
// mock's request log and the captured hook events, each run's in files of its own (n).
async function sessao({ agente, raiz, roteiro, prompt, n = 1, retomar, bifurcar, hooks, antes, ajustar, tempo }) {
  const projeto = path.join(raiz, 'proj');
  const casa = path.join(raiz, `casa-${agente}`);
  fs.mkdirSync(projeto, { recursive: true });
  const pequeno = path.join(projeto, 'pequeno.txt');
  if (!fs.existsSync(pequeno)) fs.writeFileSync(pequeno, [1, 2, 3, 4, 5].map((i) => `linha ${i}`).join('\n') + '\n');
  const log = path.join(raiz, `pedidos-${agente}-${n}.jsonl`);
  const captura = path.join(raiz, `eventos-${agente}-${n}.jsonl`);
  const mock = await iniciarMock({ roteiro, log, env: { PROJETO: projeto } });
  try {
    const r = await rodar({ agente, casa, projeto, porta: mock.porta, prompt, captura, hooks, antes, ajustar, retomar, bifurcar, tempo });
    return { ...r, log, captura, pedidos: lerLinhasJson(log), eventos: lerLinhasJson(captura) };
  } finally {
    await mock.parar();
  }
}

module.exports = {
  sessao,
  BIN_CLAUDE, JS_CODEX, EVENTOS, iniciarMock, prepararCasa, rodar, arquivosDaSessao, comandoCaptura,
  lerLinhasJson, verificarBinarios,
};

async function principal() {
  const o = { extras: [], hooks: [] };
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i++) {
    const k = argv[i];
    const v = () => argv[++i];
    if (k === '--') { o.extras = argv.slice(i + 1); break; }
    else if (k === '--agente') o.agente = v();
    else if (k === '--casa') o.casa = path.resolve(v());
    else if (k === '--projeto') o.projeto = path.resolve(v());
    else if (k === '--prompt') o.prompt = v();
    else if (k === '--roteiro') o.roteiro = path.resolve(v());
    else if (k === '--log') o.log = path.resolve(v());
    else if (k === '--porta') o.porta = Number(v());
    else if (k === '--captura') o.captura = path.resolve(v());
    else if (k === '--hook') o.hooks.push(v());
    else if (k === '--antes') o.antes = v();
    else if (k === '--retomar') o.retomar = v();
    else if (k === '--bifurcar') o.bifurcar = true;
    else if (k === '--tempo') o.tempo = Number(v());
    else throw new Error(`argumento desconhecido: ${k}`);
  }
  if (!['claude', 'codex'].includes(o.agente) || !o.casa || !o.projeto || !o.prompt) {
    throw new Error('uso: rodar_agente.js --agente claude|codex --casa DIR --projeto DIR --prompt TEXTO ...');
  }
  let mock = null;
  if (!o.porta) {
    if (!o.log) throw new Error('sem --porta, --log é obrigatório (o mock é iniciado aqui)');
    mock = await iniciarMock({ roteiro: o.roteiro, log: o.log });
    o.porta = mock.porta;
  }
  try {
    const r = await rodar(o);
    process.stdout.write(JSON.stringify(r, null, 2) + '\n');
    process.exitCode = r.status === 0 ? 0 : 1;
  } finally {
    if (mock) await mock.parar();
  }
}

if (require.main === module) {
  principal().catch((e) => { process.stderr.write(`${e.message}\n`); process.exit(2); });
}
