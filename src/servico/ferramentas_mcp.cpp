// The MCP server of the service: its ten tools, the usage middleware and the bearer
// check of /mcp. Each tool is a thin adapter over one or two store operations; every
// failure comes back as an error result, never as a protocol error, so an agent always
// gets an answer it can read.
#include "servico/ferramentas_mcp.h"

#include <cmath>
#include <cstdlib>

#include "plataforma/http/token.h"
#include "atlas/atlas.h"
#include "busca/busca.h"
#include "cerebro/cerebro.h"
#include "cerebro/paginacao.h"
#include "cerebro/ram.h"
#include "consumo/consumo.h"
#include "mapa/mapa.h"
#include "observador/observador.h"
#include "plataforma/jsongo.h"
#include "plataforma/tempo.h"
#include "plataforma/texto.h"
#include "quadro/quadro.h"

#include <fmt/format.h>

namespace zelva::servico {

namespace {

using json = nlohmann::json;
using mcp::ErroTexto;
using mcp::ResultadoFerramenta;

// ---- argument readers (the arguments are whatever the client sent) ----

Resultado<std::string> textoObrigatorio(const json& a, std::string_view nome) {
  // A missing key and a non-text value give different messages, so an agent can tell which mistake
  // it made.
  auto it = a.find(nome);
  if (it == a.end()) return Falha("required argument " + texto::Quote(nome) + " not found");
  if (!it->is_string()) return Falha("argument " + texto::Quote(nome) + " is not a string");
  return it->get<std::string>();
}

// A missing key, a non-text value and an empty text all give "", so callers cannot tell them
// apart.
std::string textoOpcional(const json& a, std::string_view nome) {
  auto it = a.find(nome);
  return it != a.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A decimal number as strconv.ParseFloat reads one: sign, digits with an optional
// fraction, optional exponent; nothing else (no blanks, no hex, no words).
std::optional<double> decimal(const std::string& s) {
  // The walk accepts "12.5e3", ".5" and "5." (fraction digits count toward dig), but rejects ".",
  // "1e", "1e+", " 1" and "0x1"; only after the whole text matches is it handed to strtod.
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t dig = 0;
  while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++dig;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++dig;
  }
  if (dig == 0) return std::nullopt;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t e = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++e;
    if (e == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  return std::strtod(s.c_str(), nullptr);
}

// A number with a default: a JSON number or a decimal text; its whole part (toward
// zero). A value that is not finite or does not fit in 64 bits gives the default, so
// no conversion is ever undefined.
int64_t numero(const json& a, std::string_view nome, int64_t padrao) {
  // Examples: 3.9 gives 3, "-2.7" gives -2, "abc" or true gives the default, and so does "1e999",
  // which strtod turns into infinity.
  auto it = a.find(nome);
  if (it == a.end()) return padrao;
  if (it->is_number_integer()) return it->get<int64_t>();
  std::optional<double> d;
  if (it->is_number_unsigned()) return padrao;  // beyond int64
  if (it->is_number_float()) d = it->get<double>();
  else if (it->is_string()) d = decimal(it->get<std::string>());
  if (!d || !std::isfinite(*d)) return padrao;
  double t = std::trunc(*d);
  // The bounds are -2^63 inclusive and 2^63 exclusive; both are exact doubles, and the largest
  // int64 is 2^63-1, so 9.3e18 gives the default instead of an undefined cast.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return padrao;
  return static_cast<int64_t>(t);
}

// A missing or non-list key gives an empty list; non-text and empty entries are dropped and the
// others keep their order.
std::vector<std::string> arquivos(const json& a) {
  std::vector<std::string> r;
  auto it = a.find("arquivos");
  if (it == a.end() || !it->is_array()) return r;
  for (const auto& x : *it)
    if (x.is_string() && !x.get_ref<const std::string&>().empty()) r.push_back(x.get<std::string>());
  return r;
}

// The rows of registrar_relatorio: Markdown lines of a list of texts, else the row
// objects of any other list, else the table of `texto`.
std::vector<quadro::LinhaRelatorio> linhasRelatorio(const json& a, const std::string& textoRel) {
  if (auto it = a.find("linhas"); it != a.end() && it->is_array()) {
    // all_of is true on an empty list, so [] takes the text branch and, since no row comes out of
    // it, falls through to the texto argument.
    bool textos = std::all_of(it->begin(), it->end(), [](const json& x) { return x.is_string(); });
    if (textos) {
      std::string junto;
      for (size_t i = 0; i < it->size(); ++i) {
        // A newline goes only between entries, so ["a","b"] becomes "a\nb".
        if (i) junto += '\n';
        junto += (*it)[i].get_ref<const std::string&>();
      }
      auto r = quadro::ExtrairLinhasMatrizMarkdown(junto);
      if (!r.empty()) return r;
    } else {
      std::vector<quadro::LinhaRelatorio> r;
      for (const auto& x : *it) {
        auto l = quadro::LinhaDeJson(x);
        // Every element yields a row; one that LinhaDeJson cannot read becomes an empty row rather
        // than being skipped.
        r.push_back(l ? std::move(*l) : quadro::LinhaRelatorio{});
      }
      if (!r.empty()) return r;
    }
  }
  // When texto is blank or all spaces, no rows are extracted from it.
  if (!texto::AparaEspacos(textoRel).empty()) return quadro::ExtrairLinhasMatrizMarkdown(textoRel);
  return {};
}

// "2026-03-01T14:05:09Z".
std::string horaUTC() {
  std::string s = tempo::DataHoraUTC(tempo::AgoraUnix());
  // Only the first space is replaced with T, and Z is appended to mark UTC.
  if (auto b = s.find(' '); b != std::string::npos) s[b] = 'T';
  return s + "Z";
}

jsongo::Valor numeros(const std::vector<int64_t>& v) {
  if (v.empty()) return jsongo::Valor();  // a list with no numbers is written as null
  auto l = jsongo::Valor::Lista();
  // The cast picks the long long overload of Acrescentar.
  for (auto n : v) l.Acrescentar(static_cast<long long>(n));
  return l;
}

std::string erroTexto(const Erro& e) { return e.Mensagem(); }

mcp::Parametro P(std::string nome, std::string tipo, std::string desc, bool obrig = false) {
  return {std::move(nome), std::move(tipo), std::move(desc), obrig};
}

}  // namespace

// The wrapper runs the next handler first, then records one tool event stamped with the start
// time. It counts only the bytes of the text items and estimates tokens as bytes/4, so 1000 bytes
// give 250. A failed call is still recorded, with 0 bytes. Its own write error is discarded, so
// recording never changes the tool's answer.
mcp::Middleware middlewareConsumo(std::shared_ptr<observador::Observador> obs) {
  return [obs](mcp::ManipuladorChamada prox) -> mcp::ManipuladorChamada {
    return [obs, prox = std::move(prox)](const Contexto& ctx,
                                         const mcp::Chamada& c) -> Resultado<ResultadoFerramenta> {
      int64_t inicio = tempo::AgoraUnix();
      auto r = prox(ctx, c);
      int64_t total = 0;
      if (r)
        for (const auto& item : r->conteudo)
          if (item.tipo == "text") total += static_cast<int64_t>(item.texto.size());
      observador::Evento ev;
      ev.Tipo = std::string(observador::kTool);
      ev.Item = c.nome;
      ev.Bytes = total;
      ev.Tokens = total / 4;
      ev.TS = inicio;
      (void)obs->GravarEvento(ctx, std::move(ev));
      return r;
    };
  };
}

namespace {

// The tools by the store they read, in the order `tools/list` shows them.
void FerramentasGerais(mcp::Servidor& srv, const consumo::Store* consumo) {
  srv.AdicionarFerramenta({"status", "Retorna versão e hora atual do Zelvanor 2.0", {},
                            [](const Contexto&, const json&) {
                              // The version here and in the Implementacao below are the same text,
                              // kept in step by hand.
                              auto o = jsongo::Valor::Objeto().Adicionar("hora", horaUTC()).Adicionar("versao", "2.0.0");
                              auto s = jsongo::CodificarIndentado(o, "", "  ");
                              if (!s) return ErroTexto("erro ao serializar json: " + erroTexto(s.error()));
                              return mcp::Texto(*s);
                            }});

  srv.AdicionarFerramenta(
      {"tokens_hoje",
       "Retorna totais de tokens consumidos hoje: total, por_cli, por_modelo, cache_lido, cache_escrito, entrada, saida",
       {},
       [consumo](const Contexto& ctx, const json&) {
         if (!consumo) return ErroTexto("armazenamento de consumo não inicializado");
         auto t = consumo->TotaisHoje(ctx);
         if (!t) return ErroTexto("erro ao consultar tokens de hoje: " + erroTexto(t.error()));
         auto s = jsongo::CodificarIndentado(consumo::ParaJson(*t), "", "  ");
         if (!s) return ErroTexto("erro ao serializar totais: " + erroTexto(s.error()));
         return mcp::Texto(*s);
       }});
}

// semAtlas is copied into each lambda, so each one keeps its own text after this function returns.
void FerramentasAtlas(mcp::Servidor& srv, std::shared_ptr<atlas::Atlas> at, std::shared_ptr<busca::MotorBusca> busca) {
  const std::string semAtlas = "atlas não inicializado neste servidor";

  srv.AdicionarFerramenta(
      {"areas", "Índice de áreas do Atlas: comunidades de arquivos no grafo (<= 1500 tokens).", {},
       [at, semAtlas](const Contexto& ctx, const json&) {
         if (!at) return ErroTexto(semAtlas);
         auto t = at->Areas(ctx);
         if (!t) return ErroTexto("areas erro: " + erroTexto(t.error()));
         return mcp::Texto(*t);
       }});

  srv.AdicionarFerramenta(
      {"area",
       "Nota detalhada de uma área do Atlas: símbolos, vizinhos e decisões da Pedra (<= 1200 tokens).",
       {P("id", "string", "ID da área ou nome da pasta", true),
        P("pular", "number", "Linhas a pular para paginação")},
       [at, semAtlas](const Contexto& ctx, const json& a) {
         if (!at) return ErroTexto(semAtlas);
         auto id = textoObrigatorio(a, "id");
         if (!id) return ErroTexto(erroTexto(id.error()));
         // pular defaults to 0, and a non-numeric value also falls back to it through numero.
         auto t = at->Area(ctx, *id, numero(a, "pular", 0));
         if (!t) return ErroTexto("area erro: " + erroTexto(t.error()));
         return mcp::Texto(*t);
       }});

  srv.AdicionarFerramenta(
      {"caminho",
       "Menor caminho no grafo entre dois elementos priorizando arestas exatas antes de ambíguas (<= 800 tokens).",
       {P("de", "string", "Elemento de origem", true), P("para", "string", "Elemento de destino", true),
        P("max_saltos", "number", "Máximo de saltos (padrão 6)")},
       [at, semAtlas](const Contexto& ctx, const json& a) {
         if (!at) return ErroTexto(semAtlas);
         auto de = textoObrigatorio(a, "de");
         if (!de) return ErroTexto(erroTexto(de.error()));
         auto para = textoObrigatorio(a, "para");
         if (!para) return ErroTexto(erroTexto(para.error()));
         // max_saltos defaults to 6, matching the tool description.
         auto t = at->Caminho(ctx, *de, *para, numero(a, "max_saltos", 6));
         if (!t) return ErroTexto("caminho erro: " + erroTexto(t.error()));
         return mcp::Texto(*t);
       }});

  srv.AdicionarFerramenta(
      {"explicar",
       "Explica um símbolo do projeto com página no Livro, área, vizinhos e decisões da Pedra (<= 800 tokens).",
       {P("simbolo", "string", "Nome do símbolo ou ID de página", true)},
       [at, semAtlas](const Contexto& ctx, const json& a) {
         if (!at) return ErroTexto(semAtlas);
         auto s = textoObrigatorio(a, "simbolo");
         if (!s) return ErroTexto(erroTexto(s.error()));
         auto t = at->Explicar(ctx, *s);
         if (!t) return ErroTexto("explicar erro: " + erroTexto(t.error()));
         return mcp::Texto(*t);
       }});

  srv.AdicionarFerramenta(
      {"buscar_codigo",
       fmt::format("Busca código no repositório via {} retornando até 10 resultados com arquivo:linha e a "
                   "área do Atlas (<= 800 tokens).",
                   kMotorBuscaNome),
       {P("texto", "string", "Texto ou pedaço de nome a buscar", true)},
       [busca, at](const Contexto& ctx, const json& a) {
         if (!busca) return ErroTexto(fmt::format("busca de código {} não inicializada neste servidor", kMotorBuscaNome));
         auto q = textoObrigatorio(a, "texto");
         if (!q) return ErroTexto(erroTexto(q.error()));
         auto hits = busca->Buscar(ctx, *q, 10);
         if (!hits) return ErroTexto("erro na busca: " + erroTexto(hits.error()));
         if (hits->empty()) return mcp::Texto("nenhum resultado encontrado");
         std::string r = fmt::format("Resultados para {} ({} encontrado(s)):\n\n", texto::Quote(*q), hits->size());
         for (size_t i = 0; i < hits->size(); ++i) {
           const auto& h = (*hits)[i];
           // Without an atlas, the area comes from mapa::AreaDe on the file path alone.
           std::string area = at ? at->AreaDoArquivo(ctx, h.Arquivo) : mapa::AreaDe(h.Arquivo);
           std::string bloco = fmt::format("{}. {}:{} (área: {})\n   {}\n", i + 1, h.Arquivo, h.Linha, area, h.Trecho);
           // The check runs before each block is appended and rounds bytes/4 up. With 3000 bytes
           // so far and a 200-byte block, (3000+200+3)/4 = 800 still fits; with a 207-byte block,
           // 802 stops the list. After the first block that does not fit, any later block is
           // dropped even if it is shorter.
           if ((r.size() + bloco.size() + 3) / 4 > 800) {
             r += "\n… (demais resultados omitidos pelo teto de 800 tokens)\n";
             break;
           }
           r += bloco;
         }
         return mcp::Texto(std::move(r));
       }});
}

void FerramentasRelato(mcp::Servidor& srv, std::shared_ptr<observador::Observador> obs,
                       std::shared_ptr<quadro::Store> qd) {
  srv.AdicionarFerramenta(
      {"relatar",
       "Registra mini-relatório ao terminar uma etapa de um pedido (item, estado, decisao, arquivos, prova).",
       {P("item", "string", "Item ou tarefa da etapa", true),
        P("estado", "string", "Estado da etapa: recebido | entendido | fazendo | feito | travado", true),
        P("decisao", "string", "Decisão técnica tomada (teto 300 caracteres)"),
        P("arquivos", "array", "Lista de caminhos de arquivos envolvidos"),
        P("prova", "string", "Comando, commit ou teste de prova (teto 300 caracteres)")},
       [obs](const Contexto& ctx, const json& a) {
         if (!obs) return ErroTexto("observador não inicializado neste servidor");
         auto item = textoObrigatorio(a, "item");
         if (!item) return ErroTexto(erroTexto(item.error()));
         auto estado = textoObrigatorio(a, "estado");
         if (!estado) return ErroTexto(erroTexto(estado.error()));
         std::string decisao = textoOpcional(a, "decisao"), prova = textoOpcional(a, "prova");
         // Only item, estado, decisao, arquivos and prova come from the arguments; the four
         // trailing fields are passed empty.
         auto s = obs->Relatar(ctx, *item, *estado, decisao, arquivos(a), prova, "", "", "", "");
         if (!s) return ErroTexto("erro ao relatar: " + erroTexto(s.error()));
         // prova is echoed even when empty, which gives "()" at the end.
         return mcp::Texto(fmt::format("Relato registrado: [{}] {} ({})", *estado, *item, prova));
       }});

  srv.AdicionarFerramenta(
      {"registrar_relatorio", "Registra relatório da matriz no quadro de cards.",
       {P("titulo", "string", "Título do relatório", true),
        P("linhas", "array", "Linhas da matriz (num, tarefa, feito, testado, prova, pendente, opcional resolve_card)", true),
        P("projeto", "string", "Identificador do projeto (opcional)"),
        P("texto", "string", "Texto completo do relatório em markdown (opcional)"),
        P("cli", "string", "Nome da CLI que gerou o relatório (opcional, ex: claude, hermes)")},
       [qd](const Contexto& ctx, const json& a) {
         if (!qd) return ErroTexto("quadro não inicializado neste servidor");
         auto titulo = textoObrigatorio(a, "titulo");
         if (!titulo) return ErroTexto(erroTexto(titulo.error()));
         std::string projeto = textoOpcional(a, "projeto"), txt = textoOpcional(a, "texto"),
                     cli = textoOpcional(a, "cli");
         // txt is used twice: it is stored with the report, and it is the fallback source of rows
         // when linhas gives none.
         auto r = qd->RegistrarRelatorioComTexto(ctx, projeto, *titulo, cli, txt, linhasRelatorio(a, txt));
         if (!r) return ErroTexto("erro ao registrar relatorio: " + erroTexto(r.error()));
         // Each list is written as null when empty, so an agent sees {"criados":null,...} rather
         // than [].
         auto o = jsongo::Valor::Objeto().Adicionar("criados", numeros(r->Criados)).Adicionar("movidos", numeros(r->Movidos));
         auto s = jsongo::Codificar(o);
         if (!s) return ErroTexto("erro ao registrar relatorio: " + erroTexto(s.error()));
         return mcp::Texto(*s);
       }});
}

void FerramentaLer(mcp::Servidor& srv, std::shared_ptr<cerebro::Store> cb) {
  srv.AdicionarFerramenta(
      {"ler",
       "Lê trecho original guardado na RAM pela paginação (mem://id, faixa de linhas opcional ex: 100-200 ou 100,50)",
       {P("uri", "string", "URI no formato mem://<id>", true),
        P("faixa", "string", "Faixa de linhas opcional (ex: 100-200 ou 100,50)"),
        P("sessao", "string", "ID da sessão (opcional)")},
       [cb](const Contexto& ctx, const json& a) {
         auto uri = textoObrigatorio(a, "uri");
         if (!uri) return ErroTexto("uri obrigatória: " + erroTexto(uri.error()));
         std::string faixa = textoOpcional(a, "faixa"), sessao = textoOpcional(a, "sessao");
         // Without a brain store, the global RAM is read, and the page fault below is not
         // recorded.
         auto ram = cb ? cb->RAM() : cerebro::ObterRAMGlobal();
         auto saida = cerebro::ObterMemoriaBuffer(*ram, sessao, *uri);
         // An empty buffer is reported as not found, just like a missing one.
         if (!saida || saida->empty())
           return ErroTexto(fmt::format("buffer {} não encontrado na RAM (pode ter expirado)", *uri));
         std::string trecho = cerebro::ExtrairTrechoBuffer(*saida, faixa);
         // The fault records the size of the returned slice, not of the whole buffer; a failure to
         // record is ignored so that the read still answers.
         if (cb) (void)cerebro::RegistrarFaltaPagina(*cb, ctx, sessao, *uri, faixa, static_cast<int64_t>(trecho.size()));
         return mcp::Texto(std::move(trecho));
       }});
}

}  // namespace

// When observer or board are not given but the atlas has a pool, they are built from that pool; if
// building fails they stay null and their tools answer errors. The order of the calls below is the
// order in which tools are registered.
std::shared_ptr<mcp::Servidor> criarServidorMCP(const consumo::Store* consumo,
                                                std::shared_ptr<atlas::Atlas> at,
                                                std::shared_ptr<busca::MotorBusca> busca,
                                                ExtrasMCP extras) {
  auto cb = extras.cerebro;
  auto obs = extras.observador;
  auto qd = extras.quadro;
  if (!obs && at && at->pool()) {
    if (auto o = observador::Observador::Novo(at->pool())) obs = *o;
  }
  if (!qd && at && at->pool()) {
    if (auto q = quadro::Novo(at->pool())) qd = *q;
  }

  auto srv = std::make_shared<mcp::Servidor>(mcp::Implementacao{"zelvanor2", "2.0.0"},
                                             mcp::OpcoesServidor{.avisarMudancaFerramentas = true});
  // The usage middleware is installed only when an observer exists; without one, calls are not
  // counted.
  if (obs) srv->Usar(middlewareConsumo(obs));

  FerramentasGerais(*srv, consumo);
  FerramentasAtlas(*srv, at, busca);
  FerramentasRelato(*srv, obs, qd);
  FerramentaLer(*srv, cb);
  return srv;
}

http::Manipulador mcpHandler(std::string token, std::shared_ptr<const mcp::Servidor> srv,
                             mcp::OpcoesTransporte o) {
  auto t = mcp::TransporteHTTP::Novo(std::move(srv), std::move(o));
  // The transport is made once and shared by every request this handler serves.
  return [token = std::move(token), t](http::Pedido& p, http::Resposta& r) {
    // Every method needs the token, HEAD and GET included; nothing reaches the
    // transport without it, so no session is made and no event recorded.
    std::string cab = p.Cabecalho("Authorization");
    auto cred = http::Bearer(cab);
    // A missing header and one that is not a Bearer credential give the same 401 message.
    if (cab.empty() || !cred) return http::ErroTexto(r, 401, "não autorizado: falta cabeçalho Authorization Bearer");
    // The credential is trimmed before the comparison, so blanks around the token are tolerated;
    // the configured token itself is compared as it is.
    if (!http::TokensIguais(texto::AparaEspacos(*cred), token))
      return http::ErroTexto(r, 401, "não autorizado: token inválido");
    t->Atender(p, r);
  };
}

Status RegistrarMCP(http::Roteador& rot, const std::string& token, const LojasMCP& l) {
  // The server is built anew for each registration, passing the optional stores as extras.
  auto srv = criarServidorMCP(l.consumo, l.atlas, l.busca,
                              ExtrasMCP{.cerebro = l.cerebro, .observador = l.observador, .quadro = l.quadro});
  // The body limit is set at the router, so an oversized request is refused before the token check
  // runs.
  return rot.Registrar("/mcp", mcpHandler(token, srv, {.caminho = "/mcp"}),
                       {.limiteCorpo = mcp::kLimiteCorpo});
}

}  // namespace zelva::servico
