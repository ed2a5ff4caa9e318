#!/usr/bin/env bash
# Installe tout, construit et passe tous les tests : unitaires, intégration,
# pages, bout en bout ; puis unitaires et intégration sous ASan/UBSan.
set -euo pipefail
RACINE="$(cd "$(dirname "$0")/.." && pwd)"
cd "$RACINE"

bash scripts/installer-dependances.sh

# Le style d'abord : un écart à .clang-format arrête tout, avant de construire.
bash scripts/formater.sh --verifier

JOBS="${JOBS:-$(nproc)}"  # JOBS=3 sur une machine partagée
# Tests forcés : scripts/lancer.sh laisse ORNIQ_TESTS=OFF dans le cache de
# construction/, et ctest sans test sortirait en succès (d'où --no-tests=error).
cmake -S . -B construction -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORNIQ_TESTS=ON >/dev/null
cmake --build construction -j "$JOBS"

cmake -S . -B construction-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORNIQ_SANITISEURS=ON -DORNIQ_TESTS=ON >/dev/null
cmake --build construction-asan -j "$JOBS" --target tests_unitaires $(cmake --build construction-asan --target help | grep -q '^tests_integration' && echo tests_integration)

export ASAN_OPTIONS=detect_leaks=0
(cd construction-asan && ctest -j "$JOBS" -L 'unitaires|integration' --no-tests=error --output-on-failure)
cd construction && ctest -j "$JOBS" --no-tests=error --output-on-failure
