// The board's tables, the fixes its constructor applies to stored data, project names
// and the two value tests of report rows.
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/texto.h"
#include "quadro/interno.h"
#include "quadro/quadro.h"

namespace zelva::quadro {

namespace {

// The current definition of quadro_cards, without the table name so that the rebuild
// can create it under a temporary name.
constexpr std::string_view kDefinicaoCards = R"( (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  projeto TEXT NOT NULL DEFAULT '',
  numero INTEGER NOT NULL,
  titulo TEXT NOT NULL DEFAULT '',
  coluna TEXT NOT NULL CHECK (coluna IN ('apagado', 'ultimo_relatorio', 'feito', 'pendencias', 'execucao')),
  origem_relatorio TEXT NOT NULL DEFAULT '',
  prova TEXT NOT NULL DEFAULT '',
  selo TEXT NOT NULL DEFAULT '',
  pendente TEXT NOT NULL DEFAULT '',
  etiqueta TEXT NOT NULL DEFAULT '',
  arquivos TEXT NOT NULL DEFAULT '',
  texto TEXT NOT NULL DEFAULT '',
  sessao TEXT NOT NULL DEFAULT '',
  criado INTEGER NOT NULL DEFAULT 0,
  movido INTEGER NOT NULL DEFAULT 0,
  relatorio TEXT NOT NULL DEFAULT ''
))";

// The unique index makes a card number unique within a project. The rebuild appends this text
// after its rename, because dropping the old table also drops its indexes; IF NOT EXISTS lets the
// constructor run it on every open.
constexpr std::string_view kIndicesCards =
    "CREATE INDEX IF NOT EXISTS idx_quadro_cards_proj_col ON quadro_cards(projeto, coluna, movido);"
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_quadro_cards_proj_num ON quadro_cards(projeto, numero);";

// Created only when absent, so an existing reports table keeps its data. The index keys on projeto
// and then criado and id in descending order.
constexpr std::string_view kTabelaRelatorios = R"(
CREATE TABLE IF NOT EXISTS quadro_relatorios (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  projeto TEXT NOT NULL DEFAULT '',
  titulo TEXT NOT NULL DEFAULT '',
  cli TEXT NOT NULL DEFAULT '',
  linhas_total INTEGER NOT NULL DEFAULT 0,
  linhas_feito INTEGER NOT NULL DEFAULT 0,
  linhas_pendente INTEGER NOT NULL DEFAULT 0,
  texto TEXT NOT NULL DEFAULT '',
  criado INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_quadro_relatorios_proj ON quadro_relatorios(projeto, criado DESC, id DESC);
)";

// Columns of the current table in order; the rebuild copies those the old table has.
constexpr std::string_view kColunasTabela[] = {
    "id",       "projeto",  "numero", "titulo",   "coluna", "origem_relatorio", "prova",  "selo",
    "pendente", "etiqueta", "arquivos", "texto", "sessao", "criado",           "movido", "relatorio"};

// The report shown for reports stored without a text: three entries, free text and the
// matrix, in the standard format (1187 bytes).
constexpr std::string_view kRelatorioExemplo =
    "────────────────\n"
    "#: 1\n"
    "Tarefa: Criar as tabelas do quadro\n"
    "Resposta: Concluído com sucesso\n"
    "Prova: internal/quadro/quadro.go:120\n"
    "────────────────\n"
    "#: 2\n"
    "Tarefa: Registrar relatórios com matriz\n"
    "Resposta: Concluído com sucesso\n"
    "Prova: internal/quadro/relatorio.go:88\n"
    "────────────────\n"
    "#: 3\n"
    "Tarefa: Listar cards por coluna\n"
    "Resposta: Concluído com sucesso\n"
    "Prova: internal/quadro/consultas.go:42\n"
    "────────────────\n"
    "\n"
    "Relatório de exemplo: este texto aparece no lugar de relatórios gravados sem conteúdo, para "
    "que o quadro mostre como um relatório completo se parece. Cada tarefa traz a resposta e a prova; a "
    "matriz no fim repete as tarefas com as 4 colunas feito, testado, prova e pendente, uma linha por tarefa.\n"
    "\n"
    "| # | Tarefa | Feito | Testado | Prova | Pendente |\n"
    "|---|---|---|---|---|---|\n"
    "| 1 | Criar as tabelas do quadro | ✔ | ✔ | internal/quadro/quadro.go:120 | Nenhuma |\n"
    "| 2 | Registrar relatórios com matriz | ✔ | ✔ | internal/quadro/relatorio.go:88 | Nenhuma |\n"
    "| 3 | Listar cards por coluna | ✔ | ✔ | internal/quadro/consultas.go:42 | Nenhuma |\n";

