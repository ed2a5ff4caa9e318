"""Le chemin de bureau du vrai programme, vu de la session : icône inscrite
auprès de l'hôte avec les sept entrées, un clic gauche montre la fenêtre
cachée, un appel entrant de la page de l'instance donne la notification et
l'infobulle, la case « démarrage » écrit puis retire l'entrée autostart,
« Quitter » écrit .window-state.json et le lancement suivant remet la fenêtre
à sa place ; un serveur de notifications lent ou muet et une rafale d'appels
de 1 Mio ne retiennent ni ne font grossir rien."""

import json
import os
import sys
import time
import unittest

from gi.repository import GLib

import appui
from appui import IDENTIFIANT, BusFactice, EcouteReductions, ServeurNotifications, attendre, reseau

BANC = reseau.entrer()

TITRE = "Acme"
# La page de l'instance annonce un appel, ou sa fin, quand le test le lui dit :
# chaque ordre n'est rendu qu'une fois.
PAGE = """<!doctype html><meta charset="utf-8"><title>Acme</title>
<body>instance<script>
setInterval(async () => {
  const ordre = await (await fetch("/ordre", {cache: "no-store"})).text();
  if (ordre.startsWith("appel:")) {
    // Durée de l'aller-retour de la commande, rendue au serveur.
    const debut = performance.now();
    await window.__ORNIQ__.commande("appel_entrant", {numero: ordre.slice(6)});
    await fetch("/mesure?ms=" + Math.round(performance.now() - debut), {cache: "no-store"});
  }
  else if (ordre === "fin")
    await window.__ORNIQ__.commande("fin_appel");
  else if (ordre.startsWith("rafale:")) {
    // N appels lancés ensemble, chacun avec un corps d'un peu moins de 1 Mio
    // (la borne d'un appel seul) ; le bilan (réussis, textes de rejet) part
    // au serveur quand tous ont leur réponse.
    const numero = "7".repeat(1024 * 1024 - 64);
    const issues = await Promise.all(Array.from({length: Number(ordre.slice(7))}, () =>
      window.__ORNIQ__.commande("appel_entrant", {numero}).then(() => "ok", e => String(e))));
    const bilan = {};
    for (const i of issues) bilan[i] = (bilan[i] || 0) + 1;
    await fetch("/bilan", {method: "POST", body: JSON.stringify(bilan)});
  }
  else if (ordre.startsWith("suite:")) {
    // N petits appels l'un après l'autre, même bilan.
    const bilan = {};
    for (let k = 0; k < Number(ordre.slice(6)); k++) {
      const i = await window.__ORNIQ__.commande("fin_appel").then(() => "ok", e => String(e));
      bilan[i] = (bilan[i] || 0) + 1;
    }
    await fetch("/bilan", {method: "POST", body: JSON.stringify(bilan)});
  }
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
    AVEC_HOTE = True
    DELAI_NOTIFICATIONS = 0.0
    MUETTES = ()

    def setUp(self):
        self.srv = BANC.serveur()
        self.addCleanup(self.srv.arreter)
        self.ordres = []
        self.srv.route("/api/version", appui.reponse_identite(numero="1.0"),
                       hote="acme.velmo.cloud")
        self.srv.route("/ordre", lambda req: reseau.Reponse(
            200, self.ordres.pop(0) if self.ordres else "", {"Cache-Control": "no-store"}),
            hote="acme.velmo.cloud")
        self.srv.route("/", reseau.Reponse(200, PAGE, {"Content-Type": "text/html; charset=utf-8"}),
                       hote="acme.velmo.cloud")
        self.srv.route("/bilan", reseau.Reponse(200, ""), hote="acme.velmo.cloud")
        self.srv.route("/latest.json", reseau.Reponse(204), hote="update.velmo.cloud")
        self.session, self.bus = appui.session_de_bureau(self)
        self.hote = self.bus.hote() if self.AVEC_HOTE else None
        self.notifs = self.bus.notifications(delai=self.DELAI_NOTIFICATIONS, muettes=self.MUETTES)
        config = str(appui.appairer(self.session))
        self.etat_fenetres = os.path.join(config, ".window-state.json")

    def mesures(self):
        """Durées (ms) des aller-retours d'appel_entrant mesurées par la page."""
        return [int(r.chemin.split("ms=", 1)[1]) for r in list(self.srv.requetes)
                if r.chemin.startswith("/mesure?ms=")]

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
        self.assertEqual(self.notifs.attendre(1)[0], ("ORNIQ", "Appel entrant", "0601020304"))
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


