#!/usr/bin/python3
"""Mesure du service de mise à jour, ce n'est pas un test : mémoire maximale
(ru_maxrss de l'outil de banc, rendu par wait4) et durée

  - d'une installation complète (téléchargement HTTPS en flux, signature
    minisign vérifiée depuis le fichier, version du paquet, pkexec de
    remplacement) de vrais paquets Debian (dpkg-deb -Znone, un fichier de
    zéros de la taille voulue), signature pré-hachée puis héritée ; au-delà
    des bornes (256 Mio, 64 Mio en signature héritée), le refus et ce qu'il
    a coûté ;
  - de la lecture d'un manifeste sans fin (le serveur écrit sans jamais
    s'arrêter) : l'outil doit s'arrêter à la borne du manifeste.

    /usr/bin/python3 scripts/mesures/mise_a_jour.py [dossier de construction] [tailles en Mio...]

Le dossier par défaut est $ORNIQ_CONSTRUCTION, sinon construction/ puis build/.
Les paquets et les téléchargements vont dans un dossier temporaire sur disque
($TMPDIR, sinon /var/tmp), effacé à la fin. Lance tests/e2e/majour/majour_cli
dans le banc réseau (root nécessaire)."""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

RACINE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(RACINE / "tests" / "e2e"))
from banc import reseau  # noqa: E402


def construction() -> Path:
    if len(sys.argv) > 1 and not sys.argv[1].isdigit():
        return Path(sys.argv[1]).resolve()
    for c in (os.environ.get("ORNIQ_CONSTRUCTION"), RACINE / "construction", RACINE / "build"):
        if c and (Path(c) / "tests/e2e/majour/majour_cli").exists():
            return Path(c)
    sys.exit("majour_cli introuvable : construire d'abord")


CLI = str(construction() / "tests/e2e/majour/majour_cli")
TAILLES = [int(a) for a in sys.argv[1:] if a.isdigit()] or [16, 256, 1024]
MIO = 1024 * 1024
BANC = reseau.entrer()
URL = "https://update.velmo.cloud/paquets/orniq_0.4.2_amd64.deb"


def minisign(*args: str) -> None:
    subprocess.run(["/usr/bin/minisign", *args], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Envoi:
    """Corps envoyé morceau par morceau ; compte ce qui est parti."""

    def __init__(self, morceaux):
        self.morceaux = morceaux
        self.envoye = 0

    def __call__(self):
        self.envoye = 0
        for m in self.morceaux():
            yield m
            self.envoye += len(m)


def fichier_en_morceaux(chemin: Path):
    def morceaux():
        with open(chemin, "rb") as f:
            while m := f.read(MIO):
                yield m
    return morceaux


def sans_fin():
    yield b'{"version": "0.4.2", "notes": "'
    bloc = b"x" * (64 * 1024)
    while True:
        yield bloc


def lancer(action: str, env: dict[str, str]) -> tuple[int, str, float, int]:
    """(code, sortie, durée en s, RSS maximale en Kio) de majour_cli."""
    debut = time.monotonic()
    p = subprocess.Popen([CLI, action], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    _, statut, usage = os.wait4(p.pid, 0)
    duree = time.monotonic() - debut
    p.returncode = os.waitstatus_to_exitcode(statut)
    return p.returncode, p.stdout.read().decode().strip(), duree, usage.ru_maxrss


def main():
    d = Path(tempfile.mkdtemp(prefix="orniq-mesure-maj-", dir=os.environ.get("TMPDIR", "/var/tmp")))
    try:
        mesurer(d)
    finally:
        shutil.rmtree(d, ignore_errors=True)


def mesurer(d: Path):
    minisign("-G", "-W", "-p", str(d / "k.pub"), "-s", str(d / "k.sec"))
    cle = base64.b64encode((d / "k.pub").read_bytes()).decode()
    (d / "bin").mkdir()
    (d / "bin/pkexec").write_text('#!/bin/sh\n[ "$1 $2" = "dpkg -i" ] && [ -s "$3" ]\n')
    (d / "bin/pkexec").chmod(0o755)
    (d / "tmp").mkdir()
    srv = BANC.serveur()
    env = BANC.env(ORNIQ_CLE_MISE_A_JOUR=cle, TMPDIR=str(d / "tmp"), PATH=f"{d}/bin:{os.environ['PATH']}")

    def manifeste(signature: str):
        srv.route("/latest.json", reseau.Reponse(200, json.dumps(
            {"version": "0.4.2", "url": URL, "signature": signature}), {"Content-Type": "application/json"}))

    print(f"outil : {CLI}")
    print(f"{'cas':<44} {'code':>4} {'durée':>8} {'RSS max':>9} {'envoyé':>10}  sortie")

    def ligne(cas: str, code: int, sortie: str, duree: float, rss: int, envoye: int | None):
        env_txt = f"{envoye / MIO:>6.1f} Mio" if envoye is not None else ""
        print(f"{cas:<44} {code:>4} {duree:>6.2f} s {rss / 1024:>5.1f} Mio {env_txt:>10}  {sortie[:70]}", flush=True)

    # Référence : une vérification qui ne trouve rien de plus récent.
    srv.route("/latest.json", reseau.Reponse(200, json.dumps({"version": "0.4.1", "url": URL, "signature": "x"})))
    ligne("vérification, rien de neuf", *lancer("verifier", env), None)

    envoi = Envoi(sans_fin)
    srv.route("/latest.json", reseau.Reponse(200, entetes={"Content-Type": "application/json"}, flux=envoi))
    code, sortie, duree, rss = lancer("verifier", env)
    time.sleep(0.2)  # le fil du serveur voit la fermeture
    ligne("manifeste sans fin", code, sortie, duree, rss, envoi.envoye)

    for mio in TAILLES:
        racine = d / "racine"
        (racine / "DEBIAN").mkdir(parents=True, exist_ok=True)
        (racine / "usr/share/orniq").mkdir(parents=True, exist_ok=True)
        (racine / "DEBIAN/control").write_text(
            "Package: orniq\nVersion: 0.4.2\nArchitecture: all\nMaintainer: x <x@x>\nDescription: mesure\n")
        with open(racine / "usr/share/orniq/donnees", "wb") as f:
            f.truncate(mio * MIO)
        deb = d / "orniq_0.4.2.deb"
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Znone", "--build", str(racine), str(deb)],
                       check=True, stdout=subprocess.DEVNULL)
        shutil.rmtree(racine)
        taille = deb.stat().st_size
        envoi = Envoi(fichier_en_morceaux(deb))
        srv.route("/paquets/orniq_0.4.2_amd64.deb",
                  reseau.Reponse(200, entetes={"Content-Length": str(taille)}, flux=envoi))
        for heritee in (False, True):
            sig = d / "p.minisig"
            minisign("-S", *(["-l"] if heritee else []), "-s", str(d / "k.sec"), "-m", str(deb), "-x", str(sig))
            manifeste(base64.b64encode(sig.read_bytes()).decode())
            code, sortie, duree, rss = lancer("installer", env)
            time.sleep(0.2)
            forme = "héritée" if heritee else "pré-hachée"
            ligne(f"installer {taille / MIO:.0f} Mio, signature {forme}", code, sortie, duree, rss, envoi.envoye)
        deb.unlink()
    restes = list((d / "tmp").iterdir())
    print(f"restes dans TMPDIR après les installations : {len(restes)}")


main()
