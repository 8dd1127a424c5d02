#!/usr/bin/env node
// The shapes of the hook client's replies as each real agent takes them: the system installed
// by `zelvanor2 instalar` into a home of the agent's own (pointed at the stand-in once it is
// checked to have written the default address), and a stand-in of the service on a free
// loopback port answering every hook route with a fixed reply. Each reply must reach the
// model mock: the session start and prompt contexts, the pre-tool refusal, a post-tool
// context, the stop refusal (one more model turn holding its reason) and, for Claude Code,
// a 300-line Bash output replaced by the stand-in's summary.
// Usage: node formas.js <zelvanor2 executable>
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');
const { sessao } = require('./rodar_agente.js');
const c = require('./e2e_comum.js');

const R = {
  inicio: 'FORMA-INICIO contexto da sessão',
  prompt: 'FORMA-PROMPT contexto do pedido',
  pre: 'FORMA-PRE comando recusado pelo portão',
  pos: 'FORMA-POS contexto depois da leitura',
  resumo: 'FORMA-RESUMO 300 linhas resumidas',
  stop: 'FORMA-STOP falta provar o que foi dito',
};

// Fixed replies per route; the stop refusal once per session, so the agent can end.
function standIn() {
  const pedidos = [];
  const paradas = new Set();
  const srv = http.createServer((req, res) => {
    const partes = [];
    req.on('data', (d) => partes.push(d));
    req.on('end', () => {
      let corpo = null;
      try { corpo = JSON.parse(Buffer.concat(partes).toString('utf8')); } catch { /* kept null */ }
      const rota = req.url.split('?')[0];
      pedidos.push({ rota, corpo, autorizacao: Boolean(req.headers.authorization) });
      let r;
      switch (rota) {
        case '/api/cerebro/llm': r = { context: corpo && corpo.is_first_turn ? R.inicio : R.prompt }; break;
        case '/api/cerebro/pre': r = JSON.stringify(corpo && corpo.tool_input).includes('bloqueie') ? { action: 'block', message: R.pre } : { action: '' }; break;
        case '/api/observar': r = { ok: true }; break;
        case '/api/cerebro/indice': r = { context: R.pos }; break;
        case '/api/cerebro/paginar': r = { modificado: true, uri: 'zelva://saida/1', resumo: R.resumo }; break;
        case '/api/cerebro/verificar': {
          const s = corpo && corpo.session_id;
          r = paradas.has(s) ? { action: '' } : { action: 'block', message: R.stop };
          paradas.add(s);
          break;
        }
        case '/api/cerebro/guardiao': r = { context: '', ordem: '' }; break;
        default:
          res.writeHead(404, { 'Content-Type': 'text/plain' });
          res.end('404 page not found\n');
          return;
      }
      const b = JSON.stringify(r) + '\n';
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(b) });
      res.end(b);
    });
  });
  return new Promise((resolve, reject) => {
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => resolve({
      porta: srv.address().port,
      pedidos,
      parar: () => new Promise((r) => { srv.closeAllConnections(); srv.close(() => r()); }),
    }));
  });
}

const ROTEIRO = {
  anthropic: [
    { ferramenta: 'Read', entrada: { file_path: '${PROJETO}/pequeno.txt' } },
    { ferramenta: 'Bash', entrada: { command: 'echo bloqueie', description: 'Echo a word' } },
    { ferramenta: 'Bash', entrada: { command: 'seq 1 300', description: 'Print 300 lines' } },
    { texto: 'Feito.' },
  ],
  openai: [
    { ferramenta: 'exec_command', entrada: { cmd: 'cat pequeno.txt' } },
    { ferramenta: 'exec_command', entrada: { cmd: 'echo bloqueie' } },
    { texto: 'Feito.' },
  ],
  padrao: 'Pronto.',
};

