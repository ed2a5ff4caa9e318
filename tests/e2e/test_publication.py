"""Publier une mise à jour en suivant pas à pas la section « Publier une mise
à jour » du README, avec le paquet que cpack construit : un second arbre de
construction dont project() dit 0.4.2, `cpack -G DEB`, la signature minisign,
le manifeste sur le serveur de mise à jour local. Le programme en 0.4.1 (la
variante qui fait confiance à la clé d'essai), installé dans une racine
privée, prend la mise à jour par son propre service : le pkexec de
remplacement passe le paquet au vrai dpkg dans cette racine (dpkg --root),
puis la coquille se relance sur le programme que dpkg vient d'installer.
Le même paquet offert comme 0.4.3 est refusé, et une notification le dit."""

import base64
import contextlib
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from appui import BusFactice, Session, attendre, reseau

BINAIRE = os.environ.get("ORNIQ_BINAIRE")
SOURCES = Path(os.environ.get("ORNIQ_SOURCES", str(Path(__file__).resolve().parents[2])))
CONSTRUCTION = Path(os.environ.get("ORNIQ_CONSTRUCTION", "/nonexistent"))
BINAIRE_CLE_ESSAI = CONSTRUCTION / "tests" / "e2e" / "orniq_cle_essai"
EXTENSION = CONSTRUCTION / "src" / "app" / "extension-web" / "liborniq-web.so"
PROCESSUS_RESEAU = CONSTRUCTION / "src" / "app" / "orniq-reseau"
CLE_ESSAI = CONSTRUCTION / "tests" / "e2e" / "cle-essai" / "essai.key"
OUTILS = ("cmake", "cpack", "ninja", "dpkg", "dpkg-deb", "minisign", "base64")
PRET = bool(BINAIRE) and BINAIRE_CLE_ESSAI.exists() and all(shutil.which(o) for o in OUTILS)
BANC = reseau.entrer() if PRET else None

VERSION = "0.4.2"
PAQUET = f"orniq-velmo_{VERSION}-1_amd64.deb"  # le nom que le README annonce
URL = f"https://update.velmo.cloud/paquets/{PAQUET}"


def construire_paquet() -> Path:
    """Second arbre de construction, gardé sous la construction principale :
    sources copiées (dates comprises, pour que ninja ne refasse que ce qui a
    changé), version changée dans project(), puis construction et cpack comme
    le README les donne. Optimisation coupée : le paquet est le même, la
    construction plus courte."""
    arbre = CONSTRUCTION / "tests" / "e2e" / f"publication-{VERSION}"
    sources = arbre / "sources"
    for d in ("cmake", "config", "src", "ui", "icons", "paquet"):
        shutil.copytree(SOURCES / d, sources / d, dirs_exist_ok=True)
    texte = (SOURCES / "CMakeLists.txt").read_text()
    change = re.sub(r"^project\(orniq VERSION [0-9.]+ ", f"project(orniq VERSION {VERSION} ", texte, count=1,
                    flags=re.M)
    assert change != texte, "project() sans VERSION dans CMakeLists.txt"
    cible = sources / "CMakeLists.txt"
    if not cible.exists() or cible.read_text() != change:
        cible.write_text(change)
    options = ["-G", "Ninja", "-DORNIQ_TESTS=OFF", "-DCMAKE_BUILD_TYPE=Debug",
               "-DCMAKE_CXX_FLAGS_DEBUG=-O0", "-DCMAKE_C_FLAGS_DEBUG=-O0"]
    # Le lanceur de compilation de la construction principale (ccache…), s'il y en a un.
    cache = (CONSTRUCTION / "CMakeCache.txt").read_text()
    for var in ("CMAKE_CXX_COMPILER_LAUNCHER", "CMAKE_C_COMPILER_LAUNCHER"):
        if m := re.search(rf"^{var}:\w+=(.+)$", cache, re.M):
            options.append(f"-D{var}={m.group(1)}")
    construction = sources / "construction"
    journal = arbre / "construction.log"
    with open(journal, "w") as j:
        for commande, dossier in (
                (["cmake", "-S", ".", "-B", "construction", *options], sources),
                (["cmake", "--build", "construction", "-j", os.environ.get("JOBS", str(os.cpu_count() or 2))],
                 sources),
                (["cpack", "-G", "DEB"], construction)):
            if subprocess.run(commande, cwd=dossier, stdout=j, stderr=subprocess.STDOUT).returncode != 0:
                raise AssertionError(f"{' '.join(commande)} a échoué : voir {journal}")
    paquet = construction / PAQUET
    assert paquet.exists(), f"cpack n'a pas fait {PAQUET} : {sorted(p.name for p in construction.glob('*.deb'))}"
    return paquet


