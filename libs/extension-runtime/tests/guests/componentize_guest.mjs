// Turns the guests' core modules into components as `jco embed` and then `jco new --wasi-reactor` do, all in
// one process and through jco's wasm-tools alone: loading wasm-tools (70 MB of WebAssembly) took most of a
// guest's build, and jco's command line loads its other tools as well.
//   node --liftoff-only componentize_guest.mjs <jco's install folder> <work dir> <output dir> <name>...
// reads <work dir>/<name>.core.wasm and the world folder <work dir>/<name>.wit (build_guest.sh writes both)
// and writes <output dir>/<name>.wasm.
import { readFile, writeFile } from 'node:fs/promises';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const [tools, work, output, ...names] = process.argv.slice(2);
const jco = resolve(tools, 'node_modules/@bytecodealliance/jco');
const { $init, tools: wasmTools } = await import(pathToFileURL(resolve(jco, 'obj/wasm-tools.js')).href);
await $init;
for (const name of names) {
  const adapter = await readFile(resolve(jco, 'lib/wasi_snapshot_preview1.reactor.wasm'));
  const core = await readFile(resolve(work, `${name}.core.wasm`));
  const embedded = wasmTools.componentEmbed({ binary: core, witPath: resolve(work, `${name}.wit`) });
  await writeFile(resolve(output, `${name}.wasm`),
                  wasmTools.componentNew(embedded, [['wasi_snapshot_preview1', adapter.buffer]]));
}
