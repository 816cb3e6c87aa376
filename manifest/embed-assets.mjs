// Turns the built pages into the program's asset table: each file brotli-compressed into a
// generated C++ source, with its MIME type, plus the sorted SHA-256 hashes of the scripts.
// usage: node embed-assets.mjs <dist folder> <output .cpp>
import { readdirSync, readFileSync, writeFileSync, statSync } from "node:fs";
import { join, relative, extname } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { createHash } from "node:crypto";

const [dist, out] = process.argv.slice(2);
if (!dist || !out) {
  console.error("usage: node embed-assets.mjs <dist folder> <output .cpp>");
  process.exit(2);
}

const mimeTypes = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/vnd.microsoft.icon",
};

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? walk(full) : [full];
  });
}

const files = walk(dist).sort();
const entries = [];
const scriptHashes = [];
let body = "";
files.forEach((file, i) => {
  const content = readFileSync(file);
  const path = "/" + relative(dist, file).split("\\").join("/");
  const mime = mimeTypes[extname(file)];
  if (!mime) throw new Error(`no MIME type for ${path}`);
  const stored = brotliCompressSync(content, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: content.length },
  });
  if (extname(file) === ".js") {
    scriptHashes.push(`'sha256-${createHash("sha256").update(content).digest("base64")}'`);
  }
  const bytes = [];
  for (let k = 0; k < stored.length; k += 32) {
    bytes.push(Array.from(stored.subarray(k, k + 32)).join(","));
  }
  body += `alignas(16) const unsigned char asset_${i}[] = {\n${bytes.join(",\n")}};\n`;
  entries.push(`    {"${path}", "${mime}", asset_${i}, sizeof(asset_${i}), ${content.length}u},`);
});
scriptHashes.sort();

const source = `// Generated from the built pages. Do not edit.
#include "manifest/assets.hpp"

namespace varnex::manifest {
namespace {
${body}
const EmbeddedAsset entries[] = {
${entries.join("\n")}
};
const std::string_view script_hashes[] = {
${scriptHashes.map((h) => `    "${h}",`).join("\n")}
};
}  // namespace

std::span<const EmbeddedAsset> embedded_assets() { return entries; }
std::span<const std::string_view> embedded_script_hashes() { return script_hashes; }
}  // namespace varnex::manifest
`;
writeFileSync(out, source);
