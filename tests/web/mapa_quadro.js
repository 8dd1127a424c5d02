// The code map and the work board in the Debian chromium, on the data that
// fixture_mapa_quadro writes through the stores (a small Go module's atlas, a pinned
// decision, a board with every kind of card, names and texts full of markup).
//
//   node mapa_quadro.js <zelvanor2> <fixture_mapa_quadro>
//
// Map: the drawing has one node per area; hovering a node lights it, its neighbours and
// its edges; a click selects it and loads its note; "+", "−" and "Ajustar" zoom and fit;
// the view comes back from local storage after a reload; a 3-pixel press still opens a
// note while a 10-pixel drag pans and opens nothing. Board: the cards, the modal (open,
// kept across a poll, closed by Escape), a deletion through htmx that the database shows,
// the prompt history's ◀ ▶ across a poll, the deleted-cards view kept across a poll.
// Everywhere: no hostile text becomes an element, no console error, and every map and
// board page and fragment passes the HTML check. Screenshots: web_mapa.png, web_quadro.png.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./comum.js');

const [, , EXE, FIXTURE] = process.argv;

// The inline handlers and scripts that the templates write themselves; any other one
// came from data.
const MANIPULADORES = new Set(['abrirModal()', 'event.stopPropagation()', 'fecharModal()',
  'window.location.href = this.value']);
const SCRIPTS_EXTERNOS = new Set(['/static/htmx.min.js', '/static/mapa.js']);

