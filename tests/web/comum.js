// Shared harness of the dashboard's browser tests: the built service on a scratch folder,
// the Debian chromium driven by the puppeteer-core pinned in package.json here (installed by
// scripts/setup --testes), and an HTML check with the pinned parse5. A missing browser or
// module fails the test, never skips it.
//
//   const h = require('./comum.js');
//   h.principal(async (t) => {                       // t.limpar(fn): run at the end, LIFO
//     const s = await h.iniciarServico(t, exe, { preparar: async (p) => { ... }, raiz });
//     //   p = { pasta, home, cfg, dados, ambiente }: before `servir` starts (fixture data:
//     //   cfg is --pasta, dados its data folder; ambiente is the service's environment);
//     //   raiz: --raiz (default: home, which is also the service's working folder);
//     //   s = { ...p, url, porta, log(), token() }; killed and its folder removed at t's end
//     const r = await h.buscar(s.url + '/medidor');   // { status, tipo, cabecalhos, corpo }
//     h.verificarHtml(r.corpo, { nome: '/medidor' });  // whole document; fragmento: true for parts
//     const nav = await h.abrirNavegador(t, s);        // closed by t's end
//     const pg = await h.abrirPagina(t, nav, s.url + '/medidor');  // fails t on console error,
//     //   page error or dialog from then on (the browser's own /favicon.ico 404 aside);
//     //   h.semErros(pg) throws at once when any was seen
//     await h.esperar(() => pg.$('.x'), { descricao: '.x aparece' });  // polls, generous deadline
//     await h.esperarTroca(pg, '#conteiner', async () => { ... });    // one htmx swap of that
//     //   target after the action; returns the path and query asked for ('/ui/x?hora=0')
//     await h.salvarCaptura(pg, 'web_medidor.png');   // into the working folder (CTest's build folder)
//     const saida = await h.rodar(prog, [args...], { env });  // { code, stdout, stderr }
//   });
//
// `principal` exits 1 on any thrown error or any error seen on an open page, after every
// clean-up ran (browser closed, service killed, scratch folder removed); the service's
// output is printed when the test fails.
'use strict';
const { spawn, execFile } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const CHROMIUM = '/usr/bin/chromium';
const MODULOS = path.join(__dirname, 'node_modules');
// Sanitized builds start slowly on a loaded machine: every wait polls up to this.
const PRAZO_MS = 120000;

function modulo(nome) {
  const p = path.join(MODULOS, nome);
  if (!fs.existsSync(path.join(p, 'package.json')))
    throw new Error(`módulo ${nome} não instalado em ${MODULOS}: rode scripts/setup --testes`);
  return p;
}

function portaLivre() {
  return new Promise((ok, erro) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => ok(p)); });
    s.on('error', erro);
  });
}

const pausa = (ms) => new Promise((r) => setTimeout(r, ms));

// Calls fn until it returns a truthy value (which is returned) or the deadline passes.
async function esperar(fn, { prazo = PRAZO_MS, passo = 100, descricao = 'condição' } = {}) {
  const fim = Date.now() + prazo;
  let ultimo;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) { ultimo = e; }
    if (Date.now() > fim) throw new Error(`prazo esgotado esperando: ${descricao}` + (ultimo ? ` (${ultimo.message})` : ''));
    await pausa(passo);
  }
}

function rodar(cmd, args, opcoes = {}) {
  return new Promise((ok) => {
    execFile(cmd, args, { timeout: PRAZO_MS, maxBuffer: 64 << 20, ...opcoes }, (err, stdout, stderr) =>
      ok({ code: err ? (err.code ?? 1) : 0, stdout, stderr }));
  });
}

async function buscar(url, opcoes = {}) {
  const r = await fetch(url, { redirect: 'manual', ...opcoes });
  return { status: r.status, tipo: r.headers.get('content-type') || '', cabecalhos: r.headers, corpo: await r.text() };
}

// The test's context: clean-ups in reverse order and the errors seen on open pages.
class Teste {
  constructor() { this.limpezas = []; this.errosPagina = []; this.logs = []; }
  limpar(fn) { this.limpezas.push(fn); }
  async fechar() {
    while (this.limpezas.length) {
      const fn = this.limpezas.pop();
      try { await fn(); } catch (e) { console.error('limpeza falhou:', e); }
    }
  }
}