class SansZoneDeNotification(CheminDeBureau):
    """Bureau sans hôte de la zone (GNOME de Debian 12 tel quel) : fermer
    « main » la réduit au lieu de la cacher ; l'action app.quit du bureau
    fait ce que fait « Quitter » ; dès qu'un hôte apparaît, fermer cache."""

    AVEC_HOTE = False

    def test_chemin_de_bureau(self):
        self.skipTest("parcours avec hôte : voir CheminDeBureau")

    def fermer_et_voir(self, fen, ecoute):
        avant = len(ecoute.reduites)
        self.session.demander_fermeture(fen)
        time.sleep(1.0)
        return len(ecoute.reduites) > avant and fen in ecoute.reduites[avant:], self.session.visible(fen)

    def test_fermer_reduit_puis_cache_quand_un_hote_arrive(self):
        p = self.session.lancer()
        fen = attendre(lambda: (self.fenetres_visibles() or [None])[0], quoi="la fenêtre")
        ecoute = EcouteReductions(self.session.affichage)
        self.addCleanup(ecoute.arreter)

        # Personne ne prend le nom de l'observateur : réduite, pas cachée.
        self.assertEqual(self.fermer_et_voir(fen, ecoute), (True, True))
        self.assertTrue(p.vivant())

        # Un observateur qui dit qu'aucun hôte n'affiche les icônes : pareil.
        hote = self.bus.hote(inscrit=False)
        hote.attendre_inscription()
        time.sleep(0.5)
        self.assertEqual(self.fermer_et_voir(fen, ecoute), (True, True))
        hote.arreter()

        self.session.executer(["xdotool", "windowmove", "--sync", str(fen), "200", "120"])
        time.sleep(0.3)
        # Un vrai hôte arrive : fermer cache de nouveau, sans réduire.
        self.hote = self.bus.hote()
        self.hote.attendre_inscription()
        time.sleep(0.5)
        self.assertEqual(self.fermer_et_voir(fen, ecoute), (False, False))

        # « Quitter » du bureau : org.gtk.Actions, action « quit » de l'application.
        try:
            self.bus.appeler(IDENTIFIANT, "/" + IDENTIFIANT.replace(".", "/"), "org.gtk.Actions", "Activate",
                             GLib.Variant("(sava{sv})", ("quit", [], {})))
        except GLib.Error:
            pass  # le programme a pu sortir avant que sa réponse parte
        self.assertEqual(p.attendre_fin(), 0)
        with open(self.etat_fenetres) as f:
            main = json.load(f)["main"]
        self.assertEqual((main["x"], main["y"]), (200, 120))


