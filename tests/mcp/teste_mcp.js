// The MCP endpoint of the built service against real peers pinned in package.json here
// (installed by scripts/setup --testes): the TypeScript SDK client, the inspector's
// command line and the conformance suite. A missing peer fails, never skips.
// Usage: node teste_mcp.js <zelvanor2> [pares|conformidade]  (default: both)
'use strict';
const { spawn, execFile } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const assert = require('node:assert/strict');

const exe = process.argv[2];
const modo = process.argv[3] || 'tudo';
const mods = path.join(__dirname, 'node_modules', '@modelcontextprotocol');
const DEZ = ['status', 'tokens_hoje', 'areas', 'area', 'caminho', 'explicar', 'buscar_codigo', 'relatar',
  'registrar_relatorio', 'ler'];

function portaLivre() {
  return new Promise((ok, erro) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => ok(p)); });
    s.on('error', erro);
  });
}

function rodar(cmd, args, opcoes = {}) {
  return new Promise((ok) => {
    execFile(cmd, args, { timeout: 120000, maxBuffer: 64 << 20, ...opcoes }, (err, stdout, stderr) =>
      ok({ code: err ? (err.code ?? 1) : 0, stdout, stderr }));
  });
}

async function esperarServico(url) {
  for (let i = 0; i < 100; i++) {
    try {
      await fetch(url, { method: 'HEAD' });
      return;
    } catch { await new Promise((r) => setTimeout(r, 100)); }
  }
  throw new Error('o serviço não respondeu em ' + url);
}

// Forwards every request to the service with the bearer header added; Host and Origin
// pass unchanged (the conformance suite sends no token).
function proxy(alvo, token) {
  return http.createServer((req, res) => {
    const headers = { ...req.headers, authorization: 'Bearer ' + token };
    const up = http.request({ host: '127.0.0.1', port: alvo, path: req.url, method: req.method, headers }, (r) => {
      res.writeHead(r.statusCode, r.headers);
      r.pipe(res);
    });
    up.on('error', () => { res.destroy(); });
    req.pipe(up);
    res.on('close', () => up.destroy());
  });
}

