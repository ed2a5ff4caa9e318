#!/usr/bin/env bash
# Démarrage et repos de la coquille à côté du MiniBrowser de WebKitGTK et du
# moteur nu, dans le banc réseau (root). Voir demarrage.py pour les variables.
# Usage : scripts/mesures/demarrage.sh [dossier de construction]
# Passage rapide : PASSAGES=2 MEMOIRE_APRES=2 CHRONOLOGIES=1 APPELS=10 DUREE_REPOS=30
set -euo pipefail
RACINE="$(cd "$(dirname "$0")/../.." && pwd)"
CONSTRUCTION="$(cd "${1:-$RACINE/construction}" && pwd)"
cmake --build "$CONSTRUCTION" -j4 --target orniq moteur_nu >/dev/null
export ORNIQ_BINAIRE="${ORNIQ_BINAIRE:-$CONSTRUCTION/src/app/orniq}"
export MOTEUR_NU="${MOTEUR_NU:-$CONSTRUCTION/tests/mesures/moteur_nu}"
exec /usr/bin/python3 "$RACINE/scripts/mesures/demarrage.py"
