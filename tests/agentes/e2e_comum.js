// What the end-to-end tests of this folder share: the checks' tally, the built service started
// on a port of its own and ended by its process id, the installer run in the agent's home and
// pointed at that port, the sqlite3 CLI on the service's database and the readers of the mock's
// log. Nothing here binds or reaches the service's default port: a user's own service may be
// listening there.
// A piece of the system that is missing fails the test with a message saying which; nothing
// here skips.
'use strict';

const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { spawn, spawnSync } = require('child_process');

// The service's default address, which the installer writes into the agents' settings.
const PADRAO = 'http://127.0.0.1:8421';
const enderecoDe = (porta) => `http://127.0.0.1:${porta}`;

function novoPlacar() {
  const falhas = [];
  let passaram = 0;
  return {
    checar(nome, ok, detalhe = '') {
      if (ok) passaram++;
      else falhas.push(`${nome}${detalhe ? `: ${String(detalhe).slice(0, 3000)}` : ''}`);
      process.stdout.write(`${ok ? 'ok  ' : 'FALHA'} ${nome}\n`);
      return ok;
    },
    // Prints the failures and sets the exit status; the work folder is kept when one failed.
    fim(raiz) {
      if (falhas.length || process.env.ZELVA_MANTER) process.stdout.write(`pasta mantida: ${raiz}\n`);
      else fs.rmSync(raiz, { recursive: true, force: true });
      for (const f of falhas) process.stdout.write(`FALHA ${f}\n`);
      process.stdout.write(`${passaram} passed, ${falhas.length} failed\n`);
      process.exitCode = falhas.length ? 1 : 0;
    },
    get falhas() { return falhas.length; },
  };
}

// The built executable, handed by CTest as the first argument.
function executavel() {
  const exe = process.argv[2];
  if (!exe || !fs.existsSync(exe)) throw new Error(`executável zelvanor2 ausente: ${exe || '(sem argumento)'}`);
  return path.resolve(exe);
}

function pastaDeTrabalho(prefixo) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefixo));
}

function conecta(porta) {
  return new Promise((resolve) => {
    const c = net.connect(porta, '127.0.0.1');
    c.once('connect', () => { c.destroy(); resolve(true); });
    c.once('error', () => resolve(false));
  });
}

const dormir = (ms) => new Promise((r) => setTimeout(r, ms));

function pararProcesso(p, ms = 8000) {
  return new Promise((resolve) => {
    if (p.exitCode !== null || p.signalCode !== null) return resolve();
    const forca = setTimeout(() => { try { process.kill(p.pid, 'SIGKILL'); } catch { /* gone */ } }, ms);
    p.once('exit', () => { clearTimeout(forca); resolve(); });
    try { process.kill(p.pid, 'SIGTERM'); } catch { clearTimeout(forca); resolve(); }
  });
}

// Processes of ours still running when this one ends for any reason.
const nossos = new Set();
process.on('exit', () => { for (const p of nossos) { try { process.kill(p.pid, 'SIGKILL'); } catch { /* gone */ } } });

// `zelvanor2 servir --pasta T --raiz P` on a port the system picks; resolves with that port
// once the service accepts connections there.
async function iniciarServir(exe, pasta, raiz) {
  fs.mkdirSync(pasta, { recursive: true });
  const log = path.join(pasta, 'servir.log');
  const fd = fs.openSync(log, 'a');
  const env = { ...process.env, ASAN_OPTIONS: process.env.ASAN_OPTIONS || 'detect_leaks=0' };
  const p = spawn(exe, ['servir', '--pasta', pasta, '--raiz', raiz, '--end', '127.0.0.1:0'], { stdio: ['ignore', fd, fd], env });
  fs.closeSync(fd);
  nossos.add(p);
  p.once('exit', () => nossos.delete(p));
  for (let i = 0; i < 300; i++) {
    if (p.exitCode !== null || p.signalCode !== null) {
      throw new Error(`servir terminou antes de ouvir (status ${p.exitCode}): ${fs.readFileSync(log, 'utf8').slice(-2000)}`);
    }
    // The banner names the port the system gave the service.
    const m = /ouvindo em http:\/\/127\.0\.0\.1:(\d+)\/mcp/.exec(fs.readFileSync(log, 'utf8'));
    const porta = m ? Number(m[1]) : 0;
    if (porta && await conecta(porta)) return { porta, pid: p.pid, log, parar: () => pararProcesso(p) };
    await dormir(100);
  }
  await pararProcesso(p);
  throw new Error(`servir não ouviu em 30 s: ${fs.readFileSync(log, 'utf8').slice(-2000)}`);
}

