// Turns a core module into a component as `jco embed` and then `jco new --wasi-reactor` do, in one process
// and through jco's wasm-tools alone: its command line loads its other tools as well, each a large module that
// node compiles at every start.
//   node --liftoff-only componentize_guest.mjs <jco's install folder> <core.wasm> <wit folder> <output.wasm>
import { readFile, writeFile } from 'node:fs/promises';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const [tools, core, wit, output] = process.argv.slice(2);
const jco = resolve(tools, 'node_modules/@bytecodealliance/jco');
const { $init, tools: wasmTools } = await import(pathToFileURL(resolve(jco, 'obj/wasm-tools.js')).href);
await $init;
const embedded = wasmTools.componentEmbed({ binary: await readFile(core), witPath: resolve(wit) });
const adapter = await readFile(resolve(jco, 'lib/wasi_snapshot_preview1.reactor.wasm'));
await writeFile(output, wasmTools.componentNew(embedded, [['wasi_snapshot_preview1', adapter.buffer]]));
