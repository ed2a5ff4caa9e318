"""Le vrai programme quand le monde se dérègle : processus web tué, instance
injoignable pendant un rechargement ou une navigation, « Précédent » qui ne
rouvre pas la page de connexion, dossier de configuration en lecture seule, géométrie absurde,
pas d'affichage. Chaque fois la coquille revient seule à l'instance et
annonce encore l'appel suivant."""

import json
import os
import signal
import subprocess
import threading
import time
import unittest

import appui
from appui import attendre, processus_web, reseau

BANC = reseau.entrer()

CONFIG = appui.CONFIG_ACME
PAGE = appui.PAGE_ORDRES


class Robustesse(unittest.TestCase):
    def setUp(self):
        self.serveurs = []
        self.ordres = []
        self.ouvrir()
        self.session, self.bus = appui.session_de_bureau(self)
        self.hote = self.bus.hote()
        self.notifs = self.bus.notifications()
        self.config = appui.dossier_config(self.session)
        self.config.mkdir(parents=True)

    def ouvrir(self, non_fiable=False):
        """(Ré)ouvre l'instance sur le port 443, au besoin avec un certificat
        que personne ne reconnaît."""
        self.srv = BANC.serveur(non_fiable=non_fiable)
        self.serveurs.append(self.srv)
        self.addCleanup(self.srv.arreter)
        self.servir()
        self.srv.route("/ordre", self.ordre, hote="acme.velmo.cloud")
        self.srv.route("/latest.json", reseau.Reponse(204), hote="update.velmo.cloud")

    def ordre(self, requete):
        """Le prochain ordre pour la page ; un ordre (texte, action) lance
        l'action juste avant de répondre."""
        ordre = self.ordres.pop(0) if self.ordres else ""
        if isinstance(ordre, tuple):
            ordre, action = ordre
            action()
        return reseau.Reponse(200, ordre, {"Cache-Control": "no-store"})

    def fermer(self):
        """L'instance s'arrête : chaque connexion est refusée."""
        self.srv.arreter()

    def servir(self, panne=False):
        """L'instance répond, ou coupe chaque connexion sans rien répondre."""
        for chemin, reponse in (
                ("/api/version", appui.reponse_identite(numero="1.0")),
                ("/", reseau.Reponse(200, PAGE, {"Content-Type": "text/html; charset=utf-8"})),
                ("/autre", reseau.Reponse(200, PAGE, {"Content-Type": "text/html; charset=utf-8"}))):
            self.srv.route(chemin, reseau.Reponse(fermer=True) if panne else reponse, hote="acme.velmo.cloud")

    def compte(self, chemin):
        return sum(1 for srv in self.serveurs for r in list(srv.requetes) if r.chemin.split("?")[0] == chemin)

    def appairer(self):
        (self.config / "config.json").write_text(json.dumps(CONFIG, indent=2))

    def annonce(self, numero):
        """L'appel suivant est annoncé : la page de l'instance est vivante."""
        avant = len(self.notifs.recues)
        self.ordres.append("appel:" + numero)
        self.assertEqual(self.notifs.attendre(avant + 1, 30)[avant][2], numero)
        time.sleep(2.1)  # au-delà de l'anti-répétition des appels

    def de_retour(self, pages_avant, sondes_avant, delai=40):
        """Revenue à l'instance par la page de connexion : une sonde de plus
        (reessayer) puis la page de l'instance de nouveau chargée."""
        attendre(lambda: self.compte("/api/version") > sondes_avant, delai, quoi="la page de connexion")
        attendre(lambda: self.compte("/") > pages_avant, delai, quoi="le retour à l'instance")

    def test_revient_seule_a_l_instance(self):
        self.appairer()
        p = self.session.lancer()
        self.session.attendre_fenetre("Acme", 30)
        attendre(lambda: self.compte("/") >= 1, 30, quoi="l'instance")
        self.annonce("0600000001")

        # Processus web tué : la page de connexion, puis l'instance.
        web = attendre(lambda: processus_web(p.pid), 10, quoi="le processus web")
        pages, sondes = self.compte("/"), self.compte("/api/version")
        for pid in web:
            os.kill(pid, signal.SIGKILL)
        self.de_retour(pages, sondes)
        self.annonce("0600000002")

        # « Précédent » depuis l'instance : la page de connexion restée dans
        # l'historique n'est pas rouverte ; l'instance reste là.
        pages, sondes = self.compte("/"), self.compte("/api/version")
        self.ordres.append("retour")
        self.annonce("0600000003")
        self.assertEqual((self.compte("/"), self.compte("/api/version")), (pages, sondes))

        # L'instance devient injoignable au moment où la page recharge ou va
        # vers une autre de ses pages : pas de page d'erreur du moteur pour
        # toujours ; la page de connexion réessaie (15 s) et ramène l'instance
        # quand elle revient. La panne commence avec la réponse qui porte
        # l'ordre ; les connexions déjà ouvertes sont coupées aussi.
        def refuser():
            self.servir(panne=True)
            self.fermer()

        def certificat_invalide():
            refuser()
            self.ouvrir(non_fiable=True)

        def rouvrir():
            self.fermer()
            self.ouvrir()

        cas = [
            ("recharger", "coupe les connexions", lambda: self.servir(panne=True), self.servir),
            ("aller:/autre", "refuse les connexions", refuser, self.ouvrir),
            ("recharger", "présente un certificat invalide", certificat_invalide, rouvrir),
        ]
        for numero, (ordre, panne, debut, fin) in enumerate(cas):
            with self.subTest(ordre=ordre, panne=panne):
                en_panne = threading.Event()
                self.ordres.append((ordre, lambda debut=debut, fait=en_panne: (debut(), fait.set())))
                attendre(en_panne.is_set, 10, quoi="l'ordre")
                # Le temps que la page d'erreur du moteur, s'il y en avait une, s'installe.
                time.sleep(3)
                pages, sondes = self.compte("/"), self.compte("/api/version")
                fin()
                self.de_retour(pages, sondes, 60)
                self.annonce(f"060000001{numero}")

        self.assertTrue(p.vivant())
        self.assertEqual(json.loads((self.config / "config.json").read_text()), CONFIG)

    def test_dossier_en_lecture_seule(self):
        # L'instance répond mais config.json ne peut pas être réécrit : on y va
        # quand même, le fichier reste tel quel.
        self.appairer()
        avant = (self.config / "config.json").read_bytes()
        d = str(self.config)
        subprocess.run(["mount", "-n", "--bind", d, d], check=True)
        subprocess.run(["mount", "-n", "-o", "remount,bind,ro", d], check=True)
        self.addCleanup(subprocess.run, ["umount", "-n", d])
        self.session.lancer()
        attendre(lambda: self.compte("/") >= 1, 30, quoi="l'instance malgré le dossier en lecture seule")
        self.session.attendre_fenetre("Acme", 10)
        self.annonce("0600000005")
        self.assertEqual((self.config / "config.json").read_bytes(), avant)

    def test_geometrie_absurde(self):
        # (enregistrement, taille attendue) : un enregistrement inutilisable
        # vaut absence (taille de création), un trop grand est ramené à l'écran.
        cas = [
            ({"largeur": 1000000000, "hauteur": 1000000000, "x": -2147483648, "y": 0, "decorations": True},
             (1280, 800)),
            ({"largeur": 5000, "hauteur": 4000, "x": 100, "y": 50, "decorations": True}, (1920, 1080)),
        ]
        for enregistrement, taille in cas:
            with self.subTest(enregistrement=enregistrement):
                (self.config / ".window-state.json").write_text(json.dumps({"main": enregistrement}))
                p = self.session.lancer()
                fen = self.session.attendre_fenetre("ORNIQ", 30, visible=True)
                attendre(lambda: self.session.geometrie(fen)[2:] == taille, 10,
                         quoi=f"la taille {taille} (vue : {self.session.geometrie(fen)})")
                x, y, _, _ = self.session.geometrie(fen)
                self.assertTrue(0 <= x <= 1920 - taille[0] and 0 <= y <= 1080 - taille[1], (x, y))
                p.arreter()

    def test_sans_affichage(self):
        p = self.session.lancer(env={"DISPLAY": ""})
        self.assertEqual(p.attendre_fin(30), 101)
        self.assertIn("lancement de la coquille", p.erreurs())


if __name__ == "__main__":
    unittest.main()
