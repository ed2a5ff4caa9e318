#!/usr/bin/env bash
# Endurance de la coquille appairée dans le banc réseau (root) : 10 000 appels
# et 200 fenêtres secondaires, mémoire de l'arbre après chaque paquet.
# Voir endurance.py pour les variables.
# Usage : scripts/mesures/endurance.sh [dossier de construction]
# Passage rapide : PAQUETS=2 PAQUET_APPELS=100 PAQUET_FENETRES=3 REPOS_MESURE=2
set -euo pipefail
source "$(dirname "$0")/commun.sh"
lancer_mesure endurance.py "${1:-}" orniq
