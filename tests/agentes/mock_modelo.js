#!/usr/bin/env node
// Loopback stand-in for the two model APIs that the real agents talk to, so that Claude Code
// and Codex run whole sessions here without a network:
//   POST /v1/messages   the Messages API, streamed as SSE (Claude Code, ANTHROPIC_BASE_URL)
//   POST /v1/responses  the Responses API, streamed as SSE (Codex, a provider with
//                       wire_api = "responses")
// and harmless answers for the side requests (count_tokens, models, anything else).
//
// The answers come from a script (--roteiro): a JSON list of turns, or an object
//   {"anthropic": [turns], "openai": [turns], "padrao": "text for turns past the end"}
// where a turn is {"ferramenta": NAME, "entrada": {...}} (one tool call), {"ferramentas":
// [{"ferramenta": ..., "entrada": ...}, ...]} (parallel tool calls of one answer, Messages API)
// or {"texto": "..."}. "subagentes": [{"marca": TEXT, "anthropic": [turns]}] gives the
// conversations whose first message holds TEXT (a subagent started with that prompt) a
// script of their own.
// "${VAR}" in any string of the script is replaced by the environment variable VAR.
// Which turn a request gets is read from the conversation it carries (the number of answers
// of ours already in it), so the mock keeps no turn state: a side request, a retry, a resumed
// or forked session all land on the right turn. A request that offers no tools gets plain text.
//
// Every request is appended to --log as one JSON line {seq, ts, method, path, headers, body}
// (credential headers left out). The port is printed on standard output as one line, and
// written to --porta-arquivo when given. SIGTERM or SIGINT ends it, and so does the end of its
// standard input with --ate-fechar-entrada.
'use strict';

const http = require('http');
const fs = require('fs');
const zlib = require('zlib');
const crypto = require('crypto');

function argumentos(argv) {
  const a = { porta: 0, roteiro: null, log: null, portaArquivo: null, comEntrada: false };
  for (let i = 2; i < argv.length; i++) {
    const k = argv[i];
    const v = () => {
      if (i + 1 >= argv.length) throw new Error(`falta o valor de ${k}`);
      return argv[++i];
    };
    if (k === '--porta') a.porta = Number(v());
    else if (k === '--roteiro') a.roteiro = v();
    else if (k === '--log') a.log = v();
    else if (k === '--porta-arquivo') a.portaArquivo = v();
    else if (k === '--ate-fechar-entrada') a.comEntrada = true;
    else throw new Error(`argumento desconhecido: ${k}`);
  }
  if (!a.log) throw new Error('uso: mock_modelo.js --log ARQ [--roteiro ARQ] [--porta N] [--porta-arquivo ARQ] [--ate-fechar-entrada]');
  return a;
}

function substituir(v) {
  if (typeof v === 'string') return v.replace(/\$\{([A-Za-z_][A-Za-z0-9_]*)\}/g, (_, n) => process.env[n] ?? '');
  if (Array.isArray(v)) return v.map(substituir);
  if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, substituir(x)]));
  return v;
}

function carregarRoteiro(arq) {
  let r = arq ? substituir(JSON.parse(fs.readFileSync(arq, 'utf8'))) : [];
  if (Array.isArray(r)) r = { anthropic: r, openai: r };
  return { anthropic: r.anthropic || [], openai: r.openai || [], padrao: r.padrao || 'Pronto.', subagentes: r.subagentes || [] };
}

const args = argumentos(process.argv);
const roteiro = carregarRoteiro(args.roteiro);
const logFd = fs.openSync(args.log, 'a');
let seq = 0;

function registrar(req, corpoBruto) {
  const headers = { ...req.headers };
  for (const h of ['authorization', 'x-api-key', 'cookie']) delete headers[h];
  let body = null;
  if (corpoBruto.length) {
    const texto = corpoBruto.toString('utf8');
    try { body = JSON.parse(texto); } catch { body = texto; }
  }
  const linha = { seq: ++seq, ts: new Date().toISOString(), method: req.method, path: req.url, headers, body };
  fs.writeSync(logFd, JSON.stringify(linha) + '\n');
  return body;
}

