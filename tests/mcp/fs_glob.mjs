// The real "fs" plus the `globSync` the conformance suite calls: `globSync('**/checks.json',
// { cwd })`, paths relative to cwd, at any depth. Only "**/<name>" and a bare "<name>" are
// understood; any other pattern throws, so a newer suite needing more fails loudly.
import fs from 'node:fs';
import path from 'node:path';

export * from 'node:fs';
export default fs;

export function globSync(padrao, opcoes = {}) {
  if (typeof padrao !== 'string') throw new TypeError('globSync: só um padrão de texto é suportado');
  const cwd = opcoes.cwd === undefined ? process.cwd() : String(opcoes.cwd);
  const fundo = padrao.startsWith('**/');
  const nome = fundo ? padrao.slice(3) : padrao;
  if (nome === '' || /[*?[\]{}!/\\]/.test(nome)) throw new Error('globSync: padrão não suportado: ' + padrao);
  if (!fundo) return fs.existsSync(path.join(cwd, nome)) ? [nome] : [];
  let itens;
  try {
    itens = fs.readdirSync(cwd, { recursive: true });
  } catch (e) {
    if (e.code === 'ENOENT' || e.code === 'ENOTDIR') return [];
    throw e;
  }
  return itens.filter((p) => path.basename(p) === nome);
}
