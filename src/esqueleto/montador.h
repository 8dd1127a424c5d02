#pragma once
// The outline builder: runs a tags query over a tree-sitter tree and nests the
// definitions it captures by byte range into a forest, counting what it leaves out.
#include <tree_sitter/api.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/contexto.h"
#include "plataforma/erro.h"

namespace zelva::esqueleto {

// How to find the name of the owner of a definition (for instance the receiver of a
// method declared outside its type).
struct RegraDono {
  std::string TipoNo;                  // node type the rule serves
  std::string CampoDono;               // field of the child that holds the owner
  std::vector<std::string> Desembrulhar;  // node types to descend through
  std::vector<std::string> TiposNome;     // node types that are the owner's name
};

struct Intervalo {
  uint32_t Inicio = 0, Fim = 0;  // bytes, end exclusive
  TSPoint PontoInicio{0, 0}, PontoFim{0, 0};
  bool operator==(const Intervalo& o) const {
    return Inicio == o.Inicio && Fim == o.Fim && PontoInicio.row == o.PontoInicio.row &&
           PontoInicio.column == o.PontoInicio.column && PontoFim.row == o.PontoFim.row &&
           PontoFim.column == o.PontoFim.column;
  }
};

struct EntradaEsqueleto {
  std::string Categoria;     // "function", "method", "class", "enum", ...
  std::string NomeDefinido;
  std::string TipoNo;
  Intervalo Intervalo_;
  Intervalo IntervaloNome;
  std::string Dono;
  std::vector<EntradaEsqueleto> Aninhadas;
  // The definition node itself; valid only while its tree lives.
  TSNode No{};

  EntradaEsqueleto() = default;
  EntradaEsqueleto(const EntradaEsqueleto&) = default;
  EntradaEsqueleto& operator=(const EntradaEsqueleto&) = default;
  EntradaEsqueleto(EntradaEsqueleto&&) noexcept = default;
  EntradaEsqueleto& operator=(EntradaEsqueleto&&) noexcept = default;
  // Dismantles deep forests without recursion (nested code can be thousands deep).
  ~EntradaEsqueleto();
};

struct RelatorioEsqueleto {
  int64_t Entradas = 0;
  int64_t OmitidosSemNome = 0;
  int64_t OmitidosDuplicados = 0;
  int64_t OmitidosConflitoNome = 0;
  int64_t OmitidosConflito = 0;
  int64_t OmitidosSobrepostos = 0;
  int64_t OmitidosIntervaloInvalido = 0;
  int64_t OmitidosMultiplos = 0;
  int64_t FalhasRegraDono = 0;
  std::string MotivoRecusa;
  bool Truncado = false;
  bool ArvoreComErro = false;

  bool Recusado() const { return !MotivoRecusa.empty(); }
  int64_t Omitidos() const {
    return OmitidosSemNome + OmitidosDuplicados + OmitidosConflitoNome + OmitidosConflito +
           OmitidosSobrepostos + OmitidosIntervaloInvalido + OmitidosMultiplos;
  }
  int64_t Candidatos() const { return Omitidos() + Entradas; }
};

// A parse tree together with the source it was parsed from (not owned).
struct ArvoreVinculada {
  const TSTree* Arvore = nullptr;
  std::string_view Fonte;
};

class MontadorEsqueleto;
using OpcaoMontador = std::function<void(MontadorEsqueleto&)>;

class MontadorEsqueleto {
 public:
  ~MontadorEsqueleto();
  MontadorEsqueleto(const MontadorEsqueleto&) = delete;
  MontadorEsqueleto& operator=(const MontadorEsqueleto&) = delete;

  const TSLanguage* Gramatica() const { return gramatica_; }
  bool ConsultaVazia() const { return vazia_; }
  std::vector<std::string> CategoriasDefinicao() const;

  // The forest of one tree (parsed from fonte) and the run's report. Never fails.
  std::vector<EntradaEsqueleto> Montar(const TSTree* arvore, std::string_view fonte,
                                       RelatorioEsqueleto* relatorio = nullptr) const;
  // Montar that gives up when the deadline passes or ctx ends (the query cursor can
  // be slow on very deep trees); *expirou then tells the forest is incomplete.
  std::vector<EntradaEsqueleto> MontarComPrazo(const TSTree* arvore, std::string_view fonte,
                                               std::chrono::steady_clock::time_point prazo,
                                               const Contexto* ctx, bool* expirou,
                                               RelatorioEsqueleto* relatorio = nullptr) const;
  std::vector<EntradaEsqueleto> MontarVinculada(const ArvoreVinculada* v,
                                                RelatorioEsqueleto* relatorio = nullptr) const;

  // Errors: "outline: language is nil"; "outline: owner rule needs a node type";
  // "outline: owner rule needs an owner field"; the query compiler's error.
  static Resultado<std::unique_ptr<MontadorEsqueleto>> Novo(const TSLanguage* gramatica, std::string_view consulta,
                                                            const std::vector<OpcaoMontador>& opcoes = {});

  // Options.
  static OpcaoMontador ComRegrasDono(std::map<std::string, std::vector<RegraDono>> regras);
  static OpcaoMontador ComLimiteMatches(uint32_t limite);
  static OpcaoMontador ComOrcamentoTrabalho(int64_t passos);

 private:
  MontadorEsqueleto() = default;

  const TSLanguage* gramatica_ = nullptr;
  TSQuery* consulta_ = nullptr;
  bool vazia_ = false;
  std::map<std::string, std::vector<RegraDono>> regrasDono_;
  std::optional<uint32_t> limiteMatches_;
  std::optional<int64_t> orcamento_;
};


// "MontarVinculada" on an absent builder is answered by this free form.
std::vector<EntradaEsqueleto> Montar(const MontadorEsqueleto* m, const TSTree* arvore,
                                     std::string_view fonte, RelatorioEsqueleto* relatorio);

}  // namespace zelva::esqueleto
