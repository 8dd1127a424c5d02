#!/usr/bin/env node
// The whole stack with one real agent: `zelvanor2 servir` on a free loopback port, the system
// installed by `zelvanor2 instalar` into the agent's own home (and pointed at that port once
// it is checked to have written the default address), and the model mock reading a
// small file twice (Claude Code with Read, Codex with `cat` through exec_command). The second
// read must come back to the model as the re-read barrier's refusal, the ten MCP tools must
// be offered to the model, the service's database must hold the first read and the refusal,
// and `zelvanor2 desinstalar` must take every trace of the system out of the home again.
// Usage: node e2e_pilha.js <zelvanor2 executable> claude|codex
'use strict';

const fs = require('fs');
const path = require('path');
const { sessao } = require('./rodar_agente.js');
const c = require('./e2e_comum.js');

const FERRAMENTAS = ['status', 'tokens_hoje', 'areas', 'area', 'caminho', 'explicar', 'buscar_codigo', 'relatar',
  'registrar_relatorio', 'ler'];
const RECUSA = 'ZELVANOR (não é erro): você já leu';

// The small file read twice: Claude Code with Read, Codex with `cat` through exec_command.
const ROTEIRO = path.join(__dirname, 'roteiros', 'releitura.json');

function lerJson(arq) {
  try { return JSON.parse(fs.readFileSync(arq, 'utf8')); } catch { return null; }
}

function arquivosDe(dir) {
  try { return fs.readdirSync(dir); } catch { return []; }
}

// What of the system is left in the agent's home: hook commands, the server entry, the
// instruction block, role files.
function restos(agente, casa) {
  const r = [];
  const contem = (arq, re) => fs.existsSync(arq) && re.test(fs.readFileSync(arq, 'utf8'));
  if (agente === 'claude') {
    const s = path.join(casa, '.claude', 'settings.json');
    if (contem(s, /hook-claude/)) r.push(`hook em ${s}`);
    const j = lerJson(path.join(casa, '.claude.json'));
    if (j && j.mcpServers && j.mcpServers.zelvanor2) r.push('entrada mcpServers.zelvanor2 em .claude.json');
    if (contem(path.join(casa, '.claude', 'CLAUDE.md'), /ZELVANOR/)) r.push('bloco em CLAUDE.md');
    for (const f of arquivosDe(path.join(casa, '.claude', 'agents'))) r.push(`papel .claude/agents/${f}`);
  } else {
    const cfg = path.join(casa, '.codex', 'config.toml');
    if (contem(cfg, /ZELVANOR|hook-claude|mcp_servers\.zelvanor2/)) r.push(`bloco, hook ou servidor em ${cfg}`);
    if (contem(path.join(casa, '.codex', 'hooks.json'), /hook-claude/)) r.push('hook em hooks.json');
    if (contem(path.join(casa, '.codex', 'AGENTS.md'), /ZELVANOR/)) r.push('bloco em AGENTS.md');
    for (const f of arquivosDe(path.join(casa, '.codex', 'agents'))) r.push(`papel .codex/agents/${f}`);
  }
  return r;
}

