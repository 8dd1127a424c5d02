// The schema of the atlas tables. Every statement creates only what is missing, so
// several processes may run it on one database at once and existing rows stay.
#include <string_view>

#include "atlas/atlas.h"
#include "db/db.h"

namespace zelva::atlas {

namespace {

constexpr std::string_view kEsquema = R"sql(
CREATE TABLE IF NOT EXISTS atlas_meta (
  chave TEXT PRIMARY KEY NOT NULL,
  valor TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS atlas_arestas (
  de TEXT NOT NULL,
  para TEXT NOT NULL,
  tipo TEXT NOT NULL CHECK (tipo IN ('chama', 'importa', 'tabela', 'rota', 'pedra')),
  certeza TEXT NOT NULL CHECK (certeza IN ('exata', 'ambigua')),
  arquivo TEXT NOT NULL,
  linha INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS atlas_arestas_de ON atlas_arestas (de);
CREATE INDEX IF NOT EXISTS atlas_arestas_para ON atlas_arestas (para);
CREATE TABLE IF NOT EXISTS atlas_areas (
  id TEXT PRIMARY KEY NOT NULL,
  titulo TEXT NOT NULL,
  membros INTEGER NOT NULL,
  tokens INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS atlas_membros (
  area TEXT NOT NULL,
  arquivo TEXT NOT NULL,
  grau INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS atlas_notas (
  id TEXT PRIMARY KEY NOT NULL,
  tipo TEXT NOT NULL CHECK (tipo IN ('indice', 'area', 'pedra')),
  titulo TEXT NOT NULL,
  corpo TEXT NOT NULL,
  hash_fonte TEXT NOT NULL,
  tokens INTEGER NOT NULL
);
CREATE VIRTUAL TABLE IF NOT EXISTS atlas_fts USING fts5 (
  id UNINDEXED,
  titulo,
  corpo,
  tokenize = 'porter unicode61 remove_diacritics 2'
);
CREATE TRIGGER IF NOT EXISTS atlas_notas_ai AFTER INSERT ON atlas_notas BEGIN
  INSERT INTO atlas_fts (rowid, id, titulo, corpo) VALUES (new.rowid, new.id, new.titulo, new.corpo);
END;
CREATE TRIGGER IF NOT EXISTS atlas_notas_ad AFTER DELETE ON atlas_notas BEGIN
  DELETE FROM atlas_fts WHERE rowid = old.rowid;
END;
CREATE TRIGGER IF NOT EXISTS atlas_notas_au AFTER UPDATE OF id, titulo, corpo ON atlas_notas BEGIN
  UPDATE atlas_fts SET id = new.id, titulo = new.titulo, corpo = new.corpo WHERE rowid = old.rowid;
END;
)sql";

}  // namespace

Status Migrar(db::Pool& db) {
  // Schema creation must not be cut short by a caller's cancellation.
  if (auto s = db.Script(Contexto::Fundo(), kEsquema); !s) return Falha("atlas migrar", s.error());
  return {};
}

}  // namespace zelva::atlas
