#!/usr/bin/env node
// Several real agents at once on one service, as a developer runs them: three Claude Code and
// two Codex sessions, each in a home of its own with the system installed, all in the same
// project folder and all reading the same small file twice, at the same time; and beside them
// a Claude Code session that reads the file once and then runs two subagents in parallel,
// each reading it twice. Every session and every subagent must get its first read back and
// its own second read refused (the re-read barrier is kept per session, and a subagent's
// under its own key "session:agent": one reader's read never refuses another's), and the
// service's database must hold one refusal per reader, under each reader's own key.
// Usage: node e2e_varios.js <zelvanor2 executable>
'use strict';

const fs = require('fs');
const path = require('path');
const { iniciarMock, rodar, lerLinhasJson } = require('./rodar_agente.js');
const c = require('./e2e_comum.js');

const RECUSA = 'ZELVANOR (não é erro): você já leu';
const AGENTES = ['claude', 'codex', 'claude', 'codex', 'claude', 'claude-sub'];
const MODELOS = { claude: ['opus', 'haiku'], codex: ['gpt-5.5', 'gpt-5.5-mini'] };
const ROTEIROS = {
  claude: { anthropic: [
    { ferramenta: 'Read', entrada: { file_path: '${PROJETO}/pequeno.txt' } },
    { ferramenta: 'Read', entrada: { file_path: '${PROJETO}/pequeno.txt' } },
    { texto: 'Feito.' },
  ], padrao: 'Pronto.' },
  codex: { openai: [
    { ferramenta: 'exec_command', entrada: { cmd: 'cat pequeno.txt' } },
    { ferramenta: 'exec_command', entrada: { cmd: 'cat pequeno.txt' } },
    { texto: 'Feito.' },
  ], padrao: 'Pronto.' },
  // The parent reads once, then starts two subagents in one answer; each has its own script.
  'claude-sub': JSON.parse(fs.readFileSync(path.join(__dirname, 'roteiros', 'subagentes.json'), 'utf8')),
};
const MARCAS = ['SUB-A: leia', 'SUB-B: leia'];

// One session: its own model mock, home and install; the shared project folder.
async function umaSessao(k, tipo, exe, raiz, pasta, projeto) {
  const agente = tipo.startsWith('claude') ? 'claude' : 'codex';
  const roteiro = path.join(raiz, `roteiro-${tipo}.json`);
  const log = path.join(raiz, `pedidos-${k}.jsonl`);
  const mock = await iniciarMock({ roteiro, log, env: { PROJETO: projeto } });
  try {
    const r = await rodar({
      agente, casa: path.join(raiz, `casa-${k}`), projeto, porta: mock.porta, prompt: 'Leia pequeno.txt duas vezes.',
      antes: c.linhaInstalar(exe, agente, pasta, MODELOS[agente]), tempo: 300,
    });
    return { k, tipo, ...r, pedidos: lerLinhasJson(log) };
  } finally {
    await mock.parar();
  }
}

