#!/usr/bin/env node
// Runs the real Claude Code and Codex (pinned in ../agentes) against the loopback model
// mock: a session, a resume and a fork of each, and for Claude Code a session that runs two
// subagents in parallel (each writes a transcript of its own), in a folder of its own; then asks the
// pinned ccusage for the daily totals of what they wrote, in the Brazil zone.
//   node tests/consumo/pares.js PASTA
// Prints one JSON object: {claude: {casa, ccusage}, codex: {casa, ccusage}}.
'use strict';

const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const agentes = path.join(__dirname, '..', 'agentes');
const { sessao } = require(path.join(agentes, 'rodar_agente.js'));

const CCUSAGE = path.join(agentes, 'node_modules', 'ccusage', 'src', 'cli.js');
const ROTEIRO = path.join(agentes, 'roteiros', 'sessao_basica.json');
const SUBAGENTES = path.join(agentes, 'roteiros', 'subagentes.json');

async function agente(nome, raiz) {
  const r1 = await sessao({ agente: nome, raiz, roteiro: ROTEIRO, prompt: 'Leia pequeno.txt duas vezes e rode os comandos.', n: 1 });
  if (r1.status !== 0 || !r1.sessao) throw new Error(`${nome}: a sessão falhou (${r1.status})\n${r1.stderr}`);
  const r2 = await sessao({ agente: nome, raiz, roteiro: ROTEIRO, prompt: 'Continue.', n: 2, retomar: r1.sessao });
  const r3 = await sessao({ agente: nome, raiz, roteiro: ROTEIRO, prompt: 'Outro caminho.', n: 3, retomar: r1.sessao, bifurcar: true });
  const rs = [r2, r3];
  if (nome === 'claude') {
    rs.push(await sessao({ agente: nome, raiz, roteiro: SUBAGENTES, prompt: 'Leia com dois subagentes.', n: 4 }));
  }
  for (const r of rs) if (r.status !== 0) throw new Error(`${nome}: falhou (${r.status})\n${r.stderr}`);
  const casa = path.join(raiz, `casa-${nome}`);
  const env = { ...process.env };
  for (const k of Object.keys(env)) if (/^(CLAUDE_|CODEX_|ANTHROPIC_|OPENAI_)/.test(k)) delete env[k];
  if (nome === 'claude') env.CLAUDE_CONFIG_DIR = path.join(casa, '.claude');
  else env.CODEX_HOME = path.join(casa, '.codex');
  const saida = execFileSync(process.execPath,
    [CCUSAGE, nome, 'daily', '--json', '--offline', '-z', 'America/Sao_Paulo'], { env, encoding: 'utf8' });
  return { casa, sessao: r1.sessao, ccusage: JSON.parse(saida) };
}

(async () => {
  const raiz = path.resolve(process.argv[2] || fs.mkdtempSync('/tmp/zelva-pares-'));
  fs.mkdirSync(raiz, { recursive: true });
  const out = { claude: await agente('claude', raiz), codex: await agente('codex', raiz) };
  process.stdout.write(JSON.stringify(out) + '\n');
})().catch((e) => { process.stderr.write(String(e && e.stack || e) + '\n'); process.exit(1); });
