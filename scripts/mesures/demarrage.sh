#!/usr/bin/env bash
# Mesure du démarrage (temps jusqu'à la première page, PSS de l'arbre de
# processus) du moteur GTK et du MiniBrowser de WebKitGTK sur la même page.
# Usage : scripts/mesures/demarrage.sh [dossier de construction]  (PASSAGES=5)
set -euo pipefail
RACINE="$(cd "$(dirname "$0")/../.." && pwd)"
CONSTRUCTION="$(cd "${1:-$RACINE/construction}" && pwd)"
export ESSAI_MOTEUR="${ESSAI_MOTEUR:-$CONSTRUCTION/tests/e2e/moteur_gtk/essai_moteur_gtk}"
if [ ! -x "$ESSAI_MOTEUR" ]; then
  cmake --build "$CONSTRUCTION" --target essai_moteur_gtk >/dev/null
fi
exec /usr/bin/python3 "$RACINE/scripts/mesures/demarrage.py"
