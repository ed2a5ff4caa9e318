#!/usr/bin/env bash
# Installe tout, construit et passe tous les tests : unitaires, intégration,
# pages, bout en bout ; puis unitaires et intégration sous ASan/UBSan.
set -euo pipefail
RACINE="$(cd "$(dirname "$0")/.." && pwd)"
cd "$RACINE"

bash scripts/installer-dependances.sh

JOBS="$(nproc)"
cmake -S . -B construction -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build construction -j "$JOBS"

cmake -S . -B construction-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORNIQ_SANITISEURS=ON >/dev/null
cmake --build construction-asan -j "$JOBS" --target tests_unitaires $(cmake --build construction-asan --target help | grep -q '^tests_integration' && echo tests_integration)

export ASAN_OPTIONS=detect_leaks=0
(cd construction-asan && ctest -j "$JOBS" -L 'unitaires|integration' --output-on-failure)
cd construction && ctest -j "$JOBS" --output-on-failure
