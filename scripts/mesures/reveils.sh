#!/usr/bin/env bash
# Qui réveille la coquille au repos, fenêtre fermée : chaque source GLib
# distribuée dans le processus de l'interface, relevée sous gdb et attribuée
# (moteur, GTK, GDBus, la coquille), dans le banc réseau (root). Voir
# reveils.py pour les variables.
# Usage : scripts/mesures/reveils.sh [dossier de construction]
# Passage rapide : DUREE=60
set -euo pipefail
source "$(dirname "$0")/commun.sh"
lancer_mesure reveils.py "${1:-}" orniq