function descomprimir(buf, enc) {
  switch ((enc || '').toLowerCase()) {
    case '': case 'identity': return buf;
    case 'gzip': return zlib.gunzipSync(buf);
    case 'deflate': return zlib.inflateSync(buf);
    case 'br': return zlib.brotliDecompressSync(buf);
    case 'zstd':
      if (zlib.zstdDecompressSync) return zlib.zstdDecompressSync(buf);
      throw new Error('zstd sem suporte neste Node');
    default: throw new Error(`Content-Encoding desconhecido: ${enc}`);
  }
}

const id = (prefixo) => prefixo + crypto.randomBytes(12).toString('hex');
const tokens = (v) => Math.max(1, Math.ceil(JSON.stringify(v ?? '').length / 4));

// What the last request of a model already held, so the next one reads it from the "cache"
// and only the growth is written to it, as a real prompt cache does.
const cacheAnterior = new Map();
function usoEntrada(chave, total) {
  const antes = cacheAnterior.get(chave) || 0;
  cacheAnterior.set(chave, total);
  const entrada = Math.min(total, 3);
  const leitura = antes < total - entrada ? antes : 0;
  return { entrada, leitura, escrita: Math.max(0, total - entrada - leitura) };
}

function turnoDe(lista, n) {
  return n < lista.length ? lista[n] : { texto: roteiro.padrao };
}

function enviarSSE(res, cabecalhos, eventos) {
  res.writeHead(200, { 'content-type': 'text/event-stream; charset=utf-8', 'cache-control': 'no-cache', ...cabecalhos });
  for (const [nome, dados] of eventos) res.write(`event: ${nome}\ndata: ${JSON.stringify(dados)}\n\n`);
  res.end();
}

function json(res, status, v, cabecalhos = {}) {
  const b = JSON.stringify(v);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(b), ...cabecalhos });
  res.end(b);
}

// ---- Messages API ---------------------------------------------------------------------------

function respostaAnthropic(body) {
  const mensagens = Array.isArray(body.messages) ? body.messages : [];
  const comFerramentas = Array.isArray(body.tools) && body.tools.length > 0;
  const n = mensagens.filter((m) => m && m.role === 'assistant').length;
  const primeira = mensagens.length ? JSON.stringify(mensagens[0]) : '';
  const sub = roteiro.subagentes.find((x) => x && x.marca && primeira.includes(x.marca));
  const turno = comFerramentas ? turnoDe(sub ? sub.anthropic || [] : roteiro.anthropic, n) : { texto: roteiro.padrao };
  const chamadas = turno.ferramentas || (turno.ferramenta ? [turno] : []);
  const blocos = chamadas.map((t) => ({ type: 'tool_use', id: id('toolu_'), name: t.ferramenta, input: t.entrada || {} }));
  if (!blocos.length) blocos.push({ type: 'text', text: String(turno.texto ?? roteiro.padrao) });
  const total = tokens([body.system, body.tools, mensagens]);
  const u = usoEntrada(`anthropic:${body.model}`, total);
  const saida = tokens(blocos) + 5;
  return {
    blocos,
    parada: chamadas.length ? 'tool_use' : 'end_turn',
    usage: {
      input_tokens: u.entrada,
      cache_creation_input_tokens: u.escrita,
      cache_read_input_tokens: u.leitura,
      cache_creation: { ephemeral_5m_input_tokens: u.escrita, ephemeral_1h_input_tokens: 0 },
      output_tokens: saida,
      service_tier: 'standard',
    },
  };
}

