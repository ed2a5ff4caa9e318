"""Noms du produit tels que la construction les a fixés (CMakeLists.txt) :
lus dans noms.json du dossier de construction. Ce dossier est
ORNIQ_CONSTRUCTION, sinon celui du programme ORNIQ_BINAIRE
(<construction>/src/app/orniq), sinon construction/ à la racine du dépôt."""

import json
import os
from pathlib import Path


def dossier_construction():
    if os.environ.get("ORNIQ_CONSTRUCTION"):
        return Path(os.environ["ORNIQ_CONSTRUCTION"])
    if os.environ.get("ORNIQ_BINAIRE"):
        return Path(os.environ["ORNIQ_BINAIRE"]).resolve().parents[2]
    return Path(__file__).resolve().parents[3] / "construction"


NOMS = json.loads((dossier_construction() / "noms.json").read_text())
IDENTIFIANT = NOMS["identifiant"]
