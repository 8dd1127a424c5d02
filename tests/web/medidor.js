// The token meter in the Debian chromium over fixture data that the stores' own code
// wrote (fixture_medidor): the cards' figures, the 24 bars of the hours chart, an hour
// clicked and "Gasto do Dia", the interaction navigator (1250 tokens read "1,2K"), one
// poll lived through with the chosen hour and interaction kept, the keys on an hour's zone,
// markup in the stores' texts kept as text, the project selector and its cookie, no
// console error, page error or dialog, and a screenshot (web_medidor.png in the working
// folder). Every page and fragment of the meter passes the HTML check. Then a service that
// has seen no session: the navigator has no position to show and no arrow to press.
// Usage: node medidor.js <zelvanor2> <fixture_medidor>
'use strict';
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./comum.js');

const [exe, fixture] = process.argv.slice(2);

// The dashboard's compact number: the quotient as a double printed with one decimal,
// correctly rounded from the double's exact value (98,550 is 98.5499… and reads "98,5K");
// the only exact ties, .25 and .75, go to the even digit (1250 reads "1,2K"). Decimal comma.
function compacto(n) {
  if (n < 0) return '-' + compacto(-n);
  if (n < 1000) return String(n);
  const [div, suf] = n >= 1e9 ? [1e9, 'B'] : n >= 1e6 ? [1e6, 'M'] : [1e3, 'K'];
  const v = n / div;
  let t = v.toFixed(1);  // exact value, ties up
  if (Number.isInteger(v * 4) && !Number.isInteger(v * 2)) {
    const d = Math.floor(v * 10);
    t = ((d % 2 === 0 ? d : d + 1) / 10).toFixed(1);
  }
  return t.replace('.', ',') + suf;
}
assert.deepEqual([1250, 1750, 98550, 4850, 999999, 2500000].map(compacto), ['1,2K', '1,8K', '98,5K', '4,8K', '1000,0K', '2,5M']);

const leve = (m) => /haiku/.test(m) || (/gpt|codex|o1|o3|o4/.test(m) && /-mini|-nano/.test(m));

// What the page must show, from the records the fixture wrote.
function esperado(f, agora) {
  const hoje = f.uso.filter((u) => u.cli !== 'hermes' && u.ts >= f.meia_noite);
  const soma = (l, fn) => l.reduce((a, u) => a + fn(u), 0);
  const real = (u) => u.entrada + u.cache_escrita + u.saida;
  const e = {
    gasto: soma(hoje, real),
    peso: Math.round(soma(hoje, (u) => real(u) * (leve(u.modelo) ? 0.2 : 1))),
    leve: soma(hoje.filter((u) => leve(u.modelo)), real),
    cacheLido: soma(hoje, (u) => u.cache_leitura),
    ultimaHora: soma(hoje.filter((u) => u.ts >= agora - 3600), (u) => u.entrada + u.saida),
    horas: Array.from({ length: 24 }, (_, k) => soma(hoje.filter((u) => Math.floor((u.ts - f.meia_noite) / 3600) === k),
      (u) => u.entrada + u.saida + u.cache_leitura + u.cache_escrita)),
    porCLI: {}, porModelo: {},
  };
  e.economia = (100 * (e.gasto - e.peso)) / e.gasto;
  for (const u of hoje) {
    e.porCLI[u.cli] = (e.porCLI[u.cli] || 0) + real(u);
    e.porModelo[u.modelo] = (e.porModelo[u.modelo] || 0) + real(u);
  }
  // The day or one hour: input (cache writes included) and output, and the observer's sums.
  e.janela = (hora) => {
    const [de, ate] = hora < 0 ? [f.meia_noite, Infinity] : [f.meia_noite + hora * 3600, f.meia_noite + hora * 3600 + 3600];
    const us = hoje.filter((u) => u.ts >= de && u.ts < ate);
    const ev = f.eventos.filter((v) => v.ts >= de && v.ts < ate);
    const ok = (v) => v.tipo === 'leitura' && !/^(pre|error|failed)$|^err/.test(v.estado.toLowerCase());
    return {
      entrada: soma(us, (u) => u.entrada + u.cache_escrita), saida: soma(us, (u) => u.saida),
      lido: soma(ev.filter((v) => ok(v) && !v.relido), (v) => v.tokens),
      relido: soma(ev.filter((v) => ok(v) && v.relido), (v) => v.tokens),
      outros: soma(ev.filter((v) => ['comando', 'tool', 'busca', 'edicao'].includes(v.tipo)), (v) => v.tokens),
    };
  };
  // The interactions, newest session first (ties by session and program); Hermes stays out.
  const sessoes = new Map();
  for (const u of f.uso.filter((x) => x.cli !== 'hermes')) {
    const k = u.sessao + '\0' + u.cli;
    const s = sessoes.get(k) || { sessao: u.sessao, cli: u.cli, ts: 0, principal: 0, subs: [], modelos: [] };
    s.ts = Math.max(s.ts, u.ts);
    if (u.sub) s.subs.push(u); else { s.principal += u.entrada + u.saida; s.modelos.push(u.modelo); }
    sessoes.set(k, s);
  }
  const rotulo = { claude: 'Claude Code', codex: 'Codex' };
  e.interacoes = [...sessoes.values()]
    .sort((a, b) => b.ts - a.ts || (a.sessao < b.sessao ? -1 : a.sessao > b.sessao ? 1 : a.cli < b.cli ? -1 : 1))
    .map((s) => {
      const itens = [{ nome: rotulo[s.cli], modelo: s.modelos.sort().at(-1), tok: s.principal, turnos: f.prompts[s.sessao] || 0 }];
      for (const u of s.subs) itens.push({ nome: u.nome_sub, modelo: u.modelo, tok: u.entrada + u.saida, sub: true });
      for (const r of f.rodando.filter((x) => x.sessao === s.sessao)) itens.push({ nome: r.nome, modelo: '—', tok: 0, sub: true, rodando: true });
      // The title takes the session's first 16 bytes; a character cut there reads U+FFFD.
      const pedido = 'sessão ' + Buffer.from(s.sessao).subarray(0, 16).toString();
      return { pedido, itens, total: itens.reduce((a, i) => a + i.tok, 0) };
    });
  return e;
}

