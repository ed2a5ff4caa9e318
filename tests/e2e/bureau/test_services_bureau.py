"""Services de bureau du moteur GTK, vus de la session : icône inscrite
auprès de l'hôte avec ses propriétés et ses sept entrées, clics du menu et de
l'icône, coche de « démarrage » et entrée autostart, notification, infobulle,
réinscription quand l'hôte revient, géométrie gardée d'un lancement à l'autre."""

import os
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # tests/e2e, qui porte appui
import appui  # noqa: E402
from appui import IDENTIFIANT, attendre  # noqa: E402
from noms import NOMS  # noqa: E402

PROGRAMME = os.environ.get("ESSAI_BUREAU")


class Programme:
    def __init__(self, session, *arguments):
        self.session = session
        self.p = session.lancer(session.chemin("config", IDENTIFIANT), *arguments,
                                binaire=PROGRAMME)

    def lignes(self):
        return self.p.sortie().splitlines()

    def attendre_ligne(self, debut, apres=0, delai=20.0):
        def vue():
            for l in self.lignes()[apres:]:
                if l.startswith(debut):
                    return l
            return None
        try:
            return attendre(vue, delai, quoi=f"la ligne « {debut} »")
        except Exception:
            raise AssertionError(f"pas de « {debut} » ; sortie : {self.lignes()} ; "
                                 f"erreurs : {self.p.erreurs()}")


