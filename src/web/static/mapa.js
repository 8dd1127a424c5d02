// The code map's drawing: neighbour lighting under the pointer, selection, zoom, pan
// and fit, with the view kept in the browser's storage. The notes themselves are loaded
// by the htmx attributes that the server wrote on each node.
//
// The page body can be swapped by htmx (the folder links), which runs this file again:
// everything lives in one function that installs its listeners only once.
(function () {
  if (window.zvMapaIniciado) return;
  window.zvMapaIniciado = true;

  var CHAVE = "zv_mapa_zoom";
  var ZOOM_MIN = 0.2;
  var ZOOM_MAX = 4.0;
  var MARGEM = 24;
  var LIMIAR_ARRASTO = 4;

  var estado = { z: 1, x: 0, y: 0, ajustar: true };
  var arrasto = null;
  var engolirClique = false;

  function limitar(z) {
    return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));
  }

  function conteiner() {
    return document.querySelector(".fluxo");
  }

  function ler() {
    try {
      var s = JSON.parse(window.localStorage.getItem(CHAVE));
      // Only a finite view with a positive scale: "1e999" parses as Infinity.
      if (s && typeof s === "object" && Number.isFinite(s.z) && Number.isFinite(s.x) &&
          Number.isFinite(s.y) && s.z > 0) {
        estado = { z: limitar(s.z), x: s.x, y: s.y, ajustar: s.ajustar === true };
      }
    } catch (e) {
      // unreadable storage: the default view
    }
  }

  function guardar() {
    try {
      window.localStorage.setItem(CHAVE, JSON.stringify(estado));
    } catch (e) {
      // storage full or refused: the view is simply not remembered
    }
  }

  function aplicar() {
    var c = conteiner();
    if (!c) return;
    var palco = c.querySelector(".palco");
    if (!palco) return;
    var w = parseFloat(palco.getAttribute("data-w")) || 1200;
    var h = parseFloat(palco.getAttribute("data-h")) || 800;
    if (estado.ajustar) {
      var cw = c.clientWidth;
      var ch = c.clientHeight;
      var z = limitar(Math.min((cw - MARGEM) / w, (ch - MARGEM) / h, 1.0));
      estado.z = z;
      estado.x = (cw - w * z) / 2;
      estado.y = Math.max(12, (ch - h * z) / 2);
    }
    palco.style.width = w + "px";
    palco.style.height = h + "px";
    palco.style.transformOrigin = "0 0";
    palco.style.transform = "translate(" + estado.x + "px, " + estado.y + "px) scale(" + estado.z + ")";
    var rotulo = document.getElementById("zoomnivel");
    if (rotulo) rotulo.textContent = Math.round(estado.z * 100) + "%" + (estado.ajustar ? " (ajustado)" : "");
    c.classList.toggle("zoom-perto", estado.z >= 1.6);
  }

  function zoomEm(fator, px, py) {
    var velho = estado.z;
    var novo = limitar(velho * fator);
    estado.x = px - (px - estado.x) * novo / velho;
    estado.y = py - (py - estado.y) * novo / velho;
    estado.z = novo;
    estado.ajustar = false;
    aplicar();
    guardar();
  }

  function apagarLuzes(c) {
    var acesos = c.querySelectorAll(".acende");
    for (var i = 0; i < acesos.length; i++) acesos[i].classList.remove("acende");
  }

  function acender(c, no) {
    var id = no.getAttribute("data-id") || "";
    var vizinhos = {};
    (no.getAttribute("data-vizinhos") || "").split(",").forEach(function (v) {
      if (v) vizinhos[v] = true;
    });
    no.classList.add("acende");
    var nos = c.querySelectorAll(".no-item");
    for (var i = 0; i < nos.length; i++) {
      if (Object.prototype.hasOwnProperty.call(vizinhos, nos[i].getAttribute("data-id"))) {
        nos[i].classList.add("acende");
      }
    }
    var linhas = c.querySelectorAll(".aresta-linha");
    for (var j = 0; j < linhas.length; j++) {
      if (linhas[j].getAttribute("data-de") === id || linhas[j].getAttribute("data-para") === id) {
        linhas[j].classList.add("acende");
      }
    }
  }

  function noDe(alvo) {
    return alvo && alvo.closest ? alvo.closest(".no-item") : null;
  }

  document.addEventListener("pointerover", function (ev) {
    var c = conteiner();
    if (!c) return;
    var no = noDe(ev.target);
    apagarLuzes(c);
    if (no && c.contains(no)) {
      c.classList.add("foco");
      acender(c, no);
    } else {
      c.classList.remove("foco");
    }
  });

  document.addEventListener("pointerout", function (ev) {
    var c = conteiner();
    if (!c) return;
    if (!ev.relatedTarget || !c.contains(ev.relatedTarget)) {
      c.classList.remove("foco");
      apagarLuzes(c);
    }
  });

  // The click that ends a drag is swallowed before anything sees it: htmx listens on the
  // node itself, so only a capturing listener on the window comes early enough.
  window.addEventListener("click", function (ev) {
    if (!engolirClique) return;
    engolirClique = false;
    ev.stopPropagation();
    ev.preventDefault();
  }, true);

  document.addEventListener("click", function (ev) {
    var botao = ev.target && ev.target.closest ? ev.target.closest("[data-zoom]") : null;
    if (botao) {
      var modo = botao.getAttribute("data-zoom");
      var c = conteiner();
      var cx = c ? c.clientWidth / 2 : 0;
      var cy = c ? c.clientHeight / 2 : 0;
      if (modo === "mais") {
        zoomEm(1.25, cx, cy);
      } else if (modo === "menos") {
        zoomEm(1 / 1.25, cx, cy);
      } else if (modo === "ajustar") {
        estado.ajustar = true;
        aplicar();
        guardar();
      }
      return;
    }
    var no = noDe(ev.target);
    if (!no) return;
    var id = no.getAttribute("data-id") || "";
    var todos = document.querySelectorAll(".no-item");
    for (var i = 0; i < todos.length; i++) todos[i].classList.remove("sel");
    no.classList.add("sel");
    var topo = document.getElementById("nota-id-topo");
    if (topo) topo.textContent = id;
    var links = document.querySelectorAll(".item-area-nav");
    var codificado = encodeURIComponent(id);
    for (var j = 0; j < links.length; j++) {
      var href = links[j].getAttribute("href") || "";
      links[j].classList.toggle("ativo", id !== "" && (href.indexOf(id) >= 0 || href.indexOf(codificado) >= 0));
    }
  });

  document.addEventListener("wheel", function (ev) {
    var c = conteiner();
    if (!c || !ev.ctrlKey || !c.contains(ev.target)) return;
    ev.preventDefault();
    var r = c.getBoundingClientRect();
    zoomEm(Math.exp(-0.002 * ev.deltaY), ev.clientX - r.left, ev.clientY - r.top);
  }, { passive: false });

  document.addEventListener("pointerdown", function (ev) {
    var c = conteiner();
    if (!c || ev.button !== 0 || !c.contains(ev.target)) return;
    if (ev.target.closest && ev.target.closest("[data-zoom]")) return;
    arrasto = { sx: ev.clientX, sy: ev.clientY, tx: estado.x, ty: estado.y, id: ev.pointerId, c: c, comecou: false };
  });

  document.addEventListener("pointermove", function (ev) {
    if (!arrasto || ev.pointerId !== arrasto.id) return;
    var dx = ev.clientX - arrasto.sx;
    var dy = ev.clientY - arrasto.sy;
    if (!arrasto.comecou) {
      if (Math.sqrt(dx * dx + dy * dy) < LIMIAR_ARRASTO) return;
      arrasto.comecou = true;
      arrasto.c.classList.add("arrastando");
      try {
        arrasto.c.setPointerCapture(arrasto.id);
      } catch (e) {
        // the pointer is already gone: the drag still follows the moves we get
      }
    }
    estado.ajustar = false;
    estado.x = arrasto.tx + dx;
    estado.y = arrasto.ty + dy;
    aplicar();
  });

  function fimArrasto(ev) {
    if (!arrasto || ev.pointerId !== arrasto.id) return;
    var comecou = arrasto.comecou;
    arrasto.c.classList.remove("arrastando");
    arrasto = null;
    if (!comecou) return;
    guardar();
    engolirClique = true;
    // No click follows a cancelled pointer: the flag must not eat the next real one.
    window.setTimeout(function () {
      engolirClique = false;
    }, 0);
  }
  document.addEventListener("pointerup", fimArrasto);
  document.addEventListener("pointercancel", fimArrasto);

  document.addEventListener("htmx:afterSwap", aplicar);
  window.addEventListener("resize", function () {
    if (estado.ajustar) aplicar();
  });

  ler();
  aplicar();
})();
