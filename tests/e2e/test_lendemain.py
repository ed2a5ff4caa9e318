"""Ce que l'utilisateur garde d'un jour à l'autre, avec le vrai programme et
le vrai moteur : la connexion à l'instance (cookie persistant) après
« Quitter », un arrêt brutal et la mort du processus web ; des dossiers que
personne d'autre ne lit ; « Précédent » qui ne quitte pas l'instance pour une
page locale ; F5 et Ctrl+R ; une seconde lancée sans affichage."""

import json
import os
import signal
import stat
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from banc import reseau  # noqa: E402

BINAIRE = os.environ.get("ORNIQ_BINAIRE")
BANC = reseau.entrer() if BINAIRE else None

sys.path.insert(0, str(Path(__file__).resolve().parent / "banc"))
from bureau import BusFactice  # noqa: E402
from session import Session, attendre  # noqa: E402

from appui import processus_web  # noqa: E402

IDENTIFIANT = "cloud.mobrane.velmo"
HOTE = "acme.velmo.cloud"
IDENTITE = json.dumps({"numero": "1.0", "instance": "acme", "nature": "production", "nom": "Acme"})
CONFIG = {"url": f"https://{HOTE}/", "instance": "acme", "nature": "production", "nom": "Acme"}
# La page de l'instance garde aussi des données (stockage local), remplace le
# menu contextuel et avale les touches comme le font certaines applications,
# et exécute les ordres du test.
PAGE = """<!doctype html><meta charset="utf-8"><title>Acme</title>
<body>instance<script>
localStorage.setItem("vu", String(Date.now()));
addEventListener("contextmenu", (e) => e.preventDefault());
addEventListener("keydown", (e) => e.preventDefault());
setInterval(async () => {
  const ordre = await (await fetch("/ordre", {cache: "no-store"})).text();
  if (ordre === "retour") history.back();
  else if (ordre === "suivant") history.forward();
}, 100);
</script></body>"""
UN_AN = 31536000


