#!/usr/bin/env node
// What the system saves the model, measured on the real Claude Code: one scripted session
// (a small file read three times, a 400-line file read twice, a 300-line Bash output)
// run in a clean home and again with the built service on a free loopback port and the system
// installed (pointed at that port). Prints, for each tool call, the bytes of the tool result that reached the model
// in each run, and the totals. A measurement, not a test: it fails only when a run fails.
// Usage: node economia.js <zelvanor2 executable>
'use strict';

const fs = require('fs');
const path = require('path');
const { sessao } = require('./rodar_agente.js');
const c = require('./e2e_comum.js');

const ROTEIRO = {
  anthropic: [
    { ferramenta: 'Read', entrada: { file_path: '${PROJETO}/pequeno.txt' } },
    { ferramenta: 'Read', entrada: { file_path: '${PROJETO}/pequeno.txt' } },
    { ferramenta: 'Read', entrada: { file_path: '${PROJETO}/pequeno.txt' } },
    { ferramenta: 'Read', entrada: { file_path: '${PROJETO}/grande.go' } },
    { ferramenta: 'Read', entrada: { file_path: '${PROJETO}/grande.go' } },
    { ferramenta: 'Bash', entrada: { command: 'seq 1 300', description: 'Print 300 lines' } },
    { texto: 'Feito.' },
  ],
  padrao: 'Pronto.',
};
const NOMES = ['Read pequeno.txt (1ª)', 'Read pequeno.txt (releitura 1)', 'Read pequeno.txt (releitura 2)',
  'Read grande.go (1ª, 400 linhas)', 'Read grande.go (releitura)', 'Bash seq 1 300'];

// A 400-line Go file: functions the outline can name.
function grande() {
  const l = ['package grande', ''];
  for (let i = 0; l.length < 400; i++) {
    l.push(`// Soma${i} soma os dois números da vez ${i}.`, `func Soma${i}(a, b int) int {`, `\treturn a + b + ${i}`, '}', '');
  }
  return l.slice(0, 400).join('\n') + '\n';
}

async function rodada(nome, raiz, exe, comSistema) {
  const dir = path.join(raiz, nome);
  const projeto = path.join(dir, 'proj');
  fs.mkdirSync(projeto, { recursive: true });
  fs.writeFileSync(path.join(projeto, 'pequeno.txt'), [1, 2, 3, 4, 5].map((i) => `linha ${i}`).join('\n') + '\n');
  fs.writeFileSync(path.join(projeto, 'grande.go'), grande());
  const roteiro = path.join(dir, 'roteiro.json');
  fs.writeFileSync(roteiro, JSON.stringify(ROTEIRO));
  const pasta = path.join(dir, 'cfg');
  let servico = null;
  let instalar = {};
  if (comSistema) {
    servico = await c.iniciarServir(exe, pasta, projeto);
    instalar = c.instalar(exe, 'claude', pasta, ['opus', 'haiku'], servico.porta);
  }
  try {
    const r = await sessao({ agente: 'claude', raiz: dir, roteiro, prompt: 'Leia os arquivos e rode o comando.', ...instalar, tempo: 240 });
    if (r.status !== 0) throw new Error(`${nome}: status ${r.status}\n${r.stdout.slice(0, 1000)}\n${r.stderr.slice(-1500)}`);
    const reqs = c.principais(r.pedidos, 'claude');
    return c.RESULTADOS.claude(reqs[reqs.length - 1].body).map((t) => Buffer.byteLength(t));
  } finally {
    if (servico) await servico.parar();
  }
}

async function principal() {
  const raiz = c.pastaDeTrabalho('economia-');
  try {
    const exe = c.executavel();
    const sem = await rodada('sem', raiz, exe, false);
    const com = await rodada('com', raiz, exe, true);
    const linhas = NOMES.map((n, i) => ({ chamada: n, sem: sem[i] ?? null, com: com[i] ?? null }));
    const soma = (v) => v.reduce((a, b) => a + (b || 0), 0);
    linhas.push({ chamada: 'total', sem: soma(sem), com: soma(com) });
    for (const l of linhas) process.stdout.write(`${l.chamada.padEnd(34)} ${String(l.sem).padStart(7)} ${String(l.com).padStart(7)}\n`);
    process.stdout.write(JSON.stringify(linhas) + '\n');
    fs.rmSync(raiz, { recursive: true, force: true });
  } catch (e) {
    process.stdout.write(`FALHA ${e.message}\npasta mantida: ${raiz}\n`);
    process.exitCode = 1;
  }
}

principal();
