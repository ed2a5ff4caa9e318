#!/usr/bin/env bash
# Installe tout ce qu'il faut pour construire, lancer et tester ORNIQ sur Debian 12.
# Idempotent : ne fait rien quand tout est déjà là.
set -euo pipefail

PAQUETS=(
  build-essential cmake pkg-config ninja-build git
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev bubblewrap xdg-dbus-proxy
  libcurl4-openssl-dev libssl-dev libicu-dev nlohmann-json3-dev libsodium-dev libarchive-dev
  libbrotli-dev brotli
  clang libclang-rt-14-dev clang-19 libclang-rt-19-dev
  minisign openssl clang-format clang-tidy
  xvfb xauth xdotool x11-utils dbus dbus-x11 at-spi2-core iproute2 util-linux procps gdb
  python3 python3-gi python3-dbus gir1.2-glib-2.0
  imagemagick
  lintian appstream
  fonts-dejavu-core
)

# Node.js : celui de la machine s'il existe (son npm est fourni avec), sinon celui de Debian.
command -v node >/dev/null 2>&1 || PAQUETS+=(nodejs npm)

manquants=()
for p in "${PAQUETS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || manquants+=("$p")
done

if [ ${#manquants[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${manquants[@]}"
fi

# Dépendances JavaScript des tests de pages (jsdom), installées localement.
RACINE="$(cd "$(dirname "$0")/.." && pwd)"
if [ -f "$RACINE/tests/pages/package.json" ] && [ ! -d "$RACINE/tests/pages/node_modules/jsdom" ]; then
  (cd "$RACINE/tests/pages" && npm install --no-audit --no-fund --silent)
fi
