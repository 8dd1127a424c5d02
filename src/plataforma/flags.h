#pragma once
// Command-line flags that behave like Go's flag package in its continue-on-error mode:
// "-f" and "--f", "-f=v" and "-f v", switches that take no value (or "-f=false"),
// parsing stops at the first plain word or after "--", an undefined flag or a bad value
// prints the complaint and the flag listing on the set's writer and fails, and "-h" /
// "-help" print the listing and fail with "flag: help requested".
//
// Usage:
//
//   ConjuntoFlags fs("atlas", saida);              // saida outlives fs
//   std::string* fRaiz = fs.Texto("raiz", "", "raiz do código a mapear");
//   bool* fForcar = fs.Chave("forcar", false, "reconstrói mesmo sem mudança");
//   int64_t* fLimite = fs.Inteiro("limite", 10, "quantos resultados");
//   if (auto s = fs.Analisar(args); !s) return s.error().EhAjuda() ? 0 : 2;   // already printed
//   for (const auto& arq : fs.Resto()) ...         // the words after the flags
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "plataforma/erro.h"

namespace zelva {

class ConjuntoFlags {
 public:
  // `saida` receives complaints and the listing; it must outlive the set.
  ConjuntoFlags(std::string nome, std::ostream& saida);
  ~ConjuntoFlags();
  ConjuntoFlags(const ConjuntoFlags&) = delete;
  ConjuntoFlags& operator=(const ConjuntoFlags&) = delete;

  // Each returns a pointer to the value, valid for the life of the set.
  std::string* Texto(const std::string& nome, std::string padrao, std::string uso);
  bool* Chave(const std::string& nome, bool padrao, std::string uso);
  int64_t* Inteiro(const std::string& nome, int64_t padrao, std::string uso);

  // Parses the arguments (without the program name or the subcommand). On failure the
  // complaint and the listing have already been written; the error's kind is kAjuda for
  // a help request.
  Status Analisar(const std::vector<std::string>& args);

  // The arguments left after parsing stopped.
  const std::vector<std::string>& Resto() const { return resto_; }
  // Whether a flag was given on the command line.
  bool Definida(const std::string& nome) const;

  // "Usage of <name>:" followed by the listing, as Go prints it.
  void ImprimirUso() const;
  void ImprimirPadroes() const;

  static constexpr TipoErro kAjuda = TipoErro::Ajuda;

 private:
  struct Flag;
  Status Falhar(std::string mensagem);
  std::string nome_;
  std::ostream& saida_;
  std::map<std::string, std::unique_ptr<Flag>> formais_;  // sorted, as the listing is
  std::map<std::string, bool> vistas_;
  std::vector<std::string> resto_;
};

}  // namespace zelva