class NotificationsLentes(CheminDeBureau):
    """Un serveur de notifications qui répond en 6 s ne fige rien : la
    commande de la page, l'icône et la fenêtre répondent pendant ce temps.
    Ses capacités sont demandées une fois, et de nouveau quand un autre
    serveur prend le nom. Chaque notification porte l'icône et l'entrée de
    bureau de l'application."""

    DELAI_NOTIFICATIONS = 6.0

    def test_chemin_de_bureau(self):
        self.skipTest("parcours avec un serveur rapide : voir CheminDeBureau")

    def test_serveur_lent(self):
        p = self.session.lancer()
        service = self.hote.attendre_inscription()
        attendre(lambda: self.fenetres_visibles(), quoi="la fenêtre")
        attendre(lambda: any(r.chemin == "/ordre" for r in list(self.srv.requetes)), quoi="la page de l'instance")

        self.ordres.append("appel:0601020304")
        attendre(lambda: self.mesures(), quoi="la mesure de la page")
        debut = time.monotonic()
        self.assertEqual(self.hote.proprietes(service)["ToolTip"][2], "Appel entrant \u00b7 0601020304")
        self.assertLess(time.monotonic() - debut, 1.0)
        self.assertLess(self.mesures()[0], 1000)
        self.assertEqual(self.notifs.recues, [])  # le serveur n'a pas encore répondu

        # Seconde annonce (après l'anti-rebond) pendant que le serveur traîne.
        time.sleep(2.2)
        self.ordres.append("appel:0700000000")
        attendre(lambda: len(self.mesures()) == 2, quoi="la seconde mesure")
        self.assertLess(self.mesures()[1], 1000)

        recues = self.notifs.attendre(2, delai=30)
        # Le nom lu par l'utilisateur ; l'identifiant reste l'icône et l'entrée.
        self.assertEqual(recues, [("ORNIQ", "Appel entrant", "0601020304"),
                                  ("ORNIQ", "Appel entrant", "0700000000")])
        self.assertEqual(self.notifs.capacites_demandees, 1)
        icone, indices = self.notifs.details[0]
        self.assertEqual(icone, IDENTIFIANT)
        self.assertEqual(indices["desktop-entry"], IDENTIFIANT)
        # Programme non installé : l'image compilée accompagne la notification.
        largeur, hauteur, pas, alpha, bits, canaux, pixels = indices["image-data"]
        self.assertEqual((largeur, hauteur, pas, alpha, bits, canaux, len(pixels)),
                         (32, 32, 128, True, 8, 4, 32 * 32 * 4))

        # Un autre serveur prend le nom : ses capacités sont demandées à lui.
        self.bus.rendre_nom(ServeurNotifications.NOM)
        autre_bus = BusFactice(self.session.env["DBUS_SESSION_BUS_ADDRESS"]).__enter__()
        self.addCleanup(autre_bus.__exit__, None, None, None)
        autre = autre_bus.notifications(capacites=("body", "body-markup"))
        time.sleep(0.5)
        self.ordres.append("appel:<b>&")
        self.assertEqual(autre.attendre(1)[0], ("ORNIQ", "Appel entrant", "&lt;b&gt;&amp;"))
        self.assertEqual(autre.capacites_demandees, 1)
        p.arreter()


class CapacitesSansReponse(CheminDeBureau):
    """Un serveur de notifications qui ne répond jamais à GetCapabilities ne
    retient pas les notifications (25 s avec le délai D-Bus par défaut) : la
    question a un délai court, la notification part sans balisage (corps tel
    quel), et ce serveur n'est plus interrogé ensuite. Le programme y est
    installé (son icône dans le thème hicolor de la session) : aucune image
    n'accompagne ses notifications, le serveur prend l'icône du thème."""

    MUETTES = ("GetCapabilities",)

    def test_chemin_de_bureau(self):
        self.skipTest("parcours avec un serveur qui répond : voir CheminDeBureau")

    def test_notification_sans_capacites(self):
        icones = os.path.join(self.session.chemin("data"), "icons", "hicolor", "48x48", "apps")
        os.makedirs(icones)
        with open(os.path.join(icones, IDENTIFIANT + ".png"), "wb") as f:
            f.write(b"\x89PNG\r\n")
        p = self.session.lancer()
        attendre(lambda: self.fenetres_visibles(), quoi="la fenêtre")
        attendre(lambda: any(r.chemin == "/ordre" for r in list(self.srv.requetes)), quoi="la page de l'instance")

        debut = time.time()
        self.ordres.append("appel:<b>&")
        self.assertEqual(self.notifs.attendre(1, delai=40), [("ORNIQ", "Appel entrant", "<b>&")])
        ecart = self.notifs.instants[0] - debut
        sys.stderr.write(f"notification arrivée {ecart:.2f} s après l'annonce\n")
        self.assertLess(ecart, 8.0)

        time.sleep(2.2)  # après l'anti-rebond
        self.ordres.append("appel:0700000000")
        self.assertEqual(self.notifs.attendre(2)[1], ("ORNIQ", "Appel entrant", "0700000000"))
        self.assertEqual([m for m, _ in self.notifs.sans_reponse], ["GetCapabilities"])
        self.assertEqual([(icone, sorted(indices)) for icone, indices in self.notifs.details],
                         [(IDENTIFIANT, ["desktop-entry"])] * 2)
        p.arreter()