@unittest.skipUnless(BINAIRE, "ORNIQ_BINAIRE non défini")
class Lendemain(unittest.TestCase):
    def setUp(self):
        self.ordres = []
        self.pages = []  # requêtes de "/" reçues
        self.jeton = 0   # dernier cookie persistant posé par l'instance
        self.srv = BANC.serveur()
        self.addCleanup(self.srv.arreter)
        self.srv.route("/api/version", reseau.Reponse(200, IDENTITE, {"Content-Type": "application/json"}),
                       hote=HOTE)
        self.srv.route("/", self.page, hote=HOTE)
        self.srv.route("/ordre", self.ordre, hote=HOTE)
        self.srv.route("/latest.json", reseau.Reponse(204), hote="update.velmo.cloud")
        self.session = Session().__enter__()
        self.addCleanup(self.session.__exit__, None, None, None)
        self.bus = BusFactice(self.session.env["DBUS_SESSION_BUS_ADDRESS"]).__enter__()
        self.addCleanup(self.bus.__exit__, None, None, None)
        self.hote = self.bus.hote()
        self.config = Path(self.session.chemin("config", IDENTIFIANT))
        self.donnees = Path(self.session.chemin("data", IDENTIFIANT))
        self.cache = Path(self.session.chemin("cache", IDENTIFIANT))
        # Sous le masque le plus courant ; le dossier de configuration existe
        # déjà, ouvert à tous, comme l'ont laissé les versions précédentes.
        masque = os.umask(0o022)
        self.addCleanup(os.umask, masque)
        self.config.mkdir(mode=0o755)
        (self.config / "config.json").write_text(json.dumps(CONFIG, indent=2))

    def page(self, requete):
        """Chaque page de l'instance pose un nouveau cookie persistant (la
        connexion) et un cookie de session."""
        self.pages.append(requete)
        self.jeton += 1
        return reseau.Reponse(200, PAGE, [
            ("Content-Type", "text/html; charset=utf-8"),
            ("Set-Cookie", f"jeton={self.jeton}; Max-Age={UN_AN}; Path=/; Secure; HttpOnly"),
            ("Set-Cookie", f"session={self.jeton}; Path=/; Secure"),
        ])

    def ordre(self, _requete):
        return reseau.Reponse(200, self.ordres.pop(0) if self.ordres else "", {"Cache-Control": "no-store"})

    def compte(self, chemin):
        return sum(1 for r in list(self.srv.requetes) if r.chemin.split("?")[0] == chemin)

    def lancer(self):
        p = self.session.lancer()
        attendre(lambda: self.pages, 40, quoi="l'instance dans « main »")
        return p

    def page_suivante(self, avant, delai=40):
        """La première page de l'instance demandée après `avant` pages."""
        attendre(lambda: len(self.pages) > avant, delai, quoi="une nouvelle page de l'instance")
        return self.pages[avant]

    def cookies(self, requete):
        texte = requete.entete("Cookie") or ""
        return dict(c.strip().split("=", 1) for c in texte.split(";") if "=" in c)

    def test_connexion_gardee_et_dossiers_prives(self):
        p = self.lancer()
        attendre(lambda: (self.donnees / "cookies.sqlite").exists(), 20, quoi="le fichier des cookies")
        for dossier in (self.donnees, self.cache, self.config):
            with self.subTest(dossier=str(dossier)):
                self.assertEqual(stat.S_IMODE(dossier.stat().st_mode), 0o700)

        def quitter(p):
            service = self.hote.inscriptions[-1][1]
            self.hote.cliquer_menu(service, "Quitter")
            self.assertEqual(p.attendre_fin(30), 0)
            return self.session.lancer()

        def tuer(p):
            os.kill(p.pid, signal.SIGKILL)
            p.attendre_fin(10)
            return self.session.lancer()

        def tuer_le_processus_web(p):
            web = attendre(lambda: processus_web(p.pid), 10, quoi="le processus web")
            for pid in web:
                os.kill(pid, signal.SIGKILL)
            return p

        # (fin, le cookie de session survit-il)
        cas = [(quitter, False), (tuer, False), (tuer_le_processus_web, True)]
        for fin, session_gardee in cas:
            with self.subTest(fin=fin.__name__):
                inscriptions = len(self.hote.inscriptions)
                attendre(lambda: len(self.hote.inscriptions) >= 1, 30, quoi="l'icône")
                avant, jeton = len(self.pages), self.jeton
                time.sleep(1)  # la page a posé ses cookies
                p = fin(p)
                cookies = self.cookies(self.page_suivante(avant))
                self.assertEqual(cookies.get("jeton"), str(jeton))
                self.assertEqual("session" in cookies, session_gardee)
                if p is not None and fin is not tuer_le_processus_web:
                    attendre(lambda: len(self.hote.inscriptions) > inscriptions, 30, quoi="la nouvelle icône")
        self.assertTrue(p.vivant())

    def test_precedent_et_rechargement(self):
        p = self.lancer()
        fen = self.session.attendre_fenetre("Acme", 20)
        attendre(lambda: self.compte("/ordre") > 0, 20, quoi="la page de l'instance vivante")
        # L'historique de "main" : page de connexion, puis l'instance.
        # « Précédent » (script de la page, bouton arrière de la souris,
        # Alt+Gauche) ne mène pas à la page de connexion : pas de sonde, la
        # même page de l'instance continue.
        sondes, pages = self.compte("/api/version"), len(self.pages)
        self.ordres.append("retour")
        self.session.focaliser(fen)
        self.session.executer(["xdotool", "mousemove", "--window", str(fen), "400", "300", "click", "8"])
        self.session.touche(fen, "alt+Left")
        time.sleep(3)
        self.assertEqual(self.ordres, [])
        ordres = self.compte("/ordre")
        attendre(lambda: self.compte("/ordre") > ordres + 5, 10, quoi="la page de l'instance toujours là")
        self.assertEqual((self.compte("/api/version"), len(self.pages)), (sondes, pages))
        self.assertEqual(self.session.titre(fen), "Acme")

        # F5 et Ctrl+R rechargent la page de la fenêtre (même quand la page
        # avale les touches) ; avec Maj, sans le cache.
        for touches, sans_cache in (("F5", False), ("ctrl+r", False), ("shift+F5", True), ("ctrl+shift+r", True)):
            with self.subTest(touches=touches):
                avant = len(self.pages)
                self.session.touche(fen, touches)
                requete = self.page_suivante(avant, 20)
                self.assertEqual(requete.entete("Cache-Control") == "no-cache", sans_cache,
                                 requete.entetes)
                attendre(lambda: self.compte("/ordre") > 0, 20, quoi="la page rechargée")
                time.sleep(1)
        self.assertEqual(self.compte("/api/version"), sondes)
        self.assertTrue(p.vivant())

    def test_seconde_lancee_sans_affichage(self):
        p = self.lancer()
        fen = self.session.attendre_fenetre("Acme", 20, visible=True)
        # Les machines relient la fenêtre à l'entrée de bureau par l'identifiant.
        classe = self.session.executer(["xprop", "-id", str(fen), "WM_CLASS"]).stdout
        self.assertEqual(classe.strip(), f'WM_CLASS(STRING) = "{IDENTIFIANT}", "{IDENTIFIANT}"')
        self.session.demander_fermeture(fen)
        attendre(lambda: not self.session.visible(fen), 20, quoi="« main » cachée")
        # Lancée d'un service ou d'un terminal sans DISPLAY ni WAYLAND_DISPLAY :
        # la coquille qui tourne prend la main et revient devant.
        q = self.session.lancer("--minimise", env={"DISPLAY": None, "WAYLAND_DISPLAY": None})
        self.assertEqual(q.attendre_fin(30), 0, q.erreurs())
        attendre(lambda: self.session.visible(fen), 20, quoi="« main » revenue")
        self.assertTrue(p.vivant())


if __name__ == "__main__":
    unittest.main(verbosity=2)