// The token that servir and the installer share.
function token(pasta) {
  const m = /^ZELVANOR_API_TOKEN=(.*)$/m.exec(fs.readFileSync(path.join(pasta, '.env'), 'utf8'));
  return m ? m[1].trim() : '';
}

// The pieces this run needs: a hook client and an MCP endpoint (of the service on `porta`) in
// the built executable. Each missing one is a failure naming it, so the test fails clearly
// before the agent runs. The probe names no event the client knows, so it asks the service
// nothing.
async function pecasFaltando(exe, { porta, mcp = true, pasta }) {
  const faltas = [];
  const h = spawnSync(exe, ['cerebro', 'hook-claude', '--evento', 'Nenhum', '--servidor', enderecoDe(porta)],
    { input: '{}', encoding: 'utf8', timeout: 10000 });
  if (h.status !== 0 || /desconhecido|uso:/i.test(h.stderr || '')) {
    faltas.push(`o cliente de hook "zelvanor2 cerebro hook-claude" não existe no executável (status ${h.status}): ${(h.stderr || '').slice(0, 300)}`);
  }
  if (mcp) {
    const r = await postar(porta, '/mcp', { jsonrpc: '2.0', id: 1, method: 'tools/list' }, token(pasta)).catch((e) => ({ status: 0, corpo: e.message }));
    if (r.status === 404 || r.status === 0) faltas.push(`o serviço não tem o endpoint /mcp (status ${r.status}): ${r.corpo.slice(0, 200)}`);
  }
  return faltas;
}

// The pieces the whole stack needs from the service on `porta`, each missing one checked as a
// failure; true when all are there.
async function pecasPresentes(exe, porta, pasta, ck) {
  const faltas = await pecasFaltando(exe, { porta, pasta });
  for (const f of faltas) ck('peça necessária presente', false, f);
  return faltas.length === 0;
}

