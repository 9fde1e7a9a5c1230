#!/usr/bin/env bash
# clang-tidy over every library source in src/exports/ and src/protocols/ (whatever
# units exist), with the checks of .clang-tidy. Exit status 1 on any finding.
#   tools/tidy.sh [build-dir]     (default build/tidy)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/tidy}
tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [[ -z $tidy ]]; then
  echo "tidy.sh: clang-tidy not found (Debian package clang-tidy)" >&2
  exit 2
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DKAVREL_BUILD_TESTS=OFF >/dev/null

shopt -s nullglob
sources=(src/exports/*.cpp src/protocols/*.cpp)
echo "clang-tidy: ${#sources[@]} sources"
printf '%s\n' "${sources[@]}" |
  xargs -P "$(nproc)" -n 1 "$tidy" -p "$build" --quiet 2> >(grep -v -E '^[0-9]+ warnings? generated' >&2)
echo "clang-tidy: clean"
