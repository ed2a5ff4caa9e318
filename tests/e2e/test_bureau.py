"""Le chemin de bureau du vrai programme, vu de la session : icône inscrite
auprès de l'hôte avec les sept entrées, un clic gauche montre la fenêtre
cachée, un appel entrant de la page de l'instance donne la notification et
l'infobulle, la case « démarrage » écrit puis retire l'entrée autostart,
« Quitter » écrit .window-state.json et le lancement suivant remet la fenêtre
à sa place."""

import json
import os
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from banc import reseau  # noqa: E402

BANC = reseau.entrer()

sys.path.insert(0, str(Path(__file__).resolve().parent / "banc"))
from bureau import BusFactice  # noqa: E402
from session import Session, attendre  # noqa: E402

IDENTIFIANT = "cloud.mobrane.velmo"
TITRE = "Acme"
IDENTITE = json.dumps({"numero": "1.0", "instance": "acme", "nature": "production", "nom": "Acme"})
# La page de l'instance annonce un appel, ou sa fin, quand le test le lui dit :
# chaque ordre n'est rendu qu'une fois.
PAGE = """<!doctype html><meta charset="utf-8"><title>Acme</title>
<body>instance<script>
setInterval(async () => {
  const ordre = await (await fetch("/ordre", {cache: "no-store"})).text();
  if (ordre.startsWith("appel:"))
    await window.__ORNIQ__.commande("appel_entrant", {numero: ordre.slice(6)});
  else if (ordre === "fin")
    await window.__ORNIQ__.commande("fin_appel");
}, 100);
</script></body>"""

ENTREES = [
    ("standard", "Ouvrir", True, None),
    ("standard", "Changer d'instance\u2026", True, None),
    ("separator", "", True, None),
    ("standard", "D\u00e9marrer avec Windows", True, 0),
    ("standard", "Aucune mise \u00e0 jour en attente", False, None),
    ("separator", "", True, None),
    ("standard", "Quitter", True, None),
]


