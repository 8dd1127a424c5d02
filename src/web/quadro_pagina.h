#pragma once
// The work board page: four columns of cards and reports of the current project, the
// history of its newest prompts, the deleted cards on request and a modal with the full
// text of a card, a commit card or a report. The only change made here is moving a card
// to the deleted column (and the transcript import that every draw runs).
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/contexto.h"
#include "plataforma/erro.h"
#include "quadro/quadro.h"
#include "web/modelos.h"
#include "web/paginas.h"

namespace zelva::web {

// The record of the templates "quadro.html" and "quadro_frag.html".
struct DadosQuadro {
  std::string ProjetoAtual;
  std::vector<std::string> Projetos;
  std::vector<quadro::Relatorio> Relatorios;
  std::vector<quadro::Card> UltimoRelatorio;
  std::vector<quadro::Card> Feito;
  std::vector<quadro::Card> Execucao;
  std::vector<quadro::Card> ExecucaoHist;
  std::map<int64_t, quadro::RaioX> RaioX;
  std::string ExecucaoHistJSON;  // trusted script text: safe inside a script element
  std::vector<quadro::Card> Pendencias;
  std::vector<quadro::Card> Apagado;
  int64_t TotalRelatorios = 0;
  int64_t TotalUltimo = 0;
  int64_t TotalFeito = 0;
  int64_t TotalExecucao = 0;
  int64_t TotalPendencias = 0;
  int64_t TotalApagado = 0;
  bool VerTodos = false;
  bool VerApagados = false;
};

// Imports the newest transcripts, then gathers the board. Without a store, the record
// with empty columns and no error; a failing card listing is the error.
Resultado<DadosQuadro> ObterDadosQuadro(const Contexto& ctx, quadro::Store* q, std::string projetoAtual,
                                        std::vector<std::string> projetos, bool verTodos, bool verApagados);

// The view of "quadro.html" and "quadro_frag.html" (the page frame is added by the
// handler). Every value placed in a URL (project, number, flags) is encoded here; the
// prompt list's JSON is the one trusted value.
Visao VisaoQuadro(const DadosQuadro& d);

// The board's query for a project and two flags ("projeto=A%26B&ver_todos=1").
std::string ConsultaQuadro(std::string_view projeto, bool verTodos, bool verApagados);

// The modal's HTML for tipo ("relatorio", else a card) and the raw id / numero
// parameters. The store must be present (no store is the caller's 503).
std::string ModalQuadro(const Contexto& ctx, quadro::Store& q, std::string_view projeto, std::string_view tipo,
                        std::string_view id, std::string_view numero);

// The shown hash of a commit card: the proof less a leading "commit ", at most its
// first 7 characters; any other proof whole.
std::string HashDoCommit(std::string_view prova);

// A decimal parameter as the board reads it: an optional sign and digits within 64
// bits; anything else (blank, "3x", an overflow) is 0.
int64_t InteiroOuZero(std::string_view s);

// Whether an unsafe request comes from this dashboard's own pages: false when an
// Origin header is present and is not "http://" and the Host, or when Sec-Fetch-Site is
// present and is neither "same-origin" nor "none". A request with neither (a command
// line client) passes.
bool OrigemPermitida(std::string_view origin, bool temOrigin, std::string_view host,
                     std::string_view secFetchSite, bool temSecFetchSite);

// The handlers of "/quadro", "/ui/quadro", "/ui/quadro/apagar", "/ui/quadro/modal".
void RotasQuadro(Paginas& p);

}  // namespace zelva::web