bool Contem(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }

// Rebuilds quadro_cards with the current definition when the stored one predates the
// column value 'execucao'. All in one write transaction, with the definition read
// again inside it (another process may have rebuilt it meanwhile): a failure anywhere
// rolls back and leaves the old table whole, rows and indexes included.
Status ReconstruirCards(const Contexto& ctx, db::Pool& pool) {
  // Everything below runs inside this write transaction, and each early return leaves before
  // Confirmar. That is what the comment above relies on to leave the old table as it was.
  auto tx = pool.Escrever(ctx);
  if (!tx) return Falha(tx.error());
  std::string definicao;
  bool existe = false;
  // The callback runs once per matching row, so existe stays false when quadro_cards does not
  // exist, and nothing is rebuilt.
  auto s = tx->Consultar(ctx, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'quadro_cards'",
                         {}, [&](const db::Stmt& l) {
                           existe = true;
                           definicao = l.Texto(0);
                         });
  if (!s) return s;
  // The current CHECK list is the only definition that contains "execucao", so finding that word
  // in the stored SQL means the table is already current. This check is also what makes a second
  // open do nothing.
  if (!existe || Contem(definicao, "execucao")) return {};

  // The old table's columns are read by name; older tables lack some of them, such as sessao and
  // relatorio.
  std::vector<std::string> antigas;
  s = tx->Consultar(ctx, "SELECT name FROM pragma_table_info('quadro_cards')", {},
                    [&](const db::Stmt& l) { antigas.push_back(l.Texto(0)); });
  if (!s) return s;
  std::string destino, origem;
  // The column lists are built in kColunasTabela order, keeping only the columns the old table
  // has; the others take the new table's defaults. For example, the 14-column table in the tests
  // gives 14 names, with sessao and relatorio left at ''.
  for (std::string_view c : kColunasTabela) {
    bool tem = false;
    // Compared without case, since SQLite column names ignore case.
    for (const auto& a : antigas) tem = tem || texto::IguaisSemCaixa(a, c);
    if (!tem) continue;
    if (!destino.empty()) {
      destino += ", ";
      origem += ", ";
    }
    destino += c;
    // In older tables arquivos and texto can hold NULL, but the new definition makes them NOT
    // NULL. COALESCE turns NULL into '' so the copy does not fail on those rows.
    if (c == "arquivos" || c == "texto") {
      origem += "COALESCE(" + std::string(c) + ", '')";
    } else {
      origem += c;
    }
  }
  // Drops any quadro_cards_novo already present, because the CREATE on the next line has no IF NOT
  // EXISTS and would otherwise fail.
  std::string script = "DROP TABLE IF EXISTS quadro_cards_novo;";
  script += "CREATE TABLE quadro_cards_novo" + std::string(kDefinicaoCards) + ";";
  // Copying id keeps every card's id, so anything that refers to cards by id still matches them
  // after the rebuild.
  script += "INSERT INTO quadro_cards_novo (" + destino + ") SELECT " + origem + " FROM quadro_cards;";
  script += "DROP TABLE quadro_cards;";
  script += "ALTER TABLE quadro_cards_novo RENAME TO quadro_cards;";
  script += kIndicesCards;
  // A failing statement returns here, for example a stored coluna value that the new CHECK
  // refuses, or a duplicate (projeto, numero) pair when the unique index is rebuilt.
  if (s = tx->Script(ctx, script); !s) return s;
  return tx->Confirmar();
}

// The clean-up of pending cards happens once per database: the marker row and the
// delete share one transaction, so a failed delete leaves no marker behind.
Status LimparPendenciasUmaVez(const Contexto& ctx, db::Pool& pool) {
  // The marker table is created outside the transaction. IF NOT EXISTS makes this harmless on
  // every open.
  if (auto s = pool.Script(ctx, "CREATE TABLE IF NOT EXISTS quadro_migracoes (nome TEXT PRIMARY KEY)"); !s) {
    return s;
  }
  auto tx = pool.Escrever(ctx);
  if (!tx) return Falha(tx.error());
  // INSERT OR IGNORE changes one row the first time and none once the marker exists. The delete
  // below therefore runs only while the marker is new in this same transaction.
  auto ins = tx->Exec(ctx, "INSERT OR IGNORE INTO quadro_migracoes (nome) VALUES ('limpar_pendencias_v1')");
  if (!ins) return Falha(ins.error());
  if (ins->linhas > 0) {
    if (auto d = tx->Exec(ctx, "DELETE FROM quadro_cards WHERE coluna = 'pendencias'"); !d) return Falha(d.error());
  }
  return tx->Confirmar();
}

}  // namespace

