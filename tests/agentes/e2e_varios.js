#!/usr/bin/env node
// Several real agents at once on one service, as a developer runs them: three Claude Code and
// two Codex sessions, each in a home of its own with the system installed, in two registered
// projects, each reading its project's small file twice (three sessions share each file), at
// the same time; and beside them a Claude Code session that reads its file once and then runs
// two subagents in parallel, each reading it twice. Every session and every subagent must get its first read back and
// its own second read refused (the re-read barrier is kept per session, and a subagent's
// under its own key "session:agent": one reader's read never refuses another's), and the
// service's database must hold one read per session, in the session's own project folder, and one
// refusal per reader, under each reader's own key.
// Usage: node e2e_varios.js <zelvanor2 executable>
'use strict';

const fs = require('fs');
const path = require('path');
const { iniciarMock, rodar, lerLinhasJson } = require('./rodar_agente.js');
const c = require('./e2e_comum.js');

const RECUSA = 'ZELVANOR (não é erro): você já leu';
// [kind of session, project]
const AGENTES = [['claude', 'loja'], ['codex', 'caixa'], ['claude', 'caixa'], ['codex', 'loja'], ['claude', 'loja'],
  ['claude-sub', 'caixa']];
const MODELOS = { claude: ['opus', 'haiku'], codex: ['gpt-5.5', 'gpt-5.5-mini'] };
const roteiro = (nome) => JSON.parse(fs.readFileSync(path.join(__dirname, 'roteiros', nome), 'utf8'));
const ROTEIROS = {
  // The small file read twice: Claude Code with Read, Codex with `cat` through exec_command.
  claude: roteiro('releitura.json'),
  codex: roteiro('releitura.json'),
  // The parent reads once, then starts two subagents in one answer; each has its own script.
  'claude-sub': roteiro('subagentes.json'),
};
const MARCAS = ['SUB-A: leia', 'SUB-B: leia'];

