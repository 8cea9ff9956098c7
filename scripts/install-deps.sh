#!/usr/bin/env bash
# Installs what the build and tests need from Debian's packages, skipping what is there.
# Usage: scripts/install-deps.sh [native|windows|all]   (default: native)
set -euo pipefail
what=${1:-native}

native=(cmake ninja-build g++ clang libclang-rt-14-dev llvm libgtest-dev libgmock-dev
        libbenchmark-dev googletest xdelta3 hyperfine fonts-dejavu-core fonts-quicksand libdivsufsort-dev libssl-dev
        python3 time)
windows=(gcc-mingw-w64-i686 g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386
         xvfb xdotool imagemagick x11-utils fonts-wine libxrender1:i386)

want=()
case "$what" in
  native) want=("${native[@]}") ;;
  windows) want=("${windows[@]}") ;;
  all) want=("${native[@]}" "${windows[@]}") ;;
  *) echo "usage: $0 [native|windows|all]" >&2; exit 2 ;;
esac

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

case " ${want[*]} " in
  *":i386 "*)
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      $sudo dpkg --add-architecture i386
    fi ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