class CheminDeBureau(unittest.TestCase):
    def setUp(self):
        self.srv = BANC.serveur()
        self.ordres = []
        self.srv.route("/api/version", reseau.Reponse(200, IDENTITE, {"Content-Type": "application/json"}),
                       hote="acme.velmo.cloud")
        self.srv.route("/ordre", lambda req: reseau.Reponse(
            200, self.ordres.pop(0) if self.ordres else "", {"Cache-Control": "no-store"}),
            hote="acme.velmo.cloud")
        self.srv.route("/", reseau.Reponse(200, PAGE, {"Content-Type": "text/html; charset=utf-8"}),
                       hote="acme.velmo.cloud")
        self.srv.route("/latest.json", reseau.Reponse(204), hote="update.velmo.cloud")
        self.session = Session().__enter__()
        self.addCleanup(self.session.__exit__, None, None, None)
        self.bus = BusFactice(self.session.env["DBUS_SESSION_BUS_ADDRESS"]).__enter__()
        self.addCleanup(self.bus.__exit__, None, None, None)
        self.hote = self.bus.hote()
        self.notifs = self.bus.notifications()
        config = self.session.chemin("config", IDENTIFIANT)
        os.makedirs(config)
        with open(os.path.join(config, "config.json"), "w") as f:
            json.dump({"url": "https://acme.velmo.cloud/", "instance": "acme",
                       "nature": "production", "nom": "Acme"}, f)
        self.etat_fenetres = os.path.join(config, ".window-state.json")

    def fenetres_visibles(self):
        return self.session.fenetres(TITRE, visibles=True)

    def test_chemin_de_bureau(self):
        p = self.session.lancer("--minimise")
        service = self.hote.attendre_inscription()
        self.assertTrue(service.startswith(f"org.kde.StatusNotifierItem-{p.pid}-"), service)
        props = self.hote.proprietes(service)
        self.assertEqual(props["ToolTip"][2], TITRE)
        self.assertFalse(props["ItemIsMenu"])
        (l, h, octets), = props["IconPixmap"]
        self.assertEqual((l, h, len(octets)), (32, 32, 32 * 32 * 4))
        menu = [(e["type"], e["label"], e["enabled"], e.get("toggle-state")) for e in self.hote.menu(service)]
        self.assertEqual(menu, ENTREES)

        # Lancée cachée ; un clic gauche l'amène devant.
        time.sleep(1.0)
        self.assertEqual(self.fenetres_visibles(), [])
        self.hote.activer(service)
        fen = attendre(lambda: (self.fenetres_visibles() or [None])[0], quoi="la fenêtre montrée")

        # Appel entrant annoncé par la page de l'instance, suivi aussitôt d'une
        # seconde annonce (dans les deux secondes : elle ne change rien).
        self.ordres += ["appel:0601020304", "appel:0700000000"]
        self.assertEqual(self.notifs.attendre(1)[0], (IDENTIFIANT, "Appel entrant", "0601020304"))
        attendre(lambda: self.hote.proprietes(service)["ToolTip"][2] == "Appel entrant \u00b7 0601020304",
                 quoi="l'infobulle de l'appel")
        # La fin d'appel remet ensuite le titre de la fenêtre dans l'infobulle.
        attendre(lambda: not self.ordres, quoi="la seconde annonce lue par la page")
        time.sleep(0.5)
        self.assertEqual(len(self.notifs.recues), 1)
        self.assertEqual(self.hote.proprietes(service)["ToolTip"][2], "Appel entrant \u00b7 0601020304")
        self.ordres.append("fin")
        attendre(lambda: self.hote.proprietes(service)["ToolTip"][2] == TITRE, quoi="l'infobulle rendue")

        # Une seconde lancée sort avec 0 et ramène la fenêtre cachée.
        self.session.demander_fermeture(fen)
        attendre(lambda: not self.session.visible(fen), quoi="la fenêtre cachée")
        seconde = self.session.lancer("--minimise")
        self.assertEqual(seconde.attendre_fin(), 0)
        attendre(lambda: self.session.visible(fen), quoi="la fenêtre ramenée par la seconde lancée")

        # « Démarrer avec Windows » : l'entrée autostart apparaît puis s'en va.
        entree = self.session.chemin("config", "autostart", "ORNIQ.desktop")
        self.hote.cliquer_menu(service, "D\u00e9marrer avec Windows")
        attendre(lambda: os.path.exists(entree), quoi="l'entrée autostart")
        with open(entree) as f:
            texte = f.read()
        self.assertIn("\nExec=" + os.path.realpath(os.environ["ORNIQ_BINAIRE"]) + " --minimise\n", texte)
        self.assertEqual(self.hote.menu(service)[3]["toggle-state"], 1)
        self.hote.cliquer_menu(service, "D\u00e9marrer avec Windows")
        attendre(lambda: not os.path.exists(entree), quoi="l'entrée autostart retirée")
        self.assertEqual(self.hote.menu(service)[3]["toggle-state"], 0)

        # « Quitter » écrit la géométrie ; le lancement suivant la reprend.
        self.session.executer(["xdotool", "windowmove", "--sync", str(fen), "240", "160"])
        attendre(lambda: self.session.geometrie(fen)[:2] == (240, 160), quoi="le déplacement")
        time.sleep(0.3)
        # Fermer "main" ne fait que la cacher ; c'est la géométrie d'avant qui compte.
        self.session.demander_fermeture(fen)
        attendre(lambda: not self.session.visible(fen), quoi="la fenêtre cachée")
        self.hote.cliquer_menu(service, "Quitter")
        self.assertEqual(p.attendre_fin(), 0)
        with open(self.etat_fenetres) as f:
            main = json.load(f)["main"]
        self.assertEqual((main["x"], main["y"]), (240, 160))

        p = self.session.lancer()
        fen = attendre(lambda: (self.fenetres_visibles() or [None])[0], quoi="la fenêtre")
        attendre(lambda: self.session.geometrie(fen)[:2] == (240, 160), quoi="la position restaurée")
        p.arreter()


if __name__ == "__main__":
    unittest.main(verbosity=2)