// Walks a parse5 tree: no img, no handler attribute but the templates', no script but
// the known files, the JSON data island and inline code that calls no alert.
function semInjecao(raiz, nome) {
  const achados = [];
  (function visitar(no) {
    for (const f of no.childNodes || []) {
      if (f.tagName) {
        const attrs = Object.fromEntries((f.attrs || []).map((a) => [a.name, a.value]));
        if (f.tagName === 'img' || f.tagName === 'iframe' || f.tagName === 'object') achados.push(`<${f.tagName}>`);
        for (const [n, v] of Object.entries(attrs)) {
          if (n.startsWith('on') && !MANIPULADORES.has(v)) achados.push(`${f.tagName}[${n}="${v}"]`);
        }
        if (f.tagName === 'script') {
          const texto = (f.childNodes || []).map((c) => c.value || '').join('');
          if (attrs.src !== undefined) {
            if (!SCRIPTS_EXTERNOS.has(attrs.src)) achados.push(`script src=${attrs.src}`);
          } else if (attrs.type === 'application/json') {
            try { JSON.parse(texto); } catch (e) { achados.push(`JSON ilegível em script#${attrs.id}: ${e.message}`); }
          } else if (/alert\(/.test(texto)) {
            achados.push('script com alert(');
          }
        }
      }
      if (f.content) visitar(f.content);
      visitar(f);
    }
  })(raiz);
  if (achados.length) throw new Error(`${nome}: texto virou elemento: ${achados.join(', ')}`);
}

// The same over the live document (after htmx swaps and the history script ran).
async function semInjecaoNaPagina(pg, nome) {
  const achados = await pg.evaluate((manip, externos) => {
    const r = [];
    for (const e of document.querySelectorAll('img, iframe, object')) r.push(`<${e.localName}>`);
    for (const e of document.querySelectorAll('*')) {
      for (const a of e.attributes) {
        if (a.name.startsWith('on') && !manip.includes(a.value)) r.push(`${e.localName}[${a.name}]`);
      }
    }
    for (const s of document.scripts) {
      if (s.hasAttribute('src')) {
        if (!externos.includes(s.getAttribute('src'))) r.push('script src=' + s.getAttribute('src'));
      } else if (s.type !== 'application/json' && /alert\(/.test(s.textContent)) {
        r.push('script com alert(');
      }
    }
    if (window.zvInjetado) r.push('window.zvInjetado');
    return r;
  }, [...MANIPULADORES], [...SCRIPTS_EXTERNOS]);
  if (achados.length) throw new Error(`${nome}: texto virou elemento: ${achados.join(', ')}`);
}

async function verificarUrl(s, caminho, { fragmento = false, status = 200 } = {}) {
  const r = await h.buscar(s.url + caminho);
  assert.equal(r.status, status, `${caminho}: status ${r.status}: ${r.corpo.slice(0, 300)}`);
  if (status !== 200) return r;
  assert.match(r.tipo, /^text\/html/, `${caminho}: ${r.tipo}`);
  const raiz = h.verificarHtml(r.corpo, { nome: caminho, fragmento });
  semInjecao(raiz, caminho);
  return r;
}

// ---- map ----

// The centre of a node's circle in the viewport, and whether the point really hits it.
async function centroDoNo(pg, id) {
  return pg.evaluate((id) => {
    const no = [...document.querySelectorAll('.no-item')].find((g) => g.getAttribute('data-id') === id);
    if (!no) return null;
    const r = no.querySelector('circle').getBoundingClientRect();
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    const alvo = document.elementFromPoint(x, y);
    return { x, y, acerta: !!(alvo && alvo.closest('.no-item') === no) };
  }, id);
}

// Resizes the window and returns once the page's resize listeners have run.
async function redimensionar(pg, largura, altura) {
  await pg.evaluate(() => {
    window.zvRedimensionado = new Promise((r) => window.addEventListener('resize', () => setTimeout(r, 0), { once: true }));
  });
  await pg.setViewport({ width: largura, height: altura });
  await pg.evaluate(() => window.zvRedimensionado);
}

async function transformacao(pg) {
  return pg.evaluate(() => {
    const palco = document.querySelector('.fluxo .palco');
    const m = /translate\(([-\d.e]+)px, ([-\d.e]+)px\) scale\(([-\d.e]+)\)/.exec(palco.style.transform);
    return {
      x: m ? Number(m[1]) : NaN, y: m ? Number(m[2]) : NaN, z: m ? Number(m[3]) : NaN,
      rotulo: document.getElementById('zoomnivel').textContent,
    };
  });
}

// Records the paths htmx asks for from now on (htmx:beforeRequest runs inside the
// triggering event's own dispatch, so a click's request is there when the click returns).
async function gravarPedidos(pg) {
  await pg.evaluate(() => {
    window.zvPedidos = [];
    if (!window.zvGravando) {
      window.zvGravando = true;
      document.addEventListener('htmx:beforeRequest', (ev) => window.zvPedidos.push(ev.detail.requestConfig.path));
    }
  });
}
const pedidos = (pg) => pg.evaluate(() => window.zvPedidos.slice());

// Like h.esperarTroca, but only a swap whose request path matches `padrao` counts: the
// board's 5-second poll may swap the same container in between.
async function esperarTrocaDe(pg, seletor, padrao, acao) {
  await pg.evaluate((sel, fonte) => {
    const re = new RegExp(fonte);
    window.zvTrocaDe = null;
    const f = (ev) => {
      const p = ev.detail && ev.detail.requestConfig ? ev.detail.requestConfig.path : '';
      if (ev.detail && ev.detail.target && ev.detail.target.matches(sel) && re.test(p)) {
        window.zvTrocaDe = p;
        document.body.removeEventListener('htmx:afterSettle', f);
      }
    };
    document.body.addEventListener('htmx:afterSettle', f);
  }, seletor, padrao.source);
  await acao();
  await pg.waitForFunction(() => window.zvTrocaDe !== null, { timeout: h.PRAZO_MS, polling: 50 });
  return pg.evaluate(() => window.zvTrocaDe);
}

// The style's numbers are printed back rounded: compare with room for that.
const perto = (a, b) => Math.abs(a - b) < 1e-3;

async function testarMapa(t, s, nav, fx) {
  const E = encodeURIComponent(fx.projeto);
  const ids = fx.areas.map((a) => a.id).sort();
  const pg = await h.abrirPagina(t, nav, s.url + '/mapa?projeto=' + E);

  // One node per area, one index entry per area.
  const nos = await pg.$$eval('.fluxo .no-item', (gs) => gs.map((g) => g.getAttribute('data-id')).sort());
  assert.deepEqual(nos, ids, 'os nós do grafo são as áreas do atlas');
  const entradas = await pg.$$eval('.item-area-nav', (as) => as.length);
  assert.equal(entradas, ids.length, 'uma entrada do índice por área');
  const pastas = await pg.$$eval('.grupo-cabecalho', (as) => as.map((a) => a.textContent));
  for (const p of fx.pastas_hostis) {
    assert.ok(pastas.some((t) => t.includes(p)), `a pasta ${p} aparece como texto no índice: ${pastas}`);
  }

  // Hover: the node, its neighbours and its edges light up; nothing else does.
  const vizinhanca = await pg.$$eval('.fluxo .no-item', (gs) => gs.map((g) => ({
    id: g.getAttribute('data-id'), viz: (g.getAttribute('data-vizinhos') || '').split(',').filter(Boolean),
  })));
  const comViz = vizinhanca.filter((n) => n.viz.length).sort((a, b) => b.viz.length - a.viz.length)[0];
  assert.ok(comViz, 'algum nó tem vizinhos: ' + JSON.stringify(vizinhanca));
  const c0 = await centroDoNo(pg, comViz.id);
  assert.ok(c0 && c0.acerta, 'o centro do círculo acerta o nó ' + comViz.id);
  await pg.mouse.move(c0.x, c0.y);
  const luz = await pg.evaluate((id) => ({
    foco: document.querySelector('.fluxo').classList.contains('foco'),
    nos: [...document.querySelectorAll('.fluxo .no-item.acende')].map((g) => g.getAttribute('data-id')).sort(),
    arestas: [...document.querySelectorAll('.fluxo .aresta-linha')].map((l) => ({
      acesa: l.classList.contains('acende'), toca: l.getAttribute('data-de') === id || l.getAttribute('data-para') === id,
    })),
  }), comViz.id);
  assert.ok(luz.foco, 'o contêiner ganha "foco" sobre um nó');
  assert.deepEqual(luz.nos, [comViz.id, ...comViz.viz].sort(), 'acendem o nó e seus vizinhos');
  assert.ok(luz.arestas.some((a) => a.toca), 'o nó tem arestas desenhadas');
  assert.ok(luz.arestas.every((a) => a.acesa === a.toca), 'acendem exatamente as arestas do nó');
  // Leaving the drawing clears every light.
  const fora = await pg.$eval('header', (e) => { const r = e.getBoundingClientRect(); return { x: r.left + 5, y: r.top + 5 }; });
  await pg.mouse.move(fora.x, fora.y);
  assert.deepEqual(await pg.evaluate(() => ({
    foco: document.querySelector('.fluxo').classList.contains('foco'),
    acesos: document.querySelectorAll('.fluxo .acende').length,
  })), { foco: false, acesos: 0 }, 'fora do desenho nada fica aceso');

  // A click selects the node and loads its note (pushed to the address).
  const aberta = await pg.$eval('#nota-id-topo', (e) => e.textContent);
  const alvo = fx.areas.find((a) => a.id !== aberta && a.id === comViz.id) || fx.areas.find((a) => a.id !== aberta);
  const c1 = await centroDoNo(pg, alvo.id);
  assert.ok(c1.acerta, 'o centro do círculo acerta o nó ' + alvo.id);
  await h.esperarTroca(pg, '#painel-nota', () => pg.mouse.click(c1.x, c1.y));
  const sel = await pg.evaluate(() => ({
    sel: [...document.querySelectorAll('.no-item.sel')].map((g) => g.getAttribute('data-id')),
    topo: document.getElementById('nota-id-topo').textContent,
    titulo: (document.querySelector('#painel-nota h1') || {}).textContent,
    ativos: [...document.querySelectorAll('.item-area-nav.ativo')].map((a) => a.getAttribute('href')),
    busca: location.search,
  }));
  assert.deepEqual(sel.sel, [alvo.id], 'só o nó clicado fica selecionado');
  assert.equal(sel.topo, alvo.id);
  assert.equal(sel.titulo, alvo.titulo, 'a nota da área clicada foi carregada');
  assert.deepEqual(sel.ativos, ['/mapa?area=' + alvo.id], 'só a entrada do índice da área fica ativa');
  assert.equal(sel.busca, '?area=' + alvo.id, 'o endereço da área foi posto no histórico');

  // An index entry loads its area's note; the note's link to the pinned decision opens
  // that note, although its text quotes "não encontrada".
  let areaPedra = null;
  for (const a of fx.areas) {
    const r = await h.buscar(`${s.url}/ui/mapa/nota?id=${a.id}&projeto=${E}`);
    if (r.corpo.includes('pedra-' + fx.pedra)) areaPedra = a;
  }
  assert.ok(areaPedra, 'uma área liga à decisão fixada');
  await h.esperarTroca(pg, '#painel-nota', () => h.clicar(pg, `.item-area-nav[href="/mapa?area=${areaPedra.id}"]`));
  assert.equal(await pg.$eval('#painel-nota h1', (e) => e.textContent), areaPedra.titulo, 'o índice abre a nota da área');
  await h.esperarTroca(pg, '#painel-nota', () => h.clicar(pg, '#painel-nota a.wiki-link-pedra'));
  const textoPedra = await pg.$eval('#painel-nota', (e) => e.textContent);
  assert.match(textoPedra, /não encontrada/, 'a nota da decisão abre mesmo citando "não encontrada"');
  assert.match(textoPedra, /<script>alert\('pedra'\)<\/script>/, 'a marcação da decisão aparece como texto');

  // Zoom: a fresh profile starts fitted; "+" and "−" scale by 1.25 around the centre,
  // "Ajustar" fits again.
  const t0 = await transformacao(pg);
  assert.match(t0.rotulo, /^\d+% \(ajustado\)$/, 'começa ajustado: ' + t0.rotulo);
  await h.clicar(pg, 'button[data-zoom="mais"]');
  const t1 = await transformacao(pg);
  assert.ok(perto(t1.z, Math.min(4, t0.z * 1.25)), `"+" aproxima 1,25×: ${t0.z} → ${t1.z}`);
  assert.equal(t1.rotulo, Math.round(t1.z * 100) + '%');
  await h.clicar(pg, 'button[data-zoom="menos"]');
  const t2 = await transformacao(pg);
  assert.ok(perto(t2.z, t0.z), `"−" afasta de volta: ${t2.z}`);
  assert.doesNotMatch(t2.rotulo, /ajustado/);
  await h.clicar(pg, 'button[data-zoom="ajustar"]');
  const t3 = await transformacao(pg);
  assert.deepEqual(t3, t0, '"Ajustar" volta ao enquadramento');
  // In fit mode a resize refits the drawing.
  await redimensionar(pg, 1100, 900);
  const tr = await transformacao(pg);
  assert.ok(/\(ajustado\)$/.test(tr.rotulo) && (tr.z !== t0.z || tr.x !== t0.x), 'o redimensionamento reenquadra: ' + JSON.stringify(tr));
  await redimensionar(pg, 1400, 1000);
  assert.deepEqual(await transformacao(pg), t0, 'de volta ao tamanho, o mesmo enquadramento');

  // The view outlives a reload.
  await h.clicar(pg, 'button[data-zoom="mais"]');
  await h.clicar(pg, 'button[data-zoom="mais"]');
  const antes = await transformacao(pg);
  // After a manual zoom a resize leaves the view alone.
  await redimensionar(pg, 1100, 900);
  assert.deepEqual(await transformacao(pg), antes, 'com zoom manual o redimensionamento não reenquadra');
  await redimensionar(pg, 1400, 1000);
  const guardado = JSON.parse(await pg.evaluate(() => localStorage.getItem('zv_mapa_zoom')));
  assert.equal(guardado.ajustar, false);
  assert.ok(perto(guardado.z, antes.z), 'a escala guardada é a aplicada');
  await pg.reload({ waitUntil: 'load' });
  assert.deepEqual(await transformacao(pg), antes, 'a vista volta do armazenamento local depois de recarregar');

  // A 10-pixel drag on a node pans and opens nothing, and the click it ends with is
  // swallowed without eating the next real one.
  await gravarPedidos(pg);
  const selAntes = await pg.evaluate(() => [...document.querySelectorAll('.no-item.sel')].map((g) => g.getAttribute('data-id')));
  const topoAntes = await pg.$eval('#nota-id-topo', (e) => e.textContent);
  const outros = fx.areas.filter((a) => a.id !== topoAntes);
  const arrastado = outros[0];
  const c2 = await centroDoNo(pg, arrastado.id);
  assert.ok(c2.acerta, 'o centro do círculo acerta o nó ' + arrastado.id);
  await pg.mouse.move(c2.x, c2.y);
  await pg.mouse.down();
  await pg.mouse.move(c2.x + 5, c2.y, { steps: 2 });
  await pg.mouse.move(c2.x + 10, c2.y, { steps: 2 });
  await pg.mouse.up();
  const depois = await transformacao(pg);
  assert.ok(perto(depois.x, antes.x + 10) && perto(depois.y, antes.y),
    `o arrasto de 10 px desloca a vista: ${JSON.stringify(antes)} → ${JSON.stringify(depois)}`);
  assert.equal(depois.z, antes.z);
  assert.deepEqual(await pedidos(pg), [], 'o arrasto não pede nota nenhuma');
  assert.deepEqual(await pg.evaluate(() => [...document.querySelectorAll('.no-item.sel')].map((g) => g.getAttribute('data-id'))),
    selAntes, 'o arrasto não muda a seleção');
  assert.equal(await pg.$eval('#nota-id-topo', (e) => e.textContent), topoAntes);
  assert.ok(perto(JSON.parse(await pg.evaluate(() => localStorage.getItem('zv_mapa_zoom'))).x, depois.x),
    'o fim do arrasto guarda a vista');
  assert.equal(await pg.evaluate(() => document.querySelector('.fluxo').classList.contains('arrastando')), false);

  // A 3-pixel press is still a click: the node's note opens.
  const raios = await pg.$$eval('.fluxo .no-item', (gs) => Object.fromEntries(gs.map((g) =>
    [g.getAttribute('data-id'), Number(g.querySelector('circle').getAttribute('r'))])));
  const apertado = outros.filter((a) => a.id !== arrastado.id).sort((a, b) => raios[b.id] - raios[a.id])[0] || outros[0];
  const c3 = await centroDoNo(pg, apertado.id);
  assert.ok(c3.acerta, 'o centro do círculo acerta o nó ' + apertado.id);
  await h.esperarTroca(pg, '#painel-nota', async () => {
    await pg.mouse.move(c3.x, c3.y);
    await pg.mouse.down();
    await pg.mouse.move(c3.x + 3, c3.y, { steps: 3 });
    await pg.mouse.up();
  });
  assert.deepEqual(await pedidos(pg), ['/ui/mapa/nota?id=' + apertado.id], 'o aperto de 3 px abre a nota');
  assert.equal(await pg.$eval('#nota-id-topo', (e) => e.textContent), apertado.id);
  assert.equal(await pg.$eval('#painel-nota h1', (e) => e.textContent), apertado.titulo);
  assert.deepEqual((await transformacao(pg)), depois, 'o aperto de 3 px não desloca a vista');

  // The search: hits in the folder named with a tag show its name as text.
  await h.esperarTroca(pg, '#resultado-busca', () => pg.type('#campo-busca', 'alerta3'));
  const hits = await pg.$$eval('#resultado-busca .item-busca-res a', (as) => as.map((a) => a.textContent));
  assert.ok(hits.some((t) => t.startsWith(fx.pastas_hostis[0] + '/')), 'a busca mostra o caminho hostil como texto: ' + hits);

  // A stored view that is unreadable, not finite or not positive is ignored (the fitted
  // default); a scale out of range is held at the limit.
  for (const v of ['não é JSON', '{"z":0,"x":0,"y":0}', '{"z":-2,"x":0,"y":0}', '{"z":1e999,"x":0,"y":0}',
    '{"z":1,"x":1e999,"y":0}', 'null', '"1.5"']) {
    await pg.evaluate((v) => localStorage.setItem('zv_mapa_zoom', v), v);
    await pg.reload({ waitUntil: 'load' });
    assert.deepEqual(await transformacao(pg), t0, 'vista guardada ignorada: ' + v);
  }
  for (const [v, z] of [['{"z":99,"x":5,"y":6,"ajustar":false}', 4], ['{"z":0.01,"x":5,"y":6,"ajustar":false}', 0.2]]) {
    await pg.evaluate((v) => localStorage.setItem('zv_mapa_zoom', v), v);
    await pg.reload({ waitUntil: 'load' });
    const t = await transformacao(pg);
    assert.ok(perto(t.z, z) && t.x === 5 && t.y === 6 && t.rotulo === Math.round(z * 100) + '%',
      `escala guardada presa ao limite: ${v} → ${JSON.stringify(t)}`);
  }

  await semInjecaoNaPagina(pg, '/mapa');
  await h.clicar(pg, 'button[data-zoom="ajustar"]');
  await h.salvarCaptura(pg, 'web_mapa.png');
  h.semErros(pg);
  await pg.close();
}

// ---- board ----

async function colunaDoCard(s, fx, numero) {
  const banco = path.join(s.dados, 'zelva.db');
  const r = await h.rodar('sqlite3', ['-json', banco, `SELECT projeto, coluna FROM quadro_cards WHERE numero = ${Number(numero)}`]);
  assert.equal(r.code, 0, 'sqlite3: ' + r.stderr);
  const linhas = r.stdout.trim() ? JSON.parse(r.stdout) : [];
  const l = linhas.find((x) => x.projeto === fx.projeto);
  return l ? l.coluna : null;
}

async function testarQuadro(t, s, nav, fx) {
  const E = encodeURIComponent(fx.projeto);
  const pg = await h.abrirPagina(t, nav, s.url + '/quadro?projeto=' + E);

  // Every card of the fixture is on the board, the reports too.
  for (const n of [fx.commit, fx.relato, ...fx.pendentes]) {
    assert.ok(await pg.$(`#quadro-conteiner #card-${n}`), `o card #${n} aparece`);
  }
  for (const id of fx.relatorios) assert.ok(await pg.$(`#relatorio-${id}`), `o relatório ${id} aparece`);
  assert.equal(await pg.$(`#quadro-conteiner #card-${fx.diagnostico}`), null, 'o card apagado fica fora das colunas');

  // The prompt history: the newest first; ◀ goes back, and the position outlives a poll.
  const hist = () => pg.evaluate(() => ({
    pos: document.getElementById('exec-pos').textContent,
    ant: document.getElementById('exec-ant').disabled,
    prox: document.getElementById('exec-prox').disabled,
    card: (document.querySelector('#exec-historico .card') || {}).id,
    titulo: (document.querySelector('#exec-historico .card-titulo') || {}).textContent,
  }));
  const P = fx.prompts;
  assert.deepEqual(await hist(), {
    pos: '1/3', ant: false, prox: true, card: 'card-' + P[2],
    titulo: 'Terceiro pedido </script><img src=x onerror=alert(7)>',
  }, 'o histórico começa no pedido mais novo, título como texto');
  await h.clicar(pg, '#exec-ant');
  await h.clicar(pg, '#exec-ant');
  assert.deepEqual(await hist(), {
    pos: '3/3', ant: true, prox: false, card: 'card-' + P[0], titulo: 'Primeiro pedido: listar os pedidos',
  }, '◀ até o mais antigo, e para lá');
  await h.clicar(pg, '#exec-ant');
  assert.equal((await hist()).pos, '3/3', '◀ desabilitado no mais antigo');
  await h.esperarTroca(pg, '#quadro-conteiner', null);
  assert.equal((await hist()).pos, '3/3', 'a posição sobrevive à atualização de 5 s');
  await h.clicar(pg, '#exec-prox');
  assert.deepEqual(await hist(), {
    pos: '2/3', ant: false, prox: false, card: 'card-' + P[1], titulo: 'Segundo pedido & <b>negrito</b> "aspas"',
  }, '▶ avança um');

  // The modal: opens on a report, keeps across a poll, closes on Escape.
  const rel = fx.relatorios[0];
  const aberto = () => pg.$eval('#quadro-modal-backdrop', (e) => !e.hidden);
  assert.equal(await aberto(), false, 'o modal começa fechado');
  await h.esperarTroca(pg, '#quadro-modal-conteudo', () => h.clicar(pg, `#relatorio-${rel} .card-titulo`));
  assert.equal(await aberto(), true, 'o clique abre o modal');
  const modal = () => pg.evaluate(() => ({
    titulo: document.querySelector('#quadro-modal-conteudo .modal-titulo').textContent,
    corpo: document.querySelector('#quadro-modal-conteudo .modal-corpo').innerHTML,
  }));
  const m1 = await modal();
  assert.equal(m1.titulo, 'Relatório "novo" </script><img src=x onerror=alert(4)>', 'o título do relatório como texto');
  assert.match(m1.corpo, /<strong>negrito<\/strong>/, 'o Markdown do relatório é desenhado');
  assert.match(m1.corpo, /<table/, 'a matriz vira tabela');
  await h.esperarTroca(pg, '#quadro-conteiner', null);
  assert.equal(await aberto(), true, 'o modal sobrevive à atualização');
  assert.deepEqual(await modal(), m1, 'o conteúdo do modal sobrevive à atualização');
  await semInjecaoNaPagina(pg, '/quadro com o modal do relatório');
  await pg.keyboard.press('Escape');
  assert.equal(await aberto(), false, 'Escape fecha o modal');

  // The commit card's modal: the hash and the x-ray's files.
  await h.esperarTroca(pg, '#quadro-modal-conteudo', () => h.clicar(pg, `#quadro-conteiner #card-${fx.commit} .card-titulo`));
  assert.equal(await pg.$eval('#quadro-modal-conteudo .modal-titulo', (e) => e.textContent), `Commit #${fx.commit}`);
  assert.equal(await pg.$eval('#quadro-modal-conteudo .modal-valor-destaque', (e) => e.textContent),
    'Loja: pedidos, estoque e painel <b>web</b>');
  await h.clicar(pg, '#quadro-modal-conteudo .btn-fechar-modal');
  assert.equal(await aberto(), false, 'o botão ✕ fecha o modal');

  // A deletion through htmx: the card leaves the board, the database says 'apagado', and
  // the button opens no modal.
  const alvo = fx.pendentes[0];
  assert.equal(await colunaDoCard(s, fx, alvo), 'pendencias');
  const caminho = await esperarTrocaDe(pg, '#quadro-conteiner', /^\/ui\/quadro\/apagar\?/, () => h.clicar(pg, `#card-${alvo} .btn-apagar`));
  assert.match(caminho, /^\/ui\/quadro\/apagar\?/, 'a troca veio do POST de apagar: ' + caminho);
  assert.equal(await pg.$(`#quadro-conteiner #card-${alvo}`), null, 'o card apagado sai do quadro');
  assert.equal(await aberto(), false, 'apagar não abre o modal');
  assert.equal(await colunaDoCard(s, fx, alvo), 'apagado', 'o banco mostra o card como apagado');

  // The deleted-cards view, switched inside the board, outlives the next poll.
  await esperarTrocaDe(pg, '#quadro-conteiner', /^\/ui\/quadro\?.*ver_apagados=1/, () => h.clicar(pg, 'a.ver-apagados'));
  const apagados = () => pg.$$eval('.quadro-apagados .card', (cs) => cs.map((c) => c.id).sort());
  const esperados = [`card-${alvo}`, `card-${fx.diagnostico}`].sort();
  assert.deepEqual(await apagados(), esperados, 'o painel de apagados lista os dois');
  await h.esperarTroca(pg, '#quadro-conteiner', null);
  assert.deepEqual(await apagados(), esperados, 'o painel de apagados sobrevive à atualização');

  await semInjecaoNaPagina(pg, '/quadro');
  await h.salvarCaptura(pg, 'web_quadro.png');
  h.semErros(pg);
  await pg.close();
}

// ---- every page and fragment through the HTML check ----

async function verificarTudo(s, fx) {
  const E = encodeURIComponent(fx.projeto);
  const P = '&projeto=' + E;
  const enc = encodeURIComponent;
  await verificarUrl(s, '/mapa?projeto=' + E);
  for (const a of fx.areas) {
    await verificarUrl(s, `/mapa?area=${enc(a.id)}${P}`);
    await verificarUrl(s, `/ui/mapa/nota?id=${enc(a.id)}${P}`, { fragmento: true });
  }
  for (const p of new Set(fx.areas.map((a) => a.pasta))) await verificarUrl(s, `/mapa?pasta=${enc(p)}${P}`);
  await verificarUrl(s, `/mapa?area=pedra-${fx.pedra}${P}`);
  await verificarUrl(s, `/ui/mapa/nota?id=pedra-${fx.pedra}${P}`, { fragmento: true });
  await verificarUrl(s, `/ui/mapa/nota?id=index${P}`, { fragmento: true });
  await verificarUrl(s, `/ui/mapa/nota?id=ar-00000000${P}`, { status: 404 });
  for (const q of ['Pedido3', 'alerta3', 'leia', 'func', '<script>', '"><img src=x onerror=alert(1)>', 'nada-disso-zz'])
    await verificarUrl(s, `/ui/mapa/busca?q=${enc(q)}${P}`, { fragmento: true });
  // The folder links of the page, as written.
  const pagina = (await h.buscar(s.url + '/mapa?projeto=' + E)).corpo;
  const hrefs = [...pagina.matchAll(/class="grupo-cabecalho" href="([^"]*)"/g)].map((m) => m[1].replace(/&amp;/g, '&'));
  assert.equal(hrefs.length, new Set(fx.areas.map((a) => a.pasta)).size, 'um link por pasta');
  for (const href of hrefs) await verificarUrl(s, href + (href.includes('projeto=') ? '' : P));

  for (const q of ['', '&ver_todos=1', '&ver_apagados=1', '&ver_todos=1&ver_apagados=1', '&ver_todos=true']) {
    await verificarUrl(s, `/quadro?projeto=${E}${q}`);
    await verificarUrl(s, `/ui/quadro?projeto=${E}${q}`, { fragmento: true });
  }
  for (const id of [...fx.relatorios, 0, 'x'])
    await verificarUrl(s, `/ui/quadro/modal?tipo=relatorio&id=${id}${P}`, { fragmento: true });
  for (const n of [fx.commit, fx.relato, fx.diagnostico, ...fx.prompts, ...fx.pendentes, 99999, -1, '+3'])
    await verificarUrl(s, `/ui/quadro/modal?tipo=card&numero=${enc(n)}${P}`, { fragmento: true });
}

h.principal(async (t) => {
  if (!FIXTURE || !fs.existsSync(FIXTURE)) throw new Error('programa de fixture ausente: ' + FIXTURE);
  let fx = null;
  const s = await h.iniciarServico(t, EXE, {
    preparar: async (p) => {
      const r = await h.rodar(FIXTURE, [p.cfg, path.join(p.pasta, 'loja')], { env: p.ambiente });
      if (r.code !== 0) throw new Error(`fixture falhou (${r.code}):\n${r.stdout}\n${r.stderr}`);
      fx = JSON.parse(r.stdout);
    },
  });
  await verificarTudo(s, fx);
  const nav = await h.abrirNavegador(t, s);
  await testarMapa(t, s, nav, fx);
  await testarQuadro(t, s, nav, fx);
});