async function principal() {
  assert.ok(exe && fs.existsSync(exe), 'executável ausente: ' + exe);
  for (const p of ['sdk', 'inspector-cli', 'conformance'])
    assert.ok(fs.existsSync(path.join(mods, p, 'package.json')), `par ${p} não instalado: rode scripts/setup --testes`);

  const pasta = fs.mkdtempSync(path.join(os.tmpdir(), 'mcp-'));
  const raiz = path.join(pasta, 'raiz');
  fs.mkdirSync(raiz);
  fs.writeFileSync(path.join(raiz, 'main.go'), 'package main\n\nfunc main() {}\n');
  const porta = await portaLivre();
  const servico = spawn(exe, ['servir', '--pasta', pasta, '--end', `127.0.0.1:${porta}`, '--raiz', raiz],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  servico.stdout.on('data', (d) => { log += d; });
  servico.stderr.on('data', (d) => { log += d; });
  const url = `http://127.0.0.1:${porta}/mcp`;
  let p2;
  try {
    await esperarServico(url);
    const token = /ZELVANOR_API_TOKEN=(\S+)/.exec(fs.readFileSync(path.join(pasta, '.env'), 'utf8'))[1];

    if (modo !== 'conformidade') {
    // 1. The SDK's streamable-HTTP client: the ten tools in order, each called.
    const { Client } = await import(path.join(mods, 'sdk/dist/esm/client/index.js'));
    const { StreamableHTTPClientTransport } = await import(path.join(mods, 'sdk/dist/esm/client/streamableHttp.js'));
    const cliente = new Client({ name: 'teste-zelvanor', version: '1.0.0' });
    const transporte = new StreamableHTTPClientTransport(new URL(url),
      { requestInit: { headers: { Authorization: 'Bearer ' + token } } });
    await cliente.connect(transporte);
    assert.match(transporte.sessionId, /^[0-9a-f]{32}$/);
    assert.equal(cliente.getServerVersion().name, 'zelvanor2');
    const lista = await cliente.listTools();
    assert.deepEqual(lista.tools.map((t) => t.name), DEZ);
    const args = {
      area: { id: 'x' }, caminho: { de: 'a', para: 'b' }, explicar: { simbolo: 'main' },
      buscar_codigo: { texto: 'func main' }, relatar: { item: 'etapa', estado: 'feito' },
      registrar_relatorio: { titulo: 'T', linhas: ['| 1 | a | sim | sim | - | - |'] }, ler: { uri: 'mem://nada' },
    };
    const esperado = {
      status: /"versao": "2\.0\.0"/, tokens_hoje: /"total": 0/, areas: /./, area: /./, caminho: /./, explicar: /./,
      buscar_codigo: /./, relatar: /^Relato registrado: \[feito\] etapa \(\)$/,
      registrar_relatorio: /"criados"/, ler: /^buffer mem:\/\/nada não encontrado na RAM/,
    };
    for (const nome of DEZ) {
      const r = await cliente.callTool({ name: nome, arguments: args[nome] ?? {} });
      assert.equal(r.content[0].type, 'text', nome);
      assert.match(r.content[0].text, esperado[nome], nome + ': ' + r.content[0].text);
    }
    await transporte.terminateSession();
    await cliente.close();
    console.log('sdk: ok');

    // 1b. Sixteen SDK clients at once, as the agents of a busy day hold one session each:
    // every session of its own, every tool answering, and each client's report on the board
    // with a card number of its own.
    const VARIOS = 16;
    const numeros = await Promise.all(Array.from({ length: VARIOS }, async (_, k) => {
      const c = new Client({ name: `teste-zelvanor-${k}`, version: '1.0.0' });
      const t = new StreamableHTTPClientTransport(new URL(url),
        { requestInit: { headers: { Authorization: 'Bearer ' + token } } });
      await c.connect(t);
      const id = t.sessionId;
      assert.deepEqual((await c.listTools()).tools.map((x) => x.name), DEZ);
      let criados = [];
      await Promise.all(DEZ.map(async (nome) => {
        const a = nome === 'registrar_relatorio'
          ? { titulo: `Relatório ${k}`, linhas: [`| 1 | tarefa ${k} | sim | sim | - | - |`] } : args[nome] ?? {};
        const r = await c.callTool({ name: nome, arguments: a });
        assert.equal(r.content[0].type, 'text', `${k} ${nome}`);
        assert.match(r.content[0].text, esperado[nome], `${k} ${nome}: ${r.content[0].text}`);
        if (nome === 'registrar_relatorio') criados = JSON.parse(r.content[0].text).criados;
      }));
      await t.terminateSession();
      await c.close();
      assert.equal(criados.length, 1, `${k}: ${JSON.stringify(criados)}`);
      return { id, numero: criados[0] };
    }));
    assert.equal(new Set(numeros.map((n) => n.id)).size, VARIOS, 'sessões repetidas: ' + JSON.stringify(numeros));
    assert.equal(new Set(numeros.map((n) => n.numero)).size, VARIOS, 'cards repetidos: ' + JSON.stringify(numeros));
    console.log(`sdk, ${VARIOS} clientes ao mesmo tempo: ok`);

    // 2. The inspector's command line.
    const cli = path.join(mods, 'inspector-cli/build/index.js');
    const cab = ['--transport', 'http', '--header', 'Authorization: Bearer ' + token];
    // It finds its own package.json from the working folder.
    const noCli = { cwd: path.dirname(cli) };
    let r = await rodar(process.execPath, [cli, url, ...cab, '--method', 'tools/list'], noCli);
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(JSON.parse(r.stdout).tools.map((t) => t.name), DEZ);
    r = await rodar(process.execPath, [cli, url, ...cab, '--method', 'tools/call', '--tool-name', 'status'], noCli);
    assert.equal(r.code, 0, r.stderr);
    assert.match(JSON.parse(r.stdout).content[0].text, /"versao": "2\.0\.0"/);
    console.log('inspector-cli: ok');
    }
    if (modo === 'pares') return;

    // 3. The conformance scenarios, through the loopback proxy that adds the token.
    const pp = await portaLivre();
    p2 = proxy(porta, token);
    await new Promise((ok) => p2.listen(pp, '127.0.0.1', ok));
    const conf = path.join(mods, 'conformance/dist/index.js');
    // The suite imports fs.globSync, which Node 20 lacks; the preload supplies it.
    const preload = ['--import', path.join(__dirname, 'polyfill_glob.mjs')];
    for (const cenario of ['server-initialize', 'ping', 'tools-list', 'dns-rebinding-protection',
      'server-sse-multiple-streams']) {
      const r = await rodar(process.execPath, [...preload, conf, 'server', '--url', `http://localhost:${pp}/mcp`, '--scenario', cenario],
        { cwd: pasta });
      const saida = r.stdout + r.stderr;
      assert.equal(r.code, 0, cenario + ':\n' + saida);
      assert.doesNotMatch(saida, /FAILURE|✗/, cenario + ':\n' + saida);
      console.log(`conformance ${cenario}: ok`);
    }
  } finally {
    if (p2) p2.close();
    servico.kill('SIGKILL');
    fs.rmSync(pasta, { recursive: true, force: true });
  }
  if (process.exitCode) console.log(log);
}

principal().catch((e) => {
  console.error(e);
  process.exit(1);
});