async function principal() {
  const placar = c.novoPlacar();
  const raiz = c.pastaDeTrabalho('e2e-varios-');
  try {
    const exe = c.executavel();
    await c.exigirPortaLivre();
    const pasta = path.join(raiz, 'cfg');
    const projeto = path.join(raiz, 'proj');
    fs.mkdirSync(projeto, { recursive: true });
    const pequeno = path.join(projeto, 'pequeno.txt');
    fs.writeFileSync(pequeno, [1, 2, 3, 4, 5].map((i) => `linha ${i}`).join('\n') + '\n');
    for (const a of Object.keys(ROTEIROS)) fs.writeFileSync(path.join(raiz, `roteiro-${a}.json`), JSON.stringify(ROTEIROS[a]));

    const servico = await c.iniciarServir(exe, pasta, projeto);
    let rs = [];
    try {
      if (!await c.pecasPresentes(exe, pasta, (n, ok, d) => placar.checar(n, ok, d))) return;
      rs = await Promise.all(AGENTES.map((a, k) => umaSessao(k, a, exe, raiz, pasta, projeto)));
    } finally {
      await servico.parar();
    }

    // The requests of one conversation: the parent's (no subagent's mark in its first
    // message) or one subagent's.
    const conversa = (r, marca) => c.principais(r.pedidos, r.agente).filter((p) => {
      const primeira = JSON.stringify((p.body.messages || [])[0] || '');
      return marca ? primeira.includes(marca) : !MARCAS.some((m) => primeira.includes(m));
    });
    const leuEReleu = (ck, reqs, agente) => {
      const ultimo = reqs.length ? c.RESULTADOS[agente](reqs[reqs.length - 1].body) : [];
      ck('a primeira leitura voltou ao modelo (nenhum outro leitor a recusou)',
        ultimo.length >= 1 && ultimo[0].includes('linha 3') && !ultimo[0].includes(RECUSA), JSON.stringify(ultimo).slice(0, 600));
      const segunda = ultimo[1] || '';
      ck('a própria releitura voltou como a recusa, com o caminho', segunda.includes(RECUSA) && segunda.includes(pequeno), segunda.slice(0, 600));
    };
    const sessoes = [];
    let pai = null;
    for (const r of rs) {
      const ck = (nome, ok, det) => placar.checar(`${r.tipo} #${r.k}: ${nome}`, ok, det);
      ck('terminou com status 0', r.status === 0 && !r.estourou, `status ${r.status}\n${r.stdout.slice(0, 1000)}\n${r.stderr.slice(-2000)}`);
      ck('tem o id da sessão', !!r.sessao, r.stderr.slice(-500));
      if (r.tipo !== 'claude-sub') {
        sessoes.push(r.sessao);
        leuEReleu(ck, conversa(r), r.agente);
        continue;
      }
      pai = r.sessao;
      const reqs = conversa(r);
      const ultimo = reqs.length ? c.RESULTADOS.claude(reqs[reqs.length - 1].body) : [];
      ck('a leitura do pai voltou ao modelo', ultimo.length >= 1 && ultimo[0].includes('linha 3'), JSON.stringify(ultimo).slice(0, 600));
      ck('os dois subagentes voltaram ao pai', ultimo.length === 3 && ultimo[1].includes('feito.') && ultimo[2].includes('feito.'),
        JSON.stringify(ultimo).slice(0, 1200));
      for (const m of MARCAS) leuEReleu((n, ok, d) => ck(`subagente ${m.slice(0, 5)}: ${n}`, ok, d), conversa(r, m), 'claude');
    }

    const banco = path.join(pasta, 'data', 'zelva.db');
    const porSessao = (consulta) => {
      const m = new Map();
      for (const l of c.sql(banco, consulta).split('\n').filter(Boolean)) {
        const [s, n] = l.split('|');
        m.set(s, Number(n));
      }
      return m;
    };
    const esc = pequeno.replace(/'/g, "''");
    const leituras = porSessao(`SELECT sessao, count(*) FROM observador_eventos WHERE tipo = 'leitura' AND arquivo = '${esc}' GROUP BY sessao;`);
    const bloqueios = porSessao(`SELECT sessao, count(*) FROM cerebro_bloqueios WHERE tipo = 'bloqueio' AND caminho = '${esc}' GROUP BY sessao;`);
    const umPorSessao = (m) => sessoes.every((s) => s && m.get(s) === 1);
    placar.checar('o banco tem uma leitura por sessão, cada uma com o id da sua sessão', umPorSessao(leituras),
      `${JSON.stringify([...leituras])} sessões ${JSON.stringify(sessoes)}`);
    // The parent read once: no refusal under its bare id; one under each subagent's key.
    const dosSub = [...bloqueios].filter(([s]) => pai && s.startsWith(`${pai}:`));
    const esperadas = sessoes.length + 2;
    placar.checar('o banco tem uma recusa por sessão e por subagente, cada uma com a sua chave',
      umPorSessao(bloqueios) && !bloqueios.has(pai) && dosSub.length === 2 && dosSub.every(([, n]) => n === 1) &&
      bloqueios.size === esperadas, `${JSON.stringify([...bloqueios])} sessões ${JSON.stringify(sessoes)} pai ${pai}`);
  } catch (e) {
    placar.checar('rodou', false, e.stack);
  }
  placar.fim(raiz);
}

principal();
