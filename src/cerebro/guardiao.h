#pragma once
// The citation guardian: file paths and call-like symbol names cited in a text an agent
// wrote are looked up in an index of the project's files and outline symbols; every
// missing one is reported once per session in one short warning.
//
//   std::string aviso = cerebro::ConferirCitacoes(*cb, ctx, sessao, cwd, texto, true);
//   std::string ultimo = cerebro::UltimoTextoAssistente(transcript);
//
// The index of a root is kept process-wide for 30 s; its outlines come from the shared
// outline cache, so rebuilding an unchanged tree costs the walk and the stats.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cerebro/cerebro.h"
#include "cerebro/ram.h"
#include "plataforma/contexto.h"

namespace zelva::cerebro {

inline constexpr int kMaxParseGuardiao = 600;
inline constexpr int64_t kMaxBytesParseGuardiao = 524288;
inline constexpr int64_t kCaudaTranscript = 524288;

// The index of one project.
struct IndiceProjeto {
  std::string Raiz;
  std::unordered_set<std::string> Arquivos;  // relative to Raiz
  std::unordered_set<std::string> Simbolos;
  bool Parcial = false;

  // Whether a cited path exists (see ConferirCitacoes).
  bool temCaminho(std::string_view caminho) const;
  // The cited paths that do not exist and the cited symbols not in the index (none
  // when the index holds no symbol or is partial), in cited order.
  std::pair<std::vector<std::string>, std::vector<std::string>> Conferir(
      const std::vector<std::string>& caminhos, const std::vector<std::string>& simbolos) const;

  int64_t criado = 0;  // steady-clock nanoseconds
  // Indexed paths by base name, for the tail match.
  std::unordered_map<std::string, std::vector<std::string>> porNome;
};

// The root's index, from the cache when younger than 30 s, else built anew (a build
// already under way for the root is waited for). The context is not used by the build,
// whose outline extractions have a 20-second deadline of their own.
std::shared_ptr<const IndiceProjeto> ConstruirIndiceProjeto(const Contexto& ctx, std::string_view raiz);

// Forgets every cached index, as 30 s without use would (tests and benchmarks).
void EsquecerIndicesProjeto();

// (cited paths, cited symbol names), in order of first appearance, no repeats.
std::pair<std::vector<std::string>, std::vector<std::string>> ExtrairCitacoes(std::string_view texto,
                                                                               bool simbolos);

// The items not reported before in the session (marking them reported), in order.
std::vector<std::string> NovosAlertasGuardiao(RAM& ram, std::string_view sessao, std::string_view prefixo,
                                              const std::vector<std::string>& itens);

// The warning; "" when both lists are empty.
std::string MensagemGuardiao(std::string_view projeto, std::vector<std::string> caminhos,
                             std::vector<std::string> simbolos);

// The whole check; "" when there is nothing to say. Never fails.
std::string ConferirCitacoes(Store& cb, const Contexto& ctx, std::string_view sessao, std::string_view cwd,
                             std::string_view texto, bool simbolos);

// The last non-blank assistant text of a Claude Code transcript (read from its last
// 512 KiB; anything but a regular file gives "").
std::string UltimoTextoAssistente(const std::string& caminho);

}  // namespace zelva::cerebro
