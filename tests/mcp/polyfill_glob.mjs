// Preload for the conformance suite under Node 20: its entry imports `globSync` from "fs", which
// Node only gained in 22, so the import fails before any scenario runs. A builtin's export list
// is fixed once loaded, so patching the fs object is not enough: a resolve hook hands the suite
// an "fs" that is the real one plus `globSync` (fs_glob.mjs). On a Node that has it, nothing is done.
// Use: node --import ./polyfill_glob.mjs <script>
import fs from 'node:fs';
import { register } from 'node:module';
import { isMainThread } from 'node:worker_threads';

const fsComGlob = new URL('./fs_glob.mjs', import.meta.url).href;

export async function resolve(especificador, contexto, proximo) {
  if ((especificador === 'fs' || especificador === 'node:fs') && contexto.parentURL !== fsComGlob)
    return { url: fsComGlob, shortCircuit: true };
  return proximo(especificador, contexto);
}

// Evaluated again in the hooks' own thread, where it must not register itself a second time.
if (typeof fs.globSync !== 'function' && isMainThread) register(import.meta.url);
