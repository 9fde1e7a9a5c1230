#!/usr/bin/env bash
# Installs a built tree into a scratch prefix and builds a host project
# against it twice: with find_package(Kavrel) and with pkg-config.
#
#   tests/consumer/run.sh [BUILD_DIR]      (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "consumer: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

pc=$(find "$prefix" -name kavrel.pc -print -quit)
[[ -n $pc ]] || fail "no kavrel.pc under $prefix"
export PKG_CONFIG_PATH=${pc%/*}
libdir=${PKG_CONFIG_PATH%/*}
version=$(pkg-config --modversion kavrel)
major=${version%%.*}

# The installed tree: the C interface and the library, nothing internal.
[[ -f $libdir/libkavrel.so.$version ]] || fail "no libkavrel.so.$version in $libdir"
[[ $(readlink "$libdir/libkavrel.so.$major") == "libkavrel.so.$version" ]] ||
  fail "libkavrel.so.$major does not link to libkavrel.so.$version"
[[ $(readlink "$libdir/libkavrel.so") == "libkavrel.so.$major" ]] ||
  fail "libkavrel.so does not link to libkavrel.so.$major"
soname=$(readelf -d "$libdir/libkavrel.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $soname == "libkavrel.so.$major" ]] || fail "SONAME is '$soname'"
for name in kavrel-decode; do
  [[ -f $libdir/lib$name.so.$version ]] || fail "no lib$name.so.$version in $libdir"
  [[ $(readlink "$libdir/lib$name.so.$major") == "lib$name.so.$version" ]] ||
    fail "lib$name.so.$major does not link to lib$name.so.$version"
done
headers=$(cd "$prefix/include" && find . -type f | sort | tr '\n' ' ')
[[ $headers == "./kavrel.h ./kavrel_decode.h " ]] || fail "installed headers: $headers"
[[ -z $(find "$prefix" -name '*.a') ]] || fail "a static library was installed"

# The package and the catalogue agree on the version (catalogue 256 = 1.0).
expected="protocols 30 version ${version%.*}
PELCO-D,n,8,1 pan left: FF 01 00 04 17 00 1C"

check() { # label, output
  [[ $2 == "$expected" ]] || fail "$1 printed:
$2
expected:
$expected"
  echo "consumer: $1 ok"
}

# 1. CMake: find_package(Kavrel 1.0 REQUIRED) and Kavrel::kavrel. The build
#    tree's RPATH finds the library.
cmake -S "$root/tests/consumer/project" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DKAVREL_DECODE_EXAMPLE="$root/examples/decode_example.c" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake" >/dev/null
check find_package "$("$work/cmake/consumer")"

# The decoder module through Kavrel::decode and through pkg-config.
decoded=$("$work/cmake/decode_consumer")
[[ $decoded == *"frame      7 bytes  pan-left, camera 0: YT_StartTurnLeft"* ]] ||
  fail "Kavrel::decode host printed: $decoded"
echo "consumer: Kavrel::decode ok"

# The package version file: same major version, no newer minor.
cat >"$work/versions.cmake" <<'CMAKE'
foreach(case IN ITEMS 1.0:TRUE 1:TRUE 1.0.0:TRUE 0.9:FALSE 1.1:FALSE 2.0:FALSE)
  string(REPLACE ":" ";" case "${case}")
  list(GET case 0 PACKAGE_FIND_VERSION)
  list(GET case 1 want)
  string(REGEX MATCHALL "[0-9]+" parts "${PACKAGE_FIND_VERSION}.0.0")
  list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
  list(GET parts 1 PACKAGE_FIND_VERSION_MINOR)
  list(GET parts 2 PACKAGE_FIND_VERSION_PATCH)
  set(PACKAGE_FIND_VERSION_COUNT 2)
  unset(PACKAGE_VERSION_COMPATIBLE)
  include(${VERSION_FILE})
  if(NOT "${PACKAGE_VERSION_COMPATIBLE}" STREQUAL "${want}")
    message(FATAL_ERROR "find_package(Kavrel ${PACKAGE_FIND_VERSION}) against ${PACKAGE_VERSION}: compatible '${PACKAGE_VERSION_COMPATIBLE}', want ${want}")
  endif()
endforeach()
CMAKE
cmake -DVERSION_FILE="$libdir/cmake/Kavrel/KavrelConfigVersion.cmake" -P "$work/versions.cmake" ||
  fail "version file"
echo "consumer: version matching ok"

# 2. pkg-config and a plain compiler; the loader finds the library through
#    LD_LIBRARY_PATH.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$work/consumer_pc" \
  "$root/tests/consumer/project/main.c" $(pkg-config --cflags --libs kavrel)
check pkg-config "$(LD_LIBRARY_PATH=$libdir "$work/consumer_pc")"

# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$work/decode_pc" \
  "$root/examples/decode_example.c" $(pkg-config --cflags --libs kavrel-decode)
[[ $(LD_LIBRARY_PATH=$libdir "$work/decode_pc") == "$decoded" ]] || fail "pkg-config kavrel-decode host"
echo "consumer: pkg-config kavrel-decode ok"
