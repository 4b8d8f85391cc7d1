#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when they are
# missing.  Safe to run again: it installs nothing that is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libtiff-dev libpng-dev libcurl4-openssl-dev libtiff-tools
  python3 python3-pyftpdlib
  libcli11-dev nlohmann-json3-dev libisal-dev libqpdf-dev libjbig2dec0-dev libsqlite3-dev liblcms2-dev
  qpdf poppler-utils mupdf-tools img2pdf gdal-bin graphicsmagick
  libmicrohttpd-dev libjpeg62-turbo-dev nginx-light curl
  default-jre-headless libpdfbox2-java libactivation-java libjaxb-api-java
  libtesseract-dev tesseract-ocr-eng fonts-dejavu-core
)
# Extra sets: "fuzz" for the sanitizer and fuzzing runs, "lint" for the
# layout check (scripts/check-format.sh), "m32" for the
# 32-bit build, "slurm" for the single-node cluster of the batch test,
# "bench" for the converters, servers and timers that bench/compare.sh,
# bench/ocr.sh and bench/serve_compare.sh run, "browser" for the pages'
# test in headless Chromium (Node.js with npm: a machine whose Node.js
# brings its own npm keeps it).
for extra in "$@"; do
  case "$extra" in
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    lint) packages+=(clang-format) ;;
    m32) packages+=(g++-multilib googletest) ;;
    slurm) packages+=(slurm-wlm munge) ;;
    bench) packages+=(imagemagick hyperfine time ocrmypdf bc wrk iipimage-server spawn-fcgi libvips-tools) ;;
    browser)
      packages+=(chromium nodejs)
      command -v npm >/dev/null 2>&1 || packages+=(npm)
      ;;
    *) echo "install-deps: unknown set '$extra'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
