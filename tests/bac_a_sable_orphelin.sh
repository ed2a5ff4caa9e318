#!/bin/sh
# Un programme qui s'arrête aussitôt (ici : aucun affichage, comme une seconde
# instance qui passe la main) ne laisse derrière lui aucun bwrap de son essai
# du bac à sable. Usage : bac_a_sable_orphelin.sh PROGRAMME
set -eu
# Construction sans le programme (celle des sanitiseurs) : rien à essayer.
[ -x "$1" ] || exit 77
[ -x /usr/bin/bwrap ] && [ -x /usr/bin/xdg-dbus-proxy ] || exit 77
# bwrap doit pouvoir créer ses espaces de noms ici, sinon rien à essayer.
/usr/bin/bwrap --unshare-pid --unshare-net --ro-bind / / /bin/true 2>/dev/null || exit 77
marque="orniq-essai-$$-$(date +%s%N)"
# Un cache vide : un verdict déjà retenu épargnerait l'essai.
cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT
restes() {
  for e in /proc/[0-9]*/environ; do
    tr '\0' '\n' < "$e" 2>/dev/null | grep -qx "ORNIQ_ESSAI_ORPHELIN=$marque" && echo "${e%/environ}"
  done
  return 0
}
i=0
while [ $i -lt 10 ]; do
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_CACHE_HOME="$cache" ORNIQ_ESSAI_ORPHELIN="$marque" "$1" >/dev/null 2>&1 || true
  i=$((i + 1))
done
sleep 1
orphelins=$(restes)
if [ -n "$orphelins" ]; then
  echo "processus laissés par le programme :" >&2
  for p in $orphelins; do
    tr '\0' ' ' < "$p/cmdline" >&2 || true
    echo >&2
    kill -9 "${p#/proc/}" 2>/dev/null || true
  done
  exit 1
fi
