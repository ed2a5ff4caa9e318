#!/usr/bin/python3
"""Produit src/plateforme/web/etiquettes_encodage.inc à partir de la table des
étiquettes du standard Encoding (encodings.json, qui reste la source).

    /usr/bin/python3 scripts/generer_etiquettes_encodage.py [encodings.json]
"""
import json
import sys
from pathlib import Path

RACINE = Path(__file__).resolve().parents[1]
source = Path(sys.argv[1]) if len(sys.argv) > 1 else RACINE / "tests/donnees/encodage/encodings.json"
paires = []
for groupe in json.loads(source.read_text()):
    for enc in groupe["encodings"]:
        for etiquette in enc["labels"]:
            paires.append((etiquette, enc["name"]))
paires.sort()
assert len({e for e, _ in paires}) == len(paires), "étiquette en double"
lignes = ["// Généré par scripts/generer_etiquettes_encodage.py depuis encodings.json : ne pas modifier.",
          "// Paires (étiquette, nom de l'encodage), triées par étiquette."]
lignes += [f'{{"{e}", "{n}"}},' for e, n in paires]
(RACINE / "src/plateforme/web/etiquettes_encodage.inc").write_text("\n".join(lignes) + "\n")
