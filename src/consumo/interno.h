#pragma once
// What the readers and the collectors share inside this folder: the line splitter and
// the per-line readers with the state they carry from one read of a file to the next.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "consumo/consumo.h"

namespace zelva::consumo::interno {

inline constexpr size_t kBloco = size_t{1} << 20;      // one read
inline constexpr size_t kLinhaMax = size_t{64} << 20;  // longer lines are skipped, never held
inline constexpr size_t kMaxRespostas = 50000;
inline constexpr int64_t kMaxContador = 1000000000000;  // 10^12 tokens: anything above is garbage

// A counter of a usage block: absent or null is 0; an integer from 0 to 10^12 is itself;
// anything else (negative, fractional, a string, huge) makes the whole line unusable.
std::optional<int64_t> Contador(const nlohmann::json& obj, std::string_view chave);

// Splits a byte source into lines. `ler` fills a buffer and returns the bytes read (0 at
// the end, -1 on an error with errno set). Each complete line goes to `linha` without
// its "\n" (and a "\r" before it). A line longer than kLinhaMax is dropped as it streams
// by. At the end, the unterminated rest (when not over the cap) goes to `cauda`.
struct FimLinhas {
  int64_t completo = 0;  // bytes up to and including the last "\n"
  int64_t lido = 0;      // every byte read
};
Resultado<FimLinhas> Linhas(const std::function<int64_t(char*, size_t)>& ler, const Contexto* ctx,
                            const std::function<void(std::string_view)>& linha,
                            const std::function<void(std::string_view)>& cauda);

// Claude Code usage. What a bookmark keeps between reads: how many distinct message ids
// the file held so far, and the last one (the lines of one message stand together, so
// a read that begins with the previous read's last id continues that message).
struct EstadoClaude {
  size_t ids = 0;
  std::string ultimoID;
};
struct LeituraClaude {
  EstadoClaude estado;
  std::unordered_map<std::string, size_t> pos;
  std::vector<Registro> registros;
  std::optional<Erro> erro;
  void Linha(std::string_view linha);
};

// Codex usage: session id, model, records built, cumulative totals seen.
struct EstadoCodex {
  std::string sessao, modelo;
  int64_t n = 0;
  std::unordered_set<int64_t> vistos;
};
struct LeituraCodex {
  EstadoCodex estado;
  std::vector<Registro> registros;
  std::optional<Erro> erro;
  void Linha(std::string_view linha);
};

// Subagent calls of a main transcript, by tool-call id. `escrito`: its row without a
// result ("tu-" id) is already in `atividade`.
struct Chamada {
  std::string tipo;
  int64_t ts = 0;
  std::optional<int64_t> fim;
  std::string agente;
  bool escrito = false;
};
struct LeituraChamadas {
  std::map<std::string, Chamada> chamadas;
  int64_t agora = 0;
  void Linha(std::string_view linha);
  // Writes the calls that are new or ended since the last write; keeps the open ones
  // (marked written) and drops the ended. Returns the rows written.
  Resultado<int64_t> Gravar(const Contexto& ctx, Store& st, std::string_view sessao);
};

// A file opened for reading only if it is a regular file, without following a final
// link and without blocking (a FIFO named like a transcript must not hang a collector).
Resultado<int> AbrirRegular(const std::string& caminho);

}  // namespace zelva::consumo::interno
