#!/usr/bin/env node
// Several real agents at once on one service, as a developer runs them: three Claude Code and
// two Codex sessions, each in a home of its own with the system installed, all in the same
// project folder and all reading the same small file twice, at the same time. Every session
// must get its first read back and its own second read refused (the re-read barrier is kept
// per session: one session's read never refuses another's), and the service's database must
// hold one read and one refusal per session, under each session's own id.
// Usage: node e2e_varios.js <zelvanor2 executable>
'use strict';

const fs = require('fs');
const path = require('path');
const { iniciarMock, rodar, lerLinhasJson } = require('./rodar_agente.js');
const c = require('./e2e_comum.js');

const RECUSA = 'ZELVANOR (não é erro): você já leu';
const AGENTES = ['claude', 'codex', 'claude', 'codex', 'claude'];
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
};

// One session: its own model mock, home and install; the shared project folder.
async function umaSessao(k, agente, exe, raiz, pasta, projeto) {
  const roteiro = path.join(raiz, `roteiro-${agente}.json`);
  const log = path.join(raiz, `pedidos-${k}.jsonl`);
  const mock = await iniciarMock({ roteiro, log, env: { PROJETO: projeto } });
  try {
    const r = await rodar({
      agente, casa: path.join(raiz, `casa-${k}`), projeto, porta: mock.porta, prompt: 'Leia pequeno.txt duas vezes.',
      antes: c.linhaInstalar(exe, agente, pasta, MODELOS[agente]), tempo: 300,
    });
    return { k, ...r, pedidos: lerLinhasJson(log) };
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

    const sessoes = [];
    for (const r of rs) {
      const ck = (nome, ok, det) => placar.checar(`${r.agente} #${r.k}: ${nome}`, ok, det);
      ck('terminou com status 0', r.status === 0 && !r.estourou, `status ${r.status}\n${r.stdout.slice(0, 1000)}\n${r.stderr.slice(-2000)}`);
      ck('tem o id da sessão', !!r.sessao, r.stderr.slice(-500));
      sessoes.push(r.sessao);
      const reqs = c.principais(r.pedidos, r.agente);
      const ultimo = reqs.length ? c.RESULTADOS[r.agente](reqs[reqs.length - 1].body) : [];
      ck('a primeira leitura voltou ao modelo (nenhuma outra sessão a recusou)',
        ultimo.length >= 1 && ultimo[0].includes('linha 3') && !ultimo[0].includes(RECUSA), JSON.stringify(ultimo).slice(0, 600));
      const segunda = ultimo[1] || '';
      ck('a própria releitura voltou como a recusa, com o caminho', segunda.includes(RECUSA) && segunda.includes(pequeno), segunda.slice(0, 600));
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
    const umPorSessao = (m) => sessoes.every((s) => s && m.get(s) === 1) && m.size === sessoes.length;
    placar.checar('o banco tem uma leitura por sessão, cada uma com o id da sua sessão', umPorSessao(leituras),
      `${JSON.stringify([...leituras])} sessões ${JSON.stringify(sessoes)}`);
    placar.checar('o banco tem uma recusa por sessão, cada uma com o id da sua sessão', umPorSessao(bloqueios),
      `${JSON.stringify([...bloqueios])} sessões ${JSON.stringify(sessoes)}`);
  } catch (e) {
    placar.checar('rodou', false, e.stack);
  }
  placar.fim(raiz);
}

principal();
