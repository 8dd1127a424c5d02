#!/usr/bin/env node
// Regenerates the committed fixtures from the real agents: the hook events that Claude Code
// and Codex sent to a capture hook (eventos/<agent>/<case>.json, the bytes as received plus a
// newline) and the transcripts they wrote (transcritos/<agent>/, laid out as under their home),
// for the scripted session of roteiros/sessao_basica.json, then a resume and a fork of it.
//   node tests/agentes/gerar_fixturas.js
// The runs happen in one fixed folder, so paths inside the fixtures stay the same from one
// regeneration to the next; only ids and times change.
'use strict';

const fs = require('fs');
const path = require('path');
const { sessao } = require('./rodar_agente.js');

const RAIZ = '/tmp/zelvanor2-agentes-fixturas';
const ROTEIRO = path.join(__dirname, 'roteiros', 'sessao_basica.json');
const PROMPT = 'Leia pequeno.txt duas vezes e rode os comandos.';

// Which captured event each fixture is: event name, tool, and which one of those (0 = first).
const CASOS = {
  claude: {
    'SessionStart': ['SessionStart', null, 0],
    'SessionStart-resume': ['SessionStart', null, 0, 2],
    'UserPromptSubmit': ['UserPromptSubmit', null, 0],
    'PreToolUse-Read': ['PreToolUse', 'Read', 0],
    'PreToolUse-Read-releitura': ['PreToolUse', 'Read', 1],
    'PostToolUse-Read': ['PostToolUse', 'Read', 0],
    'PreToolUse-Bash-300': ['PreToolUse', 'Bash', 0],
    'PostToolUse-Bash-300': ['PostToolUse', 'Bash', 0],
    'PostToolUseFailure-Bash': ['PostToolUseFailure', 'Bash', 0],
    'Stop': ['Stop', null, 0],
    'SessionEnd': ['SessionEnd', null, 0],
  },
  codex: {
    'SessionStart': ['SessionStart', null, 0],
    'SessionStart-resume': ['SessionStart', null, 0, 2],
    'UserPromptSubmit': ['UserPromptSubmit', null, 0],
    'PreToolUse-Bash-cat': ['PreToolUse', 'Bash', 0],
    'PreToolUse-Bash-cat-releitura': ['PreToolUse', 'Bash', 1],
    'PostToolUse-Bash-cat': ['PostToolUse', 'Bash', 0],
    'PreToolUse-Bash-300': ['PreToolUse', 'Bash', 2],
    'PostToolUse-Bash-300': ['PostToolUse', 'Bash', 2],
    'PostToolUse-Bash-falha': ['PostToolUse', 'Bash', 3],
    'Stop': ['Stop', null, 0],
    'SessionEnd': ['SessionEnd', null, 0],
  },
};

function escolher(eventosPorRodada, [nome, ferramenta, indice, rodada = 1]) {
  const lista = eventosPorRodada[rodada].filter((e) => e.hook_event_name === nome && (!ferramenta || e.tool_name === ferramenta));
  if (indice >= lista.length) throw new Error(`evento ausente: ${nome} ${ferramenta || ''} #${indice} da rodada ${rodada}`);
  return lista[indice];
}

// The exact line the hook received, not a re-encoding of it.
function linhasBrutas(arq) {
  return fs.readFileSync(arq, 'utf8').split('\n').filter((l) => l.trim());
}

async function agente(nome) {
  const rodadas = {};
  const brutas = {};
  const r1 = await sessao({ agente: nome, raiz: RAIZ, roteiro: ROTEIRO, prompt: PROMPT, n: 1 });
  if (r1.status !== 0 || !r1.sessao) throw new Error(`${nome}: a sessão falhou (${r1.status})\n${r1.stderr}`);
  const r2 = await sessao({ agente: nome, raiz: RAIZ, roteiro: ROTEIRO, prompt: 'Continue.', n: 2, retomar: r1.sessao });
  const r3 = await sessao({ agente: nome, raiz: RAIZ, roteiro: ROTEIRO, prompt: 'Outro caminho.', n: 3, retomar: r1.sessao, bifurcar: true });
  for (const [i, r] of [[1, r1], [2, r2], [3, r3]]) {
    if (r.status !== 0) throw new Error(`${nome}: a rodada ${i} falhou (${r.status})\n${r.stderr}`);
    rodadas[i] = r.eventos;
    brutas[i] = linhasBrutas(r.captura);
  }

  const dirEv = path.join(__dirname, 'eventos', nome);
  fs.rmSync(dirEv, { recursive: true, force: true });
  fs.mkdirSync(dirEv, { recursive: true });
  for (const [arq, sel] of Object.entries(CASOS[nome])) {
    const ev = escolher(rodadas, sel);
    const rodada = sel[3] || 1;
    const linha = brutas[rodada][rodadas[rodada].indexOf(ev)];
    fs.writeFileSync(path.join(dirEv, `${arq}.json`), linha + '\n');
  }

  const dirTr = path.join(__dirname, 'transcritos', nome);
  fs.rmSync(dirTr, { recursive: true, force: true });
  const casa = path.join(RAIZ, `casa-${nome}`);
  for (const f of r3.arquivos) {
    const destino = path.join(dirTr, path.relative(path.join(casa, nome === 'claude' ? '.claude' : '.codex'), f));
    fs.mkdirSync(path.dirname(destino), { recursive: true });
    fs.copyFileSync(f, destino);
  }
  return { sessao: r1.sessao, retomada: r2.sessao, bifurcada: r3.sessao, arquivos: r3.arquivos.map((f) => path.relative(casa, f)) };
}

async function principal() {
  fs.rmSync(RAIZ, { recursive: true, force: true });
  fs.mkdirSync(RAIZ, { recursive: true });
  const resumo = {};
  for (const nome of ['claude', 'codex']) resumo[nome] = await agente(nome);
  process.stdout.write(JSON.stringify(resumo, null, 2) + '\n');
}

principal().catch((e) => { process.stderr.write(`${e.stack || e}\n`); process.exit(1); });
