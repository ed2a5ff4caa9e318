#!/usr/bin/python3
"""Mesure : 50 interrogations lancées en même temps contre une instance qui
répond après 1 s. Attendu : environ une seconde (pas cinquante) — les
interrogations ne s'attendent pas les unes les autres.

    /usr/bin/python3 scripts/mesures/sondes.py [dossier de construction] [N]

Le dossier par défaut est $ORNIQ_CONSTRUCTION, sinon construction/ puis build/.
Lance tests/e2e/sonde/sonde_instance dans le banc réseau (root nécessaire)."""

import json
import os
import subprocess
import sys
from collections import Counter
from pathlib import Path

RACINE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(RACINE / "tests" / "e2e"))
from banc import reseau  # noqa: E402


def construction() -> Path:
    if len(sys.argv) > 1:
        return Path(sys.argv[1]).resolve()
    if os.environ.get("ORNIQ_CONSTRUCTION"):
        return Path(os.environ["ORNIQ_CONSTRUCTION"])
    for d in ("construction", "build"):
        if (RACINE / d / "tests/e2e/sonde/sonde_instance").exists():
            return RACINE / d
    sys.exit("sonde_instance introuvable : construire d'abord")


SONDE = construction() / "tests/e2e/sonde/sonde_instance"
N = int(sys.argv[2]) if len(sys.argv) > 2 else 50
banc = reseau.entrer()
srv = banc.serveur()
corps = json.dumps({"numero": "1", "instance": "acme", "nom": "Acme"})
srv.route("/api/version", reseau.Reponse(200, corps, {"Content-Type": "application/json"}, delai=1.0))

p = subprocess.run([str(SONDE), "-n", str(N), "https://acme.velmo.cloud/"], capture_output=True, text=True,
                   env=banc.env(), timeout=120)
lignes = p.stdout.splitlines()
duree = int(lignes[-1].split()[1])
issues = Counter("Identite" if l.startswith("{") else l for l in lignes[:-1] if not l.startswith("Cette") and not l.startswith("L'") and not l.startswith("Impossible"))
print(f"{N} interrogations simultanées, réponse du serveur après 1 s : {duree} ms au total")
print("issues :", dict(issues))
print(f"requêtes reçues par le serveur : {len(srv.requetes)}, connexions : {srv.connexions}")
