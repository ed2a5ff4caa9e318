#!/usr/bin/env bash
# Régénère l'icône de l'application dans toutes ses tailles à partir d'un
# dessin simple (carré arrondi de la marque, anneau blanc) : ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/../icons"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
convert -size 1024x1024 xc:none \
  -fill '#0f5c6b' -draw 'roundrectangle 64,64 960,960 200,200' \
  -fill none -stroke white -strokewidth 110 -draw 'circle 512,512 512,262' \
  -fill white -stroke none -draw 'circle 700,700 700,640' \
  "$T/maitre.png"
for n in 16 24 32 48 64 128 256; do
  convert "$T/maitre.png" -filter Lanczos -resize ${n}x${n} -strip PNG32:"$T/$n.png"
done
cp "$T/32.png" 32x32.png
cp "$T/128.png" 128x128.png
cp "$T/256.png" 128x128@2x.png
# Tailles hicolor du paquet Debian que les fichiers ci-dessus ne couvrent pas.
for n in 16 24 48 64; do cp "$T/$n.png" "${n}x${n}.png"; done
convert "$T/32.png" "$T/16.png" "$T/24.png" "$T/48.png" "$T/64.png" "$T/256.png" icon.ico
# Image 32×32 brute (RGBA, lignes de haut en bas) : icône par défaut des fenêtres.
convert "$T/32.png" -depth 8 RGBA:32x32.rgba
