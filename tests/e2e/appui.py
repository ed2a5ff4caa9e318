"""Outils communs aux tests de bout en bout : chemins du banc (réseau,
session, bureau factice), une instance HTTPS factice sous *.velmo.cloud, la
coquille lancée dans une session Xvfb + D-Bus privée avec ses faux services
de bureau, et son dossier de configuration."""

import json
import os
import sys
import time
from pathlib import Path

TESTS = Path(__file__).resolve().parent  # tests/e2e, qui porte banc/
sys.path.insert(0, str(TESTS))
sys.path.insert(0, str(TESTS / "banc"))

from banc import reseau  # noqa: E402
from bureau import BusFactice, ServeurNotifications  # noqa: E402,F401
from session import EcouteReductions, Session, attendre  # noqa: E402,F401

from noms import IDENTIFIANT  # noqa: E402

PAGE_INSTANCE = """<!doctype html>
<html lang="fr"><head><meta charset="utf-8"><title>{titre}</title></head>
<body><h1>{titre}</h1><script>{script}</script></body></html>"""


# L'appairage d'acme tel que la coquille l'écrit.
CONFIG_ACME = {"url": "https://acme.velmo.cloud/", "instance": "acme", "nature": "production", "nom": "Acme"}


# La page d'une instance qui fait ce que le test lui ordonne (GET /ordre,
# chaque ordre rendu une fois) : annoncer un appel, recharger, aller à une
# adresse, revenir, ouvrir une fenêtre.
PAGE_ORDRES = """<!doctype html><meta charset="utf-8"><title>Acme</title>
<body>instance<script>
setInterval(async () => {
  const ordre = await (await fetch("/ordre", {cache: "no-store"})).text();
  if (ordre.startsWith("appel:"))
    await window.__ORNIQ__.commande("appel_entrant", {numero: ordre.slice(6)});
  else if (ordre === "recharger") location.reload();
  else if (ordre.startsWith("aller:")) location.href = ordre.slice(6);
  else if (ordre === "retour") history.back();
  else if (ordre.startsWith("ouvrir:")) window.open(ordre.slice(7));
}, 100);
</script></body>"""


def identite(instance="acme", nature="production", nom="Acme", numero="7"):
    return json.dumps({"numero": numero, "instance": instance, "nature": nature, "nom": nom}).encode()


def reponse_identite(**identite_kw):
    """Réponse d'api/version d'une instance."""
    return reseau.Reponse(200, identite(**identite_kw), {"Content-Type": "application/json"})


def session_de_bureau(test):
    """Session (Xvfb, bus privé) et faux services de bureau d'un TestCase,
    refermés à sa fin dans l'ordre inverse."""
    session = Session().__enter__()
    test.addCleanup(session.__exit__, None, None, None)
    bus = BusFactice(session.env["DBUS_SESSION_BUS_ADDRESS"]).__enter__()
    test.addCleanup(bus.__exit__, None, None, None)
    return session, bus


class Instance:
    """Serveur HTTPS de l'instance dans le banc : api/version et ses pages."""

    def __init__(self, banc, **identite_kw):
        self.srv = banc.serveur()
        self.script = ""  # script de la page "/" : ce que le test lui fait faire
        self.repondre(**identite_kw)
        self.srv.route("/", lambda req: reseau.Reponse(
            200, entetes={"Content-Type": "text/html; charset=utf-8"},
            corps=PAGE_INSTANCE.format(titre="Instance " + req.chemin,
                                       script=self.script if req.chemin == "/" else "").encode()))

    def repondre(self, statut=200, **identite_kw):
        corps = identite(**identite_kw) if statut == 200 else b"indisponible"
        self.srv.route("/api/version", reseau.Reponse(
            statut, entetes={"Content-Type": "application/json"}, corps=corps))

    def chemins(self):
        return [r.chemin for r in list(self.srv.requetes)]

    def compte(self, chemin):
        return sum(1 for c in self.chemins() if c.split("?")[0].split("#")[0] == chemin)


def dossier_config(session):
    return Path(session.chemin("config", IDENTIFIANT))


def appairer(session, config=None):
    """Écrit config.json avant le lancement : la coquille démarre appairée."""
    d = dossier_config(session)
    d.mkdir(parents=True, exist_ok=True)
    (d / "config.json").write_text(json.dumps(CONFIG_ACME if config is None else config))
    return d


def lire_config(session):
    f = dossier_config(session) / "config.json"
    return f.read_bytes() if f.exists() else None


def taper(session, fenetre, texte):
    """Vraies frappes clavier dans la fenêtre (focus X puis xdotool type)."""
    session.executer(["xdotool", "windowfocus", "--sync", str(fenetre)])
    time.sleep(0.3)
    session.executer(["xdotool", "type", "--delay", "20", texte])