async function caso(agente, exe, raiz, placar) {
  const ck = (nome, ok, det) => placar.checar(`${agente}: ${nome}`, ok, det);
  const pasta = path.join(raiz, 'cfg');
  const projeto = path.join(raiz, 'proj');
  fs.mkdirSync(projeto, { recursive: true });
  const pequeno = path.join(projeto, 'pequeno.txt');
  fs.writeFileSync(pequeno, [1, 2, 3, 4, 5].map((i) => `linha ${i}`).join('\n') + '\n');

  const servico = await c.iniciarServir(exe, pasta, projeto);
  let r;
  try {
    if (!await c.pecasPresentes(exe, servico.porta, pasta, ck)) return;
    const instalar = c.instalar(exe, agente, pasta, agente === 'claude' ? ['opus', 'haiku'] : ['gpt-5.5', 'gpt-5.5-mini'], servico.porta, ck);
    r = await sessao({ agente, raiz, roteiro: ROTEIRO, prompt: 'Leia pequeno.txt duas vezes.', ...instalar, tempo: 240 });
  } finally {
    await servico.parar();
  }
  ck('terminou com status 0', r.status === 0 && !r.estourou, `status ${r.status}\n${r.stdout.slice(0, 1500)}\n${r.stderr.slice(-2500)}`);
  const reqs = c.principais(r.pedidos, agente);
  const ultimo = reqs.length ? c.RESULTADOS[agente](reqs[reqs.length - 1].body) : [];
  ck('a primeira leitura voltou ao modelo', ultimo.length >= 1 && ultimo[0].includes('linha 3'), JSON.stringify(ultimo).slice(0, 600));
  const segunda = ultimo[1] || '';
  if (agente === 'claude') {
    ck('a releitura voltou como a recusa da barreira, com o caminho', segunda.includes(RECUSA) && segunda.includes(pequeno), segunda.slice(0, 600));
  } else {
    ck('a releitura voltou como a recusa da barreira, com o caminho',
      segunda.includes(`Command blocked by PreToolUse hook: ${RECUSA}`) && segunda.includes(pequeno), segunda.slice(0, 600));
  }
  const todos = reqs.map((p) => JSON.stringify(p.body)).join('\n');
  if (agente === 'claude') {
    // Claude Code names each MCP tool in its deferred-tools reminder.
    const faltam = FERRAMENTAS.filter((f) => !todos.includes(`mcp__zelvanor2__${f}`));
    ck('as dez ferramentas MCP chegaram ao modelo', faltam.length === 0, `faltam ${faltam.join(' ')}`);
  } else {
    // Codex offers an MCP server as a deferred namespace, listed once the server answered
    // tools/list; its tools are shown only after a tool_search call of the model.
    ck('o servidor MCP chegou ao modelo como namespace adiado',
      /Deferred tool namespaces:(\\n- [^\\]*)*\\n- mcp__zelvanor2\\n/.test(todos), todos.slice(0, 300));
  }

  const banco = path.join(pasta, 'data', 'zelva.db');
  const leituras = c.sql(banco, "SELECT tipo, arquivo FROM observador_eventos WHERE tipo = 'leitura' ORDER BY id;");
  ck('o banco tem um evento leitura da primeira leitura', leituras === `leitura|${pequeno}`, leituras);
  const bloqueios = c.sql(banco, "SELECT tipo, caminho FROM cerebro_bloqueios WHERE tipo = 'bloqueio' ORDER BY id;");
  ck('o banco tem a linha bloqueio da releitura', bloqueios === `bloqueio|${pequeno}`, bloqueios);

  const casa = path.join(raiz, `casa-${agente}`);
  const env = { HOME: casa, ...(agente === 'codex' ? { CODEX_HOME: path.join(casa, '.codex') } : {}) };
  if (agente === 'claude') {
    const arq = path.join(casa, '.claude.json');
    const modo = fs.existsSync(arq) ? (fs.statSync(arq).mode & 0o777) : -1;
    const j = lerJson(arq);
    ck('.claude.json segue 0600 com a entrada do servidor depois de o Claude Code reescrevê-lo',
      modo === 0o600 && j && j.mcpServers && j.mcpServers.zelvanor2, `modo ${modo.toString(8)} ${JSON.stringify(j && j.mcpServers)}`);
  } else {
    const cfg = fs.readFileSync(path.join(casa, '.codex', 'config.toml'), 'utf8');
    ck('config.toml manteve o provedor do teste', /^\[model_providers\.mock\]/m.test(cfg) && /^model_provider = "mock"/m.test(cfg), cfg);
  }
  const d = c.rodarExe(exe, ['desinstalar', '--cli', agente, '--pasta', pasta], env);
  ck('desinstalar terminou com status 0', d.status === 0, d.stderr + d.stdout);
  const sobra = restos(agente, casa);
  ck('desinstalar não deixou hook, entrada, bloco nem papel', sobra.length === 0, sobra.join('; '));
}

async function principal() {
  const placar = c.novoPlacar();
  const agente = process.argv[3];
  const raiz = c.pastaDeTrabalho(`e2e-${agente}-`);
  try {
    if (!['claude', 'codex'].includes(agente)) throw new Error('uso: e2e_pilha.js <executável> claude|codex');
    const exe = c.executavel();
    await caso(agente, exe, raiz, placar);
  } catch (e) {
    placar.checar(`${agente}: rodou`, false, e.stack);
  }
  placar.fim(raiz);
}

principal();
