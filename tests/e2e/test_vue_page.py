"""Ce que la vue offre à l'utilisateur, avec de vraies touches et de vrais
clics : le zoom
(Ctrl+plus, Ctrl+moins, Ctrl+0, Ctrl+molette) et les questions
d'autorisation de l'instance appairée (une question par hôte et par genre,
réponse gardée pour la durée du processus), jamais posées pour un cadre d'une
autre origine."""

import json
import threading
import time
import unittest

import appui
from appui import attendre, reseau

BANC = reseau.entrer()

from session import ErreurSession  # noqa: E402

TITRE = "Acme"
QUESTION = "Autorisation demandée"
DELAI_QUESTION = 1.0  # secondes pendant lesquelles une question ignore toute entrée
# La page rend sa largeur CSS à chaque tour et exécute l'ordre que le test lui
# donne. Ses demandes d'autorisation partent d'un vrai clic : le moteur refuse,
# sans rien demander au programme, les notifications demandées hors d'un geste
# de l'utilisateur. Un clic dans la moitié gauche demande les notifications,
# dans la moitié droite la position ; chaque réponse va au serveur, qui la
# garde d'un chargement à l'autre.
PAGE = """<!doctype html><meta charset="utf-8"><title>Acme</title>
<body style="margin:0">instance
<div id="n" style="position:fixed;left:0;width:50%;top:200px;bottom:0"></div>
<div id="p" style="position:fixed;right:0;width:50%;top:200px;bottom:0"></div>
<script>
const dire = r => fetch("/resultat", {method: "POST", cache: "no-store", body: r});
const demander = {
  n: () => Notification.requestPermission().then(r => dire("notifications:" + r + ":" + Notification.permission)),
  p: () => navigator.geolocation.getCurrentPosition(() => dire("position:accordee"),
    err => dire(err.code === err.PERMISSION_DENIED ? "position:refusee" : "position:accordee"),
    {timeout: 2000}),
};
document.getElementById("n").addEventListener("click", demander.n);
document.getElementById("p").addEventListener("click", demander.p);
// « clavier:n » ou « clavier:p » : la prochaine touche pressée dans la page
// fait la demande, au milieu de la saisie de l'utilisateur.
let auClavier = null;
document.addEventListener("keydown", () => {
  if (auClavier) { demander[auClavier](); auClavier = null; fetch("/demande", {method: "POST"}); }
});
setInterval(async () => {
  const ordre = await (await fetch("/ordre", {cache: "no-store"})).text();
  if (ordre === "recharger") location.reload();
  else if (ordre.startsWith("clavier:")) auClavier = ordre.slice(8);
  else if (ordre.startsWith("cadre")) {
    // « cadre » : sans délégation, en haut à gauche ; « cadre:<allow> » :
    // avec ces permissions déléguées, à côté.
    const f = document.createElement("iframe");
    f.src = "https://autre.velmo.cloud/cadre";
    f.allow = ordre.slice(6);
    f.style = "position:fixed;top:0;width:300px;height:150px;border:0;left:" + (f.allow ? "320px" : "0");
    document.body.appendChild(f);
  }
  await fetch("/etat", {method: "POST", cache: "no-store", body: JSON.stringify(
    {largeur: window.innerWidth})});
}, 100);
</script></body>"""
# Un cadre d'une autre origine, dans l'instance, qui demande au clic.
CADRE = """<!doctype html><meta charset="utf-8"><body style="margin:0;height:100vh">cadre<script>
const dire = r => fetch("/resultat", {method: "POST", cache: "no-store", body: r});
fetch("/pret", {method: "POST"});
document.addEventListener("click", () => {
  Notification.requestPermission().then(r => dire("notifications:" + r));
  navigator.geolocation.getCurrentPosition(() => dire("position:accordee"),
    err => dire(err.code === err.PERMISSION_DENIED ? "position:refusee" : "position:accordee"),
    {timeout: 2000});
});
</script></body>"""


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
        self.srv.route("/api/version", appui.reponse_identite(numero="1.0"),
                       hote="acme.velmo.cloud")
        self.srv.route("/ordre", lambda req: reseau.Reponse(
            200, self.ordres.pop(0) if self.ordres else "", {"Cache-Control": "no-store"}),
            hote="acme.velmo.cloud")
        self.srv.route("/etat", etat, hote="acme.velmo.cloud")
        for hote in ("acme.velmo.cloud", "autre.velmo.cloud"):
            self.srv.route("/resultat", reseau.Reponse(200, "", {"Cache-Control": "no-store"}), hote=hote)
        self.srv.route("/pret", reseau.Reponse(200, ""), hote="autre.velmo.cloud")
        self.srv.route("/demande", reseau.Reponse(200, ""), hote="acme.velmo.cloud")
        self.srv.route("/", reseau.Reponse(200, PAGE, {"Content-Type": "text/html; charset=utf-8"}),
                       hote="acme.velmo.cloud")
        self.srv.route("/cadre", reseau.Reponse(200, CADRE, {"Content-Type": "text/html; charset=utf-8"}),
                       hote="autre.velmo.cloud")
        self.srv.route("/latest.json", reseau.Reponse(204), hote="update.velmo.cloud")
        self.session, self.bus = appui.session_de_bureau(self)
        self.hote = self.bus.hote()
        self.notifs = self.bus.notifications()
        config = str(appui.appairer(self.session))

    def lancer(self):
        p = self.session.lancer()
        fen = self.session.attendre_fenetre(TITRE, visible=True)
        attendre(lambda: self.etat.get("largeur"), quoi="la page de l'instance")
        return p, fen

    def resultats(self, hote="acme.velmo.cloud"):
        return [r.corps.decode() for r in list(self.srv.requetes) if r.chemin == "/resultat" and r.hote == hote]

    def demander(self, fen, quoi, attendu, question=None):
        """Clique dans la page pour qu'elle demande `quoi` (« n » : les
        notifications, « p » : la position). Si `question` vaut une touche, la
        question doit s'ouvrir et reçoit cette touche ; sinon la page doit
        avoir sa réponse sans question. Vérifie la réponse reçue par la page."""
        avant = len(self.resultats())
        x, y, l, h = self.session.geometrie(fen)
        self.session.focaliser(fen)
        cote = {"n": l // 4, "p": 3 * l // 4}[quoi]
        clic = ["xdotool", "mousemove", str(x + cote), str(y + h - 50), "click", "1"]
        self.session.executer(clic)
        if question is not None:
            self.repondre(question, avant)
            r = attendre(lambda: self.resultats()[avant:] or None, quoi=f"la réponse à « {quoi} »")
            self.assertEqual(r, [attendu])
        else:
            # Sans question, un clic perdu par une machine chargée est refait :
            # chaque réponse reçue doit être l'attendue.
            for _ in range(3):
                try:
                    r = attendre(lambda: self.resultats()[avant:] or None, delai=10, quoi=f"la réponse à « {quoi} »")
                    break
                except ErreurSession:
                    self.session.executer(clic)
            else:
                r = attendre(lambda: self.resultats()[avant:] or None, quoi=f"la réponse à « {quoi} »")
            self.assertEqual(set(r), {attendu})
        attendre(lambda: not self.questions(), quoi="la question fermée")

    def repondre(self, reponse, avant, hote="acme.velmo.cloud", nombre=1):
        """Répond à la question ouverte comme un utilisateur qui l'a lue : lui
        donne le focus, laisse passer le délai pendant lequel elle ignore
        toute entrée (il reprend à chaque prise de focus), puis clique le
        bouton nommé (« Autoriser », « Refuser ») ou presse les touches
        données (« Tab Return »). Recommence tant que la page de cet hôte
        n'a pas `nombre` réponses de plus qu'`avant`, si le délai a couru plus
        longtemps sur une machine chargée."""
        q = attendre(lambda: (self.questions() or [None])[0], quoi="la question")
        self.session.focaliser(q)
        for _ in range(5):
            time.sleep(DELAI_QUESTION + 0.3)
            if reponse in ("Refuser", "Autoriser"):
                # Boutons côte à côte sur toute la largeur, en bas du dialogue.
                x, y, l, h = self.session.geometrie(q)
                cote = l // 4 if reponse == "Refuser" else 3 * l // 4
                self.session.executer(["xdotool", "mousemove", str(x + cote), str(y + h - 20), "click", "1"])
            else:
                self.session.executer(["xdotool", "key", *reponse.split()])
            try:
                attendre(lambda: len(self.resultats(hote)[avant:]) >= nombre, delai=3, quoi="la réponse")
                return
            except Exception:
                continue

    def recharger(self):
        self.etat = {}
        n = len([r for r in list(self.srv.requetes) if r.chemin == "/"])
        self.ordres.append("recharger")
        attendre(lambda: len([r for r in list(self.srv.requetes) if r.chemin == "/"]) > n and self.etat.get("largeur"),
                 quoi="la page rechargée")

    def compte(self, chemin):
        return sum(1 for r in list(self.srv.requetes) if r.chemin == chemin)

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

    def test_questions_d_autorisation(self):
        p, fen = self.lancer()
        # Refus à Échap : la page reçoit « denied » ; la réponse est gardée,
        # même pour un nouveau document (le moteur transmet chaque demande).
        self.demander(fen, "n", "notifications:denied:denied", question="Escape")
        self.demander(fen, "n", "notifications:denied:denied")
        # Position autorisée d'un clic : sans service de position sous Xvfb,
        # la page reçoit une autre erreur que PERMISSION_DENIED.
        self.demander(fen, "p", "position:accordee", question="Autoriser")
        self.recharger()
        self.demander(fen, "p", "position:accordee")
        self.demander(fen, "n", "notifications:denied:denied")

        # Un cadre d'une autre origine dans l'instance, cliqué : refusé sans
        # question (le moteur ne transmet pas sa demande).
        self.ordres.append("cadre")
        attendre(lambda: [r for r in list(self.srv.requetes) if r.chemin == "/pret"], quoi="le cadre")
        x, y, l, h = self.session.geometrie(fen)
        self.session.executer(["xdotool", "mousemove", str(x + 50), str(y + 50), "click", "1"])
        cadre = attendre(lambda: r if len(r := self.resultats("autre.velmo.cloud")) >= 2 else None,
                         quoi="les réponses du cadre")
        self.assertEqual(sorted(cadre), ["notifications:denied", "position:refusee"])
        self.assertEqual(self.questions(), [])
        p.arreter()

        # Nouveau processus : les questions reviennent. Notifications
        # autorisées (Tab, Tab, Entrée), position refusée (Échap, depuis un
        # cadre délégué), gardées toutes deux.
        self.etat = {}
        p, fen = self.lancer()
        self.demander(fen, "n", "notifications:granted:granted", question="Tab Tab Return")
        # Un cadre d'une autre origine à qui l'instance délègue la position
        # (allow=) demande sous l'origine de l'instance, comme dans un
        # navigateur : la réponse (Échap : refus) vaut ensuite pour la page de
        # l'instance, sans autre question. Les notifications ne se délèguent
        # pas : refusées au cadre, bien qu'accordées à l'instance.
        prets = self.compte("/pret")
        self.ordres.append("cadre:geolocation")
        attendre(lambda: self.compte("/pret") > prets, quoi="le cadre délégué")
        avant = len(self.resultats("autre.velmo.cloud"))
        x, y, l, h = self.session.geometrie(fen)
        self.session.executer(["xdotool", "mousemove", str(x + 370), str(y + 50), "click", "1"])
        self.repondre("Escape", avant, hote="autre.velmo.cloud", nombre=2)
        self.assertEqual(sorted(self.resultats("autre.velmo.cloud")[avant:]),
                         ["notifications:denied", "position:refusee"])
        attendre(lambda: not self.questions(), quoi="la question fermée")
        self.demander(fen, "p", "position:refusee")
        self.recharger()
        self.demander(fen, "n", "notifications:granted:granted")
        self.demander(fen, "p", "position:refusee")
        p.arreter()

    def test_la_saisie_ne_repond_pas(self):
        """Une question qui arrive pendant que l'utilisateur tape dans
        l'instance, ou pendant qu'il tient une touche enfoncée : ni Entrée ni
        Espace ni la répétition automatique n'y répondent, elle reste à
        l'écran ; un clic ou Tab puis Entrée, délibérés après son délai, y
        répondent."""
        p, fen = self.lancer()
        cas = [
            # (demande, ce que fait l'utilisateur pendant ce temps, réponse délibérée, ce que reçoit la page)
            ("p", "frappe", "Autoriser", "position:accordee"),
            ("n", "Tab tenu puis Entrée", "Tab Return", "notifications:denied:denied"),
        ]
        for quoi, saisie, reponse, attendu in cas:
            with self.subTest(saisie=saisie):
                avant = len(self.resultats())
                demandes = self.compte("/demande")
                self.ordres.append("clavier:" + quoi)
                attendre(lambda: not self.ordres, quoi="l'ordre lu par la page")
                time.sleep(0.3)
                self.session.focaliser(fen)
                if saisie == "frappe":
                    # Entrées et espaces tout au long de la saisie (3 s environ).
                    self.session.executer(["xdotool", "type", "--delay", "50", "oui ok\n" * 8], delai=60)
                else:
                    # Tab tenu avant l'apparition de la question et bien après
                    # son délai, puis Entrée : la répétition de Tab ne choisit
                    # aucun bouton, Entrée n'a donc rien à activer.
                    self.session.executer(["xdotool", "keydown", "Tab"])
                    time.sleep(DELAI_QUESTION + 2)
                    self.session.executer(["xdotool", "keyup", "Tab", "key", "Return"])
                attendre(lambda: self.compte("/demande") > demandes,
                         quoi="la demande partie de la page")
                time.sleep(0.5)
                self.assertEqual(self.resultats()[avant:], [], "la saisie a répondu à la question")
                self.assertEqual(len(self.questions()), 1, "la question n'est plus à l'écran")
                self.repondre(reponse, avant)
                r = attendre(lambda: self.resultats()[avant:] or None, quoi="la réponse délibérée")
                self.assertEqual(r, [attendu])
                attendre(lambda: not self.questions(), quoi="la question fermée")
        p.arreter()

if __name__ == "__main__":
    unittest.main(verbosity=2)