async function caso(agente, exe, raiz, placar, servico) {
  const pasta = path.join(raiz, `cfg-${agente}`);
  const ck = (nome, ok, det) => placar.checar(`${agente}: ${nome}`, ok, det);
  const instalar = c.instalar(exe, agente, pasta, agente === 'claude' ? ['opus', 'haiku'] : ['gpt-5.5', 'gpt-5.5-mini'],
    servico.porta, ck);
  const roteiro = path.join(raiz, 'roteiro-formas.json');
  fs.writeFileSync(roteiro, JSON.stringify(ROTEIRO));
  const antes = servico.pedidos.length;
  const r = await sessao({ agente, raiz, roteiro, prompt: 'Leia pequeno.txt e rode os comandos.', ...instalar, tempo: 240 });
  ck('terminou com status 0', r.status === 0 && !r.estourou, `status ${r.status}\n${r.stderr.slice(-2000)}`);
  const rotas = servico.pedidos.slice(antes).map((p) => p.rota);
  ck('o cliente de hook chamou o serviço com o token', rotas.length > 0 && servico.pedidos.slice(antes).every((p) => p.autorizacao), rotas.join(' '));
  const reqs = c.principais(r.pedidos, agente);
  const todos = reqs.map((p) => c.textoDoPedido(p.body)).join('\n');
  const ultimo = reqs.length ? c.RESULTADOS[agente](reqs[reqs.length - 1].body) : [];
  const achou = (s) => todos.includes(JSON.stringify(s).slice(1, -1));
  if (agente === 'claude') {
    ck('contexto do SessionStart', achou(`SessionStart hook additional context: ${R.inicio}`), todos.slice(0, 1500));
    ck('contexto do UserPromptSubmit', achou(`UserPromptSubmit hook additional context: ${R.prompt}`));
    ck('motivo do PreToolUse num tool_result de erro', reqs.some((p) => (p.body.messages || []).some((m) => Array.isArray(m.content)
      && m.content.some((b) => b.type === 'tool_result' && b.is_error && c.RESULTADOS.claude({ messages: [{ content: [b] }] })[0].includes(`PreToolUse:Bash hook error: `)
        && c.RESULTADOS.claude({ messages: [{ content: [b] }] })[0].includes(R.pre)))), JSON.stringify(ultimo).slice(0, 800));
    ck('contexto do PostToolUse do Read', achou(`PostToolUse:Read hook additional context: ${R.pos}`));
    ck('as 300 linhas do Bash trocadas pelo resumo', ultimo.some((t) => t.includes(R.resumo)) && !ultimo.some((t) => t.includes('\n299\n300')), JSON.stringify(ultimo).slice(0, 800));
    ck('a recusa do Stop deu mais um turno com o motivo', achou(`Stop hook feedback:\n${R.stop}`), `${reqs.length} pedidos`);
  } else {
    // A message's text: its content parts joined.
    const txt = (i) => (Array.isArray(i.content) ? i.content.map((p) => (typeof p.text === 'string' ? p.text : '')).join('\n') : c.texto(i.content));
    const dev = (s) => reqs.some((p) => (p.body.input || []).some((i) => i.role === 'developer' && txt(i).includes(s)));
    ck('contexto do SessionStart numa mensagem developer', dev(R.inicio), todos.slice(0, 1500));
    ck('contexto do UserPromptSubmit numa mensagem developer', dev(R.prompt));
    ck('motivo do PreToolUse no function_call_output', ultimo.some((t) => t.includes(`Command blocked by PreToolUse hook: ${R.pre}`)), JSON.stringify(ultimo).slice(0, 800));
    ck('contexto do PostToolUse numa mensagem developer', dev(R.pos));
    ck('a recusa do Stop deu mais um turno com o motivo', reqs.some((p) => (p.body.input || []).some((i) => i.role === 'user'
      && txt(i).includes(`">${R.stop}</hook_prompt>`) && /<hook_prompt hook_run_id="stop:[^"]*">/.test(txt(i)))), `${reqs.length} pedidos`);
  }
  return r;
}

async function principal() {
  const placar = c.novoPlacar();
  const raiz = c.pastaDeTrabalho('zelva-formas-');
  let servico = null;
  try {
    const exe = c.executavel();
    servico = await standIn();
    const faltas = await c.pecasFaltando(exe, { porta: servico.porta, mcp: false });
    for (const f of faltas) placar.checar('peça necessária presente', false, f);
    if (!faltas.length) {
      for (const agente of ['claude', 'codex']) {
        try { await caso(agente, exe, raiz, placar, servico); } catch (e) { placar.checar(`${agente}: rodou`, false, e.stack); }
      }
    }
  } catch (e) {
    placar.checar('preparação', false, e.message);
  } finally {
    if (servico) await servico.parar();
  }
  placar.fim(raiz);
}

principal();
