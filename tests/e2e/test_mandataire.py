"""Mandataire du bureau : réglé seulement dans les réglages GNOME (GSettings,
dorsale keyfile), sans variable d'environnement ni route directe vers
l'instance. L'interrogation de la coquille passe par lui, comme le moteur web :
la fenêtre rejoint l'instance."""

import socket

import appui
from appui import Instance, Session, attendre, reseau

banc = reseau.entrer()
instance = Instance(banc)
# Aucune route directe : le nom de l'instance mène à une adresse où rien
# n'écoute ; seul le mandataire sait la joindre.
banc.ajouter_nom("acme.velmo.cloud", "127.0.0.5")
mandataire = banc.mandataire()
_connecter = socket.create_connection


def par_le_mandataire(adresse, *args, **kw):
    hote, port = adresse
    return _connecter(("127.0.0.1" if hote == "acme.velmo.cloud" else hote, port), *args, **kw)


reseau.socket.create_connection = par_le_mandataire

STOCKE = (b'{\n  "url": "https://acme.velmo.cloud/",\n  "instance": "acme",\n'
          b'  "nature": "production",\n  "nom": "Ancien nom"\n}')
# Dorsale keyfile : groupes relatifs à /org/gnome/.
REGLAGES = (f"[system/proxy]\nmode='manual'\n\n[system/proxy/https]\nhost='127.0.0.1'\n"
            f"port={mandataire.port}\n")

with Session() as s:
    dossier = appui.dossier_config(s)
    dossier.mkdir(parents=True)
    (dossier / "config.json").write_bytes(STOCKE)
    reglages = appui.Path(s.chemin("config", "glib-2.0", "settings"))
    reglages.mkdir(parents=True)
    (reglages / "keyfile").write_text(REGLAGES)
    # L'environnement de la session n'a aucune variable de mandataire.
    p = s.lancer(env={"GSETTINGS_BACKEND": "keyfile", "XDG_CURRENT_DESKTOP": "GNOME"})
    attendre(lambda: instance.compte("/api/version") >= 1, 40, quoi="l'interrogation par le mandataire")
    s.attendre_fenetre("Acme", 30)
    assert "acme.velmo.cloud:443" in mandataire.tunnels, mandataire.tunnels
    assert b'"nom": "Acme"' in (dossier / "config.json").read_bytes()
    p.arreter()

print("mandataire du bureau : ok")
