#!/bin/sh
# Les variables de fil du programme (son segment TLS) sont réservées et mises
# à zéro dans chacun de ses fils, ceux de GTK et de WebKit compris : un
# tampon « thread_local » y coûte sa taille fois le nombre de fils. Quelques
# octets seulement. Usage : memoire_de_fil.sh PROGRAMME
set -eu
taille=$(readelf -lW "$1" | awk '$1 == "TLS" { print $6 }')
if [ "$((${taille:-0}))" -gt 4096 ]; then
  echo "segment TLS de $1 : $((taille)) octets (4096 au plus)" >&2
  exit 1
fi
