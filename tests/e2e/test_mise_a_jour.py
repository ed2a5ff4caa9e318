"""La mise à jour vue par l'utilisateur : le vrai programme sous Xvfb, un bus
D-Bus privé (faux hôte de zone de notification, faux serveur de
notifications) et un serveur de mise à jour local
(https://update.velmo.cloud/latest.json). Une version offerte change l'entrée
du menu et s'annonce ; la choisir télécharge le paquet, qui n'est pas signé
par la clé du programme : il est refusé et rien n'est écrit ni lancé."""

import base64
import contextlib
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from appui import BusFactice, Session, attendre, reseau

BINAIRE = os.environ.get("ORNIQ_BINAIRE")
SOURCES = os.environ.get("ORNIQ_SOURCES", str(Path(__file__).resolve().parents[2]))
ASSEMBLE = os.path.exists(os.path.join(SOURCES, "src", "coquille", "zone.cpp"))
BANC = reseau.entrer() if BINAIRE and ASSEMBLE else None

CONSTRUCTION = os.environ.get("ORNIQ_CONSTRUCTION", "")
BINAIRE_CLE_ESSAI = os.path.join(CONSTRUCTION, "tests", "e2e", "orniq_cle_essai")
PROCESSUS_RESEAU = os.path.join(CONSTRUCTION, "src", "app", "orniq-reseau")
CLE_ESSAI = os.path.join(CONSTRUCTION, "tests", "e2e", "cle-essai", "essai.key")
URL_PAQUET = "https://update.velmo.cloud/paquets/orniq_0.4.2_amd64.deb"
CORPS = ("Installez-la depuis l'icône ORNIQ de la zone de notification (en bas à droite), "
         "quand aucun appel n'est en cours.")


