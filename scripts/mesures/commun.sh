# Partagé par les lanceurs des mesures (source, pas exécuté) : construit les
# cibles dans le dossier de construction donné (construction/ sinon), puis
# passe la main au script Python de la mesure, qui lit ORNIQ_BINAIRE et
# MOTEUR_NU.
# Usage : lancer_mesure script.py "[dossier de construction]" cible…
lancer_mesure() {
  local script="$1" dossier="$2"
  shift 2
  local racine construction
  racine="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
  construction="$(cd "${dossier:-$racine/construction}" && pwd)"
  cmake --build "$construction" -j4 --target "$@" >/dev/null
  export ORNIQ_BINAIRE="${ORNIQ_BINAIRE:-$construction/src/app/orniq}"
  export MOTEUR_NU="${MOTEUR_NU:-$construction/tests/mesures/moteur_nu}"
  exec /usr/bin/python3 "$racine/scripts/mesures/$script"
}
