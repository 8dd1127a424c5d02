#pragma once
// The first big read guard: the first time a session reads more than 180 lines of one
// file, the read is refused once and the agent gets the file's outline instead, or,
// for a file without symbols, its critical-lines digest. The identical read right after
// passes (a 'disjuntor' row). The re-read barrier asks it when it holds no page against
// the read.
//
//   auto [recusar, msg] = cerebro::avaliarPrimeiraLeituraGrande(*cb, ctx, sessao, "/p/big.go", "");
//
// Paths come from agents: anything that is not a regular file after links counts 0
// lines, is never opened and is never refused; files over 8 MiB likewise.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cerebro/cerebro.h"
#include "cerebro/ram.h"
#include "esqueleto/esqueleto.h"
#include "plataforma/contexto.h"
#include "plataforma/erro.h"

namespace zelva::cerebro {

inline constexpr int64_t kLinhasLeituraGrande = 180;
inline constexpr int64_t kMaxArquivoGuarda = 8388608;  // 8 MiB
inline constexpr int64_t kOrcamentoEsqueleto = 8000;   // bytes of outline text

// Line feeds, plus 1 for a non-empty file not ending in one; 0 when the path cannot be
// examined, is not a regular file, is larger than 8 MiB (also when it grows past that
// while counted) or cannot be read.
int64_t contarLinhasArquivo(std::string_view caminho);

// One line "<indent><start>:<end> <kind> <signature or name>" per symbol, depth first,
// two blanks per level, each written only while the text stays within limite bytes;
// then "(+N símbolos omitidos)" when some did not fit. Trailing line feeds trimmed.
std::string FormatarEsqueletoGuardiao(const std::vector<esqueleto::Simbolo>& simbolos, int64_t limite);

// The refusal that hands over an exhaustive digest (base name, lines scanned and the
// digest text are used).
std::string MensagemDigestExaustivo(std::string_view caminho, std::string_view digest, int64_t linhas,
                                    int64_t criticas, bool completo, int64_t primeira, std::string_view primeiraL);

// The path (made absolute) becomes the session's pending big read, creating the session.
// Nothing for an empty key or path.
void MarcarTentativaGrande(RAM& ram, std::string_view sessao, std::string_view caminho);
// True, clearing it, when the path is the session's pending big read.
bool ConsumirTentativaGrande(RAM& ram, std::string_view sessao, std::string_view caminho);

// A 'primeira_grande' row (0 bytes, 0 tokens).
zelva::Status RegistrarPrimeiraGrande(Store& cb, const Contexto& ctx, std::string_view sessao,
                                      std::string_view caminho, std::string_view faixa);

// (refuse, message); refuse false always with an empty message.
std::pair<bool, std::string> avaliarPrimeiraLeituraGrande(Store& cb, const Contexto& ctx, std::string_view sessao,
                                                          std::string_view caminho, std::string_view faixa);

}  // namespace zelva::cerebro
