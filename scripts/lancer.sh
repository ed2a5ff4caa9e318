#!/usr/bin/env bash
# Installe tout, construit et démarre la coquille.
set -euo pipefail
RACINE="$(cd "$(dirname "$0")/.." && pwd)"
cd "$RACINE"
bash scripts/installer-dependances.sh
cmake -S . -B construction -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORNIQ_TESTS=OFF >/dev/null
cmake --build construction -j "$(nproc)" --target orniq
exec ./construction/src/app/orniq "$@"
