#include "db/db.h"
#include "rag/rag.h"

namespace zelva::rag {

Status migrarManutencao(db::Pool& db) {
  static constexpr std::string_view kTabelas[] = {
      "CREATE TABLE IF NOT EXISTS livro_citacoes (id INTEGER PRIMARY KEY AUTOINCREMENT, arquivo TEXT NOT NULL, "
      "linha INTEGER NOT NULL, trecho TEXT NOT NULL, pagina TEXT DEFAULT '', estado TEXT DEFAULT 'ok', "
      "ts INTEGER NOT NULL, conferida_em INTEGER DEFAULT 0, UNIQUE (arquivo, trecho))",
      "CREATE TABLE IF NOT EXISTS manutencao_ciclos (id INTEGER PRIMARY KEY AUTOINCREMENT, ts INTEGER NOT NULL, "
      "ms INTEGER DEFAULT 0, erro TEXT DEFAULT '', citacoes INTEGER DEFAULT 0, movidas INTEGER DEFAULT 0, "
      "a_revisar INTEGER DEFAULT 0, memorias INTEGER DEFAULT 0, memorias_marcadas INTEGER DEFAULT 0, "
      "memorias_limpas INTEGER DEFAULT 0)",
  };
  auto ctx = Contexto::Fundo();
  for (auto sql : kTabelas)
    if (auto r = db.Exec(ctx, sql); !r) return Falha("manutenção", r.error());
  return {};
}

}  // namespace zelva::rag
