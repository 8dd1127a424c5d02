// Command gotypes-ref loads a Go module folder with the standard library's type
// checker, the same way our analysis does (one package per folder, in-package and
// external tests, packages outside the module resolving to empty ones), and prints
// its definitions, uses and interface links one per line, so that the C++ tests can
// compare both.
//
// Output lines (tab-separated):
//   P <packages> <files>
//   D <key> <kind> <name> <pkgpath> <pkgname> <receiver> <test 0|1> <signature>
//   U <objkey> <file:line:col> <enclosing key or -> <call 0|1> <test 0|1>
//   I <method key> <interface method key>
package main

import (
	"bufio"
	"fmt"
	"go/ast"
	"go/build"
	"go/parser"
	"go/token"
	"go/types"
	"io/fs"
	"os"
	"path/filepath"
	"runtime"
	"sort"
	"strings"
)

type def struct {
	chave, nome, pacote, pacoteCur, receptor, tipo, assinatura string
	teste                                                      bool
	obj                                                        types.Object
}

type pacote struct {
	caminho, nome, dir      string
	base, testes, externos  []string
	tipo                    *types.Package
	checando                bool
}

type carregador struct {
	raiz, modulo string
	fset         *token.FileSet
	pkgs         map[string]*pacote
	asts         map[string]*ast.File
	defs         []*def
	out          *bufio.Writer
	ctx          build.Context
}

func lerModulo(raiz string) string {
	b, err := os.ReadFile(filepath.Join(raiz, "go.mod"))
	if err != nil {
		return ""
	}
	for _, l := range strings.Split(string(b), "\n") {
		l = strings.TrimSpace(l)
		if strings.HasPrefix(l, "module ") {
			return strings.Trim(strings.TrimSpace(l[len("module "):]), "\"")
		}
	}
	return ""
}

func (c *carregador) rel(p string) string {
	r, err := filepath.Rel(c.raiz, p)
	if err != nil {
		return p
	}
	return filepath.ToSlash(r)
}

func (c *carregador) pos(p token.Pos) (string, int, int) {
	ps := c.fset.Position(p)
	return c.rel(ps.Filename), ps.Line, ps.Column
}

func (c *carregador) chave(p token.Pos, nome string) string {
	f, l, col := c.pos(p)
	return fmt.Sprintf("%s:%d:%d:%s", f, l, col, nome)
}

func semTest(s string) string {
	if len(s) >= 5 && strings.HasSuffix(s, "_test") {
		return s[:len(s)-5]
	}
	return s
}

func (c *carregador) emModulo(o types.Object) bool {
	if o == nil || o.Pkg() == nil || !o.Pos().IsValid() {
		return false
	}
	_, ok := c.pkgs[semTest(o.Pkg().Path())]
	return ok
}

func quaseGlobal(o types.Object) bool {
	return o.Pkg() != nil && o.Parent() == o.Pkg().Scope()
}

func nomeDoCaminho(p string) string {
	p = strings.TrimRight(p, "/")
	els := strings.Split(p, "/")
	n := els[len(els)-1]
	if strings.HasPrefix(n, "v") && len(n) <= 3 && strings.Contains(p, "/") && len(els) >= 2 {
		n = els[len(els)-2]
	}
	return strings.ReplaceAll(n, "-", "_")
}

func (c *carregador) Import(path string) (*types.Package, error) {
	if p, ok := c.pkgs[path]; ok && len(p.base) > 0 && !p.checando {
		return c.checarBase(p), nil
	}
	pk := types.NewPackage(path, nomeDoCaminho(path))
	pk.MarkComplete()
	return pk, nil
}

func (c *carregador) check(path string, files []string) (*types.Package, *types.Info) {
	conf := types.Config{Importer: c, Error: func(error) {}, FakeImportC: true}
	info := &types.Info{Defs: map[*ast.Ident]types.Object{}, Uses: map[*ast.Ident]types.Object{}}
	var fs []*ast.File
	for _, f := range files {
		fs = append(fs, c.asts[f])
	}
	pk, _ := conf.Check(path, c.fset, fs, info)
	return pk, info
}

func (c *carregador) checarBase(p *pacote) *types.Package {
	if p.tipo != nil {
		return p.tipo
	}
	p.checando = true
	defer func() { p.checando = false }()
	pk, info := c.check(p.caminho, p.base)
	if pk == nil {
		pk = types.NewPackage(p.caminho, p.nome)
		pk.MarkComplete()
	}
	p.tipo = pk
	c.guardar(info, p.base)
	return pk
}

func (c *carregador) coletar(p *pacote) {
	if len(p.base) > 0 {
		c.checarBase(p)
	}
	if len(p.testes) > 0 {
		all := append(append([]string{}, p.base...), p.testes...)
		_, info := c.check(p.caminho, all)
		c.guardar(info, p.testes)
	}
	if len(p.externos) > 0 {
		_, info := c.check(p.caminho+"_test", p.externos)
		c.guardar(info, p.externos)
	}
}

func qual(p *types.Package) string { return p.Name() }

