// The harness catches what it promises: the HTML check rejects each kind of fault in the
// table and accepts sound markup, and an open page records a console error, a page error
// and a dialog. Usage: node comum_autoteste.js
'use strict';
const assert = require('node:assert/strict');
const h = require('./comum.js');

const DOC = (corpo) => `<!DOCTYPE html><html lang="pt-BR"><head><meta charset="utf-8"><title>t</title></head><body>${corpo}</body></html>`;
const CASOS = [
  // [name, html, fragment?, expected error (regex) or null]
  ['documento são', DOC('<div id="a"><svg><rect x="1"/><use href="#b"></use></svg></div><!-- </div> --><script>var s = "</div>";</script>'), false, null],
  ['fins opcionais', DOC('<ul><li>a<li>b</ul><table><tr><td>1</table><p>x'), false, null],
  ['fragmento são', '<div class="x"><b>y</b></div><input type="hidden" id="h">', true, null],
  ['sem doctype', '<html><body></body></html>', false, /missing-doctype/],
  ['id repetido', DOC('<i id="a"></i><b id="a"></b>'), false, /id repetido "a"/],
  ['id repetido no fragmento', '<i id="a"></i><svg><g id="a"></g></svg>', true, /id repetido "a"/],
  ['atributo repetido', DOC('<i class="a" class="b"></i>'), false, /duplicate-attribute/],
  ['elemento fechado por outro', DOC('<div><span></div>'), false, /<span> da linha 1 fechado sem/],
  ['fim sem abertura', '<div></div></div>', true, /<\/div> da linha 1 sem elemento aberto/],
  ['bloco dentro de p', DOC('<p><div>x</div></p>'), false, /<\/p> da linha 1 sem elemento aberto/],
  ['entidade desconhecida', '<b>&naoexiste;</b>', true, /unknown-named-character-reference/],
  ['caractere no nome', '<b x"y="1">z</b>', true, /unexpected-character-in-attribute-name/],
];

h.principal(async (t) => {
  for (const [nome, html, fragmento, esperado] of CASOS) {
    let erro = null;
    try { h.verificarHtml(html, { nome, fragmento }); } catch (e) { erro = e.message; }
    if (esperado) assert.match(erro || '', esperado, nome);
    else assert.equal(erro, null, nome);
  }
  console.log(`verificarHtml: ${CASOS.length} casos`);

  // clicar tries again only on an element replaced before the click, at most five times.
  const falso = (erros) => {
    const f = { cliques: 0, click: async () => { const e = erros[f.cliques++]; if (e) throw new Error(e); } };
    return f;
  };
  const solto = 'Node is detached from document';
  let pgf = falso([solto, solto]);
  await h.clicar(pgf, '#x');
  assert.equal(pgf.cliques, 3, 'duas trocas, depois o clique');
  pgf = falso(['No element found for selector: #x']);
  await assert.rejects(h.clicar(pgf, '#x'), /No element found/);
  assert.equal(pgf.cliques, 1, 'outro erro não se repete');
  pgf = falso([solto, solto, solto, solto, solto, solto]);
  await assert.rejects(h.clicar(pgf, '#x'), /detached/);
  assert.equal(pgf.cliques, 5, 'cinco tentativas no máximo');

  const nav = await h.abrirNavegador(t);
  const html = '<!DOCTYPE html><title>t</title><script>console.error("e1"); alert("d1"); setTimeout(function () { throw new Error("p1"); });</script>';
  const pg = await h.abrirPagina(t, nav, 'data:text/html,' + encodeURIComponent(html));
  await h.esperar(() => pg.errosVistos.length >= 3, { descricao: 'três erros anotados' });
  const vistos = pg.errosVistos.join('\n');
  for (const r of [/console: e1/, /diálogo alert: d1/, /erro na página: p1/]) assert.match(vistos, r);
  assert.throws(() => h.semErros(pg), /erros na página/);
  // Those were expected: they must not fail this test.
  t.errosPagina.length = 0;
  console.log('navegador: erros anotados');
});
