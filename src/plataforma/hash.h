#pragma once
// SHA-256 (OpenSSL EVP) and secure random bytes (getrandom).
//
// Usage:
//
//   std::string id = Sha256Hex(conteudo);          // 64 lowercase hex digits
//   Sha256 h;
//   h.Escrever(caminho).Escrever("\n").Escrever(conteudo);
//   std::string impressao = h.Hex();               // once: h is not written again
//   std::string token = HexAleatorio(32);          // 64 hex digits from the kernel
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zelva {

// SHA-256 of the bytes, 64 lowercase hex digits.
std::string Sha256Hex(std::string_view dados);
// Lowercase hex of raw bytes.
std::string Hex(std::string_view bytes);

// Incremental SHA-256: Escrever any number of times, then Hex() (or Bytes()) once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256& Escrever(std::string_view dados);
  // The 32 raw bytes / 64 hex digits; after this the object must not be written again.
  std::string Bytes();
  std::string Hex();

 private:
  struct Estado;
  std::unique_ptr<Estado> e_;
};

// n bytes from the kernel's secure generator. Aborts the process if the kernel cannot
// supply them (there is no safe fallback for tokens).
std::string BytesAleatorios(size_t n);
// nbytes random bytes as 2*nbytes lowercase hex digits.
std::string HexAleatorio(size_t nbytes);

}  // namespace zelva
