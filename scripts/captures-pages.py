#!/usr/bin/python3
"""Captures d'écran des deux pages locales dans un vrai WebKit, en clair et en sombre.

Usage : xvfb-run -a /usr/bin/python3 scripts/captures-pages.py DOSSIER

Chaque page est chargée avec un objet global de page simulé (script utilisateur
injecté au début du document) qui répond selon le scénario voulu, puis mise dans
ses états intéressants. Le script vérifie aussi, dans le moteur, les couleurs
calculées que le thème doit donner (la page d'erreur garde son rouge en sombre),
et sort en erreur si l'une manque.
"""

import json
import os
import sys

os.environ.setdefault("NO_AT_BRIDGE", "1")

import gi  # noqa: E402

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gdk, GLib, Gtk, WebKit2  # noqa: E402

RACINE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LARGEUR, HAUTEUR = 480, 640
DELAI_MAX_S = 20

# Objet global simulé : `reponses` associe à chaque commande une réponse
# {"ok": valeur} ou {"erreur": texte} ; une commande absente reste en attente.
PONT_SIMULE = """
(() => {
  const reponses = %s;
  const commande = (nom) => {
    const r = reponses[nom];
    if (!r) return new Promise(() => {});
    return "erreur" in r ? Promise.reject(r.erreur) : Promise.resolve(r.ok);
  };
  const ecouter = () => Promise.resolve(() => {});
  Object.defineProperty(window, "__ORNIQ__", { value: Object.freeze({ commande, ecouter }) });
})();
"""

SOUMETTRE = """
document.getElementById("adresse").value = "https://acme.velmo.cloud";
document.getElementById("continuer").click();
"""

# (fichier de capture, page, réponses du pont, script qui amène l'état)
SCENARIOS = [
    ("appairage-entree", "appairage.html", {}, ""),
    ("appairage-erreur", "appairage.html",
     {"verifier_adresse": {"erreur": "Cette adresse n'existe pas ou l'instance est arrêtée. Vérifiez l'orthographe."}},
     SOUMETTRE),
    ("appairage-confirmation", "appairage.html",
     {"verifier_adresse": {"ok": {"url": "https://acme.velmo.cloud/", "instance": "acme",
                                  "demonstration": True, "nom": "Acme"}}},
     SOUMETTRE),
    ("hors-ligne-tentative", "hors-ligne.html", {}, ""),
    ("hors-ligne-echec", "hors-ligne.html",
     {"reessayer": {"erreur": "Impossible de joindre l'instance. Vérifiez votre connexion réseau."}}, ""),
    ("hors-ligne-refus", "hors-ligne.html",
     {"reessayer": {"erreur": "DEFINITIF: L'instance enregistrée n'est plus autorisée. Indiquez à nouveau son adresse."}},
     ""),
]

# Ce que le moteur doit calculer, par thème : (sélecteur, propriété, valeur).
COULEURS = {
    "clair": [("body", "background-color", "rgb(241, 242, 244)"),
              ("body", "color", "rgb(28, 32, 36)"),
              ("p", "color", "rgb(77, 86, 97)"),
              (".marque", "background-color", "rgb(15, 92, 107)")],
    "sombre": [("body", "background-color", "rgb(16, 22, 26)"),
               ("body", "color", "rgb(230, 234, 238)"),
               ("p", "color", "rgb(163, 173, 184)"),
               (".marque", "background-color", "rgb(15, 92, 107)")],
}
# Quel que soit le thème : l'erreur, la carte de démonstration et le lien.
COULEURS_PAR_ETAT = {
    "appairage-erreur": [("#etat", "color", "rgb(164, 38, 44)")],
    "appairage-confirmation": [("#confirmation", "background-color", "rgb(255, 244, 229)"),
                               ("#confirmation h1", "color", "rgb(122, 75, 0)")],
    "hors-ligne-echec": [("#etat", "color", "rgb(164, 38, 44)")],
    "hors-ligne-refus": [("#etat", "color", "rgb(164, 38, 44)")],
}
COULEUR_LIEN = {"clair": "rgb(15, 92, 107)", "sombre": "rgb(111, 179, 194)"}

LIRE_COULEURS = """
JSON.stringify(%s.map(([s, p]) => {
  const e = document.querySelector(s);
  return e ? getComputedStyle(e).getPropertyValue(p) : null;
}))
"""


