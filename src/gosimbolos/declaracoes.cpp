// The top-level declarations of one Go file for the outlines, read from the syntax tree
// so that callers outside this library need not know the tree.
#include "gosimbolos/gosimbolos.h"
#include "gosimbolos/sintaxe.h"

namespace zelva::gosimbolos {

namespace {

// An absent comment group gives empty text.
std::string textoDoc(const CommentGroup* g) { return g ? g->Texto() : std::string(); }

// "T" or "*T" when the receiver's type is written so; "" otherwise (generic, qualified,
// parenthesised).
std::string receptorEscrito(const FuncDecl& f) {
  if (!f.recv || f.recv->lista.empty() || !f.recv->lista[0]->tipo) return {};
  const Expr* t = f.recv->lista[0]->tipo.get();
  std::string prefixo;
  // Only one star is stripped. What remains must be a bare identifier: `Par[K]` or a parenthesised
  // type gives an empty result.
  if (const auto* st = t->Como<StarExpr>()) {
    prefixo = "*";
    t = st->x.get();
  }
  const auto* id = t ? t->Como<Ident>() : nullptr;
  return id ? prefixo + id->nome : std::string();
}

}  // namespace

// Parses one source, with comments only if asked, and returns the parse error unchanged. It then
// goes through the top-level declarations in source order, taking functions, methods and each type
// spec; other declarations are skipped.
Resultado<DeclaracoesGo> Declaracoes(std::string_view fonte, OpcoesDeclaracoes opcoes) {
  auto r = LerArquivo(fonte, {}, OpcoesLeitura{.comentarios = opcoes.comentarios});
  if (!r) return std::unexpected(r.error());
  const Arquivo& a = **r;
  DeclaracoesGo out;
  if (a.pacote) out.Pacote = a.pacote->nome;
  for (const auto& d : a.decls) {
    if (const auto* f = d->Como<FuncDecl>()) {
      DeclaracaoGo s;
      s.Nome = f->nome ? f->nome->nome : "";
      // For functions, `Linha` and `LinhaDecl` match; a leading doc comment doesn't move them, so
      // `Soma` starts at its `func` line.
      s.Linha = s.LinhaDecl = f->tipo ? f->tipo->pos.linha : f->pos.linha;
      s.Fim = s.FimDecl = f->fim.linha;
      s.Doc = textoDoc(f->doc);
      if (opcoes.assinaturas) s.Assinatura = AssinaturaFunc(a, *f);
      // Any receiver makes a method. `Receptor` is the base type name from `BaseReceptor`, which
      // can be empty; the tests expect an empty one for the parenthesised `(Item)`.
      if (f->recv && !f->recv->lista.empty()) {
        s.Genero = DeclaracaoGo::GeneroDecl::Metodo;
        const Ident* base = BaseReceptor(*f);
        if (base) s.Receptor = base->nome;
        s.ReceptorEscrito = receptorEscrito(*f);
      } else {
        s.Genero = DeclaracaoGo::GeneroDecl::Funcao;
      }
      out.Decls.push_back(std::move(s));
      continue;
    }
    const auto* g = d->Como<GenDecl>();
    if (!g || g->tok != Tok::TYPE) continue;
    for (const auto& sp : g->specs) {
      const auto* t = sp->Como<TypeSpec>();
      if (!t || !t->nome || !t->tipo) continue;
      DeclaracaoGo s;
      s.Nome = t->nome->nome;
      if (t->tipo->kind == Kind::StructType) {
        s.Genero = DeclaracaoGo::GeneroDecl::Struct;
      } else if (t->tipo->kind == Kind::InterfaceType) {
        s.Genero = DeclaracaoGo::GeneroDecl::Interface;
      } else {
        // Only types that are neither struct nor interface get a signature.
        s.Genero = DeclaracaoGo::GeneroDecl::Tipo;
        if (opcoes.assinaturas) s.Assinatura = AssinaturaTipo(a, *t);
      }
      // `Linha`/`Fim` span the spec; `LinhaDecl`/`FimDecl` span the whole `type` declaration, up
      // to its closing parenthesis when grouped. `Leitor` gives 8, 8, 6, 10.
      s.Linha = t->nome->pos.linha;
      s.Fim = t->tipo->fim.linha;
      s.LinhaDecl = g->pos.linha;
      s.FimDecl = g->rparen.Valida() ? g->rparen.linha : g->fim.linha;
      // The spec's own doc wins, and the declaration's doc is the fallback; that fallback is where
      // an ungrouped type such as `Item` gets its comment.
      s.Doc = textoDoc(t->doc ? t->doc : g->doc);
      out.Decls.push_back(std::move(s));
    }
  }
  return out;
}

}  // namespace zelva::gosimbolos
