"""Appairage comme un utilisateur le fait : adresse tapée au clavier, Entrée,
instance interrogée deux fois, config.json écrit à l'octet près, titre de la
fenêtre, page de l'instance ; puis second démarrage par la page de connexion,
fenêtre secondaire et navigation ailleurs vers le navigateur du système."""

import time

import appui
from appui import Instance, Session, attendre, reseau

banc = reseau.entrer()
instance = Instance(banc)

ATTENDU = (b'{\n  "url": "https://acme.velmo.cloud/",\n  "instance": "acme",\n'
           b'  "nature": "production",\n  "nom": "Acme"\n}')

with Session() as s:
    journal_navigateur = s.navigateur_factice()
    p = s.lancer()
    fen = s.attendre_fenetre("ORNIQ")
    appui.soumettre_adresse(s, fen, "  https://ACME.velmo.cloud/accueil?x=1  ", instance)

    attendre(lambda: appui.lire_config(s), 20, quoi="config.json")
    assert appui.lire_config(s) == ATTENDU, appui.lire_config(s)
    s.attendre_fenetre("Acme", 20)
    attendre(lambda: instance.compte("/") >= 1, 20, quoi="la page de l'instance")
    assert instance.compte("/api/version") == 2, instance.chemins()
    assert s.fenetres("ORNIQ") == [], "la fenêtre garde l'ancien titre"

    p.arreter()

    # Second démarrage : la page de connexion, puis l'instance d'elle-même.
    # Cette fois la page de l'instance ouvre une fenêtre sur son hôte, puis
    # part vers un autre hôte : la fenêtre secondaire s'ouvre, l'autre adresse
    # est refusée (sans clic, rien ne va au navigateur du système) et la
    # fenêtre reste sur l'instance.
    instance.script = ('window.open("https://acme.velmo.cloud/fiche");'
                       'setTimeout(() => { location.href = "https://exemple.org/ailleurs"; }, 500);')
    avant = instance.compte("/api/version")
    p = s.lancer()
    fen = s.attendre_fenetre("Acme", 30)
    attendre(lambda: instance.compte("/api/version") > avant, 20, quoi="la reconnexion")
    attendre(lambda: instance.compte("/") >= 2, 20, quoi="l'instance au second démarrage")
    assert appui.lire_config(s) == ATTENDU
    attendre(lambda: instance.compte("/fiche") >= 1, 20, quoi="la fenêtre secondaire")
    attendre(lambda: len(s.fenetres("Acme")) == 2, 20, quoi="deux fenêtres « Acme »")
    time.sleep(2.0)
    assert open(journal_navigateur).read() == "", "remise au système sans geste"

    assert instance.compte("/") == 2, instance.chemins()  # la fenêtre n'a pas bougé
    assert p.vivant()
    p.arreter()

print("appairage : ok")
