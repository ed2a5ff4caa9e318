#!/usr/bin/env bash
# Empreinte mémoire processus par processus, la coquille contre les planchers,
# dans le banc réseau (root). Voir empreinte.py pour les variables.
# Usage : scripts/mesures/empreinte.sh [dossier de construction]
set -euo pipefail
RACINE="$(cd "$(dirname "$0")/../.." && pwd)"
CONSTRUCTION="$(cd "${1:-$RACINE/construction}" && pwd)"
cmake --build "$CONSTRUCTION" -j4 --target orniq moteur_nu >/dev/null
export ORNIQ_BINAIRE="${ORNIQ_BINAIRE:-$CONSTRUCTION/src/app/orniq}"
export MOTEUR_NU="${MOTEUR_NU:-$CONSTRUCTION/tests/mesures/moteur_nu}"
exec /usr/bin/python3 "$RACINE/scripts/mesures/empreinte.py"
