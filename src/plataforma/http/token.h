#pragma once
// The API token shared by the service, the hook clients, the usage collector and the
// installer. It lives in the file `.env` of the configuration folder, one line
// "ZELVANOR_API_TOKEN=<token>"; whoever runs first creates it. It sits beside the HTTP
// layer because both ends of a request need it: the service checks the bearer, and the
// hook clients, which link no store, send it.
//
// Usage:
//
//   auto token = http::carregarOuGerarToken(pasta);   // Resultado<std::string>
//   if (!token) return Falha(token.error());
//   if (!http::TokensIguais(recebido, *token)) ...    // 401 (http.h)
#include <string>
#include <string_view>

#include "plataforma/erro.h"

namespace zelva::http {

// The configuration folder when --pasta is empty.
inline constexpr std::string_view kPastaPadrao = "/var/lib/zelvanor2";

// Reads the token from <pasta>/.env, creating the folder (0700) and the file (0600,
// one line, 64 hex digits from the secure generator) when needed. The first line that
// begins with "ZELVANOR_API_TOKEN=" after trimming, with quotes and blanks stripped
// from its value and a non-empty value, holds the token.
//
// Two processes may start at once (the service and a hook client): a missing `.env`
// is created by linking a complete temporary file into place, so only one of them
// wins and the other reads and returns the winner's token; no reader ever sees a
// half-written file. A file without a usable line is replaced the same atomic way.
// Errors: "criar pasta de configuração %s: %w", "gerar token aleatório: %w",
// "gravar %s: %w"; the token never appears in an error.
Resultado<std::string> carregarOuGerarToken(const std::string& pasta);

// The token held by the text of a `.env` file, or "" when no line is usable.
std::string tokenDoArquivoEnv(std::string_view conteudo);

}  // namespace zelva::http
