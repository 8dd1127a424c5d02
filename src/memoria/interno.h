#pragma once
// Pieces shared by the files of this package; not part of its front door.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "memoria/memoria.h"
#include "plataforma/processo.h"

namespace zelva::memoria {

// The memory columns, in the order every reader selects them.
inline constexpr std::string_view kColunas =
    "hash, file_path, justificativa, keywords, status, created_at, orphaned_at, abordagem, "
    "padroes, descartadas, passo_id, origem, reconfirmacoes, ultima_validacao";
inline constexpr std::string_view kColunasM =
    "m.hash, m.file_path, m.justificativa, m.keywords, m.status, m.created_at, m.orphaned_at, "
    "m.abordagem, m.padroes, m.descartadas, m.passo_id, m.origem, m.reconfirmacoes, "
    "m.ultima_validacao";

inline constexpr std::size_t kMaxPalavras = 32;
inline constexpr std::size_t kMaxCandidatas = 5;
inline constexpr int64_t kLimiteLeitura = 5 * 1024 * 1024;  // bytes read of one file

// "[\p{L}\p{N}]+" (with one capture group) and "^[0-9a-f]{8}$".
const RE2& PadraoPalavra();
const RE2& PadraoHash();
// The first `max` words of a text (views into it).
std::vector<std::string_view> Palavras(std::string_view texto, std::size_t max);

// One memory row, columns as kColunas.
Resultado<Memoria> Escanear(const db::Stmt& l);

// "YYYY-MM-DD" of an instant in its zone; the instant moved back by calendar days.
std::string DiaDe(const Momento& m);
int64_t DiasAntes(const Momento& m, int dias);

// The in-process walk used when git is absent: at most one path.
Resultado<std::vector<std::string>> grepEmGo(const Contexto& ctx, const std::string& raiz,
                                             const std::string& tag);
// git with the isolated configuration, in the root.
Resultado<Execucao> rodarGit(const Contexto& ctx, const std::string& home, const std::string& raiz,
                             const std::vector<std::string>& args);
// The finder's exclusion pathspecs ("--", ".", then the noise folders and suffixes).
std::vector<std::string> pathspecs();

}  // namespace zelva::memoria
