#!/usr/bin/env bash
# Builds the Debian package build/package/package/brisel_<version>_<arch>.deb from the optimised
# program (CMake install rules in packaging/, CPack, dependencies from dpkg-shlibdeps) and prints
# its path.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh package >&2
dir=build/package
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
# Linked with every relocation resolved at start and then made read-only (Debian's hardening).
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRISEL_TESTS=OFF -DBRISEL_PACKAGE=ON \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro -Wl,-z,now" >/dev/null
cmake --build "$dir" >&2
rm -f "$dir"/package/brisel_*.deb
# Files and folders in the package get the usual modes whatever the caller's umask.
(cd "$dir" && umask 022 && cpack -G DEB >&2)
ls "$PWD/$dir"/package/brisel_*.deb