@unittest.skipUnless(PRET, "variante à clé d'essai, cpack, dpkg ou minisign absents")
class Publication(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dossier = Path(tempfile.mkdtemp(dir=BANC.dossier))
        cls.paquet = cls.dossier / PAQUET
        shutil.copy2(construire_paquet(), cls.paquet)
        # README : minisign -S -s orniq.sec -m <paquet> -t "ORNIQ 0.4.2", puis
        # base64 -w0 <paquet>.minisig pour "signature".
        subprocess.run(["minisign", "-S", "-s", str(CLE_ESSAI), "-m", str(cls.paquet), "-t", f"ORNIQ {VERSION}"],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        cls.signature = subprocess.run(["base64", "-w0", f"{cls.paquet}.minisig"], check=True,
                                       capture_output=True, text=True).stdout
        cls.srv = BANC.serveur()
        cls.srv.route(f"/paquets/{PAQUET}", reseau.Reponse(200, cls.paquet.read_bytes()), hote="update.velmo.cloud")

    @classmethod
    def tearDownClass(cls):
        cls.srv.arreter()

    def setUp(self):
        self.pile = contextlib.ExitStack()
        self.addCleanup(self.pile.close)
        self.session = self.pile.enter_context(Session())
        self.bus = self.pile.enter_context(BusFactice(self.session.env["DBUS_SESSION_BUS_ADDRESS"]))
        self.tmp = Path(tempfile.mkdtemp(dir=self.dossier))
        # Racine privée où ORNIQ 0.4.1 est « installé » : programme, processus
        # réseau et extension aux chemins du paquet ; base dpkg vide.
        self.racine = Path(tempfile.mkdtemp(dir=self.dossier))
        for d in ("usr/bin", "usr/lib/orniq/extension-web", "var/lib/dpkg/info", "var/lib/dpkg/updates"):
            (self.racine / d).mkdir(parents=True)
        (self.racine / "var/lib/dpkg/status").touch()
        shutil.copy2(BINAIRE_CLE_ESSAI, self.racine / "usr/bin/orniq")
        shutil.copy2(EXTENSION, self.racine / "usr/lib/orniq/extension-web/liborniq-web.so")
        shutil.copy2(PROCESSUS_RESEAU, self.racine / "usr/lib/orniq/orniq-reseau")
        # pkexec de remplacement : le vrai dpkg, dans la racine privée ; les
        # dépendances (bibliothèques du système) n'y sont pas enregistrées.
        self.bin = Path(tempfile.mkdtemp(dir=self.dossier))
        self.args = self.dossier / "pkexec.args"
        self.args.unlink(missing_ok=True)
        (self.bin / "pkexec").write_text(
            "#!/bin/sh\n"
            f'[ "$1" = dpkg ] || exit 127\nshift\n'
            f'dpkg --root="{self.racine}" --log=/dev/null --force-depends "$@" >"{self.dossier}/dpkg.log" 2>&1\n'
            'code=$?\n'
            f'echo dpkg "$@" > "{self.args}.tmp" && mv "{self.args}.tmp" "{self.args}"\n'
            'exit $code\n')
        (self.bin / "pkexec").chmod(0o755)

    def publier(self, version):
        manifeste = {"version": version, "notes": "Corrections", "pub_date": "2026-12-13T10:00:00Z",
                     "url": URL, "signature": self.signature}
        self.srv.route("/latest.json", reseau.Reponse(200, json.dumps(manifeste)), hote="update.velmo.cloud")

    def lancer(self):
        hote, notifs = self.bus.hote(), self.bus.notifications()
        p = self.session.lancer(binaire=str(self.racine / "usr/bin/orniq"),
                                env={"PATH": f"{self.bin}:{self.session.env['PATH']}", "TMPDIR": str(self.tmp)})
        service = hote.attendre_inscription(delai=60)
        return p, hote, notifs, service

    def installer(self, version):
        p, hote, notifs, service = self.lancer()
        texte = f"Installer la mise à jour {version}"
        attendre(lambda: hote.menu(service)[4]["label"] == texte, 60, quoi="l'entrée de mise à jour")
        hote.cliquer_menu(service, texte)
        return p, hote, notifs, service

    def test_paquet_de_cpack_installe_comme_le_readme_le_dit(self):
        # Le control de cpack dit 0.4.2-1 ; le manifeste dit 0.4.2.
        self.assertEqual(subprocess.run(["dpkg-deb", "-f", str(self.paquet), "Version"], capture_output=True,
                                        text=True, check=True).stdout.strip(), f"{VERSION}-1")
        self.publier(VERSION)
        p, hote, notifs, service = self.installer(VERSION)
        attendre(self.args.exists, 60, quoi="dpkg lancé par pkexec")
        args = self.args.read_text().split()
        self.assertEqual(args[:2], ["dpkg", "-i"])
        self.assertEqual(Path(args[2]).name, f"ORNIQ-{VERSION}-installer.deb")
        statut = subprocess.run(["dpkg", f"--root={self.racine}", "-s", "orniq-velmo"], capture_output=True,
                                text=True)
        self.assertIn("Status: install ok installed", statut.stdout, (self.dossier / "dpkg.log").read_text())
        self.assertIn(f"Version: {VERSION}-1", statut.stdout)
        # La coquille se relance sur le programme installé : 0.4.2, qui trouve
        # son extension à l'endroit du paquet et ne se propose plus 0.4.2.
        self.assertEqual(p.attendre_fin(30), 0)
        relance = hote.attendre_inscription(nombre=2, delai=60)
        attendre(lambda: len([r for r in self.srv.requetes if r.chemin == "/latest.json"]) >= 2, 60,
                 quoi="la vérification du programme relancé")
        attendre(lambda: self.session.fenetres("ORNIQ"), 60, quoi="la fenêtre du programme relancé")
        self.assertEqual(hote.menu(relance)[4]["label"], "Aucune mise à jour en attente")
        self.assertNotIn("extension du processus web introuvable", p.erreurs())
        self.assertEqual(list(self.tmp.iterdir()), [])
        self.assertEqual([t for _, t, _ in notifs.recues], [f"Mise à jour {VERSION} disponible"])

    def test_paquet_offert_sous_une_version_plus_grande_refuse_et_dit(self):
        # Un 0.4.2-1 bien signé offert comme 0.4.3 : retour en arrière refusé,
        # rien d'écrit ni de lancé, et l'utilisateur qui a cliqué le voit.
        self.publier("0.4.3")
        p, hote, notifs, service = self.installer("0.4.3")
        recues = notifs.attendre(2, delai=60)
        self.assertEqual(recues[1][1], "Mise à jour 0.4.3 non installée")
        self.assertIn(f"le paquet est en version {VERSION}-1, pas 0.4.3", recues[1][2])
        self.assertTrue(p.vivant())
        self.assertFalse(self.args.exists())
        self.assertEqual(list(self.tmp.iterdir()), [])
        self.assertEqual(hote.menu(service)[4]["label"], "Installer la mise à jour 0.4.3")
        self.assertTrue(hote.menu(service)[4]["enabled"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
