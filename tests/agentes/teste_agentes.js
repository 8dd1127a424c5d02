#!/usr/bin/env node
// The real Claude Code and Codex, pinned in this folder, each through one scripted session
// against the model mock: two reads of a small file, a 300-line command, a failing command,
// then text. Checks what the later end-to-end tests stand on: the mock saw the turns and the
// tool results, the agent wrote its transcript, a capture hook got the events, and the
// committed event fixtures still have the shapes this version sends.
// A missing agent fails the test: CI installs them (scripts/setup --testes).
// ZELVA_MANTER=1 keeps the work folder; it is always kept when a check fails.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { sessao } = require('./rodar_agente.js');

const ROTEIRO = path.join(__dirname, 'roteiros', 'sessao_basica.json');
const falhas = [];
let passaram = 0;

function checar(nome, ok, detalhe = '') {
  if (ok) passaram++;
  else falhas.push(`${nome}${detalhe ? `: ${detalhe}` : ''}`);
  process.stdout.write(`${ok ? 'ok  ' : 'FALHA'} ${nome}\n`);
}

const texto = (v) => (typeof v === 'string' ? v : JSON.stringify(v ?? ''));
const contar = (lista, f) => lista.filter(f).length;

// What each agent's requests carry back as tool results, in order.
const RESULTADOS = {
  claude: (corpo) => (corpo.messages || []).flatMap((m) => (Array.isArray(m.content) ? m.content : []))
    .filter((b) => b.type === 'tool_result').map((b) => texto(b.content)),
  codex: (corpo) => (corpo.input || []).filter((i) => i.type === 'function_call_output').map((i) => texto(i.output)),
};

const CASOS = [
  {
    agente: 'claude',
    rota: '/v1/messages',
    eventos: { SessionStart: 1, UserPromptSubmit: 1, PreToolUse: 4, PostToolUse: 3, PostToolUseFailure: 1, Stop: 1 },
    ferramentas: { Read: 2, Bash: 2 },
    resposta: (r) => JSON.parse(r.stdout).result,
    transcrito: (r, arq) => path.basename(arq) === `${r.sessao}.jsonl` && arq.includes(`${path.sep}projects${path.sep}`),
  },
  {
    agente: 'codex',
    rota: '/v1/responses',
    // Codex has no failure event: the failing command is one more PostToolUse.
    eventos: { SessionStart: 1, UserPromptSubmit: 1, PreToolUse: 4, PostToolUse: 4, Stop: 1 },
    ferramentas: { Bash: 4 },
    resposta: (r) => r.stdout.trim(),
    transcrito: (r, arq) => /^rollout-.*\.jsonl$/.test(path.basename(arq)) && arq.includes(r.sessao),
  },
];

async function caso(c, raiz) {
  const a = c.agente;
  const r = await sessao({ agente: a, raiz, roteiro: ROTEIRO, prompt: 'Leia pequeno.txt duas vezes e rode os comandos.' });
  checar(`${a}: terminou com status 0`, r.status === 0 && !r.estourou, `status ${r.status} sinal ${r.sinal}\n${r.stderr.slice(-2000)}`);
  let resp = null;
  try { resp = c.resposta(r); } catch { /* checked below */ }
  checar(`${a}: a última resposta do roteiro chegou`, resp === 'Feito.', r.stdout.slice(0, 500));
  checar(`${a}: a sessão tem id`, typeof r.sessao === 'string' && r.sessao.length > 0);

  const principais = r.pedidos.filter((p) => p.method === 'POST' && p.path.split('?')[0] === c.rota && p.body && p.body.tools);
  checar(`${a}: o mock recebeu os cinco turnos`, principais.length >= 5, `${principais.length} pedidos em ${c.rota}`);
  const ultimo = principais.length ? RESULTADOS[a](principais[principais.length - 1].body) : [];
  checar(`${a}: as duas leituras voltaram ao modelo`, contar(ultimo, (t) => t.includes('linha 3')) === 2, JSON.stringify(ultimo).slice(0, 300));
  checar(`${a}: as 300 linhas voltaram ao modelo`, ultimo.some((t) => t.includes('\n299\n300')));
  checar(`${a}: o comando que falha voltou ao modelo`, ultimo.some((t) => t.includes('/caminho/que/nao/existe')));

  const transcritos = r.arquivos.filter((f) => c.transcrito(r, f));
  checar(`${a}: gravou o transcrito da sessão`, transcritos.length === 1 && fs.statSync(transcritos[0]).size > 0, r.arquivos.join(' '));

  const porEvento = {};
  for (const e of r.eventos) porEvento[e.hook_event_name] = (porEvento[e.hook_event_name] || 0) + 1;
  for (const [ev, n] of Object.entries(c.eventos)) {
    checar(`${a}: capturou ${n} ${ev}`, porEvento[ev] === n, JSON.stringify(porEvento));
  }
  checar(`${a}: todos os eventos são da sessão`, r.eventos.length > 0 && r.eventos.every((e) => e.session_id === r.sessao));
  const pre = r.eventos.filter((e) => e.hook_event_name === 'PreToolUse');
  for (const [f, n] of Object.entries(c.ferramentas)) {
    checar(`${a}: PreToolUse de ${n} ${f}`, contar(pre, (e) => e.tool_name === f) === n, pre.map((e) => e.tool_name).join(' '));
  }
  checar(`${a}: os eventos apontam o transcrito`, transcritos.length === 1 && r.eventos.some((e) => e.transcript_path === transcritos[0]));

  // The committed fixtures must still be what this version sends: the same keys, and the same
  // keys inside an object tool_response (regenerate them with gerar_fixturas.js otherwise).
  const forma = (e) => JSON.stringify([Object.keys(e).sort(),
    e.tool_response && typeof e.tool_response === 'object' ? Object.keys(e.tool_response).sort() : typeof e.tool_response]);
  const dirFix = path.join(__dirname, 'eventos', a);
  for (const arq of fs.readdirSync(dirFix).filter((f) => f.endsWith('.json') && !f.includes('-resume'))) {
    const fix = JSON.parse(fs.readFileSync(path.join(dirFix, arq), 'utf8'));
    const vivos = r.eventos.filter((e) => e.hook_event_name === fix.hook_event_name && e.tool_name === fix.tool_name);
    checar(`${a}: a fixtura ${arq} tem a forma do que a versão envia`, vivos.some((e) => forma(e) === forma(fix)),
      `${forma(fix)} contra ${vivos.map(forma).join(' | ')}`);
  }
}

async function principal() {
  const raiz = fs.mkdtempSync(path.join(os.tmpdir(), 'zelva-agentes-'));
  try {
    for (const c of CASOS) {
      try {
        await caso(c, raiz);
      } catch (e) {
        checar(`${c.agente}: rodou`, false, e.message);
      }
    }
  } finally {
    if (falhas.length || process.env.ZELVA_MANTER) process.stdout.write(`pasta mantida: ${raiz}\n`);
    else fs.rmSync(raiz, { recursive: true, force: true });
  }
  for (const f of falhas) process.stdout.write(`FALHA ${f}\n`);
  process.stdout.write(`${passaram} passed, ${falhas.length} failed\n`);
  process.exitCode = falhas.length ? 1 : 0;
}

principal();