def soumettre_adresse(session, fenetre, texte, instance, delai=60.0):
    """Tape l'adresse puis Entrée, comme un utilisateur ; recommence (champ
    vidé d'abord) tant que la page, encore en chargement sur une machine
    chargée, n'a rien envoyé à l'instance."""
    avant = instance.compte("/api/version")
    fin = time.monotonic() + delai
    while time.monotonic() < fin:
        touche(session, "ctrl+a", "BackSpace")
        taper(session, fenetre, texte)
        touche(session, "Return")
        try:
            attendre(lambda: instance.compte("/api/version") > avant, 8, quoi="la vérification")
            return
        except Exception:
            continue
    raise AssertionError("la page n'a jamais envoyé l'adresse")


def touche(session, *touches):
    session.executer(["xdotool", "key", *touches])


def fenetres_titrees(session, titre):
    return session.fenetres(titre)


def echec(message, processus=None):
    if processus is not None:
        sys.stderr.write(processus.erreurs()[-4000:])
    raise AssertionError(message)


def _stat(pid):
    """(nom, parent) d'un processus, ou None s'il n'existe plus."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    fin = stat.rindex(")")
    return stat[stat.index("(") + 1:fin], int(stat[fin + 2:].split()[1])


def descendants(pid):
    """Les processus issus de pid, à toute profondeur (bubblewrap s'intercale
    entre la coquille et ses processus web)."""
    enfants = {}
    for d in os.listdir("/proc"):
        if d.isdigit() and (st := _stat(int(d))):
            enfants.setdefault(st[1], []).append(int(d))
    trouves, a_voir = [], [pid]
    while a_voir:
        for e in enfants.get(a_voir.pop(), []):
            trouves.append(e)
            a_voir.append(e)
    return trouves


def ancetres(pid):
    """Noms des processus au-dessus de pid, du parent jusqu'à la racine."""
    noms = []
    while (st := _stat(pid)) and st[1] > 0:
        pid = st[1]
        parent = _stat(pid)
        if not parent:
            break
        noms.append(parent[0])
    return noms


def processus_web(pid):
    """Les processus de contenu WebKit de la coquille pid."""
    return [d for d in descendants(pid) if (st := _stat(d)) and st[0].startswith("WebKitWebProces")]


# La page de l'instance pilotée : elle exécute une fois chaque nouveau cas
# (numéroté) que le test dépose sur /cas ; ses rapports reviennent par POST
# /rapport.
SCRIPT_PILOTE = """
var vus = JSON.parse(sessionStorage.getItem('vus') || '[]');
function rapport(t) { fetch('/rapport', {method: 'POST', body: t}); }
rapport('vivante');
setInterval(function () {
  fetch('/cas').then(function (r) { return r.text(); }).then(function (t) {
    var i = t.indexOf('\\n'), n = t.slice(0, i);
    if (!n || vus.indexOf(n) >= 0) return;
    vus.push(n); sessionStorage.setItem('vus', JSON.stringify(vus));
    try { eval(t.slice(i + 1)); } catch (e) { rapport('erreur ' + n + ' ' + e); }
  });
}, 200);
"""


def page_html(corps, script=""):
    html = f"<!doctype html><html><body style='margin:0'>{corps}<script>{script}</script></body></html>"
    return reseau.Reponse(200, html, {"Content-Type": "text/html; charset=utf-8"})


class Pilote:
    """Fait exécuter des scripts à la page de l'instance et lit ses rapports."""

    def __init__(self, instance):
        self.srv = instance.srv
        self.numero = 0
        instance.script = SCRIPT_PILOTE
        self.srv.route("/rapport", reseau.Reponse(204, entetes={"Access-Control-Allow-Origin": "*"}))

    def cas(self, script):
        self.numero += 1
        self.srv.route("/cas", reseau.Reponse(200, f"{self.numero}\n{script}", {"Cache-Control": "no-store"}))

    def rapports(self):
        return [r.corps.decode(errors="replace") for r in list(self.srv.requetes) if r.chemin == "/rapport"]

    def attendre_rapport(self, texte, delai=20):
        attendre(lambda: texte in self.rapports(), delai, quoi=f"le rapport « {texte} »")


def lancer_appaire(session, banc, pilote):
    """Lance la coquille appairée à acme ; rend (processus, fenêtre) une fois
    la page pilotée vivante."""
    appairer(session)
    p = session.lancer()
    fen = session.attendre_fenetre("Acme", 40)
    pilote.attendre_rapport("vivante", 40)
    return p, fen
