#!/usr/bin/env bash
# Met les sources C++ suivies par git au style de .clang-format.
#   scripts/formater.sh              reformate sur place
#   scripts/formater.sh --verifier   ne touche à rien ; liste les fichiers à
#                                    reformater et sort en erreur s'il y en a
# Le résultat dépend de la version de clang-format : celle de Debian 12 (14)
# par défaut, une autre par CLANG_FORMAT=…
set -euo pipefail
RACINE="$(cd "$(dirname "$0")/.." && pwd)"
cd "$RACINE"

FORMAT="${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format || true)}"
if [ -z "$FORMAT" ]; then
  echo "clang-format introuvable (apt-get install clang-format)" >&2
  exit 2
fi

# Les .inc sont générés (scripts/generer_etiquettes_encodage.py) : pas touchés.
mapfile -t fichiers < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.hpp' '*.h')

case "${1:-}" in
  "")
    "$FORMAT" -i --style=file "${fichiers[@]}"
    ;;
  --verifier)
    ecarts=0
    for f in "${fichiers[@]}"; do
      if ! "$FORMAT" --style=file "$f" | cmp -s - "$f"; then
        echo "$f"
        ecarts=$((ecarts + 1))
      fi
    done
    if [ "$ecarts" -gt 0 ]; then
      echo "$ecarts fichier(s) à reformater : scripts/formater.sh" >&2
      exit 1
    fi
    ;;
  *)
    echo "usage : scripts/formater.sh [--verifier]" >&2
    exit 2
    ;;
esac