def minisign(*args):
    subprocess.run(["/usr/bin/minisign", *args], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@unittest.skipUnless(BINAIRE and ASSEMBLE, "ORNIQ_BINAIRE non défini ou coquille pas encore câblée")
class MiseAJour(unittest.TestCase):
    def setUp(self):
        self.dossier = Path(tempfile.mkdtemp(dir=BANC.dossier))
        self.srv = BANC.serveur()
        self.addCleanup(self.srv.arreter)
        self.nouvelle_session()
        # pkexec de remplacement, premier dans PATH : note tout appel.
        self.bin = self.dossier / "bin"
        self.bin.mkdir()
        (self.bin / "pkexec").write_text(f'#!/bin/sh\necho "$@" >> "{self.dossier}/pkexec.args"\n')
        (self.bin / "pkexec").chmod(0o755)
        self.tmp = self.dossier / "tmp"
        self.tmp.mkdir()

    def nouvelle_session(self):
        """Session de bureau neuve (X, bus, faux services) : le programme n'y
        vérifie qu'une fois, au démarrage."""
        if getattr(self, "pile", None) is None:
            self.addCleanup(lambda: self.pile.close())
        else:
            self.pile.close()
        self.pile = contextlib.ExitStack()
        self.session = self.pile.enter_context(Session())
        self.bus = self.pile.enter_context(BusFactice(self.session.env["DBUS_SESSION_BUS_ADDRESS"]))

    def lancer(self, binaire=None):
        hote = self.bus.hote()
        notifs = self.bus.notifications()
        p = self.session.lancer(binaire=binaire,
                                env={"PATH": f"{self.bin}:{self.session.env['PATH']}", "TMPDIR": str(self.tmp)})
        service = hote.attendre_inscription(delai=60)
        return p, hote, notifs, service

    def entree(self, hote, service):
        return hote.menu(service)[4]

    def lancer_jusqu_a_l_offre(self, binaire=None):
        """Lance le programme et attend que son menu offre la 0.4.2."""
        p, hote, notifs, service = self.lancer(binaire=binaire)
        attendre(lambda: self.entree(hote, service)["label"] == "Installer la mise à jour 0.4.2", 60,
                 quoi="l'entrée de mise à jour")
        return p, hote, notifs, service

    def test_version_offerte_annoncee_puis_paquet_refuse(self):
        # Paquet signé par une clé de test, pas par celle compilée dans le programme.
        minisign("-G", "-W", "-p", str(self.dossier / "k.pub"), "-s", str(self.dossier / "k.sec"))
        paquet = b"!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n" + os.urandom(4096)
        (self.dossier / "p.deb").write_bytes(paquet)
        minisign("-S", "-s", str(self.dossier / "k.sec"), "-m", str(self.dossier / "p.deb"),
                 "-x", str(self.dossier / "p.minisig"))
        signature = base64.b64encode((self.dossier / "p.minisig").read_bytes()).decode()
        manifeste = {"version": "v0.4.2", "pub_date": "2026-12-13T10:00:00Z", "url": URL_PAQUET,
                     "signature": signature}
        self.srv.route("/latest.json", reseau.Reponse(200, json.dumps(manifeste)), hote="update.velmo.cloud")
        self.srv.route("/paquets/orniq_0.4.2_amd64.deb", reseau.Reponse(200, paquet), hote="update.velmo.cloud")

        p, hote, notifs, service = self.lancer_jusqu_a_l_offre()
        self.assertTrue(self.entree(hote, service)["enabled"])
        recues = notifs.attendre(1)
        self.assertEqual([(t, c) for _, t, c in recues], [("Mise à jour 0.4.2 disponible", CORPS)])
        verification = [r for r in self.srv.requetes if r.chemin == "/latest.json"]
        self.assertEqual(len(verification), 1)
        self.assertEqual(verification[0].entete("Accept"), "application/json")

        hote.cliquer_menu(service, "Installer la mise à jour 0.4.2")
        attendre(lambda: any(r.chemin.startswith("/paquets/") for r in self.srv.requetes), 30,
                 quoi="le téléchargement")
        telechargement = next(r for r in self.srv.requetes if r.chemin.startswith("/paquets/"))
        self.assertEqual(telechargement.entete("Accept"), "application/octet-stream")
        # Refusé : rien d'écrit, rien de lancé, la coquille continue, l'entrée reste.
        time.sleep(1)
        self.assertTrue(p.vivant())
        self.assertEqual(list(self.tmp.iterdir()), [])
        self.assertFalse((self.dossier / "pkexec.args").exists())
        self.assertEqual(self.entree(hote, service)["label"], "Installer la mise à jour 0.4.2")
        self.assertTrue(self.entree(hote, service)["enabled"])
        # Le refus est dit à l'utilisateur qui a cliqué, raison comprise.
        recues = notifs.attendre(2)
        self.assertEqual(len(recues), 2)
        self.assertEqual(recues[1][1], "Mise à jour 0.4.2 non installée")
        self.assertTrue(recues[1][2].startswith("L'installation a échoué : "), recues[1][2])

    @unittest.skipUnless(os.path.exists(BINAIRE_CLE_ESSAI), "variante à clé d'essai absente")
    def offrir_paquet_signe(self):
        """Offre 0.4.2 en vrai paquet Debian (sa propre version doit être celle
        du manifeste), signé par la clé d'essai à laquelle la variante du
        programme fait confiance ; rend les octets du paquet."""
        racine = self.dossier / "racine"
        (racine / "DEBIAN").mkdir(parents=True)
        (racine / "DEBIAN/control").write_text(
            "Package: orniq\nVersion: 0.4.2\nArchitecture: all\nMaintainer: x <x@x>\nDescription: essai\n")
        subprocess.run(["dpkg-deb", "--root-owner-group", "--build", str(racine), str(self.dossier / "p.deb")],
                       check=True, stdout=subprocess.DEVNULL)
        paquet = (self.dossier / "p.deb").read_bytes()
        minisign("-S", "-s", CLE_ESSAI, "-m", str(self.dossier / "p.deb"), "-x", str(self.dossier / "p.minisig"))
        signature = base64.b64encode((self.dossier / "p.minisig").read_bytes()).decode()
        manifeste = {"version": "0.4.2", "url": URL_PAQUET, "signature": signature}
        self.srv.route("/latest.json", reseau.Reponse(200, json.dumps(manifeste)), hote="update.velmo.cloud")
        self.srv.route("/paquets/orniq_0.4.2_amd64.deb", reseau.Reponse(200, paquet), hote="update.velmo.cloud")
        return paquet

    def test_paquet_signe_installe_puis_relance(self):
        paquet = self.offrir_paquet_signe()
        # Le programme tourne depuis une copie ; le pkexec de remplacement garde
        # une copie du paquet reçu et, comme dpkg, remplace le fichier du
        # programme par un nouveau au même chemin.
        programme = self.dossier / "orniq"
        shutil.copy2(BINAIRE_CLE_ESSAI, programme)
        shutil.copy2(PROCESSUS_RESEAU, self.dossier / "orniq-reseau")
        # Les arguments sont notés en dernier : le test attend ce fichier.
        # Le premier appel fait comme une demande de mot de passe annulée (126).
        (self.dossier / "annuler").touch()
        (self.bin / "pkexec").write_text(
            f'#!/bin/sh\nif [ -e "{self.dossier}/annuler" ]; then rm "{self.dossier}/annuler"; exit 126; fi\n'
            f'cp "$3" "{self.dossier}/installe.deb"\n'
            f'cp "{programme}" "{programme}.nouveau" && mv -f "{programme}.nouveau" "{programme}"\n'
            f'echo "$@" > "{self.dossier}/pkexec.args.tmp" && mv "{self.dossier}/pkexec.args.tmp" "{self.dossier}/pkexec.args"\n')

        p, hote, notifs, service = self.lancer_jusqu_a_l_offre(binaire=str(programme))
        hote.cliquer_menu(service, "Installer la mise à jour 0.4.2")
        attendre(lambda: not (self.dossier / "annuler").exists(), 30, quoi="la demande annulée")
        # L'installation ratée a remis la mise à jour en attente : l'entrée refait quelque chose.
        time.sleep(0.5)
        self.assertTrue(p.vivant())
        self.assertEqual(list(self.tmp.iterdir()), [])
        hote.cliquer_menu(service, "Installer la mise à jour 0.4.2")
        attendre(lambda: (self.dossier / "pkexec.args").exists(), 30, quoi="le lancement de l'installateur")
        self.assertEqual(sum(r.chemin.startswith("/paquets/") for r in self.srv.requetes), 2)
        args = (self.dossier / "pkexec.args").read_text().split()
        self.assertEqual(args[:2], ["dpkg", "-i"])
        chemin = Path(args[2])
        self.assertEqual(chemin.name, "ORNIQ-0.4.2-installer.deb")
        self.assertRegex(chemin.parent.name, r"^ORNIQ-0\.4\.2-updater-[A-Za-z0-9]{6}$")
        self.assertEqual(chemin.parent.parent, self.tmp)
        self.assertEqual((self.dossier / "installe.deb").read_bytes(), paquet)
        # L'installation a rendu la main sans erreur : la coquille se relance
        # (l'ancien processus sort avec 0, un nouveau s'inscrit à la zone).
        self.assertEqual(p.attendre_fin(30), 0)
        hote.attendre_inscription(nombre=2, delai=60)
        attendre(lambda: self.session.fenetres("ORNIQ"), 60, quoi="la fenêtre de la coquille relancée")

    def test_relance_ratee_la_coquille_continue(self):
        # Le dpkg de remplacement laisse à la place du programme un fichier
        # qu'on ne peut plus exécuter : la relance échoue.
        self.offrir_paquet_signe()
        programme = self.dossier / "orniq"
        shutil.copy2(BINAIRE_CLE_ESSAI, programme)
        shutil.copy2(PROCESSUS_RESEAU, self.dossier / "orniq-reseau")
        (self.bin / "pkexec").write_text(
            f'#!/bin/sh\ncp "{programme}" "{programme}.nouveau" && chmod a-x "{programme}.nouveau" '
            f'&& mv -f "{programme}.nouveau" "{programme}"\n')
        p, hote, notifs, service = self.lancer_jusqu_a_l_offre(binaire=str(programme))
        hote.cliquer_menu(service, "Installer la mise à jour 0.4.2")
        attendre(lambda: "relance impossible" in p.erreurs(), 30, quoi="la relance ratée signalée")
        # Sans fenêtre d'erreur, la coquille continue et garde son nom : un
        # second lancement lui passe la main et sort.
        time.sleep(0.5)
        self.assertTrue(p.vivant())
        second = self.session.lancer(binaire=BINAIRE_CLE_ESSAI,
                                     env={"PATH": f"{self.bin}:{self.session.env['PATH']}", "TMPDIR": str(self.tmp)})
        self.assertEqual(second.attendre_fin(30), 0)
        self.assertTrue(p.vivant())

    def test_rien_d_offert(self):
        cas = [("204", reseau.Reponse(204))]
        for version in ("0.4.1", "0.4.1-beta.1"):
            cas.append((version, reseau.Reponse(200, json.dumps(
                {"version": version, "url": URL_PAQUET, "signature": "s"}))))
        for nom, reponse in cas:
            with self.subTest(nom):
                if nom != cas[0][0]:
                    self.nouvelle_session()
                self.srv.requetes.clear()
                self.srv.route("/latest.json", reponse, hote="update.velmo.cloud")
                p, hote, notifs, service = self.lancer()
                attendre(lambda: any(r.chemin == "/latest.json" for r in self.srv.requetes), 60,
                         quoi="la vérification")
                time.sleep(1)
                self.assertTrue(p.vivant())
                self.assertEqual(self.entree(hote, service)["label"], "Aucune mise à jour en attente")
                self.assertFalse(self.entree(hote, service)["enabled"])
                self.assertEqual(notifs.recues, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