// `zelvanor2 servir` on a free loopback port. HOME, the agents' folders (Claude Code's,
// Codex's and Hermes's, so that no collector reads the machine's own) and the
// configuration folder all lie inside one scratch folder; `preparar` writes fixture data
// before the service opens it.
async function iniciarServico(t, exe, { preparar, raiz } = {}) {
  if (!exe || !fs.existsSync(exe)) throw new Error('executável ausente: ' + exe);
  const pasta = fs.mkdtempSync(path.join(os.tmpdir(), 'zelva-web-'));
  t.limpar(() => fs.rmSync(pasta, { recursive: true, force: true }));
  const home = path.join(pasta, 'home');
  const cfg = path.join(pasta, 'cfg');
  const dados = path.join(cfg, 'data');
  for (const d of [path.join(home, '.claude', 'projects'), path.join(home, '.codex', 'sessions'),
    path.join(home, '.hermes'), dados])
    fs.mkdirSync(d, { recursive: true });
  const ambiente = {
    ...process.env, HOME: home, CLAUDE_CONFIG_DIR: path.join(home, '.claude'),
    CODEX_HOME: path.join(home, '.codex'), HERMES_HOME: path.join(home, '.hermes'), TMPDIR: pasta,
  };
  const base = { pasta, home, cfg, dados, ambiente };
  if (preparar) await preparar(base);

  const porta = await portaLivre();
  const servico = spawn(exe, ['servir', '--pasta', cfg, '--end', `127.0.0.1:${porta}`, '--raiz', raiz || home],
    { cwd: home, env: ambiente, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  servico.stdout.on('data', (d) => { log += d; });
  servico.stderr.on('data', (d) => { log += d; });
  let saiu = null;
  const fim = new Promise((ok) => servico.on('exit', (code, sinal) => { saiu = { code, sinal }; ok(); }));
  t.logs.push(() => log);
  t.limpar(async () => {
    if (!saiu) { servico.kill('SIGKILL'); await fim; }
  });
  const url = `http://127.0.0.1:${porta}`;
  await esperar(async () => {
    if (saiu) throw new Error(`servir saiu (${JSON.stringify(saiu)}):\n${log}`);
    try { return (await fetch(url + '/static/style.css')).ok; } catch { return false; }
  }, { descricao: 'servir responder em ' + url });
  const token = () => /ZELVANOR_API_TOKEN=(\S+)/.exec(fs.readFileSync(path.join(cfg, '.env'), 'utf8'))[1];
  return { ...base, url, porta, log: () => log, token };
}

async function abrirNavegador(t, servico) {
  if (!fs.existsSync(CHROMIUM)) throw new Error(`navegador ausente: ${CHROMIUM} (pacote chromium do Debian; rode scripts/setup --testes)`);
  const puppeteer = require(modulo('puppeteer-core'));
  const perfil = fs.mkdtempSync(path.join(servico ? servico.pasta : os.tmpdir(), 'chromium-'));
  if (!servico) t.limpar(() => fs.rmSync(perfil, { recursive: true, force: true }));
  const nav = await puppeteer.launch({
    executablePath: CHROMIUM, headless: true, userDataDir: perfil, protocolTimeout: PRAZO_MS,
    // Root in a container: no sandbox; the fixed window makes the screenshots comparable.
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--window-size=1400,1000', '--lang=pt-BR'],
    defaultViewport: { width: 1400, height: 1000 },
  });
  t.limpar(() => nav.close());
  return nav;
}

// A new tab that records every console error, page error and dialog (dismissed) into the
// test, then goes to the address and waits for the load.
async function abrirPagina(t, nav, url) {
  const pg = await nav.newPage();
  pg.setDefaultTimeout(PRAZO_MS);
  pg.setDefaultNavigationTimeout(PRAZO_MS);
  pg.errosVistos = [];
  const anotar = (e) => { pg.errosVistos.push(e); t.errosPagina.push(`${url}: ${e}`); };
  pg.on('console', (m) => {
    // The browser asks for /favicon.ico on its own (no page names one): its 404 is no
    // fault of the page.
    if (m.type() === 'error' && !/\/favicon\.ico$/.test(m.location().url || ''))
      anotar(`console: ${m.text()} ${JSON.stringify(m.location())}`);
  });
  pg.on('pageerror', (e) => anotar(`erro na página: ${e && e.message ? e.message : e}`));
  pg.on('dialog', async (d) => { anotar(`diálogo ${d.type()}: ${d.message()}`); await d.dismiss().catch(() => {}); });
  const r = await pg.goto(url, { waitUntil: 'load' });
  if (!r || r.status() !== 200) throw new Error(`${url}: status ${r ? r.status() : 'nenhum'}`);
  return pg;
}

function semErros(pg) {
  if (pg.errosVistos.length) throw new Error('erros na página:\n' + pg.errosVistos.join('\n'));
}

// Runs acao and waits for one htmx swap whose target matches the selector (htmx:afterSettle,
// so the fragment's own scripts have run). Returns the path and query that were asked for
// (parameters that htmx added included).
async function esperarTroca(pg, seletor, acao) {
  const marca = 'zvTroca' + Math.random().toString(36).slice(2);
  await pg.evaluate((sel, m) => {
    window[m] = null;
    const h = (ev) => {
      if (ev.detail && ev.detail.target && ev.detail.target.matches(sel)) {
        const u = ev.detail.xhr && ev.detail.xhr.responseURL ? new URL(ev.detail.xhr.responseURL) : null;
        window[m] = u ? u.pathname + u.search : '?';
        document.body.removeEventListener('htmx:afterSettle', h);
      }
    };
    document.body.addEventListener('htmx:afterSettle', h);
  }, seletor, marca);
  if (acao) await acao();
  await pg.waitForFunction((m) => window[m] !== null, { timeout: PRAZO_MS, polling: 50 }, marca);
  return pg.evaluate((m) => window[m], marca);
}

// pg.click on a selector, as a user clicks what is on the screen: a container that the
// page's own poll swaps may replace the element between the query and the click
// ("Node is detached from document"); then the new element is clicked. The click itself
// never ran when that error comes, so trying again does not click twice.
async function clicar(pg, seletor) {
  for (let tentativa = 1; ; tentativa++) {
    try {
      return await pg.click(seletor);
    } catch (e) {
      if (tentativa >= 5 || !/detached from document/i.test(String(e && e.message))) throw e;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}

// Into the working folder under a fixed name, so a run always leaves its latest picture.
async function salvarCaptura(pg, nome) {
  const destino = path.join(process.cwd(), nome);
  await pg.screenshot({ path: destino, fullPage: true });
  return destino;
}

// ---- HTML check ----

const VAZIOS = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source',
  'track', 'wbr']);
// Elements whose end tag HTML lets a page leave out (and those the parser makes itself).
const FIM_OPCIONAL = new Set(['html', 'head', 'body', 'p', 'li', 'dt', 'dd', 'option', 'optgroup', 'rt', 'rp',
  'thead', 'tbody', 'tfoot', 'tr', 'td', 'th', 'colgroup', 'caption']);
const TEXTO_CRU = new Set(['script', 'style', 'textarea', 'title']);

// parse5 reports the tokenizer's errors; the tree's own surprises (an element that an
// unexpected tag closed, an end tag with nothing open to close) it repairs in silence, so
// they are found here from the source locations. Every `id` must be unique.
function verificarHtml(html, { nome = 'html', fragmento = false } = {}) {
  const parse5 = require(modulo('parse5'));
  const erros = [];
  const onParseError = (e) => erros.push(`${e.code} na linha ${e.startLine}, coluna ${e.startCol}`);
  const opcoes = { onParseError, sourceCodeLocationInfo: true };
  const raiz = fragmento ? parse5.parseFragment(html, opcoes) : parse5.parse(html, opcoes);
  const ids = new Map();
  const fins = new Set();
  const crus = [];
  const linha = (o) => html.slice(0, o).split('\n').length;
  (function visitar(no) {
    for (const f of no.childNodes || []) {
      if (f.tagName) {
        const loc = f.sourceCodeLocation;
        for (const a of f.attrs || []) {
          if (a.name === 'id') {
            if (ids.has(a.value)) erros.push(`id repetido "${a.value}" nas linhas ${ids.get(a.value)} e ${loc ? loc.startLine : '?'}`);
            else ids.set(a.value, loc ? loc.startLine : '?');
          }
        }
        if (loc && loc.endTag) fins.add(loc.endTag.startOffset);
        const estrangeiro = f.namespaceURI !== 'http://www.w3.org/1999/xhtml';
        if (loc && loc.startTag && !loc.endTag && !VAZIOS.has(f.tagName) && !FIM_OPCIONAL.has(f.tagName) &&
          !(estrangeiro && html.slice(loc.startTag.endOffset - 2, loc.startTag.endOffset) === '/>'))
          erros.push(`<${f.tagName}> da linha ${loc.startLine} fechado sem seu </${f.tagName}>`);
        if (TEXTO_CRU.has(f.tagName) && loc && loc.startTag && loc.endTag) crus.push([loc.startTag.endOffset, loc.endTag.startOffset]);
      }
      if (f.nodeName === '#comment' && f.sourceCodeLocation)
        crus.push([f.sourceCodeLocation.startOffset, f.sourceCodeLocation.endOffset]);
      if (f.content) visitar(f.content);
      visitar(f);
    }
  })(raiz);
  // End tags in the source (outside raw-text elements and comments) that closed no element.
  const re = /<\/([a-zA-Z][a-zA-Z0-9-]*)[\s/]*>/g;
  for (let m; (m = re.exec(html));) {
    if (crus.some(([a, b]) => m.index >= a && m.index < b)) continue;
    if (!fins.has(m.index)) erros.push(`</${m[1]}> da linha ${linha(m.index)} sem elemento aberto`);
  }
  if (erros.length) throw new Error(`${nome}: HTML inválido:\n  ${erros.join('\n  ')}`);
  return raiz;
}

// Runs the test body with a fresh context; prints the failure (and the service's output)
// and sets the exit code after every clean-up ran.
function principal(corpo) {
  const t = new Teste();
  (async () => {
    let falha = null;
    try {
      await corpo(t);
      if (t.errosPagina.length) throw new Error('erros nas páginas:\n' + t.errosPagina.join('\n'));
    } catch (e) { falha = e; }
    if (falha) for (const l of t.logs) console.log('--- saída do serviço ---\n' + l());
    await t.fechar();
    if (falha) {
      console.error(falha);
      process.exit(1);
    }
    console.log('ok');
    process.exit(0);
  })();
}

module.exports = {
  CHROMIUM, PRAZO_MS, portaLivre, esperar, rodar, buscar, iniciarServico, abrirNavegador, abrirPagina, semErros,
  esperarTroca, clicar, salvarCaptura, verificarHtml, principal,
};