// Texts of the page as a user reads them.
const textos = (pg, sel) => pg.$$eval(sel, (l) => l.map((e) => e.textContent.replace(/\s+/g, ' ').trim()));
const texto = async (pg, sel) => (await textos(pg, sel))[0];

async function cartoes(pg) {
  const l = await pg.$$eval('.numeros .card', (cs) => cs.map((c) => [c.querySelector('.titulo').textContent.trim(),
    { valor: c.querySelector('.valor').textContent.trim(), dica: c.querySelector('.dica').textContent.trim() }]));
  return Object.fromEntries(l);
}

async function legenda(pg) {
  return textos(pg, '.legenda-rosca li');
}

function legendaEsperada(j) {
  const aprox = (n) => (n > 0 ? '≈ ' + compacto(n) : '0');
  return [`lido · ${aprox(j.lido)}`, `relido · ${aprox(j.relido)}`, `entrada · ${compacto(j.entrada)}`,
    `saída · ${compacto(j.saida)}`, `outros processos · ${aprox(j.outros)}`];
}

async function navegador(pg) {
  return pg.$eval('.agentes', (a) => ({
    pos: a.querySelector('.nav-pos').textContent,
    resumo: a.querySelector('.resumo-interacao').textContent.replace(/\s+/g, ' ').trim(),
    total: (a.querySelector('.resumo-interacao b:last-of-type') || {}).textContent,
    ant: a.querySelector('.nav-ant').disabled, prox: a.querySelector('.nav-prox').disabled,
    itens: [...a.querySelectorAll('.lista-agentes li')].map((li) => ({
      classe: li.getAttribute('class'), nome: li.querySelector('.nome').textContent,
      modelo: li.querySelector('.modelo').textContent, tok: li.querySelector('.tok').textContent,
    })),
  }));
}

function conferirInteracao(n, i, pos, total) {
  assert.equal(n.pos, `${pos + 1}/${total}`);
  assert.equal(n.total, compacto(i.total), 'total da interação ' + i.pedido);
  assert.ok(n.resumo.startsWith(i.pedido + ' · '), n.resumo);
  assert.ok(n.resumo.endsWith(` · ${i.itens.length} ${i.itens.length > 1 ? 'agentes' : 'agente'} · ${compacto(i.total)}`), n.resumo);
  assert.equal(n.ant, pos === total - 1, '◀ desativado só na mais antiga');
  assert.equal(n.prox, pos === 0, '▶ desativado só na mais nova');
  assert.equal(n.itens.length, i.itens.length);
  i.itens.forEach((e, k) => {
    const v = n.itens[k];
    assert.equal(v.classe, e.sub ? 'ag sub' : 'ag');
    if (e.nome) assert.equal(v.nome, e.nome + (e.turnos ? '#' + e.turnos : ''));
    assert.equal(v.modelo, e.modelo + (e.sub ? ' · subagente' : ''));
    assert.equal(v.tok, compacto(e.tok) + (e.rodando ? 'rodando' : ''));
  });
}

