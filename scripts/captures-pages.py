#!/usr/bin/python3
"""Captures d'écran des deux pages locales dans un vrai WebKit, en clair et en sombre.

Usage : xvfb-run -a /usr/bin/python3 scripts/captures-pages.py DOSSIER

Chaque page est chargée avec un objet global de page simulé (script utilisateur
injecté au début du document) qui répond selon le scénario voulu, puis mise dans
ses états intéressants. Le script vérifie aussi, dans le moteur : les couleurs
calculées que le thème doit donner ; le contraste de chaque texte visible sur
son fond (au moins 4,5:1) et de chaque bordure sur ce qui l'entoure (au moins
3:1) ; que la page tient dans la fenêtre sans barre de défilement ; où est le
focus. Il sort en erreur si l'une de ces règles manque.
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
# Taille intérieure de la fenêtre principale à sa création.
LARGEUR, HAUTEUR = 1280, 800
CONTRASTE_TEXTE = 4.5
CONTRASTE_BORDURE = 3.0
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
    ("appairage-verification", "appairage.html", {}, SOUMETTRE),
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
# L'erreur (éclaircie en sombre, même teinte) ; la carte de démonstration
# reste claire dans les deux thèmes, paragraphe compris.
ERREUR = {"clair": "rgb(164, 38, 44)", "sombre": "rgb(215, 84, 90)"}
CARTE = [("#confirmation", "background-color", "rgb(255, 244, 229)"),
         ("#confirmation h1", "color", "rgb(122, 75, 0)"),
         ("#confirmation p", "color", "rgb(77, 86, 97)")]
COULEURS_PAR_ETAT = {
    "appairage-erreur": lambda theme: [("#etat", "color", ERREUR[theme])],
    "appairage-confirmation": lambda theme: CARTE,
    "hors-ligne-echec": lambda theme: [("#etat", "color", ERREUR[theme])],
    "hors-ligne-refus": lambda theme: [("#etat", "color", ERREUR[theme])],
}
# Élément qui doit avoir le focus une fois l'état atteint.
FOCUS_PAR_ETAT = {
    "appairage-entree": "adresse",
    "appairage-erreur": "adresse",
    "appairage-confirmation": "confirmer",
}
COULEUR_LIEN = {"clair": "rgb(15, 92, 107)", "sombre": "rgb(111, 179, 194)"}

# Paires (description, texte ou bordure, couleur, fond) de tout ce qui est
# visible, le fond étant le premier fond opaque en remontant les ancêtres. Un
# bouton désactivé n'est pas lu : il n'est pas utilisable.
LIRE_PAIRES = """
(() => {
  const opaque = (c) => c && c !== "transparent" && !/rgba\\(.*, 0\\)$/.test(c);
  const fond = (e) => {
    for (; e; e = e.parentElement) {
      const c = getComputedStyle(e).backgroundColor;
      if (opaque(c)) return c;
    }
    return getComputedStyle(document.documentElement).backgroundColor || "rgb(255, 255, 255)";
  };
  const visible = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== "hidden";
  const nom = (e) => e.tagName.toLowerCase() + (e.id ? "#" + e.id : "") +
    (e.className ? "." + String(e.className).trim().replace(/\\s+/g, ".") : "");
  // WebKit ne calcule pas le style de ::placeholder : la dernière règle de la
  // feuille qui s'applique (médias compris) le donne, sinon le gris du moteur.
  const couleurExemple = () => {
    let couleur = "rgb(169, 169, 169)";
    const parcourir = (regles) => {
      for (const r of regles) {
        if (r.media) {
          if (matchMedia(r.media.mediaText).matches) parcourir(r.cssRules);
        } else if (/placeholder/.test(r.selectorText || "") && r.style.color) {
          couleur = r.style.color;
        }
      }
    };
    for (const feuille of document.styleSheets) parcourir(feuille.cssRules);
    return couleur;
  };
  const paires = [];
  for (const e of document.body.querySelectorAll("*")) {
    if (!visible(e) || e.disabled || e.tagName === "SCRIPT") continue;
    const s = getComputedStyle(e);
    const texte = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()) ||
      (e.tagName === "INPUT" && e.value);
    if (texte) paires.push([nom(e), "texte", s.color, fond(e)]);
    if (e.tagName === "INPUT" && !e.value && e.placeholder) {
      paires.push([nom(e) + "::placeholder", "texte", couleurExemple(), fond(e)]);
    }
    if (parseFloat(s.borderTopWidth) > 0 && s.borderTopStyle !== "none" && opaque(s.borderTopColor)) {
      paires.push([nom(e) + " (bord, dehors)", "bordure", s.borderTopColor, fond(e.parentElement)]);
      paires.push([nom(e) + " (bord, dedans)", "bordure", s.borderTopColor, fond(e)]);
    }
  }
  // L'anneau du focus clavier, dessiné autour de l'élément, sur le fond de
  // son parent.
  const actif = document.activeElement;
  if (actif && actif !== document.body && actif.matches(":focus-visible")) {
    const s = getComputedStyle(actif);
    if (s.outlineStyle !== "none" && parseFloat(s.outlineWidth) > 0) {
      paires.push([nom(actif) + " (anneau du focus)", "bordure", s.outlineColor, fond(actif.parentElement)]);
    }
  }
  return JSON.stringify(paires);
})()
"""

MESURER = """
JSON.stringify({
  hauteur: document.documentElement.scrollHeight, largeur: document.documentElement.scrollWidth,
  fenetre: [innerWidth, innerHeight],
  focus: document.activeElement ? document.activeElement.id : null,
})
"""


def composantes(couleur):
    """'rgb(1, 2, 3)' ou 'rgba(1, 2, 3, a)' -> (r, g, b, a)."""
    valeurs = couleur[couleur.index("(") + 1:couleur.index(")")].split(",")
    r, g, b = (float(v) for v in valeurs[:3])
    return r, g, b, float(valeurs[3]) if len(valeurs) > 3 else 1.0


def luminance(r, g, b):
    def canal(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    return 0.2126 * canal(r) + 0.7152 * canal(g) + 0.0722 * canal(b)


def contraste(avant, fond):
    """Rapport de contraste WCAG ; une couleur translucide est d'abord posée sur le fond."""
    rf, gf, bf, _ = composantes(fond)
    r, g, b, a = composantes(avant)
    r, g, b = (a * c + (1 - a) * f for c, f in ((r, rf), (g, gf), (b, bf)))
    clair, sombre = sorted((luminance(r, g, b), luminance(rf, gf, bf)), reverse=True)
    return (clair + 0.05) / (sombre + 0.05)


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

    def verifier_contrastes(self, nom, focus_attendu):
        paires = json.loads(self.evaluer(LIRE_PAIRES))
        if focus_attendu and not any(e.endswith("(anneau du focus)") for e, *_ in paires):
            self.erreurs.append(f"{nom} : aucun anneau de focus visible autour de {focus_attendu!r}")
        for element, genre, couleur, fond in paires:
            minimum = CONTRASTE_TEXTE if genre == "texte" else CONTRASTE_BORDURE
            rapport = contraste(couleur, fond)
            if rapport < minimum:
                self.erreurs.append(f"{nom} : {element} {couleur} sur {fond} = {rapport:.2f}:1,"
                                    f" moins de {minimum}:1")

    def verifier_mise_en_page(self, nom, focus_attendu):
        m = json.loads(self.evaluer(MESURER))
        largeur, hauteur = m["fenetre"]
        if (largeur, hauteur) != (LARGEUR, HAUTEUR):
            self.erreurs.append(f"{nom} : fenêtre de {largeur}×{hauteur}, attendu {LARGEUR}×{HAUTEUR}")
        if m["hauteur"] > hauteur or m["largeur"] > largeur:
            self.erreurs.append(f"{nom} : la page ({m['largeur']}×{m['hauteur']}) déborde de la fenêtre")
        if focus_attendu and m["focus"] != focus_attendu:
            self.erreurs.append(f"{nom} : focus sur {m['focus']!r}, attendu {focus_attendu!r}")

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
                attendues = COULEURS[theme] + COULEURS_PAR_ETAT.get(nom, lambda _t: [])(theme)
                if page == "hors-ligne.html" and nom != "hors-ligne-tentative":
                    attendues = attendues + [("#changer", "color", COULEUR_LIEN[theme])]
                self.verifier_couleurs(f"{nom} ({theme})", attendues)
                self.verifier_contrastes(f"{nom} ({theme})", FOCUS_PAR_ETAT.get(nom))
                self.verifier_mise_en_page(f"{nom} ({theme})", FOCUS_PAR_ETAT.get(nom))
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