// One session: its own model mock, home and install; the shared project folder.
async function umaSessao(k, tipo, exe, raiz, pasta, projeto, porta, placar) {
  const agente = tipo.startsWith('claude') ? 'claude' : 'codex';
  const roteiro = path.join(raiz, `roteiro-${tipo}.json`);
  const log = path.join(raiz, `pedidos-${k}.jsonl`);
  const mock = await iniciarMock({ roteiro, log, env: { PROJETO: projeto } });
  try {
    const r = await rodar({
      agente, casa: path.join(raiz, `casa-${k}`), projeto, porta: mock.porta, prompt: 'Leia pequeno.txt duas vezes.',
      ...c.instalar(exe, agente, pasta, MODELOS[agente], porta, (n, ok, d) => placar.checar(`${tipo} #${k}: ${n}`, ok, d)),
      tempo: 300,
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
    const pasta = path.join(raiz, 'cfg');
    const pastaDe = (nome) => path.join(raiz, nome);
    const pequenoDe = (nome) => path.join(pastaDe(nome), 'pequeno.txt');
    for (const nome of ['loja', 'caixa']) {
      fs.mkdirSync(pastaDe(nome), { recursive: true });
      fs.writeFileSync(pequenoDe(nome), [1, 2, 3, 4, 5].map((i) => `linha ${i} de ${nome}`).join('\n') + '\n');
      const a = c.rodarExe(exe, ['projeto', 'adicionar', '--pasta', pasta, '--nome', nome, '--raiz', pastaDe(nome)], { HOME: raiz });
      if (a.status !== 0) throw new Error(`projeto adicionar ${nome}: ${a.stderr}${a.stdout}`);
    }
    for (const a of Object.keys(ROTEIROS)) fs.writeFileSync(path.join(raiz, `roteiro-${a}.json`), JSON.stringify(ROTEIROS[a]));

    const servico = await c.iniciarServir(exe, pasta, pastaDe('loja'));
    let rs = [];
    try {
      if (!await c.pecasPresentes(exe, servico.porta, pasta, (n, ok, d) => placar.checar(n, ok, d))) return;
      rs = await Promise.all(AGENTES.map(([tipo, proj], k) => umaSessao(k, tipo, exe, raiz, pasta, pastaDe(proj), servico.porta, placar)
        .then((r) => ({ ...r, nomeProjeto: proj, pequeno: pequenoDe(proj) }))));
    } finally {
      await servico.parar();
    }

    // The requests of one conversation: the parent's (no subagent's mark in its first
    // message) or one subagent's.
    const conversa = (r, marca) => c.principais(r.pedidos, r.agente).filter((p) => {
      const primeira = JSON.stringify((p.body.messages || [])[0] || '');
      return marca ? primeira.includes(marca) : !MARCAS.some((m) => primeira.includes(m));
    });
    const leuEReleu = (ck, reqs, agente, pequeno) => {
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
        sessoes.push(r);
        leuEReleu(ck, conversa(r), r.agente, r.pequeno);
        continue;
      }
      pai = r;
      const reqs = conversa(r);
      const ultimo = reqs.length ? c.RESULTADOS.claude(reqs[reqs.length - 1].body) : [];
      ck('a leitura do pai voltou ao modelo', ultimo.length >= 1 && ultimo[0].includes('linha 3'), JSON.stringify(ultimo).slice(0, 600));
      ck('os dois subagentes voltaram ao pai', ultimo.length === 3 && ultimo[1].includes('feito.') && ultimo[2].includes('feito.'),
        JSON.stringify(ultimo).slice(0, 1200));
      for (const m of MARCAS) leuEReleu((n, ok, d) => ck(`subagente ${m.slice(0, 5)}: ${n}`, ok, d), conversa(r, m), 'claude', r.pequeno);
    }

    const banco = path.join(pasta, 'data', 'zelva.db');
    const linhas = (consulta) => c.sql(banco, consulta).split('\n').filter(Boolean).map((l) => l.split('|'));
    const leituras = linhas("SELECT sessao, cwd, arquivo, count(*) FROM observador_eventos WHERE tipo = 'leitura' AND arquivo LIKE '%/pequeno.txt' GROUP BY sessao, cwd, arquivo;");
    const bloqueios = linhas("SELECT sessao, caminho, count(*) FROM cerebro_bloqueios WHERE tipo = 'bloqueio' GROUP BY sessao, caminho;");
    // Each session read its own project's file once, recorded with that project's folder as its
    // working folder (the board and the brain find the project by it).
    const leu = sessoes.every((r) => leituras.filter(([s]) => s === r.sessao).length === 1 &&
      leituras.some(([s, w, a, n]) => s === r.sessao && w === path.dirname(r.pequeno) && a === r.pequeno && n === '1'));
    placar.checar('o banco tem uma leitura por sessão, com o id da sessão, a pasta do seu projeto e o seu arquivo', leu,
      `${JSON.stringify(leituras)}\nsessões ${JSON.stringify(sessoes.map((r) => [r.sessao, r.nomeProjeto]))}`);
    // One refusal per session and per subagent, of its own file; none under the parent's bare
    // id, which read once.
    const uma = (s, arq) => bloqueios.filter(([x]) => x === s).length === 1 && bloqueios.some(([x, a, n]) => x === s && a === arq && n === '1');
    const dosSub = pai ? [...new Set(bloqueios.map(([s]) => s).filter((s) => s.startsWith(`${pai.sessao}:`)))] : [];
    const recusou = sessoes.every((r) => uma(r.sessao, r.pequeno)) && pai && !bloqueios.some(([s]) => s === pai.sessao) &&
      dosSub.length === 2 && dosSub.every((s) => uma(s, pai.pequeno)) && bloqueios.length === sessoes.length + 2;
    placar.checar('o banco tem uma recusa por sessão e por subagente, cada uma com a sua chave e o seu arquivo', recusou,
      `${JSON.stringify(bloqueios)}\nsessões ${JSON.stringify(sessoes.map((r) => r.sessao))} pai ${pai && pai.sessao}`);
    // The board: each session's prompt became a card of its own project, each closed at the
    // session's stop (none left in execution).
    const cards = linhas("SELECT projeto, coluna, count(*) FROM quadro_cards WHERE origem_relatorio = 'prompt' GROUP BY projeto, coluna;");
    const porProjeto = (p) => AGENTES.filter(([, x]) => x === p).length;
    placar.checar('o quadro tem um card de prompt por sessão, no projeto da sessão, todos fechados',
      cards.length === 2 && ['loja', 'caixa'].every((p) => cards.some(([x, col, n]) => x === p && col === 'feito' && Number(n) === porProjeto(p))),
      JSON.stringify(cards));
  } catch (e) {
    placar.checar('rodou', false, e.stack);
  }
  placar.fim(raiz);
}

principal();
