"""Une instance de démonstration demande confirmation : rien n'est enregistré
avant « Continuer vers la démonstration », puis la fenêtre porte le suffixe."""

import time

import appui
from appui import Instance, Session, attendre, reseau

banc = reseau.entrer()
instance = Instance(banc, nature="demonstration", nom="Démo")

with Session() as s:
    p = s.lancer()
    fen = s.attendre_fenetre("ORNIQ")
    appui.soumettre_adresse(s, fen, "https://acme.velmo.cloud", instance)
    time.sleep(3.0)  # la réponse arrive à la page, qui montre la carte
    # La carte de confirmation est là ; rien n'est enregistré.
    assert appui.lire_config(s) is None
    assert instance.compte("/api/version") == 1
    assert s.fenetres("ORNIQ"), "la fenêtre a changé de titre sans confirmation"
    # Le focus est passé au premier bouton de la carte : Entrée confirme.
    appui.touche(s, "Return")
    attendre(lambda: appui.lire_config(s), 30, quoi="config.json après confirmation")
    assert b'"nature": "demonstration"' in appui.lire_config(s)
    s.attendre_fenetre("Démo · DÉMONSTRATION", 20)
    assert instance.compte("/api/version") == 2
    p.arreter()

print("démonstration : ok")
