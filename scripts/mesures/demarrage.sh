#!/usr/bin/env bash
# Démarrage et repos de la coquille à côté du MiniBrowser de WebKitGTK et du
# moteur nu, dans le banc réseau (root). Voir demarrage.py pour les variables.
# Usage : scripts/mesures/demarrage.sh [dossier de construction]
# Passage rapide : PASSAGES=2 MEMOIRE_APRES=2 CHRONOLOGIES=1 APPELS=10 DUREE_REPOS=30
set -euo pipefail
source "$(dirname "$0")/commun.sh"
lancer_mesure demarrage.py "${1:-}" orniq moteur_nu
