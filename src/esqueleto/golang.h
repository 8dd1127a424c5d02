#pragma once
// The exact outline of one Go source file, over our Go syntax layer.
#include <string_view>
#include <vector>

#include "esqueleto/esqueleto.h"
#include "plataforma/erro.h"

namespace zelva::esqueleto {

// The top-level symbols of one Go file: functions and types in source order (each
// type carrying its methods as children), then the methods whose type is declared in
// another file, in source order. Any syntax error fails the whole file with the
// parser's own error (a partial tree is never used). Synchronous and free of shared
// mutable state: Extrair runs it on a task of its own, which may outlive the call,
// and keeps the content alive for it.
Resultado<std::vector<Simbolo>> extrairGo(std::string_view conteudo);

}  // namespace zelva::esqueleto
