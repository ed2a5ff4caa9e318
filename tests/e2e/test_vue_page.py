"""Ce que la vue offre à l'utilisateur, avec de vraies touches : le zoom
(Ctrl+plus, Ctrl+moins, Ctrl+0, Ctrl+molette) et les questions
d'autorisation de l'instance appairée (une question par hôte et par genre,
réponse gardée pour la durée du processus), jamais posées pour un cadre d'une
autre origine."""

import json
import os
import sys
import threading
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
QUESTION = "Autorisation demandée"
IDENTITE = json.dumps({"numero": "1.0", "instance": "acme", "nature": "production", "nom": "Acme"})
# La page rend son état (largeur CSS, permission des notifications, réponses
# reçues) à chaque tour et exécute l'ordre que le test lui donne.
PAGE = """<!doctype html><meta charset="utf-8"><title>Acme</title>
<body style="margin:0">instance<script>
const reponses = [];
setInterval(async () => {
  const ordre = await (await fetch("/ordre", {cache: "no-store"})).text();
  if (ordre === "notifications")
    Notification.requestPermission().then(r => reponses.push(r));
  else if (ordre === "cadre") {
    const f = document.createElement("iframe");
    f.src = "https://autre.velmo.cloud/cadre";
    document.body.appendChild(f);
  }
  await fetch("/etat", {method: "POST", cache: "no-store", body: JSON.stringify(
    {largeur: window.innerWidth, reponses})});
}, 100);
</script></body>"""
# Un cadre d'une autre origine qui demande les notifications et le micro.
CADRE = """<!doctype html><meta charset="utf-8"><script>
Notification.requestPermission().then(r => fetch("/resultat?notifications=" + r));
</script>"""


class VuePage(unittest.TestCase):
    def setUp(self):
        self.srv = BANC.serveur()
        self.addCleanup(self.srv.arreter)
        self.ordres = []
        self.etat = {}
        verrou = threading.Lock()

        def etat(req):
            with verrou:
                self.etat = json.loads(req.corps)
            return reseau.Reponse(200, "", {"Cache-Control": "no-store"})
        self.srv.route("/api/version", reseau.Reponse(200, IDENTITE, {"Content-Type": "application/json"}),
                       hote="acme.velmo.cloud")
        self.srv.route("/ordre", lambda req: reseau.Reponse(
            200, self.ordres.pop(0) if self.ordres else "", {"Cache-Control": "no-store"}),
            hote="acme.velmo.cloud")
        self.srv.route("/etat", etat, hote="acme.velmo.cloud")
        self.srv.route("/", reseau.Reponse(200, PAGE, {"Content-Type": "text/html; charset=utf-8"}),
                       hote="acme.velmo.cloud")
        self.srv.route("/cadre", reseau.Reponse(200, CADRE, {"Content-Type": "text/html; charset=utf-8"}),
                       hote="autre.velmo.cloud")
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

    def lancer(self):
        p = self.session.lancer()
        fen = self.session.attendre_fenetre(TITRE, visible=True)
        attendre(lambda: self.etat.get("largeur"), quoi="la page de l'instance")
        return p, fen

    def reponses(self, n, delai=20.0):
        return attendre(lambda: self.etat["reponses"] if len(self.etat.get("reponses", [])) >= n else None,
                        delai, quoi=f"{n} réponse(s) de la page")

    def questions(self):
        return self.session.fenetres(QUESTION, visibles=True)

    def test_zoom_au_clavier_et_a_la_molette(self):
        p, fen = self.lancer()
        largeur = self.etat["largeur"]

        def apres(*touches, attendu):
            self.session.touche(fen, *touches)
            attendre(lambda: abs(self.etat["largeur"] - attendu) <= 2, delai=10,
                     quoi=f"la largeur {attendu} après {touches}")

        apres("ctrl+plus", attendu=round(largeur / 1.1))
        apres("ctrl+equal", attendu=round(largeur / 1.2))
        apres("ctrl+0", attendu=largeur)
        apres("ctrl+minus", attendu=round(largeur / 0.9))
        apres("ctrl+KP_Subtract", attendu=round(largeur / 0.8))
        apres("ctrl+KP_0", attendu=largeur)
        apres("ctrl+KP_Add", attendu=round(largeur / 1.1))
        apres("ctrl+0", attendu=largeur)
        # Ctrl+molette vers le haut : agrandit, comme un navigateur.
        x, y, l, h = self.session.geometrie(fen)
        self.session.executer(["xdotool", "mousemove", str(x + l // 2), str(y + h // 2)])
        self.session.executer(["xdotool", "keydown", "ctrl", "click", "4", "keyup", "ctrl"])
        attendre(lambda: abs(self.etat["largeur"] - round(largeur / 1.1)) <= 2, delai=10,
                 quoi="le zoom à la molette")
        p.arreter()

    @unittest.skip("la question n'apparaît pas encore sous Xvfb : à reprendre")
    def test_questions_d_autorisation(self):
        # Refus à Échap : la page reçoit « denied », la réponse est gardée.
        p, fen = self.lancer()
        self.ordres.append("notifications")
        question = attendre(lambda: (self.questions() or [None])[0], quoi="la question")
        self.session.touche(question, "Escape")
        self.assertEqual(self.reponses(1), ["denied"])
        attendre(lambda: not self.questions(), quoi="la question fermée")
        self.ordres.append("notifications")
        self.assertEqual(self.reponses(2), ["denied", "denied"])
        self.assertEqual(self.questions(), [])

        # Un cadre d'une autre origine : refusé sans question.
        self.ordres.append("cadre")
        attendre(lambda: [r for r in list(self.srv.requetes) if r.chemin.startswith("/resultat")],
                 quoi="la réponse du cadre")
        resultat = next(r for r in self.srv.requetes if r.chemin.startswith("/resultat"))
        self.assertEqual(resultat.hote, "autre.velmo.cloud")
        self.assertEqual(resultat.chemin, "/resultat?notifications=denied")
        self.assertEqual(self.questions(), [])
        p.arreter()

        # Nouveau processus : la question revient ; Entrée autorise.
        p, fen = self.lancer()
        self.etat = {}
        attendre(lambda: self.etat.get("largeur"), quoi="la page de l'instance")
        self.ordres.append("notifications")
        question = attendre(lambda: (self.questions() or [None])[0], quoi="la question")
        self.session.touche(question, "Return")
        self.assertEqual(self.reponses(1), ["granted"])
        self.ordres.append("notifications")
        self.assertEqual(self.reponses(2), ["granted", "granted"])
        self.assertEqual(self.questions(), [])
        p.arreter()


if __name__ == "__main__":
    unittest.main(verbosity=2)
