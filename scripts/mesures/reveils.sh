#!/usr/bin/env bash
# Qui réveille la coquille au repos, fenêtre fermée : chaque source GLib
# distribuée dans le processus de l'interface, relevée sous gdb et attribuée
# (moteur, GTK, GDBus, la coquille), dans le banc réseau (root). Voir
# reveils.py pour les variables.
# Usage : scripts/mesures/reveils.sh [dossier de construction]
# Passage rapide : DUREE=60
set -euo pipefail
RACINE="$(cd "$(dirname "$0")/../.." && pwd)"
CONSTRUCTION="$(cd "${1:-$RACINE/construction}" && pwd)"
cmake --build "$CONSTRUCTION" -j4 --target orniq >/dev/null
export ORNIQ_BINAIRE="${ORNIQ_BINAIRE:-$CONSTRUCTION/src/app/orniq}"
exec /usr/bin/python3 "$RACINE/scripts/mesures/reveils.py"
