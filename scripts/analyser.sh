#!/usr/bin/env bash
# Analyse statique des sources de src/ par clang-tidy selon .clang-tidy.
#   scripts/analyser.sh [dossier de construction] [fichiers…]
# Le dossier (construction/ par défaut) fournit compile_commands.json ; sans
# fichiers, toutes les unités de src/. Sort en erreur au moindre avertissement.
# JOBS=… règle le nombre d'analyses simultanées (nproc par défaut).
set -euo pipefail
RACINE="$(cd "$(dirname "$0")/.." && pwd)"
cd "$RACINE"

CONSTRUCTION="${1:-construction}"
shift || true
TIDY="${CLANG_TIDY:-$(command -v clang-tidy-14 || command -v clang-tidy || true)}"
RUN_TIDY="$(command -v run-clang-tidy-14 || command -v run-clang-tidy || true)"
if [ -z "$TIDY" ] || [ -z "$RUN_TIDY" ]; then
  echo "clang-tidy introuvable (apt-get install clang-tidy)" >&2
  exit 2
fi
if [ ! -f "$CONSTRUCTION/compile_commands.json" ]; then
  echo "$CONSTRUCTION/compile_commands.json absent : configurer d'abord (cmake -S . -B $CONSTRUCTION)" >&2
  exit 2
fi

# clang 14 ne connaît pas -std=c++23 (c++2b chez lui) ni le <expected> de
# libstdc++ 12 : une copie des commandes avec le nom qu'il connaît et notre
# <expected> d'analyse (scripts/analyse/) devant les en-têtes du système.
TEMP="$(mktemp -d)"
trap 'rm -rf "$TEMP"' EXIT
sed "s#-std=c++23#-std=c++2b -isystem $RACINE/scripts/analyse#g" \
  "$CONSTRUCTION/compile_commands.json" > "$TEMP/compile_commands.json"

if [ "$#" -gt 0 ]; then
  cibles=("$@")
else
  cibles=("$RACINE/src/")
fi
"$RUN_TIDY" -clang-tidy-binary "$TIDY" -p "$TEMP" -j "${JOBS:-$(nproc)}" -quiet "${cibles[@]}" \
  > "$TEMP/sortie.txt" 2>&1 || true
# Les avertissements, une fois chacun (un en-tête est vu par plusieurs unités).
sed 's/\x1b\[[0-9;]*m//g' "$TEMP/sortie.txt" | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' | sort -u \
  > "$TEMP/avertissements.txt" || true
if [ -s "$TEMP/avertissements.txt" ]; then
  cat "$TEMP/avertissements.txt"
  echo "$(wc -l < "$TEMP/avertissements.txt") avertissement(s) de clang-tidy" >&2
  exit 1
fi
if grep -q "^Error while processing" "$TEMP/sortie.txt"; then
  grep -B5 "^Error while processing" "$TEMP/sortie.txt" >&2
  exit 1
fi
echo "clang-tidy : aucun avertissement"
