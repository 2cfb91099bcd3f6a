// Writes app-context.json, what the desktop window is built from: the main window, the asset
// table of the front-end build, the page's policy, the window icon and the permitted names.
// Usage: node tools/app-context.mjs <dist folder> <output file>
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { extname, join, relative, sep } from "node:path";
import {
  contentSecurityPolicy,
  mainWindow,
  permissionSets,
  productName,
  shellCommands,
  version,
} from "./app-context-data.mjs";

const [dist, output] = process.argv.slice(2);
if (!dist || !output) {
  console.error("usage: node tools/app-context.mjs <dist folder> <output file>");
  process.exit(2);
}

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

function files(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    return entry.isDirectory() ? files(path) : [path];
  });
}

const assets = files(dist)
  .map((file) => {
    const bytes = readFileSync(file);
    const type = contentTypes[extname(file)];
    if (!type) throw new Error(`no content type for ${file}`);
    return {
      path: "/" + relative(dist, file).split(sep).join("/"),
      file: relative(dist, file).split(sep).join("/"),
      contentType: type,
      size: bytes.length,
      sha256: createHash("sha256").update(bytes).digest("hex"),
    };
  })
  .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));

const windowIcon = assets.find((asset) => /^\/assets\/32x32-[^/]+\.png$/.test(asset.path));
if (!assets.some((asset) => asset.path === "/index.html") || !windowIcon) {
  throw new Error(`${dist} is not a complete front-end build`);
}

const context = {
  product: { name: productName, version, packageName: "orvane-desktop" },
  window: mainWindow,
  assets,
  contentSecurityPolicy,
  icons: { window: windowIcon.path },
  permissions: {
    windows: [mainWindow.label],
    sets: Object.entries(permissionSets).map(([name, commands]) => ({ name, commands })),
    shellCommands,
  },
};

writeFileSync(output, JSON.stringify(context, null, 2) + "\n");
