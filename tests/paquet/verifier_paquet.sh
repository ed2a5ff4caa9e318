#!/usr/bin/env bash
# Construit le .deb avec cpack dans un dossier à part, puis vérifie ce qu'un
# empaqueteur regarde : lintian sans erreur, version du projet, dépendances
# calculées, fichiers de la charte, métadonnées valides.
# Usage : verifier_paquet.sh CPackConfig.cmake DOSSIER_SORTIE VERSION_DU_PROJET
set -uo pipefail
CONFIG="$1" SORTIE="$2" VERSION="$3"

for outil in cpack lintian dpkg-deb; do
  command -v "$outil" >/dev/null || { echo "SAUTÉ : $outil absent"; exit 77; }
done

echecs=0
echec() { echo "ÉCHEC : $*"; echecs=$((echecs + 1)); }

rm -rf "$SORTIE" && mkdir -p "$SORTIE"
cpack --config "$CONFIG" -G DEB -B "$SORTIE" >"$SORTIE/cpack.log" 2>&1 \
  || { cat "$SORTIE/cpack.log"; echo "ÉCHEC : cpack"; exit 1; }
DEB=("$SORTIE"/*.deb)
[ -f "${DEB[0]}" ] || { echo "ÉCHEC : aucun .deb"; exit 1; }
echo "paquet : ${DEB[0]##*/}"

# lintian en root avertit sur sa sortie d'erreur : seule la sortie standard
# compte. Ni erreur ni avertissement (les exceptions voulues sont dans
# paquet/lintian-overrides, installé avec le paquet).
lintian --no-cfg "${DEB[0]}" >"$SORTIE/lintian.txt" 2>/dev/null
cat "$SORTIE/lintian.txt"
grep -q '^[EW]:' "$SORTIE/lintian.txt" && echec "lintian signale des erreurs ou des avertissements"

champ() { dpkg-deb -f "${DEB[0]}" "$1"; }
version="$(champ Version)"
[[ "$version" == "$VERSION"-* ]] || echec "version $version, attendu $VERSION-<révision>"
[[ "${DEB[0]##*/}" == orniq-velmo_"$version"_*.deb ]] || echec "nom de fichier ${DEB[0]##*/}"
depends="$(champ Depends)"
for d in 'pkexec' 'bubblewrap' 'xdg-dbus-proxy' 'libc6 (>= ' 'libwebkit2gtk-4.1-0 (>= ' 'libstdc++6 (>= '; do
  [[ "$depends" == *"$d"* ]] || echec "Depends sans « $d » : $depends"
done
[ "$(champ Description | wc -l)" -ge 3 ] || echec "description longue vide"

ARBRE="$SORTIE/arbre"
dpkg-deb -x "${DEB[0]}" "$ARBRE"
# L'extension du processus web est un module privé : aucun script du
# responsable, en particulier aucun appel à ldconfig.
dpkg-deb -e "${DEB[0]}" "$SORTIE/controle"
for s in preinst postinst prerm postrm triggers; do
  [ -e "$SORTIE/controle/$s" ] && echec "script du responsable inattendu : $s"
done
[ -f "$ARBRE/usr/lib/orniq/extension-web/liborniq-web.so" ] || echec "extension absente de usr/lib/orniq/extension-web"
# Le processus réseau : sans lui, ni sonde de l'instance ni mise à jour.
[ -x "$ARBRE/usr/lib/orniq/orniq-reseau" ] || echec "processus réseau absent de usr/lib/orniq"
for f in usr/bin/orniq usr/share/man/man1/orniq.1.gz \
         usr/share/doc/orniq-velmo/changelog.Debian.gz usr/share/doc/orniq-velmo/copyright \
         usr/share/metainfo/cloud.mobrane.velmo.metainfo.xml \
         usr/share/applications/cloud.mobrane.velmo.desktop; do
  [ -f "$ARBRE/$f" ] || echec "fichier absent : $f"
done
for n in 16 24 32 48 64 128 256; do
  f="$ARBRE/usr/share/icons/hicolor/${n}x${n}/apps/cloud.mobrane.velmo.png"
  # Largeur et hauteur de l'en-tête IHDR (octets 16 à 23, gros-boutistes).
  taille="$(od -An -tu1 -j16 -N8 "$f" 2>/dev/null | awk '{print $3*256+$4 "x" $7*256+$8}')"
  [ "$taille" = "${n}x${n}" ] || echec "icône ${n}x${n} : $taille"
done
grep -q '^Keywords=.' "$ARBRE/usr/share/applications/cloud.mobrane.velmo.desktop" || echec "entrée sans Keywords"
zcat "$ARBRE/usr/share/doc/orniq-velmo/changelog.Debian.gz" | head -1 | grep -qF "($version)" \
  || echec "journal Debian sans la version $version"
grep -qF "release version=\"$VERSION\"" "$ARBRE/usr/share/metainfo/cloud.mobrane.velmo.metainfo.xml" \
  || echec "AppStream sans la version $VERSION"
zcat "$ARBRE/usr/share/man/man1/orniq.1.gz" | grep -qF -- '\-\-minimise' || echec "manuel sans --minimise"

# Outils facultatifs : leur verdict compte quand ils sont là.
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$ARBRE/usr/share/metainfo/cloud.mobrane.velmo.metainfo.xml" \
    || echec "appstreamcli refuse les métadonnées"
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$ARBRE/usr/share/applications/cloud.mobrane.velmo.desktop" \
    || echec "desktop-file-validate refuse l'entrée"
fi

[ "$echecs" -eq 0 ] || exit 1
echo "paquet conforme"