@unittest.skipUnless(PROGRAMME, "ESSAI_BUREAU n'est pas défini")
class ServicesBureau(unittest.TestCase):
    def setUp(self):
        self.session, self.bus = appui.session_de_bureau(self)

    def test_icone_menu_notifications_demarrage(self):
        hote = self.bus.hote()
        notifs = self.bus.notifications(capacites=("body", "body-markup"))
        prog = Programme(self.session)
        prog.attendre_ligne("pret 0")
        service = hote.attendre_inscription()
        self.assertEqual(service, f"org.kde.StatusNotifierItem-{prog.p.pid}-1")

        props = hote.proprietes(service)
        self.assertEqual(props["Id"], "principal")
        self.assertEqual(props["Status"], "Active")
        self.assertEqual(props["Category"], "ApplicationStatus")
        self.assertFalse(props["ItemIsMenu"])
        self.assertEqual(props["ToolTip"][2], "ORNIQ")
        (largeur, hauteur, octets), = props["IconPixmap"]
        self.assertEqual((largeur, hauteur, len(octets)), (32, 32, 32 * 32 * 4))
        # ARGB en ordre réseau : pixel (3, 2) = RGBA (24, 16, 0x40, 0xFF).
        i = (2 * 32 + 3) * 4
        self.assertEqual(bytes(octets[i:i + 4]), bytes([0xFF, 24, 16, 0x40]))

        menu = hote.menu(service)
        vus = [(e["type"], e["label"], e["enabled"], e.get("toggle-type"), e.get("toggle-state"))
               for e in menu]
        self.assertEqual(vus, [
            ("standard", "Ouvrir", True, None, None),
            ("standard", "Changer d'instance…", True, None, None),
            ("separator", "", True, None, None),
            ("standard", "Démarrer avec la session", True, "checkmark", 0),
            ("standard", "Aucune mise à jour en attente", False, None, None),
            ("separator", "", True, None, None),
            ("standard", "Quitter", True, None, None),
        ])

        # Clic gauche (Activate) : appui puis relâchement du bouton gauche.
        n = len(prog.lignes())
        hote.activer(service)
        prog.attendre_ligne("icone clic gauche haut", apres=n)
        self.assertEqual(prog.lignes()[n:n + 2], ["icone clic gauche bas", "icone clic gauche haut"])
        hote.activer_secondaire(service)
        prog.attendre_ligne("icone clic milieu haut", apres=n)

        # Une entrée inactive ne réagit pas ; la suivante le prouve par l'ordre.
        n = len(prog.lignes())
        hote.cliquer_menu(service, "Aucune mise à jour en attente")
        hote.cliquer_menu(service, "Démarrer avec la session")
        prog.attendre_ligne("demarrage 1", apres=n)
        self.assertEqual(prog.lignes()[n:], ["menu demarrage", "demarrage 1"])
        entree = self.session.chemin("config", "autostart", "ORNIQ.desktop")
        with open(entree) as f:
            texte = f.read()
        self.assertIn('\nExec="/opt/Orniq Essai/orniq" --minimise\n', texte)
        self.assertIn("\nType=Application\n", texte)
        self.assertEqual(hote.menu(service)[3]["toggle-state"], 1)

        hote.cliquer_menu(service, "Démarrer avec la session")
        prog.attendre_ligne("demarrage 0", apres=n)
        self.assertFalse(os.path.exists(entree))
        self.assertEqual(hote.menu(service)[3]["toggle-state"], 0)

        # Écriture impossible (un fichier à la place du dossier) : la coche revient.
        os.rmdir(self.session.chemin("config", "autostart"))
        open(self.session.chemin("config", "autostart"), "w").close()
        n = len(prog.lignes())
        hote.cliquer_menu(service, "Démarrer avec la session")
        prog.attendre_ligne("demarrage echec", apres=n)
        self.assertEqual(hote.menu(service)[3]["toggle-state"], 0)

        # Notification : identité de l'application, titre, corps échappé pour
        # un serveur qui lit le balisage.
        hote.cliquer_menu(service, "Ouvrir")
        prog.attendre_ligne("notification ok")
        self.assertEqual(notifs.attendre(1),
                         [(NOMS["produit"], "Appel entrant", "&lt;b&gt;0601 &amp; co&lt;/b&gt;")])

        # Infobulle et entrée de mise à jour modifiées : l'hôte les relit.
        hote.cliquer_menu(service, "Changer d'instance…")
        prog.attendre_ligne("change")
        self.assertEqual(hote.proprietes(service)["ToolTip"][2], "Appel entrant · 0601")
        e = hote.menu(service)[4]
        self.assertEqual((e["label"], e["enabled"]), ("Installer la mise à jour 9.9.9", True))
        n = len(prog.lignes())
        hote.cliquer_menu(service, "Installer la mise à jour 9.9.9")
        prog.attendre_ligne("menu mise-a-jour", apres=n)

        # L'hôte disparaît puis revient : l'icône se réinscrit.
        hote.arreter()
        time.sleep(0.3)
        hote.demarrer()
        self.assertEqual(hote.attendre_inscription(), service)

        hote.cliquer_menu(service, "Quitter")
        self.assertEqual(prog.p.attendre_fin(), 0)
        self.assertIn("fin", prog.lignes())

    def test_demarrage_eteint_par_l_utilisateur(self):
        self.bus.hote()
        dossier = self.session.chemin("config", "autostart")
        os.makedirs(dossier)
        with open(os.path.join(dossier, "ORNIQ.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nExec=/x --minimise\nHidden=true\n")
        prog = Programme(self.session)
        prog.attendre_ligne("pret 0")
        prog.p.arreter()
        with open(os.path.join(dossier, "ORNIQ.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nExec=/x --minimise\n")
        prog = Programme(self.session)
        prog.attendre_ligne("pret 1")

    def test_geometrie_gardee_a_la_sortie(self):
        hote = self.bus.hote()
        prog = Programme(self.session)
        prog.attendre_ligne("pret")
        service = hote.attendre_inscription()
        fen = self.session.attendre_fenetre("essai-bureau", visible=True)
        self.session.executer(["xdotool", "windowmove", "--sync", str(fen), "300", "200"])
        self.session.executer(["xdotool", "windowsize", "--sync", str(fen), "700", "500"])
        attendre(lambda: self.session.geometrie(fen) == (300, 200, 700, 500), quoi="le déplacement")
        time.sleep(0.3)  # que GTK voie la nouvelle géométrie
        hote.cliquer_menu(service, "Quitter")
        self.assertEqual(prog.p.attendre_fin(), 0)
        import json
        with open(self.session.chemin("config", IDENTIFIANT, ".window-state.json")) as f:
            etats = json.load(f)
        main = etats["main"]
        self.assertEqual((main["x"], main["y"], main["largeur"], main["hauteur"]), (300, 200, 700, 500))
        self.assertFalse(main["visible"])  # 0x37 : jamais la visibilité

        # Le lancement suivant la remet là ; caché, il le reste.
        prog = Programme(self.session, "--cache")
        prog.attendre_ligne("pret")
        time.sleep(0.5)
        self.assertEqual(self.session.fenetres("essai-bureau", visibles=True), [])
        prog.p.arreter()
        prog = Programme(self.session)
        prog.attendre_ligne("pret")
        fen = self.session.attendre_fenetre("essai-bureau", visible=True)
        attendre(lambda: self.session.geometrie(fen) == (300, 200, 700, 500),
                 quoi="la géométrie restaurée")

        # Enregistrée hors de tout écran : la position n'est pas appliquée.
        prog.p.arreter()
        chemin = self.session.chemin("config", IDENTIFIANT, ".window-state.json")
        main.update(x=5000, y=4000)
        with open(chemin, "w") as f:
            json.dump({"main": main}, f)
        prog = Programme(self.session)
        prog.attendre_ligne("pret")
        fen = self.session.attendre_fenetre("essai-bureau", visible=True)
        x, y, l, h = attendre(lambda: self.session.geometrie(fen), quoi="la fenêtre")
        self.assertLess(x, 1920)
        self.assertLess(y, 1080)
        self.assertEqual((l, h), (700, 500))


if __name__ == "__main__":
    unittest.main(verbosity=2)