// No two elements of the live page share an id (scripts and swaps included).
async function idsUnicos(pg, quando) {
  const rep = await pg.$$eval('[id]', (l) => {
    const vistos = new Set(), r = [];
    for (const e of l) { if (vistos.has(e.id)) r.push(e.id); vistos.add(e.id); }
    return r;
  });
  assert.deepEqual(rep, [], 'ids repetidos na página ' + quando);
}

h.principal(async (t) => {
  let f;
  const s = await h.iniciarServico(t, exe, {
    preparar: async (p) => {
      const r = await h.rodar(fixture, [p.cfg, p.home], { env: p.ambiente });
      assert.equal(r.code, 0, 'fixture_medidor: ' + r.stderr);
      f = JSON.parse(r.stdout);
    },
  });
  const agora = () => Math.floor(Date.now() / 1000);
  const e = esperado(f, agora());
  const horaAgora = Math.floor((agora() - f.meia_noite) / 3600);

  // 1. Every page and fragment of the meter over HTTP, through the HTML check.
  for (const [rota, fragmento] of [['/medidor', false], ['/medidor?projeto=Alfa', false], ['/ui/medidor', true],
    ['/ui/medidor?hora=0', true], ['/ui/medidor?hora=23', true], ['/ui/medidor?hora=24', true]]) {
    const r = await h.buscar(s.url + rota);
    assert.equal(r.status, 200, rota);
    assert.equal(r.tipo, 'text/html; charset=utf-8', rota);
    h.verificarHtml(r.corpo, { nome: rota, fragmento });
  }
  const raiz = await h.buscar(s.url + '/');
  assert.equal(raiz.status, 302);
  assert.equal(raiz.cabecalhos.get('location'), '/medidor');
  const nada = await h.buscar(s.url + '/nao-existe');
  assert.equal(nada.status, 404);
  assert.match(nada.tipo, /^text\/plain/, 'a página 404 é texto, não HTML');
  assert.equal(nada.corpo, '404 page not found\n');
  const lista = await h.buscar(s.url + '/static/');
  if (/html/.test(lista.tipo)) h.verificarHtml(lista.corpo, { nome: '/static/', fragmento: !/<!doctype/i.test(lista.corpo) });

  // 2. The page in the browser.
  const nav = await h.abrirNavegador(t, s);
  const pg = await h.abrirPagina(t, nav, s.url + '/medidor');
  assert.equal(await pg.title(), 'Zelvanor 2.0 · Medidor');
  assert.equal(await texto(pg, '.navegacao a.ativo'), 'Medidor');
  assert.deepEqual(await textos(pg, '.seletor-projeto option'), f.projetos);
  assert.equal(await pg.$eval('.seletor-projeto', (x) => x.selectedOptions[0].textContent), f.projeto_atual);

  // The cards.
  const c = await cartoes(pg);
  assert.deepEqual(c['Peso real na cota hoje'], {
    valor: compacto(e.peso),
    dica: `tokens equivalentes · bruto: ${compacto(e.gasto)} · cache lido fora (${compacto(e.cacheLido)})`,
  });
  assert.deepEqual(c['Redução de cota equivalente'], {
    valor: e.economia.toFixed(0) + '%', dica: `${compacto(e.leve)} tokens absorvidos por subagentes leves`,
  });
  const dia = e.janela(-1);
  assert.deepEqual(c['Relido'], { valor: '≈ ' + compacto(dia.relido), dica: 'tokens relidos hoje' });
  const b = f.cerebro;
  assert.deepEqual(c['Cérebro'], {
    valor: `${b.barradas} barradas · ≈ ${compacto(b.tokens_evitados)}`,
    dica: `${b.injecoes} injeções (méd ${b.media_chars} carac) · 0 págs (0.0 MB) · ${b.disjuntores} disjuntor · ${b.pecas}`,
  });
  assert.equal(c['Última hora'].valor, compacto(e.ultimaHora));
  // The normal of the seven days before today comes from the session of three days ago;
  // the line's title tells the figure the hint was divided by.
  const titulo = await pg.$eval('.grafico svg > line title', (x) => x.textContent);
  const normal = Number(/^Média normal: (\d+) tokens\/h$/.exec(titulo)[1]);
  const historico = f.uso.filter((u) => u.ts < f.meia_noite).reduce((a, u) => a + u.entrada + u.saida, 0);
  const normalAgora = Math.floor(historico / ((7 - (agora() - f.meia_noite) / 86400) * 24));
  assert.ok(Math.abs(normal - normalAgora) <= 1, `normal ${normal}, esperado ≈ ${normalAgora}`);
  assert.equal(c['Última hora'].dica, (e.ultimaHora / normal).toFixed(1) + '× o normal da hora');

  // The hours chart: 24 bars with their day's sums, the peaks (2× the normal or more)
  // glowing, the current hour framed in yellow, 24 clickable zones.
  const barras = await pg.$$eval('.grafico .barras > rect[fill^="url"]', (l) => l.map((r) => ({
    titulo: r.querySelector('title').textContent, fill: r.getAttribute('fill'), brilho: r.hasAttribute('filter'),
    amarelo: r.getAttribute('stroke') === 'var(--amarelo)', altura: Number(r.getAttribute('height')),
  })));
  assert.equal(barras.length, 24);
  barras.forEach((x, k) => {
    assert.equal(x.titulo, `${k}h: ${e.horas[k]} tokens`);
    const pico = e.horas[k] >= 2 * normal;
    assert.equal(x.fill, pico ? 'url(#gp)' : 'url(#gb)', `barra ${k}`);
    assert.equal(x.brilho, pico, `barra ${k}`);
    assert.equal(x.altura > 0, e.horas[k] > 0, `barra ${k}`);
  });
  // The current hour (the clock may have passed into the next one since the start).
  const amarelas = barras.flatMap((x, k) => (x.amarelo ? [k] : []));
  assert.equal(amarelas.length, 1, 'uma barra da hora atual');
  assert.ok([horaAgora, Math.floor((agora() - f.meia_noite) / 3600)].includes(amarelas[0]), `hora atual ${amarelas[0]}`);
  assert.equal((await pg.$$('.grafico .zona-hora')).length, 24);

  // The spend bars: by CLI and by model, largest first, against the real spend.
  for (const [titulo, mapa, n] of [['por CLI', e.porCLI, 0], ['por modelo', e.porModelo, 1]]) {
    const vistos = await pg.$$eval('.linha2 .painel:first-child h3', (hs, i) => {
      const r = [];
      for (let x = hs[i].nextElementSibling; x && x.tagName !== 'H3'; x = x.nextElementSibling)
        if (x.classList.contains('barra')) r.push(x.textContent.replace(/\s+/g, ' ').trim());
      return r;
    }, n);
    const lista = Object.entries(mapa).sort((a, b2) => b2[1] - a[1])
      .map(([nome, v]) => `${nome}${compacto(v)} · ${((v * 100) / e.gasto).toFixed(0)}%`);
    assert.deepEqual(vistos, lista, titulo);
  }

  // The donut of the day: five arcs and their legend.
  const legendaDia = legendaEsperada(dia);
  assert.equal((await pg.$$('.rosca .arco-lido')).length, 1);
  assert.deepEqual(await legenda(pg), legendaDia);
  assert.equal(await texto(pg, '.cabeca-gasto h2'), 'De que é feito o gasto · dia');
  assert.deepEqual(await pg.$eval('.btn-dia', (x) => [x.disabled, x.getAttribute('aria-pressed')]), [true, 'true']);

  // 3. The interaction navigator: the newest first, then older ones with ◀ (the one of
  // 1250 tokens reads "1,2K", as the page's own script writes it), back with ▶.
  const is = e.interacoes;
  conferirInteracao(await navegador(pg), is[0], 0, is.length);
  const i1250 = is.findIndex((i) => i.total === 1250);
  assert.ok(i1250 > 0, 'a interação de 1250 tokens não é a mais nova');
  for (let k = 1; k < is.length; k++) {
    await h.clicar(pg, '.nav-ant');
    conferirInteracao(await navegador(pg), is[k], k, is.length);
  }
  for (let k = is.length - 2; k >= i1250; k--) {
    await h.clicar(pg, '.nav-prox');
    conferirInteracao(await navegador(pg), is[k], k, is.length);
  }
  assert.equal((await navegador(pg)).total, '1,2K');

  // Markup in the stores' texts stays text: the newest session's title and the model's
  // bar (a dialog from either would fail the test already).
  assert.equal((await pg.$$('.agentes i, .agentes img, .linha2 img')).length, 0, 'texto virou marcação');

  // 4. An hour clicked: "Gasto do Dia" comes on and the donut, its legend and the
  // "Relido" card show that hour; the day's cards and bars stay.
  const hora = 0;
  const j0 = e.janela(hora);
  const rota = await h.esperarTroca(pg, '#medidor-conteiner', () => h.clicar(pg, `.zona-hora[data-hora="${hora}"]`));
  assert.equal(rota, '/ui/medidor?hora=0');
  const conferirHora = async (quando) => {
    assert.equal(await texto(pg, '.cabeca-gasto h2'), `De que é feito o gasto · ${hora}h–${hora + 1}h`, quando);
    assert.deepEqual(await pg.$eval('.btn-dia', (x) => [x.disabled, x.getAttribute('aria-pressed')]), [false, 'false'], quando);
    assert.equal(await pg.$eval('#hora-sel', (x) => x.value), String(hora), quando);
    assert.equal(await pg.$eval(`.zona-hora[data-hora="${hora}"]`, (x) => x.getAttribute('aria-pressed')), 'true', quando);
    assert.equal((await pg.$$('.barras rect[stroke-dasharray="4 3"]')).length, 1, quando);
    assert.deepEqual(await legenda(pg), legendaEsperada(j0), quando);
    const ch = await cartoes(pg);
    assert.deepEqual(ch['Relido'], { valor: j0.relido > 0 ? '≈ ' + compacto(j0.relido) : '0',
      dica: j0.relido > 0 ? 'tokens relidos hoje' : '0 tokens relidos hoje' }, quando);
    assert.deepEqual(ch['Peso real na cota hoje'], c['Peso real na cota hoje'], quando);
    // The navigator came back to the interaction it showed before the reload.
    assert.equal((await navegador(pg)).total, '1,2K', quando);
    assert.equal((await navegador(pg)).pos, `${i1250 + 1}/${is.length}`, quando);
  };
  await conferirHora('depois do clique');
  await idsUnicos(pg, 'depois do clique');

  // 5. One poll (every 10 s, carrying the hidden hour): the hour and the interaction stay.
  // A short window, so that the page scrolls and the swap must put the scroll back.
  await pg.setViewport({ width: 1400, height: 500 });
  const rolagem = await pg.evaluate(() => { window.scrollTo(0, 200); return window.scrollY; });
  assert.ok(rolagem > 0, 'a página não rola numa janela de 500 pixels');
  const poll = await h.esperarTroca(pg, '#medidor-conteiner');
  assert.equal(poll, '/ui/medidor?hora=0', 'o poll leva a hora escolhida');
  await conferirHora('depois do poll');
  assert.equal(await pg.evaluate(() => window.scrollY), rolagem, 'a rolagem volta ao lugar depois do poll');
  await idsUnicos(pg, 'depois do poll');

  // 6. "Gasto do Dia": back to the whole day; then Enter and Space on an hour's zone
  // choose it as a click does (the key's own action suppressed: the page does not scroll).
  assert.equal(await h.esperarTroca(pg, '#medidor-conteiner', () => h.clicar(pg, '.btn-dia')), '/ui/medidor?hora=-1');
  for (const tecla of ['Enter', ' ']) {
    const k = tecla === 'Enter' ? horaAgora : 0;
    await pg.$eval(`.zona-hora[data-hora="${k}"]`, (z) => z.focus());
    const antes = await pg.evaluate(() => window.scrollY);
    assert.equal(await h.esperarTroca(pg, '#medidor-conteiner', () => pg.keyboard.press(tecla)), `/ui/medidor?hora=${k}`);
    assert.equal(await texto(pg, '.cabeca-gasto h2'), `De que é feito o gasto · ${k}h–${(k + 1) % 24}h`, tecla);
    assert.equal(await pg.evaluate(() => window.scrollY), antes, tecla);
  }
  assert.equal(await h.esperarTroca(pg, '#medidor-conteiner', () => h.clicar(pg, '.btn-dia')), '/ui/medidor?hora=-1');
  assert.equal(await texto(pg, '.cabeca-gasto h2'), 'De que é feito o gasto · dia');
  assert.deepEqual(await pg.$eval('.btn-dia', (x) => [x.disabled, x.getAttribute('aria-pressed')]), [true, 'true']);
  assert.deepEqual(await legenda(pg), legendaDia);
  assert.equal((await pg.$$('.barras rect[stroke-dasharray="4 3"]')).length, 0);

  // A poll that left before a click and answers after it must not undo the choice: the
  // next poll (hour -1, the day) is held until the click on hour 0 has been shown.
  let segura = null;
  const soltar = new Promise((ok) => { segura = ok; });
  let presa = null;
  await pg.setRequestInterception(true);
  const interceptar = (req) => {
    if (!presa && req.url().endsWith('/ui/medidor?hora=-1')) { presa = req; soltar.then(() => req.continue().catch(() => {})); return; }
    req.continue().catch(() => {});
  };
  pg.on('request', interceptar);
  await h.esperar(() => presa, { descricao: 'um poll do dia' });
  assert.equal(await h.esperarTroca(pg, '#medidor-conteiner', () => h.clicar(pg, '.zona-hora[data-hora="0"]')), '/ui/medidor?hora=0');
  segura();
  assert.equal(await h.esperarTroca(pg, '#medidor-conteiner'), '/ui/medidor?hora=0', 'a troca seguinte');
  assert.equal(await texto(pg, '.cabeca-gasto h2'), 'De que é feito o gasto · 0h–1h', 'o poll atrasado desfez a escolha');
  pg.off('request', interceptar);
  await pg.setRequestInterception(false);
  assert.equal(await h.esperarTroca(pg, '#medidor-conteiner', () => h.clicar(pg, '.btn-dia')), '/ui/medidor?hora=-1');

  // The chart's labels in their own colour, not the default black.
  const cor = await pg.$eval('.grafico svg g[font-size="12"] text', (x) => getComputedStyle(x).fill);
  assert.notEqual(cor, 'rgb(0, 0, 0)', 'rótulos do gráfico sem cor');

  await pg.setViewport({ width: 1400, height: 1000 });
  await pg.evaluate(() => window.scrollTo(0, 0));
  h.semErros(pg);
  const foto = await h.salvarCaptura(pg, 'web_medidor.png');
  console.log('captura:', path.relative(process.cwd(), foto) || foto);

  // 7. The project selector: another name loads the same page for it, and the cookie it
  // writes then outranks the newer observer event of Alfa.
  const outro = f.projetos.find((p) => p !== f.projeto_atual && p.includes(' '));
  await Promise.all([pg.waitForNavigation({ waitUntil: 'load' }),
    pg.$eval('.seletor-projeto', (x, nome) => {
      x.value = [...x.options].find((o) => o.textContent === nome).value;
      x.dispatchEvent(new Event('change'));
    }, outro)]);
  assert.equal(new URL(pg.url()).pathname + new URL(pg.url()).search, '/medidor?projeto=' + encodeURIComponent(outro));
  assert.equal(await pg.$eval('.seletor-projeto', (x) => x.selectedOptions[0].textContent), outro);
  await pg.goto(s.url + '/medidor', { waitUntil: 'load' });
  assert.equal(await pg.$eval('.seletor-projeto', (x) => x.selectedOptions[0].textContent), outro);
  h.semErros(pg);

  // 8. No session yet (a first start): no "1/10" of interactions that do not exist, and
  // the arrows do nothing, also after a poll.
  const vazio = await h.iniciarServico(t, exe);
  const pv = await h.abrirPagina(t, nav, vazio.url + '/medidor');
  for (const quando of ['ao abrir', 'depois de um poll']) {
    const n = await navegador(pv);
    assert.deepEqual([n.pos, n.ant, n.prox, n.resumo, n.itens], ['0/0', true, true, 'Nenhuma interação registrada', []],
      'navegador sem sessões ' + quando);
    if (quando === 'ao abrir') await h.esperarTroca(pv, '#medidor-conteiner');
  }
  h.semErros(pv);
});