function messages(req, res, body) {
  const r = respostaAnthropic(body || {});
  const cab = { 'request-id': id('req_') };
  const msg = {
    id: id('msg_'), type: 'message', role: 'assistant', model: body.model || 'claude-mock',
    content: r.blocos, stop_reason: r.parada, stop_sequence: null, usage: r.usage,
  };
  if (!body.stream) return json(res, 200, msg, cab);
  const inicio = { ...msg, content: [], stop_reason: null, usage: { ...r.usage, output_tokens: 1 } };
  const ev = [['message_start', { type: 'message_start', message: inicio }], ['ping', { type: 'ping' }]];
  r.blocos.forEach((b, index) => {
    if (b.type === 'text') {
      ev.push(['content_block_start', { type: 'content_block_start', index, content_block: { type: 'text', text: '' } }]);
      ev.push(['content_block_delta', { type: 'content_block_delta', index, delta: { type: 'text_delta', text: b.text } }]);
    } else {
      ev.push(['content_block_start', { type: 'content_block_start', index, content_block: { ...b, input: {} } }]);
      ev.push(['content_block_delta', { type: 'content_block_delta', index, delta: { type: 'input_json_delta', partial_json: JSON.stringify(b.input) } }]);
    }
    ev.push(['content_block_stop', { type: 'content_block_stop', index }]);
  });
  ev.push(['message_delta', { type: 'message_delta', delta: { stop_reason: r.parada, stop_sequence: null }, usage: { output_tokens: r.usage.output_tokens } }]);
  ev.push(['message_stop', { type: 'message_stop' }]);
  enviarSSE(res, cab, ev);
}

// ---- Responses API --------------------------------------------------------------------------

function ehRespostaNossa(item) {
  if (!item || typeof item !== 'object') return false;
  if (item.type === 'function_call' || item.type === 'custom_tool_call') return true;
  return (item.type === 'message' || item.type === undefined) && item.role === 'assistant';
}

function responses(req, res, body) {
  body = body || {};
  const entrada = Array.isArray(body.input) ? body.input : [];
  const ferramentas = Array.isArray(body.tools) ? body.tools : [];
  const n = entrada.filter(ehRespostaNossa).length;
  const turno = ferramentas.length ? turnoDe(roteiro.openai, n) : { texto: roteiro.padrao };
  const respId = id('resp_');
  const criado = Math.floor(Date.now() / 1000);
  const modelo = body.model || 'gpt-mock';
  const ev = [];
  let sn = 0;
  const push = (tipo, dados) => ev.push([tipo, { type: tipo, sequence_number: sn++, ...dados }]);
  const base = { id: respId, object: 'response', created_at: criado, model: modelo, output: [] };
  push('response.created', { response: { ...base, status: 'in_progress' } });
  push('response.in_progress', { response: { ...base, status: 'in_progress' } });
  let item;
  if (turno.ferramenta) {
    const def = ferramentas.find((t) => t && t.name === turno.ferramenta);
    if (def && def.type === 'custom') {
      const input = typeof turno.entrada === 'string' ? turno.entrada : String(turno.entrada?.input ?? '');
      item = { id: id('ctc_'), type: 'custom_tool_call', status: 'completed', call_id: id('call_'), name: turno.ferramenta, input };
      push('response.output_item.added', { output_index: 0, item: { ...item, status: 'in_progress', input: '' } });
    } else {
      const argumentos = JSON.stringify(turno.entrada || {});
      item = { id: id('fc_'), type: 'function_call', status: 'completed', call_id: id('call_'), name: turno.ferramenta, arguments: argumentos };
      push('response.output_item.added', { output_index: 0, item: { ...item, status: 'in_progress', arguments: '' } });
      push('response.function_call_arguments.delta', { item_id: item.id, output_index: 0, delta: argumentos });
      push('response.function_call_arguments.done', { item_id: item.id, output_index: 0, arguments: argumentos });
    }
  } else {
    const texto = String(turno.texto ?? roteiro.padrao);
    const parte = { type: 'output_text', text: texto, annotations: [] };
    item = { id: id('msg_'), type: 'message', status: 'completed', role: 'assistant', content: [parte] };
    push('response.output_item.added', { output_index: 0, item: { ...item, status: 'in_progress', content: [] } });
    push('response.content_part.added', { item_id: item.id, output_index: 0, content_index: 0, part: { ...parte, text: '' } });
    push('response.output_text.delta', { item_id: item.id, output_index: 0, content_index: 0, delta: texto });
    push('response.output_text.done', { item_id: item.id, output_index: 0, content_index: 0, text: texto });
    push('response.content_part.done', { item_id: item.id, output_index: 0, content_index: 0, part: parte });
  }
  push('response.output_item.done', { output_index: 0, item });
  const total = tokens([body.instructions, ferramentas, entrada]);
  const u = usoEntrada(`openai:${modelo}`, total);
  const saida = tokens(item) + 5;
  const usage = {
    input_tokens: total, input_tokens_details: { cached_tokens: u.leitura },
    output_tokens: saida, output_tokens_details: { reasoning_tokens: 0 }, total_tokens: total + saida,
  };
  push('response.completed', { response: { ...base, status: 'completed', output: [item], usage } });
  if (body.stream === false) return json(res, 200, { ...base, status: 'completed', output: [item], usage });
  enviarSSE(res, { 'x-request-id': id('req_') }, ev);
}

