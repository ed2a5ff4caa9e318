#!/bin/sh
# Un programme dont le processus réseau manque (installation incomplète) le
# dit sur sa sortie d'erreur et rend une erreur de requête, sans planter ni
# attendre. Usage : reseau_absent.sh SONDE_INSTANCE
set -eu
# Construction sans ce programme (celle des sanitiseurs) : rien à essayer.
[ -x "$1" ] || exit 77
dossier=$(mktemp -d)
trap 'rm -rf "$dossier"' EXIT
cp "$1" "$dossier/sonde_instance"
code=0
timeout 20 "$dossier/sonde_instance" https://acme.velmo.cloud/ >"$dossier/sortie" 2>"$dossier/erreurs" || code=$?
if [ "$code" -ne 1 ] || ! grep -q "^erreur" "$dossier/sortie" || ! grep -q "orniq-reseau introuvable" "$dossier/erreurs"; then
  echo "code $code" >&2
  cat "$dossier/sortie" "$dossier/erreurs" >&2
  exit 1
fi
