"""Instance en panne au démarrage : la page de connexion attend, puis rejoint
l'instance d'elle-même quand elle revient ; config.json n'est pas touché tant
que l'instance ne répond pas."""

import time

import appui
from appui import Instance, Session, attendre, reseau

banc = reseau.entrer()
instance = Instance(banc)
instance.repondre(statut=503)

STOCKE = (b'{\n  "url": "https://acme.velmo.cloud/",\n  "instance": "acme",\n'
          b'  "nature": "production",\n  "nom": "Ancien nom"\n}')

with Session() as s:
    dossier = appui.dossier_config(s)
    dossier.mkdir(parents=True)
    (dossier / "config.json").write_bytes(STOCKE)
    p = s.lancer()
    s.attendre_fenetre("Ancien nom", 30)
    attendre(lambda: instance.compte("/api/version") >= 1, 20, quoi="la première tentative")
    time.sleep(1.0)
    assert instance.compte("/") == 0
    assert (dossier / "config.json").read_bytes() == STOCKE
    # L'instance revient : la page réessaie seule au bout de 15 s.
    instance.repondre()
    attendre(lambda: instance.compte("/") >= 1, 40, quoi="la reconnexion automatique")
    assert instance.compte("/api/version") == 2, instance.chemins()
    s.attendre_fenetre("Acme", 10)
    assert b'"nom": "Acme"' in (dossier / "config.json").read_bytes()
    p.arreter()

print("reconnexion : ok")