class Capteur:
    def __init__(self, dossier):
        self.dossier = dossier
        self.erreurs = []
        self.fenetre = Gtk.Window()
        self.fenetre.set_default_size(LARGEUR, HAUTEUR)
        self.vue = WebKit2.WebView()
        self.vue.get_settings().set_hardware_acceleration_policy(
            WebKit2.HardwareAccelerationPolicy.NEVER)
        self.fenetre.add(self.vue)
        self.fenetre.show_all()
        self.boucle = GLib.MainLoop()

    def attendre(self, condition):
        limite = GLib.get_monotonic_time() + DELAI_MAX_S * 1_000_000
        contexte = GLib.MainContext.default()
        while not condition():
            if GLib.get_monotonic_time() > limite:
                raise TimeoutError("délai dépassé")
            contexte.iteration(True)

    def pause(self, ms):
        fini = []
        GLib.timeout_add(ms, lambda: fini.append(1) and False)
        self.attendre(lambda: fini)

    def evaluer(self, script):
        resultat = []

        def fin(vue, tache):
            try:
                valeur = vue.evaluate_javascript_finish(tache)
                resultat.append(valeur.to_string() if valeur and valeur.is_string() else None)
            except GLib.Error as e:
                resultat.append(e)

        self.vue.evaluate_javascript(script, -1, None, None, None, fin)
        self.attendre(lambda: resultat)
        if isinstance(resultat[0], GLib.Error):
            raise RuntimeError(resultat[0].message)
        return resultat[0]

    def charger(self, page, reponses):
        gestionnaire = self.vue.get_user_content_manager()
        gestionnaire.remove_all_scripts()
        gestionnaire.add_script(WebKit2.UserScript.new(
            PONT_SIMULE % json.dumps(reponses),
            WebKit2.UserContentInjectedFrames.TOP_FRAME,
            WebKit2.UserScriptInjectionTime.START, None, None))
        fini = []
        identifiant = self.vue.connect(
            "load-changed",
            lambda _v, e: fini.append(1) if e == WebKit2.LoadEvent.FINISHED else None)
        self.vue.load_uri("file://" + os.path.join(RACINE, "ui", page))
        self.attendre(lambda: fini)
        self.vue.disconnect(identifiant)

    def capturer(self, nom):
        # Lecture des pixels de la fenêtre (pas de liaison cairo nécessaire).
        allocation = self.vue.get_allocation()
        image = Gdk.pixbuf_get_from_window(self.vue.get_window(), allocation.x, allocation.y,
                                           allocation.width, allocation.height)
        chemin = os.path.join(self.dossier, nom + ".png")
        image.savev(chemin, "png", [], [])
        return chemin

    def verifier_couleurs(self, nom, attendues):
        lues = json.loads(self.evaluer(LIRE_COULEURS % json.dumps([[s, p] for s, p, _ in attendues])))
        for (selecteur, propriete, valeur), lue in zip(attendues, lues):
            if lue != valeur:
                self.erreurs.append(f"{nom} : {selecteur} {propriete} = {lue}, attendu {valeur}")

    def executer(self):
        reglages = Gtk.Settings.get_default()
        for theme in ("clair", "sombre"):
            reglages.set_property("gtk-application-prefer-dark-theme", theme == "sombre")
            for nom, page, reponses, script in SCENARIOS:
                self.charger(page, reponses)
                if script:
                    self.evaluer(script)
                # Laisse les promesses du pont se régler et le rendu se faire.
                self.pause(300)
                attendues = COULEURS[theme] + COULEURS_PAR_ETAT.get(nom, [])
                if page == "hors-ligne.html" and nom != "hors-ligne-tentative":
                    attendues = attendues + [("#changer", "color", COULEUR_LIEN[theme])]
                self.verifier_couleurs(f"{nom} ({theme})", attendues)
                print(self.capturer(f"{nom}-{theme}"))


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    dossier = os.path.abspath(sys.argv[1])
    os.makedirs(dossier, exist_ok=True)
    capteur = Capteur(dossier)
    capteur.executer()
    # Chaque capture existe et le thème sombre change bien l'image.
    for nom, *_ in SCENARIOS:
        clair, sombre = (os.path.join(dossier, f"{nom}-{t}.png") for t in ("clair", "sombre"))
        if not (os.path.getsize(clair) and os.path.getsize(sombre)):
            capteur.erreurs.append(f"{nom} : capture vide")
        elif open(clair, "rb").read() == open(sombre, "rb").read():
            capteur.erreurs.append(f"{nom} : clair et sombre identiques")
    for erreur in capteur.erreurs:
        print("ÉCHEC", erreur, file=sys.stderr)
    return 1 if capteur.erreurs else 0


if __name__ == "__main__":
    sys.exit(main())
