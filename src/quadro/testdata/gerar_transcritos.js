#!/usr/bin/env node
// Regenerates the board's transcript fixtures from the real Claude Code (pinned in
// tests/agentes) against the loopback model mock: a session with a report matrix in its
// answer, then a resume whose answer holds a second report and a recap.
//   node src/quadro/testdata/gerar_transcritos.js
// The run happens in one fixed folder, so the paths inside the transcript stay the same
// from one regeneration to the next; only ids and times change.
'use strict';

const fs = require('fs');
const path = require('path');
const { sessao } = require('../../../tests/agentes/rodar_agente.js');

const RAIZ = '/tmp/zelvanor2-quadro-fixturas';
const ROTEIRO = path.join(__dirname, 'roteiro_quadro.json');

async function principal() {
  fs.rmSync(RAIZ, { recursive: true, force: true });
  fs.mkdirSync(RAIZ, { recursive: true });
  const r1 = await sessao({ agente: 'claude', raiz: RAIZ, roteiro: ROTEIRO, prompt: 'Registre a primeira rodada do quadro.', n: 1 });
  if (r1.status !== 0 || !r1.sessao) throw new Error(`a sessão falhou (${r1.status})\n${r1.stderr}`);
  const r2 = await sessao({ agente: 'claude', raiz: RAIZ, roteiro: ROTEIRO, prompt: 'Agora a segunda rodada.', n: 2, retomar: r1.sessao });
  if (r2.status !== 0) throw new Error(`a retomada falhou (${r2.status})\n${r2.stderr}`);
  const destino = path.join(__dirname, 'claude');
  fs.rmSync(destino, { recursive: true, force: true });
  fs.mkdirSync(destino, { recursive: true });
  const principalArq = r2.arquivos.find((f) => path.basename(f) === `${r1.sessao}.jsonl`);
  if (!principalArq) throw new Error(`transcrito da sessão ${r1.sessao} ausente: ${r2.arquivos.join(', ')}`);
  fs.copyFileSync(principalArq, path.join(destino, 'sessao.jsonl'));
  process.stdout.write(JSON.stringify({ sessao: r1.sessao, arquivos: r2.arquivos }, null, 2) + '\n');
}

principal().catch((e) => { process.stderr.write(`${e.stack || e}\n`); process.exit(1); });
