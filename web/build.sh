#!/usr/bin/env bash
# Builds the WebAssembly engine, the npm package and the page:
#   build/wasm/                 the C API's memory core compiled by emcmake
#                               (CMake with -DBRIMLE_CORE_ONLY=ON: decoders,
#                               reader, core; no host, no front end)
#   web/package/dist/           brimle-core.js and brimle-core.wasm, beside the
#                               package's own index.js and index.d.ts
#   build/web/site/             the page: web/site/ with the package and the
#                               zip library copied in, ready to serve
# Installs Debian's Emscripten when it is missing (scripts/setup.sh web) and
# the page's npm dependencies (npm ci in web/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh web
jobs=${BRIMLE_JOBS:-4}

# Debian's Emscripten runs its JavaScript helpers (acorn, terser) with the
# installed node, which does not look in Debian's module folder by itself.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
# Emscripten keeps its cache of system libraries in its own folder by
# default; a folder of the build tree keeps the build to itself.
export EM_CACHE=${EM_CACHE:-$PWD/build/emcache}
if [ ! -d "$EM_CACHE" ]; then
  mkdir -p "$EM_CACHE"
  cp -r /usr/share/emscripten/cache/. "$EM_CACHE"/ 2>/dev/null || true
fi

emcmake cmake -S . -B build/wasm -DCMAKE_BUILD_TYPE=Release -DBRIMLE_CORE_ONLY=ON >/dev/null
cmake --build build/wasm -j"$jobs" --target brimle_static

exports=(brimle_version brimle_status_text brimle_method_name brimle_probe brimle_close
  brimle_next_entry brimle_read_block brimle_read_all brimle_member_status brimle_skip_data
  brimle_error_string brimle_error_offset brimle_entry_position brimle_seek_entry
  brimle_reopen_memory bw_layout bw_open bw_position_new bw_heap_in_use malloc free)
list=$(printf '"_%s",' "${exports[@]}")
mkdir -p web/package/dist
# The web environment: its loader takes the .wasm from `wasmBinary` when
# given one (Node: the package reads the file itself, since the loader's
# fetch() cannot take a file path and its Node code needs __dirname, which
# an ES module lacks), else fetches it beside the loader (a browser).
# The heap starts at 16 MiB and grows up to 2 GiB: an archive is copied in.
emcc -O3 -std=c11 -Wall -Wextra -Werror -Iinclude -c web/src/glue.c -o build/wasm/glue.o
em++ -O3 build/wasm/glue.o build/wasm/libbrimle.a \
  -o web/package/dist/brimle-core.js \
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createBrimleCore -sENVIRONMENT=web \
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=16MB -sMAXIMUM_MEMORY=2GB \
  -sFILESYSTEM=0 -sASSERTIONS=0 -sTOTAL_STACK=262144 \
  -sEXPORTED_FUNCTIONS="[${list%,}]" \
  -sEXPORTED_RUNTIME_METHODS='["HEAPU8","HEAP32","HEAPU32"]' \
  -Werror
ls -l web/package/dist

# The page: its own files, the package, and the zip library from npm.
(cd web && npm ci --no-audit --no-fund >/dev/null)
site=build/web/site
rm -rf "$site"
mkdir -p "$site/brimle/dist"
cp web/site/index.html web/site/style.css web/site/app.js "$site"/
cp web/package/index.js "$site/brimle/"
cp web/package/dist/brimle-core.js web/package/dist/brimle-core.wasm "$site/brimle/dist/"
cp web/node_modules/fflate/umd/index.js "$site/fflate.js"
echo "page: $site, $(du -cb "$site"/*.* "$site"/brimle/*.js "$site"/brimle/dist/* | tail -1 | cut -f1) bytes"