// The order of steps matters here: create the tables and indexes, add late columns, rebuild, do
// the one-time clean-up, rename projects, and fill empty reports. Only a failure to create the
// tables is reported; every later step ignores its result, so a database that a step cannot fix
// still opens.
Resultado<std::shared_ptr<Store>> Novo(std::shared_ptr<db::Pool> pool, ResolverRaiz raiz,
                                       quadro::ResolverProjeto projeto) {
  if (!pool) return Falha("quadro: db obrigatório");
  auto ctx = Contexto::Fundo();
  std::string criar = "CREATE TABLE IF NOT EXISTS quadro_cards" + std::string(kDefinicaoCards) + ";" +
                      std::string(kIndicesCards) + std::string(kTabelaRelatorios);
  if (auto s = pool->Script(ctx, criar); !s) return Falha("quadro criar tabela", s.error());

  // ADD COLUMN fails when the column already exists, and that result is discarded. These run
  // before the rebuild, so on an old table the rebuild copies any columns just added.
  for (std::string_view c : {"arquivos", "texto", "sessao", "relatorio"}) {
    (void)pool->Exec(ctx, "ALTER TABLE quadro_cards ADD COLUMN " + std::string(c) + " TEXT NOT NULL DEFAULT ''");
  }
  (void)ReconstruirCards(ctx, *pool);
  (void)LimparPendenciasUmaVez(ctx, *pool);

  (void)pool->Exec(ctx,
                   "UPDATE quadro_cards SET projeto = 'Zelvanor 2.0' WHERE projeto = 'zelvanor-2.0' "
                   "OR (numero BETWEEN 65 AND 74 AND projeto IN ('', 'zelvanor-1.0', 'Zelvanor 1.0'))");
  (void)pool->Exec(ctx, "UPDATE quadro_relatorios SET projeto = 'Zelvanor 2.0' WHERE projeto IN ('zelvanor-2.0', '')");
  (void)pool->Exec(ctx,
                   "UPDATE quadro_relatorios SET texto = ? WHERE texto = '' OR texto = 'Relatorio completo registrado'",
                   {kRelatorioExemplo});
  return std::shared_ptr<Store>(new Store(std::move(pool), std::move(raiz), std::move(projeto)));
}

// The resolver is stored as an atomic shared pointer, so a reader takes a whole snapshot even
// while it is being replaced. An empty function is stored as null, which turns the resolver off.
void Store::DefinirResolverProjeto(quadro::ResolverProjeto f) {
  resolverProjeto_.store(f ? std::make_shared<const quadro::ResolverProjeto>(std::move(f)) : nullptr);
}

std::string Store::ResolverProjeto(const Contexto& ctx, const std::string& cwd, const std::string& projeto) {
  return resolverNome(ctx, cwd, projeto);
}

std::string Store::resolverNome(const Contexto& ctx, const std::string& cwd, const std::string& projeto) {
  // The resolver is loaded once, so a concurrent DefinirResolverProjeto cannot change which
  // resolver this call uses partway through.
  const auto resolver = resolverProjeto_.load();
  if (resolver) {
    // A non-empty answer from the resolver wins even over the built-in aliases below. The resolver
    // gets the raw, untrimmed name.
    if (auto n = (*resolver)(cwd, projeto); !n.empty()) return n;
  }
  std::string nome(texto::AparaEspacos(projeto));
  // The aliases are matched after trimming, so "  zelvanor-v2 " becomes the default project.
  if (nome == "zelvanor-2.0" || nome == "zelvanor2" || nome == "zelvanor-v2") return std::string(kProjetoPadrao);
  if (nome == "zelvanor-1.0") return "Zelvanor 1.0";
  if (!nome.empty()) return nome;
  // Nothing named: the project of the newest observer event, through the resolver.
  if (resolver && pool_) {
    std::string evCwd, evProjeto;
    (void)pool_->Consultar(ctx,
                           "SELECT cwd, projeto FROM observador_eventos WHERE cwd <> '' OR projeto <> '' "
                           "ORDER BY ts DESC, id DESC LIMIT 1",
                           {}, [&](const db::Stmt& l) {
                             evCwd = l.Texto(0);
                             evProjeto = l.Texto(1);
                           });
    // When an event has both a cwd and a project, only the cwd is passed. Events with both empty
    // are excluded by the WHERE clause, so they never hide an older event that has one of them.
    if (!evCwd.empty()) {
      if (auto n = (*resolver)(evCwd, ""); !n.empty()) return n;
    } else if (!evProjeto.empty()) {
      if (auto n = (*resolver)("", evProjeto); !n.empty()) return n;
    }
  }
  return std::string(kProjetoPadrao);
}

