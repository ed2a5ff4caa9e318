"""Démarrage du vrai programme sous Xvfb, un bus D-Bus privé et le banc réseau
(HTTPS local pour acme.velmo.cloud) : la fenêtre principale, sa fermeture qui
la cache, « --minimise », la seconde instance, une commande de la page
d'appairage jusqu'à l'instance, et le refus des droits vu par la page de
l'instance."""

import fcntl
import json
import os
import subprocess
import sys
import time
import unittest
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from banc import reseau  # noqa: E402

BINAIRE = os.environ.get("ORNIQ_BINAIRE")
# Tant que le câblage de la coquille (lib.cpp) n'est pas dans l'arbre, le
# programme n'est qu'un point d'entrée vide : rien à démarrer.
SOURCES = os.environ.get("ORNIQ_SOURCES", str(Path(__file__).resolve().parents[2]))
ASSEMBLE = os.path.exists(os.path.join(SOURCES, "src", "coquille", "lib.cpp"))
BANC = reseau.entrer() if BINAIRE and ASSEMBLE else None

from banc.bureau import BusFactice  # noqa: E402
from banc.session import Session, attendre  # noqa: E402

IDENTIFIANT = "cloud.mobrane.velmo"
HTML = {"Content-Type": "text/html; charset=utf-8"}

# Page de l'instance : essaie une commande d'appairage (réservée aux pages
# locales) et un appel (permis), et dit ce qu'elle a reçu à son serveur.
INSTANCE = """<!doctype html><meta charset=utf-8><title>Instance Acme</title><script>
(async function () {
  const O = window.__ORNIQ__;
  const essayer = (nom, args) => O.commande(nom, args).then(
    (v) => ({ok: v === undefined ? null : v}), (e) => ({erreur: e}));
  const res = {
    appairer: await essayer("appairer", {adresse: "https://autre.velmo.cloud/"}),
    fin_appel: await essayer("fin_appel", {}),
  };
  fetch("/resultat?" + encodeURIComponent(JSON.stringify(res)));
})();
</script>"""


def version(statut=200):
    corps = json.dumps({"numero": "7.2", "instance": "acme", "nature": "production", "nom": "Acme"})
    return reseau.Reponse(statut, corps, {"Content-Type": "application/json"})


@unittest.skipUnless(BINAIRE and ASSEMBLE, "ORNIQ_BINAIRE non défini ou coquille pas encore câblée")
class Demarrage(unittest.TestCase):
    def setUp(self):
        self.srv = BANC.serveur()
        self.srv.route("/api/version", version(), hote="acme.velmo.cloud")
        self.srv.route("/", reseau.Reponse(200, INSTANCE, HTML), hote="acme.velmo.cloud")
        self.srv.route("/resultat", reseau.Reponse(204), hote="acme.velmo.cloud")

    def tearDown(self):
        self.srv.arreter()

    def test_fenetre_principale_fermeture_et_seconde_instance(self):
        # Avec un hôte de zone de notification : fermer cache (sans hôte, la
        # fenêtre est réduite ; voir test_bureau).
        with Session() as s, BusFactice(s.env["DBUS_SESSION_BUS_ADDRESS"]) as bus:
            bus.hote()
            p = s.lancer()
            try:
                w = s.attendre_fenetre("ORNIQ", 60, visible=True)
            finally:
                sys.stderr.write(p.erreurs()[-3000:])
            self.assertEqual(s.geometrie(w)[2:], (1280, 800))
            self.assertEqual(s.taille_minimale(w), (900, 600))
            self.assertEqual(len(s.fenetres("ORNIQ", visibles=True)), 1)

            # Demande de fermeture (WM_DELETE_WINDOW) : cachée, pas fermée.
            s.demander_fermeture(w)
            attendre(lambda: not s.visible(w), 20, quoi="la fenêtre cachée")
            self.assertTrue(p.vivant())

            # Seconde instance : passe la main (main revient) et sort avec 0.
            q = s.lancer("--minimise")
            self.assertEqual(q.attendre_fin(30), 0)
            attendre(lambda: s.visible(w), 20, quoi="la fenêtre de retour")
            self.assertTrue(p.vivant())
            self.assertEqual(len(s.fenetres("ORNIQ")), 1)

    def test_minimise_cree_la_fenetre_cachee(self):
        with Session() as s:
            p = s.lancer("--minimise")
            # La page se charge même cachée : on attend que l'icône soit sur
            # le bus, signe que setup est passé.
            attendre(lambda: IDENTIFIANT in s.executer(
                ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                 "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"]).stdout, 30,
                quoi="le nom de bus")
            time.sleep(2)
            self.assertTrue(p.vivant())
            self.assertEqual(s.fenetres("ORNIQ", visibles=True), [])

    def test_appairage_puis_refus_des_droits_sur_l_instance(self):
        with Session() as s:
            p = s.lancer()
            w = s.attendre_fenetre("ORNIQ", 60, visible=True)

            # La page d'appairage a le focus sur son champ : frappe réelle.
            def requetes(chemin):
                return [q for q in self.srv.requetes if q.chemin.startswith(chemin)]

            # La fenêtre paraît avant que la page soit prête : on vide le champ et
            # on recommence tant que l'instance n'a pas été interrogée.
            def essayer():
                s.touche(w, "ctrl+a", "BackSpace")
                s.taper(w, "https://acme.velmo.cloud")
                s.touche(w, "Return")
                return requetes("/api/version")
            attendre(essayer, 60, 2.0, "l'interrogation de l'instance")
            # verifier_adresse puis appairer : config.json écrit, main va sur l'instance.
            config = s.chemin("config", IDENTIFIANT, "config.json")
            attendre(lambda: os.path.exists(config), 30, quoi="config.json")
            with open(config, encoding="utf-8") as f:
                self.assertEqual(json.load(f)["url"], "https://acme.velmo.cloud/")
            attendre(lambda: requetes("/resultat"), 30, quoi="le rapport de la page de l'instance")
            res = json.loads(urllib.parse.unquote(requetes("/resultat")[0].chemin.split("?", 1)[1]))
            self.assertEqual(res["appairer"], {"erreur": "Command appairer not allowed by ACL"})
            self.assertEqual(res["fin_appel"], {"ok": None})
            attendre(lambda: s.fenetres("Acme"), 20, quoi="le titre de l'instance")
            self.assertTrue(p.vivant())