def memoire(pid):
    """(VmRSS, VmHWM) du processus, en Mio."""
    champs = {}
    with open(f"/proc/{pid}/status") as f:
        for ligne in f:
            k, _, v = ligne.partition(":")
            champs[k] = v.split()
    return int(champs["VmRSS"][0]) // 1024, int(champs["VmHWM"][0]) // 1024


class RafaleDuPont(CheminDeBureau):
    """300 appels appel_entrant simultanés de 1 Mio chacun depuis la page de
    l'instance : au-delà de la borne des octets en vol, un appel est refusé
    aussitôt avec un texte que la page reçoit ; la mémoire du processus de
    l'interface reste bornée, et l'appel suivant est encore annoncé."""

    REFUS = "appel refusé : trop d'appels en cours"

    def test_chemin_de_bureau(self):
        self.skipTest("parcours sans rafale : voir CheminDeBureau")

    def bilans(self):
        return [json.loads(r.corps) for r in list(self.srv.requetes) if r.chemin == "/bilan"]

    def test_rafale_d_appels_de_1_mio(self):
        p = self.session.lancer()
        attendre(lambda: any(r.chemin == "/ordre" for r in list(self.srv.requetes)), 30, quoi="la page")
        time.sleep(1.0)
        rss_avant, pic_avant = memoire(p.pid)

        self.ordres.append("rafale:300")
        bilan = attendre(lambda: (self.bilans() or [None])[0], 120, quoi="le bilan de la rafale")
        rss_apres, pic_apres = memoire(p.pid)
        sys.stderr.write(f"\nprocessus de l'interface : RSS {rss_avant} Mio avant, {rss_apres} Mio après ; "
                         f"pic {pic_avant} Mio avant, {pic_apres} Mio après ; bilan {bilan}\n")
        # Des appels passent, les autres sont refusés par la borne, aucun ne
        # reste sans réponse.
        self.assertEqual(sum(bilan.values()), 300)
        self.assertGreaterEqual(bilan.get("ok", 0), 1)
        self.assertEqual(set(bilan) - {"ok"}, {self.REFUS})
        # Sans borne commune, le pic montait de plus de 300 Mio.
        self.assertLess(pic_apres - pic_avant, 100)

        # Chaque appel fini rend sa part de la borne : 300 petits appels l'un
        # après l'autre (plus que la borne n'en tiendrait s'ils la gardaient)
        # passent tous.
        self.ordres.append("suite:300")
        self.assertEqual(attendre(lambda: self.bilans()[1:2], 60, quoi="le bilan de la suite")[0], {"ok": 300})

        # L'appel suivant est encore annoncé.
        time.sleep(2.1)  # au-delà de l'anti-répétition des appels
        self.ordres.append("appel:0612345678")
        attendre(lambda: any(c == "0612345678" for _, _, c in self.notifs.recues), 30, quoi="l'annonce")
        p.arreter()


if __name__ == "__main__":
    unittest.main(verbosity=2)