// ---- side requests --------------------------------------------------------------------------

const MODELOS = {
  object: 'list', has_more: false,
  data: [{ type: 'model', object: 'model', id: 'claude-mock', display_name: 'Mock', created_at: '2026-01-01T00:00:00Z', owned_by: 'mock' }],
  first_id: 'claude-mock', last_id: 'claude-mock', models: [],
};

function rotear(req, res, body) {
  const caminho = req.url.split('?')[0];
  if (req.method === 'POST' && caminho === '/v1/messages') return messages(req, res, body);
  if (req.method === 'POST' && caminho === '/v1/messages/count_tokens') return json(res, 200, { input_tokens: tokens(body) });
  if (req.method === 'POST' && caminho === '/v1/responses') return responses(req, res, body);
  if (req.method === 'GET' && /^\/(v1\/)?models$/.test(caminho)) return json(res, 200, MODELOS);
  if (req.method === 'HEAD' || (req.method === 'GET' && caminho === '/')) return json(res, 200, {});
  json(res, 404, { type: 'error', error: { type: 'not_found_error', message: `sem rota: ${req.method} ${caminho}` } });
}

const servidor = http.createServer((req, res) => {
  const partes = [];
  req.on('data', (c) => partes.push(c));
  req.on('end', () => {
    let corpo = Buffer.concat(partes);
    try {
      corpo = descomprimir(corpo, req.headers['content-encoding']);
    } catch (e) {
      registrar(req, Buffer.from(JSON.stringify({ erro_do_mock: String(e), base64: corpo.toString('base64') })));
      return json(res, 400, { type: 'error', error: { type: 'invalid_request_error', message: String(e) } });
    }
    const body = registrar(req, corpo);
    try {
      rotear(req, res, body && typeof body === 'object' ? body : {});
    } catch (e) {
      json(res, 500, { type: 'error', error: { type: 'api_error', message: String(e && e.stack || e) } });
    }
  });
});

servidor.listen(args.porta, '127.0.0.1', () => {
  const porta = servidor.address().port;
  if (args.portaArquivo) {
    fs.writeFileSync(args.portaArquivo + '.tmp', `${porta}\n`);
    fs.renameSync(args.portaArquivo + '.tmp', args.portaArquivo);
  }
  process.stdout.write(`${porta}\n`);
});
for (const s of ['SIGTERM', 'SIGINT']) process.on(s, () => { servidor.close(); process.exit(0); });
// Started by a driver that holds our standard input: when the driver dies, so do we.
if (args.comEntrada) {
  process.stdin.on('end', () => process.exit(0));
  process.stdin.resume();
}