const aspas = (s) => `'${String(s).replace(/'/g, `'\\''`)}'`;

// `zelvanor2 instalar` for the agent as a shell line (the driver's --antes), with the
// service's folder and this executable as the hooks' program.
function linhaInstalar(exe, agente, pasta, [forte, fraco]) {
  return [exe, 'instalar', '--cli', agente, '--forte', forte, '--fraco', fraco, '--pasta', pasta, '--bin', exe]
    .map(aspas).join(' ');
}

// The hook commands the installer wrote: they run the hook client.
const ehNossoHook = (cmd) => typeof cmd === 'string' && cmd.includes(' cerebro hook-claude ');

// Points the installer's hook commands of a JSON hook file (Claude Code's settings.json,
// Codex's hooks.json) at `url`; the commands that were pointed, as written.
function apontarHooksJson(arq, url) {
  if (!fs.existsSync(arq)) return [];
  const s = JSON.parse(fs.readFileSync(arq, 'utf8'));
  const vistos = [];
  for (const grupos of Object.values(s.hooks || {})) {
    for (const h of (Array.isArray(grupos) ? grupos : []).flatMap((g) => g.hooks || [])) {
      if (!ehNossoHook(h.command)) continue;
      vistos.push(h.command);
      h.command += ` --servidor ${url}`;
    }
  }
  if (vistos.length) fs.writeFileSync(arq, JSON.stringify(s, null, 2) + '\n');
  return vistos;
}

// After `zelvanor2 instalar` (rodar's ajustar): checks that it wrote the default address,
// the MCP entry's URL and hook commands that name no other server, then points both at the
// test's service on `porta`. A file written in place keeps its mode.
function apontarInstalacao(agente, casaEnv, porta, ck) {
  const url = enderecoDe(porta);
  let mcp;
  let hooks;
  if (agente === 'claude') {
    const arq = path.join(casaEnv.HOME, '.claude.json');
    const j = JSON.parse(fs.readFileSync(arq, 'utf8'));
    const entrada = j.mcpServers && j.mcpServers.zelvanor2;
    if (!entrada) throw new Error(`o instalador não gravou mcpServers.zelvanor2 em ${arq}`);
    mcp = entrada.url;
    entrada.url = `${url}/mcp`;
    fs.writeFileSync(arq, JSON.stringify(j, null, 2) + '\n');
    hooks = apontarHooksJson(path.join(casaEnv.HOME, '.claude', 'settings.json'), url);
  } else {
    const arq = path.join(casaEnv.CODEX_HOME, 'config.toml');
    let cfg = fs.readFileSync(arq, 'utf8');
    const tabela = /^\[mcp_servers\.zelvanor2\]\nurl = "([^"]*)"$/m.exec(cfg);
    if (!tabela) throw new Error(`o instalador não gravou [mcp_servers.zelvanor2] com url em ${arq}:\n${cfg}`);
    mcp = tabela[1];
    cfg = cfg.replace(tabela[0], `[mcp_servers.zelvanor2]\nurl = "${url}/mcp"`);
    hooks = [];
    cfg = cfg.replace(/^command = "(.*)"$/gm, (linha, cmd) => {
      if (!ehNossoHook(cmd)) return linha;
      hooks.push(cmd);
      return `command = "${cmd} --servidor ${url}"`;
    });
    fs.writeFileSync(arq, cfg);
    hooks.push(...apontarHooksJson(path.join(casaEnv.CODEX_HOME, 'hooks.json'), url));
  }
  ck('o instalador gravou o endereço padrão do MCP', mcp === `${PADRAO}/mcp`, mcp);
  ck('os hooks do instalador usam o servidor padrão', hooks.length > 0 && hooks.every((h) => !h.includes('--servidor')),
    hooks.join('\n'));
}

// The installer for rodar/sessao (antes and ajustar): `zelvanor2 instalar` in the agent's
// home, then what it wrote pointed at the service on `porta`. Without a checker, a check
// that fails throws.
function instalar(exe, agente, pasta, modelos, porta, ck = exigir) {
  return {
    antes: linhaInstalar(exe, agente, pasta, modelos),
    ajustar: (casaEnv) => apontarInstalacao(agente, casaEnv, porta, ck),
  };
}

function exigir(nome, ok, detalhe = '') {
  if (!ok) throw new Error(`${nome}: ${detalhe}`);
  return ok;
}

function postar(porta, rota, corpo, tok) {
  const http = require('http');
  return new Promise((resolve, reject) => {
    const dados = Buffer.from(JSON.stringify(corpo));
    const req = http.request({
      host: '127.0.0.1', port: porta, path: rota, method: 'POST',
      headers: {
        'Content-Type': 'application/json', Accept: 'application/json, text/event-stream',
        'Content-Length': dados.length, ...(tok ? { Authorization: `Bearer ${tok}` } : {}),
      },
    }, (res) => {
      const partes = [];
      res.on('data', (d) => partes.push(d));
      res.on('end', () => resolve({ status: res.statusCode, corpo: Buffer.concat(partes).toString('utf8') }));
    });
    req.setTimeout(5000, () => req.destroy(new Error('tempo esgotado')));
    req.on('error', reject);
    req.end(dados);
  });
}

function sql(banco, consulta) {
  const r = spawnSync('sqlite3', [banco, consulta], { encoding: 'utf8' });
  if (r.error) throw new Error(`sqlite3 ausente: ${r.error.message}`);
  if (r.status !== 0) throw new Error(`sqlite3 falhou: ${r.stderr}`);
  return r.stdout.replace(/\n+$/, '');
}

function rodarExe(exe, args, env) {
  const r = spawnSync(exe, args, { encoding: 'utf8', env: { ...process.env, ...env }, input: '', timeout: 60000 });
  return { status: r.status, stdout: r.stdout || '', stderr: r.stderr || '' };
}

const texto = (v) => (typeof v === 'string' ? v : JSON.stringify(v ?? ''));

// The tool results a request carries, in order, each as text.
const RESULTADOS = {
  claude: (corpo) => (corpo.messages || []).flatMap((m) => (Array.isArray(m.content) ? m.content : []))
    .filter((b) => b.type === 'tool_result').map((b) => (Array.isArray(b.content)
      ? b.content.map((c) => (c.type === 'text' ? c.text : JSON.stringify(c))).join('') : texto(b.content))),
  codex: (corpo) => (corpo.input || []).filter((i) => i.type === 'function_call_output').map((i) => texto(i.output)),
};

// Model requests of the conversation (not side requests), in order.
function principais(pedidos, agente) {
  const rota = agente === 'claude' ? '/v1/messages' : '/v1/responses';
  return pedidos.filter((p) => p.method === 'POST' && p.path.split('?')[0] === rota && p.body && typeof p.body === 'object');
}

// Every text a request shows the model: messages (system entries too), system prompt, input.
function textoDoPedido(corpo) {
  return JSON.stringify([corpo.system, corpo.messages, corpo.input, corpo.instructions]);
}

module.exports = {
  novoPlacar, executavel, pastaDeTrabalho, iniciarServir, token, pecasFaltando, pecasPresentes, instalar,
  postar, sql, rodarExe, RESULTADOS, principais, textoDoPedido, texto, pararProcesso, dormir, nossos,
};