func (c *carregador) novaDef(o types.Object) *def {
	if !c.emModulo(o) {
		return nil
	}
	f, l, col := c.pos(o.Pos())
	d := &def{nome: o.Name(), pacote: semTest(o.Pkg().Path()), pacoteCur: semTest(o.Pkg().Name()),
		teste: strings.HasSuffix(f, "_test.go"), obj: o, chave: fmt.Sprintf("%s:%d:%d:%s", f, l, col, o.Name())}
	switch o := o.(type) {
	case *types.TypeName:
		if !quaseGlobal(o) {
			return nil
		}
		d.tipo, d.assinatura = "tipo", types.ObjectString(o, qual)
	case *types.Const:
		if !quaseGlobal(o) {
			return nil
		}
		d.tipo, d.assinatura = "const", types.ObjectString(o, qual)
	case *types.Var:
		if o.IsField() {
			d.tipo, d.assinatura = "campo", "campo "+o.Name()+" "+types.TypeString(o.Type(), qual)
		} else if quaseGlobal(o) {
			d.tipo, d.assinatura = "var", types.ObjectString(o, qual)
		} else {
			return nil
		}
	case *types.Func:
		sig, _ := o.Type().(*types.Signature)
		if sig != nil && sig.Recv() != nil {
			t := sig.Recv().Type()
			if p, ok := t.(*types.Pointer); ok {
				t = p.Elem()
			}
			if n, ok := t.(*types.Named); ok {
				d.receptor = n.Origin().Obj().Name()
				d.tipo = "metodo"
			} else {
				d.tipo = "func"
			}
		} else {
			d.tipo = "func"
		}
	default:
		return nil
	}
	return d
}

type faixa struct {
	de, ate token.Pos
	chave   string
}

func (c *carregador) guardar(info *types.Info, arquivos []string) {
	if info == nil {
		return
	}
	nomes := map[string]bool{}
	for _, f := range arquivos {
		nomes[c.fset.File(c.asts[f].Package).Name()] = true
	}
	dentro := func(p token.Pos) bool {
		tf := c.fset.File(p)
		return tf != nil && nomes[tf.Name()]
	}
	for id, o := range info.Defs {
		if o == nil || id.Name == "_" || !dentro(id.Pos()) {
			continue
		}
		if d := c.novaDef(o); d != nil {
			c.defs = append(c.defs, d)
		}
	}
	for _, fn := range arquivos {
		f := c.asts[fn]
		teste := strings.HasSuffix(fn, "_test.go")
		marcas := map[token.Pos]bool{}
		ast.Inspect(f, func(n ast.Node) bool {
			if ce, ok := n.(*ast.CallExpr); ok {
				e := ce.Fun
				for {
					if p, ok := e.(*ast.ParenExpr); ok {
						e = p.X
					} else {
						break
					}
				}
				if ix, ok := e.(*ast.IndexExpr); ok {
					e = ix.X
				}
				switch x := e.(type) {
				case *ast.Ident:
					marcas[x.Pos()] = true
				case *ast.SelectorExpr:
					marcas[x.Sel.Pos()] = true
				}
			}
			return true
		})
		var faixas []faixa
		for _, d := range f.Decls {
			if fd, ok := d.(*ast.FuncDecl); ok {
				if o := info.Defs[fd.Name]; o != nil {
					faixas = append(faixas, faixa{fd.Pos(), fd.End(), c.chave(fd.Name.Pos(), fd.Name.Name)})
				}
			}
		}
		quem := func(p token.Pos) string {
			for _, fx := range faixas {
				if fx.de <= p && p <= fx.ate {
					return fx.chave
				}
			}
			return "-"
		}
		ast.Inspect(f, func(n ast.Node) bool {
			id, ok := n.(*ast.Ident)
			if !ok {
				return true
			}
			o := info.Uses[id]
			if o == nil || !c.emModulo(o) {
				return true
			}
			ko := c.chave(o.Pos(), o.Name())
			ku := c.chave(id.Pos(), id.Name)
			if ko == ku {
				return true
			}
			chamada, t := 0, 0
			if marcas[id.Pos()] {
				chamada = 1
			}
			if teste {
				t = 1
			}
			fl, l, col := c.pos(id.Pos())
			fmt.Fprintf(c.out, "U\t%s\t%s:%d:%d\t%s\t%d\t%d\n", ko, fl, l, col, quem(id.Pos()), chamada, t)
			return true
		})
	}
}

