"""Le moteur GTK réel, sous Xvfb et un bus D-Bus privé, avec le programme
essai_moteur_gtk (répartiteur qui note chaque fait en JSON sur sa sortie).

Ce qui est vérifié : qui appelle (fenêtre ouverte par script ou par lien,
cadre d'une autre origine), le refus des droits et son texte, le pont gelé,
les événements, le schéma du pont fermé aux formulaires et aux requêtes sans
Origin, les fenêtres (titre, tailles, visibilité, fermeture), la seconde
instance et la sortie propre par quitter.
"""

import http.server
import json
import os
import socketserver
import sys
import threading
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # tests/e2e, qui porte appui
from appui import Session, attendre  # noqa: E402

BINAIRE = os.environ.get("ESSAI_MOTEUR")

CADRE = b"""<!doctype html><meta charset=utf-8><title>cadre</title><script>
const res = {pont: typeof window.__ORNIQ__};
fetch("orniq-ipc://localhost/echo", {method: "POST", body: "{}"})
  .then(r => r.text().then(t => ({statut: r.status, corps: t})), e => ({erreur: String(e)}))
  .then(v => { res.direct = v; parent.postMessage(res, "*"); });
</script>"""


class ServeurCadre:
    """Serveur http de boucle locale qui sert la page du cadre étranger."""

    def __enter__(self):
        class G(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(CADRE)))
                self.end_headers()
                self.wfile.write(CADRE)

            def log_message(self, *a):
                pass

        self.serveur = socketserver.ThreadingTCPServer(("127.0.0.1", 0), G)
        self.port = self.serveur.server_address[1]
        self.fil = threading.Thread(target=self.serveur.serve_forever, daemon=True)
        self.fil.start()
        return self

    def __exit__(self, *exc):
        self.serveur.shutdown()
        self.serveur.server_close()


def faits(processus):
    out = []
    for ligne in processus.sortie().splitlines():
        try:
            out.append(json.loads(ligne))
        except ValueError:
            pass
    return out


def rapports(processus):
    return {f["arguments"]["cle"]: f["arguments"]["valeur"]
            for f in faits(processus) if f.get("appel") == "rapport"}


def appels(processus):
    return [f for f in faits(processus) if "appel" in f]