TITRE = "ORNIQ"
LIRE_APPLICATIONS_ATSPI = """
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
bureau = Atspi.get_desktop(0)
for i in range(bureau.get_child_count()):
    print(bureau.get_child_at_index(i).get_name())
"""


@unittest.skipUnless(BINAIRE and ASSEMBLE, "ORNIQ_BINAIRE non défini ou coquille pas encore câblée")
class TestDemarrage(unittest.TestCase):
    def test_minimise_puis_seconde_lancee(self):
        with Session() as s:
            premier = s.lancer("--minimise")
            # Rien ne se montre : « main » existe mais reste cachée.
            time.sleep(3)
            self.assertTrue(premier.vivant(), premier.erreurs())
            self.assertEqual(s.fenetres(TITRE, visibles=True), [])
            # Une seconde lancée (même avec --minimise) passe la main et sort
            # avec 0 ; la première montre sa fenêtre.
            second = s.lancer("--minimise")
            self.assertEqual(second.attendre_fin(30), 0, second.erreurs())
            fen = s.attendre_fenetre(TITRE, visible=True)
            self.assertTrue(s.visible(fen))
            self.assertTrue(premier.vivant())
            self.assertEqual(len(s.fenetres(TITRE, visibles=True)), 1)

    def test_fermer_main_la_cache_seulement(self):
        with Session() as s, BusFactice(s.env["DBUS_SESSION_BUS_ADDRESS"]) as bus:
            bus.hote()
            p = s.lancer()
            fen = s.attendre_fenetre(TITRE, visible=True)
            s.demander_fermeture(fen)
            attendre(lambda: not s.visible(fen), quoi="que « main » se cache")
            time.sleep(1)
            self.assertTrue(p.vivant(), p.erreurs())
            # Toujours joignable : une seconde lancée la ramène.
            second = s.lancer()
            self.assertEqual(second.attendre_fin(30), 0, second.erreurs())
            attendre(lambda: s.visible(fen), quoi="que « main » revienne")

    def test_demarrage_n_efface_que_ses_propres_temporaires(self):
        # À côté de config.json : ce qu'un éditeur ou l'utilisateur y laisse
        # (échange de vim, sauvegarde, lien dur), un temporaire abandonné par
        # une écriture tuée, et un temporaire qu'un écrivain tient encore.
        with Session() as s:
            dossier = Path(s.chemin("config", IDENTIFIANT))
            dossier.mkdir(parents=True, exist_ok=True)
            config = dossier / "config.json"
            config.write_text('{"url": "https://acme.velmo.cloud/", "instance": "acme"}')
            gardes = {".config.json.swp": b"b0VIM 9.0\0donnees de reprise", ".config.json.bak": b"{}",
                      ".config.json~": b"{}", ".config.json.backup": b"{}"}
            for nom, contenu in gardes.items():
                (dossier / nom).write_bytes(contenu)
            os.link(config, dossier / ".config.json.hard")
            abandonne = dossier / ".config.json.orniq-Ab12cd"
            abandonne.write_text('{"url":')
            with open(dossier / ".config.json.orniq-tenu00", "w") as tenu:
                fcntl.flock(tenu, fcntl.LOCK_EX)
                p = s.lancer()
                attendre(lambda: s.fenetres(pid=p.pid, visibles=True), 60, quoi="la fenêtre principale")
                self.assertTrue(p.vivant(), p.erreurs())
                self.assertFalse(abandonne.exists())
                restants = sorted(f.name for f in dossier.iterdir())
            self.assertEqual(restants, sorted([*gardes, ".config.json.hard", ".config.json.orniq-tenu00",
                                               "config.json"]))
            for nom, contenu in gardes.items():
                self.assertEqual((dossier / nom).read_bytes(), contenu)
            self.assertEqual(os.stat(config).st_ino, os.stat(dossier / ".config.json.hard").st_ino)

    def test_nom_lu_par_l_accessibilite(self):
        # Un lecteur d'écran lit le nom du produit, pas l'identifiant (qui
        # reste la classe de fenêtre) : l'application sur le bus AT-SPI.
        with Session() as s:
            bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                   env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
            self.addCleanup(bus.wait, 5)
            self.addCleanup(bus.terminate)
            p = s.lancer(env={"NO_AT_BRIDGE": None, "GTK_A11Y": None})
            s.attendre_fenetre(TITRE, 40)

            def applications():
                r = s.executer(["/usr/bin/python3", "-c", LIRE_APPLICATIONS_ATSPI])
                return r.stdout.split()
            attendre(lambda: TITRE in applications(), 20, quoi="l'application sur le bus AT-SPI")
            self.assertNotIn(IDENTIFIANT, applications())
            self.assertTrue(p.vivant())

    def test_argument_approchant_ne_compte_pas(self):
        with Session() as s:
            p = s.lancer("--Minimise", "--minimise=1")
            s.attendre_fenetre(TITRE, visible=True)
            self.assertTrue(p.vivant(), p.erreurs())


if __name__ == "__main__":
    unittest.main(verbosity=2)
