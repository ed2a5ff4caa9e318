#!/usr/bin/env bash
# Empreinte mémoire processus par processus, la coquille contre les planchers,
# dans le banc réseau (root). Voir empreinte.py pour les variables.
# Usage : scripts/mesures/empreinte.sh [dossier de construction]
set -euo pipefail
source "$(dirname "$0")/commun.sh"
lancer_mesure empreinte.py "${1:-}" orniq moteur_nu
