#!/usr/bin/env bash
# Installs what the build (and, with "test", the test run) needs and is missing.
# Debian packages are checked with dpkg-query first, so an equipped machine never touches apt.
set -euo pipefail
cd "$(dirname "$0")/.."

build_packages=(
  g++ cmake ninja-build pkg-config ccache
  libboost1.81-dev libboost-json1.81-dev libssl-dev libre2-dev libfmt-dev
  libsodium-dev libsecret-1-dev libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcurl4-openssl-dev
  ca-certificates fonts-noto-cjk fonts-noto-color-emoji
)
bench_packages=(nginx wrk util-linux linux-perf valgrind)
# The Debian package: dpkg-shlibdeps, the man page from Markdown, the package's checks.
package_packages=(dpkg-dev lowdown lintian)
test_packages=(
  dbus dbus-x11 gnome-keyring xvfb xauth x11-utils imagemagick openssl clang-16 libclang-rt-16-dev chromium
)

wanted=("${build_packages[@]}")
case "${1:-}" in
  test) wanted+=("${test_packages[@]}" "${package_packages[@]}") ;;
  bench) wanted+=("${bench_packages[@]}") ;;
  package) wanted+=("${package_packages[@]}") ;;
esac

missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The control panel page's build tools, from the committed lockfile (Node.js and npm come with
# the machine).
if [[ ! -f frontend/node_modules/.package-lock.json ||
      frontend/package-lock.json -nt frontend/node_modules/.package-lock.json ]]; then
  (cd frontend && npm ci --no-audit --no-fund)
fi
