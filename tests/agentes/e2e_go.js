#!/usr/bin/env node
// The Go checks with the real Claude Code on a machine kept busy on purpose: one busy loop
// per processor beside the whole run. `zelvanor2 servir` on a free loopback port with the brain's
// state, subagent and verification pieces on, and three Claude Code sessions and one Codex
// session at once, each with the system installed into a home of its own and each on a small
// Go module of its own in a git repository, whose test pins what the model then edits. After
// the edit of the `.go` file (Claude Code's Edit, Codex's apply_patch; vet and the self-test
// run on a cold build cache of the agent's own home, four at a time) each model must see the
// fixed-subagent order of the guardian; the Stop after it must come back as a refusal holding
// the quick verification's verdict or the reminder.
// Usage: node e2e_go.js <zelvanor2 executable>
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, spawnSync } = require('child_process');
const { iniciarMock, rodar, lerLinhasJson } = require('./rodar_agente.js');
const c = require('./e2e_comum.js');

const ORDEM = 'ZELVANOR PROTOCOLO: Edição detectada';
const VEREDITO = '[ZELVA VERIFICAR] Testes rápidos antes de encerrar falharam';
const LEMBRETE = 'ZELVANOR PROTOCOLO (não é erro): houve edição de código nesta sessão';

// One busy loop per processor, ended by its process id when the test ends.
function ocuparMaquina() {
  const ps = [];
  for (let i = 0; i < os.cpus().length; i++) {
    const p = spawn('/bin/sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' });
    c.nossos.add(p);
    p.once('exit', () => c.nossos.delete(p));
    ps.push(p);
  }
  return () => Promise.all(ps.map((p) => c.pararProcesso(p, 2000)));
}

function git(dir, args) {
  const r = spawnSync('git', ['-C', dir, '-c', 'user.name=teste', '-c', 'user.email=teste@exemplo.invalid', ...args],
    { encoding: 'utf8' });
  if (r.error) throw new Error(`git ausente: ${r.error.message}`);
  if (r.status !== 0) throw new Error(`git ${args.join(' ')} falhou: ${r.stderr}`);
}

// A module whose test pins A() to 1, committed: the edit to 2 breaks it. The test takes
// three seconds, as a real package's tests on a loaded machine do, so the verification
// outlasts any budget of a second or two.
function moduloGo(dir) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'go.mod'), 'module exemplo\n\ngo 1.19\n');
  fs.writeFileSync(path.join(dir, 'a.go'), 'package exemplo\n\n// A is the answer.\nfunc A() int { return 1 }\n');
  fs.writeFileSync(path.join(dir, 'a_test.go'),
    'package exemplo\n\nimport (\n\t"testing"\n\t"time"\n)\n\nfunc TestA(t *testing.T) {\n\ttime.Sleep(3 * time.Second)\n' +
    '\tif A() != 1 {\n\t\tt.Fatal("A mudou")\n\t}\n}\n');
  git(dir, ['init', '-q', '.']);
  git(dir, ['add', '-A']);
  git(dir, ['commit', '-q', '-m', 'inicio']);
}

const AGENTES = ['claude', 'codex', 'claude', 'claude'];

// What each agent is told: read a.go, change it, end the turn; the models each installs;
// what lets it write without asking in a run with nobody at the keyboard.
const PASSOS = {
  claude: (arquivo) => ({ anthropic: [
    { ferramenta: 'Read', entrada: { file_path: arquivo } },
    { ferramenta: 'Edit', entrada: { file_path: arquivo, old_string: 'return 1', new_string: 'return 2' } },
    { texto: 'Feito.' },
  ], padrao: 'Pronto.' }),
  codex: () => ({ openai: [
    { ferramenta: 'exec_command', entrada: { cmd: 'cat a.go' } },
    { ferramenta: 'apply_patch',
      entrada: '*** Begin Patch\n*** Update File: a.go\n@@\n-func A() int { return 1 }\n+func A() int { return 2 }\n*** End Patch\n' },
    { texto: 'Feito.' },
  ], padrao: 'Pronto.' }),
};
const MODELOS = { claude: ['opus', 'haiku'], codex: ['gpt-5.5', 'gpt-5.5-mini'] };
const SEM_PERGUNTAS = { claude: ['--permission-mode', 'acceptEdits'], codex: ['--dangerously-bypass-approvals-and-sandbox'] };