func (c *carregador) ligarInterfaces() {
	type ifc struct {
		nome string
		t    *types.Interface
		def  map[string]*def
	}
	var ifcs []*ifc
	var concretos []*def
	for _, d := range c.defs {
		if d.tipo != "tipo" || d.teste {
			continue
		}
		if it, ok := d.obj.Type().Underlying().(*types.Interface); ok && it.NumMethods() > 0 {
			ifcs = append(ifcs, &ifc{nome: d.pacoteCur + "." + d.nome, t: it, def: map[string]*def{}})
		} else if _, ok := d.obj.Type().(*types.Named); ok && !d.obj.(*types.TypeName).IsAlias() {
			if _, ok := d.obj.Type().Underlying().(*types.Interface); !ok {
				concretos = append(concretos, d)
			}
		}
	}
	campos := map[types.Object]*def{}
	metodos := map[string]*def{}
	for _, d := range c.defs {
		if d.tipo == "campo" {
			campos[d.obj] = d
		}
	}
	for _, d := range c.defs {
		if d.tipo != "tipo" {
			continue
		}
		if st, ok := d.obj.Type().Underlying().(*types.Struct); ok {
			for i := 0; i < st.NumFields(); i++ {
				if f := campos[st.Field(i)]; f != nil && f.receptor == "" {
					f.receptor = d.nome
				}
			}
		}
	}
	for _, d := range c.defs {
		if d.tipo == "metodo" {
			metodos[d.pacote+"."+d.receptor+"."+d.nome] = d
		}
	}
	porObj := map[types.Object]*def{}
	for _, d := range c.defs {
		porObj[d.obj] = d
	}
	for _, i := range ifcs {
		for k := 0; k < i.t.NumMethods(); k++ {
			m := i.t.Method(k)
			if d := porObj[m]; d != nil {
				i.def[m.Name()] = d
			}
		}
	}
	for _, t := range concretos {
		T := t.obj.Type()
		for _, i := range ifcs {
			if types.Implements(T, i.t) || types.Implements(types.NewPointer(T), i.t) {
				for nome, md := range i.def {
					if m := metodos[t.pacote+"."+t.nome+"."+nome]; m != nil {
						fmt.Fprintf(c.out, "I\t%s\t%s\n", m.chave, md.chave)
					}
				}
			}
		}
	}
}

func main() {
	if len(os.Args) != 2 {
		fmt.Fprintln(os.Stderr, "usage: gotypes-ref <root>")
		os.Exit(2)
	}
	raiz, err := filepath.Abs(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	// A root that is itself a link is followed (the walk below follows no other link).
	if r, err := filepath.EvalSymlinks(raiz); err == nil {
		raiz = r
	}
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	c := &carregador{raiz: raiz, modulo: lerModulo(raiz), fset: token.NewFileSet(),
		pkgs: map[string]*pacote{}, asts: map[string]*ast.File{}, out: out, ctx: build.Default}
	c.ctx.CgoEnabled = false
	c.ctx.GOOS, c.ctx.GOARCH = runtime.GOOS, runtime.GOARCH
	porPasta := map[string][]string{}
	filepath.WalkDir(raiz, func(p string, e fs.DirEntry, err error) error {
		if err != nil {
			if e != nil && e.IsDir() {
				return filepath.SkipDir
			}
			return nil
		}
		if e.IsDir() {
			if p != raiz {
				n := e.Name()
				if strings.HasPrefix(n, ".") || n == "vendor" || n == "testdata" || n == "node_modules" || n == "_obj" {
					return filepath.SkipDir
				}
			}
			return nil
		}
		if strings.HasSuffix(e.Name(), ".go") {
			porPasta[filepath.Dir(p)] = append(porPasta[filepath.Dir(p)], e.Name())
		}
		return nil
	})
	arquivos := 0
	for dir, nomes := range porPasta {
		caminho := c.modulo
		if dir != raiz {
			r := c.rel(dir)
			if c.modulo == "" {
				caminho = r
			} else {
				caminho = c.modulo + "/" + r
			}
		}
		sort.Strings(nomes)
		p := &pacote{caminho: caminho, dir: dir}
		primeiroTeste := ""
		for _, n := range nomes {
			if ok, err := c.ctx.MatchFile(dir, n); err != nil || !ok {
				continue
			}
			full := filepath.Join(dir, n)
			f, err := parser.ParseFile(c.fset, full, nil, parser.SkipObjectResolution)
			if err != nil {
				continue
			}
			arquivos++
			c.asts[full] = f
			switch {
			case strings.HasSuffix(n, "_test.go") && strings.HasSuffix(f.Name.Name, "_test"):
				p.externos = append(p.externos, full)
			case strings.HasSuffix(n, "_test.go"):
				p.testes = append(p.testes, full)
				if primeiroTeste == "" {
					primeiroTeste = f.Name.Name
				}
			default:
				p.base = append(p.base, full)
				p.nome = f.Name.Name
			}
		}
		if len(p.base) == 0 {
			p.nome = primeiroTeste
		}
		if len(p.base)+len(p.testes)+len(p.externos) > 0 {
			c.pkgs[caminho] = p
		}
	}
	fmt.Fprintf(out, "P\t%d\t%d\n", len(c.pkgs), arquivos)
	var caminhos []string
	for k := range c.pkgs {
		caminhos = append(caminhos, k)
	}
	sort.Strings(caminhos)
	for _, k := range caminhos {
		c.coletar(c.pkgs[k])
	}
	c.ligarInterfaces()
	for _, d := range c.defs {
		t := 0
		if d.teste {
			t = 1
		}
		fmt.Fprintf(out, "D\t%s\t%s\t%s\t%s\t%s\t%s\t%d\t%s\n", d.chave, d.tipo, d.nome, d.pacote, d.pacoteCur, d.receptor, t, d.assinatura)
	}
}