@unittest.skipUnless(BINAIRE, "ESSAI_MOTEUR non défini")
class MoteurGtk(unittest.TestCase):
    def test_pont_fenetres_et_seconde_instance(self):
        with ServeurCadre() as cadre, Session() as s:
            navigateur = s.navigateur_factice()
            p = s.lancer(f"principale.html?port={cadre.port}", binaire=BINAIRE)
            attendu = ["scenario_fini", "popup_main_seul?via=script", "popup_main_seul?via=lien"]
            try:
                attendre(lambda: all(k in rapports(p) for k in attendu)
                         and any("lent_repondu" in f for f in faits(p)), 60, quoi="la fin du scénario")
            finally:
                sys.stderr.write(p.erreurs()[-4000:])
            r = rapports(p)
            a = appels(p)

            with self.subTest("objet global gelé et non remplaçable"):
                self.assertEqual(r["pont"], {"type": "object", "gele": True, "ecrasable": False})
            with self.subTest("commande locale et sa réponse"):
                self.assertEqual(r["echo"], {"x": 1, "texte": "é"})
                self.assertIn({"appel": "echo", "fenetre": "main", "arguments": {"x": 1, "texte": "é"}}, a)
            with self.subTest("refus des droits"):
                self.assertEqual(r["acl"], "Command interdite not allowed by ACL")
                self.assertNotIn("interdite", [x["appel"] for x in a])
                self.assertEqual(r["inconnue"], "Command inconnue not found")
                self.assertEqual(r["nom_invalide"], 400)
            with self.subTest("pages embarquées : la table seule"):
                self.assertEqual(r["pages"], {"absente": 404, "racine": 404, "sans_extension": 200})
            with self.subTest("événement livré au rappel"):
                self.assertEqual(r["evenement"], {"evenement": "essai", "charge": {"n": 42, "texte": "é"}})
            with self.subTest("fenêtre ouverte par script : jugée sous son propre libellé"):
                self.assertIn({"appel": "secondaire_seul", "fenetre": "secondaire-1",
                               "arguments": {"via": "?via=script"}}, a)
                self.assertEqual(r["popup_main_seul?via=script"], "Command main_seul not allowed by ACL")
            with self.subTest("lien target=_blank : passe par la demande de nouvelle fenêtre"):
                self.assertIn({"appel": "secondaire_seul", "fenetre": "secondaire-2",
                               "arguments": {"via": "?via=lien"}}, a)
                self.assertEqual(r["popup_main_seul?via=lien"], "Command main_seul not allowed by ACL")
            with self.subTest("nouvelle fenêtre refusée"):
                self.assertTrue(r["popup_refusee"])
                self.assertNotIn("main_seul", [x["appel"] for x in a])
            with self.subTest("cadre d'une autre origine : pas de pont, jugé sur son origine"):
                self.assertEqual(r["cadre"]["pont"], "undefined")
                self.assertEqual(r["cadre"]["direct"],
                                 {"statut": 400, "corps": '"Command echo not allowed by ACL"'})
            with self.subTest("formulaire et requête GET vers le pont : aucune commande"):
                noms = [x["appel"] for x in a]
                self.assertNotIn("formulaire", noms)
                self.assertNotIn("image_get", noms)

            with self.subTest("réponse après la fermeture de la fenêtre appelante"):
                self.assertIn({"appel": "lent", "fenetre": "secondaire-3", "arguments": {}}, a)
                self.assertIn({"evenement_fenetre": "Detruite", "fenetre": "secondaire-3"}, faits(p))
                self.assertTrue(p.vivant())
            with self.subTest("navigation refusée du cadre principal : la page reste ; sans geste, rien au navigateur"):
                refusee = f"http://127.0.0.1:{cadre.port}/interdit?x=1"
                self.assertIn({"navigation": refusee, "fenetre": "main", "permis": False}, faits(p))
                self.assertEqual(os.path.getsize(navigateur), 0)
                # La page est restée : son scénario a pu finir après la navigation.
                self.assertTrue(r["scenario_fini"])
            with self.subTest("sous-cadre : jamais soumis au gestionnaire de navigation"):
                navigations = [f["navigation"] for f in faits(p) if "navigation" in f]
                self.assertFalse([n for n in navigations if "cadre" in n], navigations)

            with self.subTest("fenêtres : titres, tailles, taille minimale"):
                main = s.attendre_fenetre("Essai moteur")
                self.assertEqual(s.geometrie(main)[2:], (1280, 800))
                self.assertEqual(s.taille_minimale(main), (900, 600))
                secondaires = s.fenetres("Secondaire")
                self.assertEqual(len(secondaires), 2)
                for w in secondaires:
                    self.assertEqual(s.geometrie(w)[2:], (1100, 760))
                    self.assertTrue(s.visible(w))

            with self.subTest("icône par défaut des fenêtres : 32×32 de la description"):
                icone = s.executer(["xprop", "-id", str(main), "_NET_WM_ICON"]).stdout
                self.assertIn("Icon (32 x 32)", icone)

            with self.subTest("fermer une fenêtre secondaire la détruit"):
                w = secondaires[0]
                s.demander_fermeture(w)
                attendre(lambda: sum(f.get("evenement_fenetre") == "Detruite" for f in faits(p)) == 2, 20,
                         quoi="la destruction")
                attendre(lambda: len(s.fenetres("Secondaire")) == 1, 20, quoi="une seule secondaire")

            with self.subTest("fermer main : empêché, cachée, le processus vit"):
                s.demander_fermeture(main)
                attendre(lambda: not s.visible(main), 20, quoi="main cachée")
                self.assertTrue(p.vivant())
                self.assertIn({"evenement_fenetre": "DemandeFermeture", "fenetre": "main"}, faits(p))

            with self.subTest("seconde instance : passe la main et sort avec 0"):
                dossier = s.chemin("home")
                q = s.lancer("simple.html", "--minimise", "a|b", binaire=BINAIRE, cwd=dossier)
                self.assertEqual(q.attendre_fin(30), 0)
                attendre(lambda: any("seconde_instance" in f for f in faits(p)), 20, quoi="la passation")
                f = next(f for f in faits(p) if "seconde_instance" in f)
                self.assertEqual(f["seconde_instance"][1:], ["simple.html", "--minimise", "a|b"])
                self.assertEqual(f["dossier"], dossier)
                self.assertNotIn("demarre", "".join(q.sortie()))

            with self.subTest("redémarrer : le processus sort avec 0, un nouveau prend le nom de bus"):
                q = s.lancer("simple.html", "--redemarrer", binaire=BINAIRE)
                self.assertEqual(q.attendre_fin(30), 0)
                self.assertEqual(p.attendre_fin(30), 0)
                # Le nouveau processus hérite de la sortie standard du premier.
                attendre(lambda: sum("demarre" in f for f in faits(p)) == 2, 30, quoi="le redémarrage")

            with self.subTest("données des pages sous XDG_DATA_HOME/<identifiant>"):
                attendre(lambda: os.path.isdir(s.chemin("data", "cloud.mobrane.essai")), 20,
                         quoi="le dossier de données")

            with self.subTest("quitter : code 0 et géométrie écrite"):
                q = s.lancer("simple.html", "--quitter", binaire=BINAIRE)
                self.assertEqual(q.attendre_fin(30), 0)
                attendre(lambda: any(f.get("sortie") == 0 for f in faits(p)), 30, quoi="la sortie")
                etat = s.chemin("config", "cloud.mobrane.essai", ".window-state.json")
                self.assertTrue(os.path.exists(etat), etat)

    def test_minimise_cree_cachee_et_charge_la_page(self):
        with Session() as s:
            p = s.lancer("simple.html", "--minimise", binaire=BINAIRE)
            attendre(lambda: "pret" in rapports(p), 40, quoi="la page chargée")
            # Jamais montrée : GTK ne l'a pas encore réalisée, ou elle est non visible.
            self.assertFalse(any(s.visible(w) for w in s.fenetres("Essai moteur")))
            self.assertEqual(s.fenetres("Essai moteur", visibles=True), [])

if __name__ == "__main__":
    unittest.main(verbosity=2)