// One session on its own module; the model reads a.go, edits it, then ends its turn.
async function sessaoGo(k, agente, exe, raiz, pasta, porta, placar) {
  const projeto = path.join(raiz, `proj-${k}`);
  moduloGo(projeto);
  const arquivo = path.join(projeto, 'a.go');
  const roteiro = path.join(raiz, `roteiro-${k}.json`);
  fs.writeFileSync(roteiro, JSON.stringify(PASSOS[agente](arquivo)));
  const log = path.join(raiz, `pedidos-${k}.jsonl`);
  const mock = await iniciarMock({ roteiro, log });
  try {
    const ck = (nome, ok, det) => placar.checar(`${agente} go #${k}: ${nome}`, ok, det);
    const r = await rodar({ agente, casa: path.join(raiz, `casa-${k}`), projeto, porta: mock.porta,
      prompt: 'Troque o retorno de A para 2.', captura: path.join(raiz, `eventos-${k}.jsonl`),
      ...c.instalar(exe, agente, pasta, MODELOS[agente], porta, ck), tempo: 420, extras: SEM_PERGUNTAS[agente] });
    return { k, agente, r, arquivo, log };
  } finally {
    await mock.parar();
  }
}

async function caso(exe, raiz, placar) {
  const pasta = path.join(raiz, 'cfg');
  const servico = await c.iniciarServir(exe, pasta, raiz);
  let rs = [];
  try {
    const ck = (nome, ok, det) => placar.checar(`claude go: ${nome}`, ok, det);
    if (!await c.pecasPresentes(exe, servico.porta, pasta, ck)) return;
    for (const peca of ['', 'estado', 'subagentes', 'verificar']) {
      const l = c.rodarExe(exe, ['cerebro', 'ligar', '--pasta', pasta, ...(peca ? [peca] : [])], {});
      if (!ck(`cerebro ligar ${peca || '(interruptor)'}`, l.status === 0, l.stdout + l.stderr)) return;
    }
    const livrar = ocuparMaquina();
    try {
      rs = await Promise.all(AGENTES.map((a, k) => sessaoGo(k, a, exe, raiz, pasta, servico.porta, placar)));
    } finally {
      await livrar();
    }
  } finally {
    await servico.parar();
  }
  for (const { k, agente, r, arquivo, log } of rs) {
    const ck = (nome, ok, det) => placar.checar(`${agente} go #${k}: ${nome}`, ok, det);
    ck('terminou com status 0', r.status === 0 && !r.estourou, `status ${r.status}\n${r.stdout.slice(0, 1500)}\n${r.stderr.slice(-2500)}`);
    ck('a edição chegou ao arquivo', fs.readFileSync(arquivo, 'utf8').includes('return 2'), fs.readFileSync(arquivo, 'utf8'));
    const reqs = c.principais(lerLinhasJson(log), agente);
    const textos = reqs.map((p) => c.textoDoPedido(p.body));
    // The request that carries the edit's result is the third; what follows it is what the
    // model saw after the edit.
    const depoisDaEdicao = textos.slice(2).join('\n');
    ck('a ordem dos subagentes fixos chegou ao modelo depois da edição', depoisDaEdicao.includes(ORDEM),
      depoisDaEdicao.slice(0, 3000));
    const parada = textos.slice(3).join('\n');
    // Claude Code hands a refused stop back as "Stop hook feedback"; Codex as the next turn's
    // input, the reason alone.
    const feedback = agente === 'codex' || parada.includes('Stop hook feedback');
    ck('a parada foi recusada com o veredito da verificação ou o lembrete',
      feedback && (parada.includes(VEREDITO) || parada.includes(LEMBRETE)), parada.slice(0, 3000));
  }
}

async function principal() {
  const placar = c.novoPlacar();
  const raiz = c.pastaDeTrabalho('e2e-go-');
  try {
    const exe = c.executavel();
    await caso(exe, raiz, placar);
  } catch (e) {
    placar.checar('claude go: rodou', false, e.stack);
  }
  placar.fim(raiz);
}

principal();
