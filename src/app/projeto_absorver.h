#pragma once
// Absorbing a project: its atlas and search index, its measurement (files, outline
// symbols, atlas areas) kept in `absorcao.json` of the project's database folder, and
// one diagnostic card in the done column of the board.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include "plataforma/contexto.h"
#include "plataforma/erro.h"

namespace zelva::app {

// The measurement, as stored in absorcao.json ({"arquivos":..,"simbolos":..,"areas":..,"em":..}).
struct Absorcao {
  int64_t Arquivos = 0;
  int64_t Simbolos = 0;
  int64_t Areas = 0;
  int64_t Em = 0;  // Unix seconds
  bool operator==(const Absorcao&) const = default;
};

// Builds (forcar: rebuilds) the atlas, measures, writes absorcao.json and records the
// board card. Everything goes to `saida`. 0 when absorbed and the card confirmed, else 1.
int absorverProjeto(const std::string& id, const std::string& nome, const std::string& raiz,
                    const std::string& pasta, std::ostream& saida, bool forcar = false);

// Errors: "abrir banco do projeto: %w", "esqueleto: %w", or the outline store's own.
Resultado<Absorcao> medirProjeto(const Contexto& ctx, const std::string& id, const std::string& nome,
                                 const std::string& raiz, const std::string& pasta);

// The stored summary; `second` false when missing, unreadable or not the object.
std::pair<Absorcao, bool> lerAbsorcao(const std::string& pasta, const std::string& id,
                                      const std::string& nome = "", const std::string& raiz = "");

// Creates or updates the project's diagnostic card and checks it is in "feito".
Resultado<int64_t> registrarDiagnosticoQuadro(const Contexto& ctx, const std::string& pasta,
                                              const std::string& projeto, const std::string& resumo);

// The number after the first "Áreas: " that is followed by a digit (0 when none or
// when it does not fit).
int64_t extrairAreas(std::string_view saidaEstado);

}  // namespace zelva::app