std::string Store::raizDoProjeto(const std::string& projeto) const {
  std::string r = resolverRaiz_ ? resolverRaiz_(projeto) : std::string();
  return r;  // empty: the process's working directory
}

// The version-2 names always come first, and the trimmed input is appended to them. An empty input
// appends "" so that rows with no project also match. The substring tests run in order, so
// "Zelvanor 1.0" contains "zelvanor" and lands in the version-2 set, while "app 1.0" reaches the
// 1.0 branch.
std::vector<std::string> projetosEquivalentes(std::string_view nome) {
  std::string n(texto::AparaEspacos(nome));
  std::vector<std::string> v2 = {"Zelvanor 2.0", "zelvanor-2.0", "zelvanor2", "zelvanor-v2"};
  if (n.empty()) {
    v2.emplace_back();
    return v2;
  }
  std::string baixo = texto::Minusculas(n);
  if (Contem(baixo, "zelvanor") || Contem(baixo, "v2") || Contem(baixo, "2.0")) {
    v2.push_back(n);
    return v2;
  }
  if (Contem(baixo, "1.0")) return {"Zelvanor 1.0", "zelvanor-1.0", "zelvanor1", n};
  return {n};
}

// Duplicates are removed while keeping first-seen order. For example, "zelvanor2" gives five names
// whose last one repeats the third, which leaves four and produces "projeto IN (?,?,?,?)". The
// names go out as bound arguments, never inside the SQL text.
std::pair<std::string, std::vector<std::string>> clausulaProjetosSQL(std::string_view coluna, std::string_view nome) {
  std::vector<std::string> nomes;
  for (auto& n : projetosEquivalentes(nome)) {
    bool repetido = false;
    for (const auto& x : nomes) repetido = repetido || x == n;
    if (!repetido) nomes.push_back(std::move(n));
  }
  std::string marcas;
  for (size_t i = 0; i < nomes.size(); i++) marcas += i ? ",?" : "?";
  return {std::string(coluna) + " IN (" + marcas + ")", std::move(nomes)};
}

ClausulaProjeto Clausula(std::string_view projeto) {
  auto [sql, nomes] = clausulaProjetosSQL("projeto", projeto);
  return {std::move(sql), std::move(nomes)};
}

// The argument order is antes, then the IN names, then depois. This matches a statement in which
// the IN clause sits between the caller's other placeholders.
std::vector<db::Arg> ClausulaProjeto::Args(std::initializer_list<db::Arg> antes,
                                          std::initializer_list<db::Arg> depois) const {
  std::vector<db::Arg> a(antes);
  for (const auto& n : nomes) a.emplace_back(n);
  a.insert(a.end(), depois.begin(), depois.end());
  return a;
}

// A number counts as done only when it equals exactly 1, so 2 and 0.5 do not. Text is trimmed,
// then counts if it contains ✔ anywhere or equals true, sim (any case) or 1. Lists and objects are
// formatted first and searched for ✔.
bool isFeito(const jsongo::Valor& v) {
  using T = jsongo::Valor::Tipo;
  switch (v.tipo()) {
    case T::Nulo:
      return false;
    case T::Booleano:
      return v.booleano();
    case T::Inteiro:
      return v.inteiro() == 1;
    case T::Natural:
      return v.natural() == 1;
    case T::Real:
      return v.real() == 1;
    case T::Texto: {
      auto t = texto::AparaEspacos(v.texto());
      return Contem(t, "✔") || texto::IguaisSemCaixa(t, "true") || texto::IguaisSemCaixa(t, "sim") || t == "1";
    }
    default:
      return Contem(FormatarValor(v), "✔");
  }
}

// Trailing dots are stripped before the checks, so "..." becomes empty and "Nenhuma." matches
// "nenhuma". Only whole-word placeholders are refused; "Nenhum pendente" and "N/A" still count as
// pending.
bool isPendenteValido(std::string_view s) {
  auto t = texto::AparaEspacos(s);
  while (!t.empty() && t.back() == '.') t.remove_suffix(1);
  if (t.empty() || t == "-" || t == "—") return false;
  std::string b = texto::Minusculas(t);
  return !(b == "nenhuma" || b == "nenhum" || b == "nada" || b == "none");
}

// Puts a backslash before backslash, % and _. The result only means the literal text inside a LIKE
// that declares backslash as its escape character.
std::string escaparLike(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (char c : s) {
    if (c == '\\' || c == '%' || c == '_') r += '\\';
    r += c;
  }
  return r;
}

}  // namespace zelva::quadro
