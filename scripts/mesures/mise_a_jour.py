#!/usr/bin/python3
"""Mesure : une vérification puis une installation complète (téléchargement
HTTPS, vérification minisign, écriture, pkexec de remplacement) d'un paquet de
taille croissante, signature pré-hachée et héritée. Imprime la durée médiane
et la mémoire maximale (RSS) de l'outil de banc. Ce n'est pas un test.

    /usr/bin/python3 scripts/mesures/mise_a_jour.py [dossier de construction]

Le dossier par défaut est $ORNIQ_CONSTRUCTION, sinon construction/ puis build/.
Lance tests/e2e/majour/majour_cli dans le banc réseau (root nécessaire)."""

import base64
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

RACINE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(RACINE / "tests" / "e2e"))
from banc import reseau  # noqa: E402


def construction() -> Path:
    if len(sys.argv) > 1:
        return Path(sys.argv[1]).resolve()
    for c in (os.environ.get("ORNIQ_CONSTRUCTION"), RACINE / "construction", RACINE / "build"):
        if c and (Path(c) / "tests/e2e/majour/majour_cli").exists():
            return Path(c)
    sys.exit("majour_cli introuvable : construire d'abord")


CLI = str(construction() / "tests/e2e/majour/majour_cli")
BANC = reseau.entrer()
PASSAGES = int(os.environ.get("PASSAGES", "3"))


def minisign(*args):
    subprocess.run(["/usr/bin/minisign", *args], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    d = Path(tempfile.mkdtemp(dir=BANC.dossier))
    minisign("-G", "-W", "-p", str(d / "k.pub"), "-s", str(d / "k.sec"))
    cle = base64.b64encode((d / "k.pub").read_bytes()).decode()
    (d / "bin").mkdir()
    (d / "bin/pkexec").write_text("#!/bin/sh\nexit 0\n")
    (d / "bin/pkexec").chmod(0o755)
    (d / "tmp").mkdir()
    srv = BANC.serveur()
    env = BANC.env(ORNIQ_CLE_MISE_A_JOUR=cle, TMPDIR=str(d / "tmp"), PATH=f"{d}/bin:{os.environ['PATH']}")
    print(f"{'taille':>8} {'signature':>10} {'vérifier':>10} {'installer':>10} {'RSS max':>9}")
    for mio in (1, 16, 64):
        paquet = b"!<arch>\ndebian-binary   " + os.urandom(mio * 1024 * 1024)
        (d / "p.deb").write_bytes(paquet)
        srv.route("/p.deb", reseau.Reponse(200, paquet))
        for heritee in (False, True):
            minisign("-S", *(["-l"] if heritee else []), "-s", str(d / "k.sec"), "-m", str(d / "p.deb"),
                     "-x", str(d / "p.minisig"))
            sig = base64.b64encode((d / "p.minisig").read_bytes()).decode()
            srv.route("/latest.json", reseau.Reponse(200, json.dumps(
                {"version": "0.4.2", "url": "https://update.velmo.cloud/p.deb", "signature": sig})))
            durees = {"verifier": [], "installer": []}
            rss = 0
            for _ in range(PASSAGES):
                for action in durees:
                    t = time.monotonic()
                    r = subprocess.run([CLI, action], env=env, capture_output=True, text=True)
                    durees[action].append(time.monotonic() - t)
                    if r.returncode != 0:
                        sys.exit(f"{action} : {r.stdout}{r.stderr}")
                    # ru_maxrss des enfants : le plus grand de tous ceux attendus jusqu'ici.
                    rss = max(rss, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
            print(f"{mio:>5} Mio {'héritée' if heritee else 'pré-hachée':>10} "
                  f"{statistics.median(durees['verifier']) * 1000:>8.0f} ms "
                  f"{statistics.median(durees['installer']) * 1000:>8.0f} ms {rss / 1024:>6.0f} Mio")


main()
