/*
 * Provides lowercase hex encoding, SHA-256 digests through OpenSSL's EVP interface, and random
 * bytes from the kernel's getrandom call. Sha256 keeps its EVP context behind the Estado struct,
 * creates and initialises it in the constructor, and frees it in the destructor. Bytes finalises
 * that context and Hex hex-encodes what Bytes returns, so a digest object yields one result. Any
 * setup or kernel failure aborts the process instead of returning an error.
 */
#include "plataforma/hash.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace zelva {

namespace {
constexpr char kHex[] = "0123456789abcdef";
}

// Each byte becomes two digits, high nibble first: 0xff gives "ff" and 0x10 gives "10". The output
// is always twice the input length.
std::string Hex(std::string_view bytes) {
  std::string s;
  s.resize(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); i++) {
    // The byte is converted to unsigned first so that bytes at or above 0x80 do not index the
    // table with a negative value.
    auto b = static_cast<unsigned char>(bytes[i]);
    s[2 * i] = kHex[b >> 4];
    s[2 * i + 1] = kHex[b & 15];
  }
  return s;
}

struct Sha256::Estado {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : e_(std::make_unique<Estado>()) {
  e_->ctx = EVP_MD_CTX_new();
  if (!e_->ctx || EVP_DigestInit_ex(e_->ctx, EVP_sha256(), nullptr) != 1) {
    std::fputs("sha256: OpenSSL não iniciou o resumo\n", stderr);
    std::abort();
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(e_->ctx); }

Sha256& Sha256::Escrever(std::string_view dados) {
  // The update is skipped for empty input, whose view may carry a null data pointer.
  if (!dados.empty()) EVP_DigestUpdate(e_->ctx, dados.data(), dados.size());
  return *this;
}

// Finalises the context; `n` receives the digest length, which is 32 for SHA-256.
std::string Sha256::Bytes() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(e_->ctx, md, &n);
  return std::string(reinterpret_cast<const char*>(md), n);
}

std::string Sha256::Hex() { return zelva::Hex(Bytes()); }

std::string Sha256Hex(std::string_view dados) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(dados.data(), dados.size(), md, &n, EVP_sha256(), nullptr) != 1) {
    std::fputs("sha256: OpenSSL falhou\n", stderr);
    std::abort();
  }
  return Hex(std::string_view(reinterpret_cast<const char*>(md), n));
}

std::string BytesAleatorios(size_t n) {
  std::string s(n, '\0');
  size_t feito = 0;
  // getrandom may return fewer bytes than asked, so the loop continues from `feito` until all `n`
  // are filled. For n = 0 it never calls the kernel. A signal interruption is retried; any other
  // error aborts.
  while (feito < n) {
    ssize_t r = getrandom(s.data() + feito, n - feito, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::perror("getrandom");
      std::abort();
    }
    feito += static_cast<size_t>(r);
  }
  return s;
}

std::string HexAleatorio(size_t nbytes) { return Hex(BytesAleatorios(nbytes)); }

}  // namespace zelva
