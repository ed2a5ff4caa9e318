"""Mesures de démarrage, d'appels et de repos de la coquille, côte à côte avec
deux planchers et le MiniBrowser de WebKitGTK. Ce n'est pas un test : il
imprime des chiffres (et la charge de la machine à côté de chacun).

Planchers (tests/mesures/moteur_nu.cpp, avec les réglages du moteur de la
coquille pris au même endroit qu'elle, plateforme/gtk/reglages_moteur) :
  - plancher 1 pas : une fenêtre, une vue, qui charge l'instance ;
  - plancher 2 pas : les deux pas de la coquille appairée et rien d'autre,
    une page locale d'un schéma à nous dont le script demande aussitôt, par
    une requête d'un second schéma, d'aller à l'instance.
La part propre de la coquille se lit contre le plancher 2 pas ; le prix de la
page de connexion, plancher 2 pas contre plancher 1 pas.

Après « chargement demandé », le chemin critique est celui du moteur : la
vue ouvre aussitôt une connexion anticipée à l'instance, et la première
poignée de main TLS du processus réseau charge le module TLS de GIO et lit le
magasin des racines (environ 145 certificats : 30 à 45 ms sur son fil
principal) ; la requête de l'instance l'attend, chez tous les programmes.
La première mise en page de la page de connexion se fait pendant ce temps
et ne retarde l'instance que lorsqu'elle dure plus : sa pile de polices
(system-ui, -apple-system, "Segoe UI", sans-serif) coûte environ 17 ms sur
une Debian sans aucune de ces familles (9 ms avec Cantarell), WebKit
vérifiant, pour chaque famille absente et chaque graisse, qu'elle n'est pas
un alias fort de la police choisie par fontconfig. La part propre de la
coquille, quelques ms : lancement -> main (bibliothèques de la mise à jour et
du menu, le programme lui-même ; le moteur et GTK sont en tête de ses
dépendances, voir src/app/CMakeLists.txt), garde d'instance unique, script
du pont et de la page avant « reessayer ».

Le serveur du banc envoie sans attendre l'accusé de réception (TCP_NODELAY) :
sans cela, 40 ms de plus sur chaque réponse, pour tous les programmes,
rapprochaient les rapports de 1.

Les programmes mesurés reçoivent l'environnement de la session
(tests/e2e/banc/session.py), pas celui de l'appelant : une variable posée
pour une expérience doit y passer.

Tout tourne dans le banc réseau (tests/e2e/banc/reseau.py, root) : une instance
HTTPS acme.velmo.cloud dont le certificat vient de l'autorité de test, ajoutée
au faisceau réel des racines de la machine. Une seule session Xvfb + D-Bus
pour tous les programmes (mêmes caches chauds), un lancement d'échauffement
chacun, puis des tours où l'ordre des programmes tourne.

Mesures :
  - démarrage : du lancement à la requête que la page de l'instance envoie à
    son chargement (onload) ; la coquille non appairée : sa fenêtre visible ;
    rapports = médiane des rapports tour par tour (le bruit de la machine
    touche les deux membres d'un tour) ; la coquille appairée deux fois :
    verdict du bac à sable retenu (les lancements suivants du même
    démarrage de la machine), et retiré avant le lancement (bwrap essayé,
    comme au premier lancement après le démarrage de la machine) ;
  - étapes vues du banc : processus web lancé (enfant apparu), GET / de
    l'instance, chargement ; et la chronologie de la coquille elle-même
    (ORNIQ_CHRONOLOGIE) sur quelques démarrages à part ;
  - mémoire de l'arbre MEMOIRE_APRES s après le chargement : PSS sommée sur
    l'arbre de processus, et empreinte (pages physiques distinctes) ;
  - appel_entrant -> Notify vu passer sur le bus par dbus-monitor (p50, p99 ;
    le serveur factice en Python, plus tardif, imprimé à côté), fin_appel ;
    et son partage, d'après la chronologie de la coquille : page -> appel
    reçu par la coquille (le moteur), appel reçu -> Notify confié à GDBus
    (la coquille), Notify confié -> sur le bus ;
  - repos : fenêtre de la coquille fermée (cachée), le MiniBrowser et le
    plancher 1 pas ouverts à côté en même temps ; réveils comptés fil par fil
    (dernière valeur vue de chaque fil, ceux qui finissent compris) et CPU de
    chaque arbre.

Variables (durées en secondes) :
  PASSAGES (7 ; 0 : sans les démarrages), MEMOIRE_APRES (10), CHRONOLOGIES (3), CHRONOLOGIE_BRUTE (0 ; 1 :
  toutes les marques de chaque démarrage chronométré),
  APPELS (100 ; 0 : sans les appels), ECART_APPELS (2.2 : plus que l'anti-rebond de 2 s), DUREE_REPOS (300 ;
  0 : sans le repos), MINIBROWSER, MOTEUR_NU, ORNIQ_BINAIRE ;
  ORNIQ_REFERENCE : une autre construction de la coquille, mesurée appairée
  dans les mêmes tours (avant/après d'un changement).
"""

import glob
import json
import os
import statistics
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path

RACINE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(RACINE / "tests" / "e2e"))
sys.path.insert(0, str(RACINE / "tests" / "e2e" / "banc"))
from banc import reseau  # noqa: E402

BANC = reseau.entrer()

from bureau import BusFactice  # noqa: E402
from session import Session, attendre, champs_stat  # noqa: E402

from noms import IDENTIFIANT  # noqa: E402
INSTANCE = "https://acme.velmo.cloud/"
TITRE = "Acme"
IDENTITE = json.dumps({"numero": "1.0", "instance": "acme", "nature": "production", "nom": TITRE})
PAGE = """<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>Acme</title>
<style>body{font-family:sans-serif;margin:3em}h1{color:#246}</style></head>
<body><h1>Acme</h1><p>Une page ordinaire, un titre et un paragraphe.</p><script>
addEventListener("load", () => fetch("/charge", {cache: "no-store"}).catch(() => {}));
// Ordres du banc (coquille seulement), pour les appels et l'endurance : ni
// pendant les démarrages, où ils ne font rien chez les planchers (une requête
// toutes les 50 ms, du JavaScript chaud, plusieurs Mio), ni pendant le repos,
// que ces requêtes réveilleraient.
const ORNIQ = window.__ORNIQ__;
async function appel(numero) {
  const t0 = performance.timeOrigin + performance.now();
  await ORNIQ.commande("appel_entrant", {numero});
  const a = performance.now();
  await ORNIQ.commande("fin_appel");
  return {t0, fin: performance.now() - a};
}
if (ORNIQ && %(ordres)s) setInterval(async () => {
  const ordre = await (await fetch("/ordre", {cache: "no-store"})).text();
  if (ordre.startsWith("appel:")) {
    const t = await appel(ordre.slice(6));
    fetch("/temps", {method: "POST", body: JSON.stringify(t)});
  } else if (ordre.startsWith("rafale:")) {
    for (let i = 0; i < +ordre.slice(7); i++) await appel("r" + i);
    fetch("/rafale", {method: "POST"});
  } else if (ordre === "fenetre") {
    window.open("/secondaire", "_blank");
  }
}, 50);
</script></body></html>"""
# Fenêtre secondaire de l'endurance : se ferme elle-même une fois chargée.
SECONDAIRE = """<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>Secondaire</title></head>
<body><p>Secondaire</p><script>addEventListener("load", () => {
  fetch("/secondaire-chargee", {cache: "no-store"}).finally(() => window.close());
});</script></body></html>"""

PAGE_OCTETS = 4096


def env_nombre(nom, defaut):
    return type(defaut)(os.environ.get(nom, defaut))


def charge_machine():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


# ------------------------------------------------------------------ /proc


def descendants(pid):
    enfants = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        champs = champs_stat(d)
        if champs:
            enfants.setdefault(int(champs[1]), []).append(int(d))
    tous, pile = [], [pid]
    while pile:
        p = pile.pop()
        tous.append(p)
        pile.extend(enfants.get(p, []))
    return tous


def pss_kio(pids, champ="Pss:"):
    """PSS sommée sur les processus. Elle partage les pages des bibliothèques
    avec tous les processus de la machine qui les tiennent (ceux des autres
    aussi) : champ="Pss_Anon:" n'en garde que la mémoire anonyme, propre à
    l'arbre."""
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for ligne in f:
                    if ligne.startswith(champ):
                        total += int(ligne.split()[1])
        except OSError:
            pass
    return total


def empreinte_kio(pids):
    """Pages physiques distinctes de l'arbre (PFN de /proc/*/pagemap)."""
    pages = set()
    for p in pids:
        try:
            zones = []
            with open(f"/proc/{p}/smaps") as f:
                zone = None
                for ligne in f:
                    if "-" in ligne.split(" ", 1)[0] and not ligne[0].isupper():
                        debut, fin = ligne.split(" ", 1)[0].split("-")
                        zone = [int(debut, 16), int(fin, 16)]
                    elif ligne.startswith("Rss:") and zone and int(ligne.split()[1]) > 0:
                        zones.append(zone)
            with open(f"/proc/{p}/pagemap", "rb") as pm:
                for debut, fin in zones:
                    pm.seek(debut // PAGE_OCTETS * 8)
                    brut = pm.read((fin - debut) // PAGE_OCTETS * 8)
                    for (e,) in struct.iter_unpack("<Q", brut):
                        if e >> 63:
                            pages.add(e & ((1 << 55) - 1))
        except OSError:
            pass
    return len(pages) * PAGE_OCTETS // 1024


def cpu_ms(pids):
    """Temps processeur des processus (leurs fils finis compris)."""
    tic = os.sysconf("SC_CLK_TCK")
    total = 0
    for p in pids:
        champs = champs_stat(p)
        if champs:
            total += int(champs[11]) + int(champs[12])
    return total * 1000 / tic


class Reveils:
    """Commutations de contexte fil par fil d'un arbre de processus. Celles
    de /proc/<pid>/status ne sont que celles du fil principal (un fil fini y
    perd les siennes) : chaque fil est relevé dans /proc/<pid>/task/<tid>, et
    sa dernière valeur vue est gardée quand il a disparu. Un fil né et mort
    entre deux relevés échappe au compte (le relevé est fréquent)."""

    def __init__(self, racine):
        self.racine = racine
        self.derniers = {}  # (pid, tid) -> (nom du processus, nom du fil, commutations)
        self.premiers = {}

    def relever(self):
        for p in descendants(self.racine):
            try:
                with open(f"/proc/{p}/comm") as f:
                    processus = f.read().strip()
            except OSError:
                continue
            for tache in glob.glob(f"/proc/{p}/task/*"):
                try:
                    with open(f"{tache}/comm") as f:
                        nom = f.read().strip()
                    n = 0
                    with open(f"{tache}/status") as f:
                        for ligne in f:
                            if ligne.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                                n += int(ligne.split()[1])
                except OSError:
                    continue
                cle = (p, int(tache.rsplit("/", 1)[1]))
                self.derniers[cle] = (processus, nom, n)
                self.premiers.setdefault(cle, n)

    def depuis_debut(self):
        """{(processus, fil): réveils} depuis le premier relevé de chaque fil
        (un fil né pendant la mesure compte depuis zéro)."""
        par_nom = {}
        debut = set(self.premiers_au_debut)
        for cle, (processus, nom, n) in self.derniers.items():
            base = self.premiers[cle] if cle in debut else 0
            k = (processus, nom if cle[0] != cle[1] else "(principal)")
            par_nom[k] = par_nom.get(k, 0) + n - base
        return par_nom

    def commencer(self):
        self.relever()
        self.premiers_au_debut = set(self.derniers)


def centile(valeurs, q):
    v = sorted(valeurs)
    return v[min(len(v) - 1, max(0, round(q / 100 * (len(v) - 1))))]


def med_min_max(valeurs, fmt="{:.0f}"):
    return (f"{fmt.format(statistics.median(valeurs))} "
            f"({fmt.format(min(valeurs))}-{fmt.format(max(valeurs))})")


# ----------------------------------------------------------------- le banc


class Instance:
    def __init__(self):
        self.charges = []
        self.racines = []
        self.ordres = []
        self.temps = []
        self.rafales = []
        self.secondaires = []
        self.demande_ordres = False  # la page de l'instance demande-t-elle des ordres au banc
        srv = BANC.serveur()
        h = "acme.velmo.cloud"
        srv.route("/api/version", reseau.Reponse(200, IDENTITE, {"Content-Type": "application/json"}), hote=h)
        srv.route("/charge", self._note(self.charges, "ok"), hote=h)
        srv.route("/ordre", lambda req: reseau.Reponse(
            200, self.ordres.pop(0) if self.ordres else "", {"Cache-Control": "no-store"}), hote=h)
        srv.route("/temps", self._temps, hote=h)
        srv.route("/rafale", self._note(self.rafales), hote=h)
        srv.route("/secondaire-chargee", self._note(self.secondaires, "ok"), hote=h)
        srv.route("/secondaire", reseau.Reponse(200, SECONDAIRE, {"Content-Type": "text/html; charset=utf-8",
                                                                   "Cache-Control": "no-store"}), hote=h)
        srv.route("/", self._racine, hote=h)
        srv.route("/latest.json", reseau.Reponse(204), hote="update.velmo.cloud")
        self.srv = srv

    @staticmethod
    def _note(liste, corps=""):
        def route(req):
            liste.append(time.monotonic())
            return reseau.Reponse(200 if corps else 204, corps, {"Cache-Control": "no-store"})
        return route

    def _racine(self, req):
        self.racines.append(time.monotonic())
        return reseau.Reponse(200, PAGE % {"ordres": "true" if self.demande_ordres else "false"},
                              {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"})

    def _temps(self, req):
        self.temps.append(json.loads(req.corps))
        return reseau.Reponse(204)

    def requetes_version(self):
        return sum(1 for r in list(self.srv.requetes) if r.chemin == "/api/version")

    def vider(self):
        for liste in (self.charges, self.racines, self.temps, self.rafales, self.secondaires, self.srv.poignees):
            liste.clear()


def magasin_reel():
    """Ajoute les racines de la machine au faisceau du banc (qui ne tient que
    l'autorité de test) : le faisceau monté garde son inode, on écrit dedans."""
    vus = set()
    with open(BANC.faisceau, "a") as sortie:
        for chemin in sorted(glob.glob("/etc/ssl/certs/*.pem")):
            try:
                texte = Path(chemin).read_text()
            except OSError:
                continue
            if texte not in vus and "BEGIN CERTIFICATE" in texte:
                vus.add(texte)
                sortie.write(texte if texte.endswith("\n") else texte + "\n")
    return len(vus)


COQUILLE = "coquille appairée"
PREMIERE = "appairée, bwrap essayé"
SEULE = "coquille non appairée"
REFERENCE = "référence appairée"
MINI = "MiniBrowser"
PLANCHER_1 = "plancher 1 pas"
PLANCHER_2 = "plancher 2 pas"


class Programmes:
    def __init__(self, session, instance):
        self.session = session
        self.instance = instance
        self.coquille = os.environ.get("ORNIQ_BINAIRE") or str(RACINE / "construction/src/app/orniq")
        self.nu = os.environ.get("MOTEUR_NU") or str(RACINE / "construction/tests/mesures/moteur_nu")
        self.reference = os.environ.get("ORNIQ_REFERENCE")
        self.mini = os.environ.get("MINIBROWSER", "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser")
        self.config = Path(session.chemin("config", IDENTIFIANT))

    def liste(self):
        l = [(COQUILLE, self.coquille_appairee), (PREMIERE, self.coquille_premiere), (SEULE, self.coquille_seule)]
        if self.reference:
            l.append((REFERENCE, lambda: (self.appairer(True),
                                          self.session.lancer(binaire=self.reference))[1]))
        if os.path.exists(self.mini):
            l.append((MINI, self.minibrowser))
        if os.path.exists(self.nu):
            l.append((PLANCHER_1, self.plancher_1))
            l.append((PLANCHER_2, lambda: self.session.lancer_commande([self.nu, INSTANCE, "--deux-pas",
                                                                          "--rester"])))
        return l

    CONFIG_BANC = json.dumps({"url": INSTANCE, "instance": "acme", "nature": "production", "nom": TITRE},
                             indent=2).encode()
    config_coquille = None

    def minibrowser(self):
        return self.session.lancer_commande([self.mini, INSTANCE])

    def plancher_1(self):
        return self.session.lancer_commande([self.nu, INSTANCE, "--rester"])

    def appairer(self, oui):
        """Appairée : le config.json que la coquille a elle-même réécrit au
        premier démarrage (échauffement), octets et droits, comme chaque matin
        d'un poste appairé ; celui du banc n'a ni sa forme ni ses droits, et la
        coquille le réécrirait (fsync) à chaque démarrage mesuré."""
        self.config.mkdir(parents=True, exist_ok=True)
        f = self.config / "config.json"
        if f.exists() and self.config_coquille is None and f.read_bytes() != self.CONFIG_BANC:
            self.config_coquille = (f.read_bytes(), f.stat().st_mode & 0o777)
        if oui:
            octets, droits = self.config_coquille or (self.CONFIG_BANC, 0o600)
            f.write_bytes(octets)
            f.chmod(droits)
        elif f.exists():
            f.unlink()

    def coquille_appairee(self, *arguments, env=None):
        self.appairer(True)
        return self.session.lancer(*arguments, binaire=self.coquille, env=env)

    def coquille_premiere(self):
        """Premier lancement depuis le démarrage de la machine : le verdict
        du bac à sable n'est pas retenu, bwrap est essayé."""
        Path(self.session.chemin("cache", IDENTIFIANT, "bac-a-sable")).unlink(missing_ok=True)
        return self.coquille_appairee()

    def coquille_seule(self):
        self.appairer(False)
        return self.session.lancer(binaire=self.coquille)


def premier_processus_web(pid, debut, fin_attente=15.0):
    """Instant où le premier processus web (ou son bac à sable) apparaît
    parmi les enfants de pid ; relevé serré pendant le démarrage seulement."""
    limite = time.monotonic() + fin_attente
    while time.monotonic() < limite:
        for fichier in glob.glob(f"/proc/{pid}/task/*/children"):
            try:
                with open(fichier) as f:
                    enfants = f.read().split()
            except OSError:
                continue
            for e in enfants:
                try:
                    with open(f"/proc/{e}/comm") as f:
                        nom = f.read().strip()
                except OSError:
                    continue
                if nom.startswith(("WebKitWebProces", "bwrap")):
                    return (time.monotonic() - debut) * 1000
        time.sleep(0.002)
    return float("nan")


def un_lancement(session, instance, nom, lancer, attente_memoire):
    instance.vider()
    debut = time.monotonic()
    p = lancer()
    web = []
    guetteur = threading.Thread(target=lambda: web.append(premier_processus_web(p.pid, debut)))
    guetteur.start()
    if nom == SEULE:
        attendre(lambda: session.fenetres("ORNIQ", pid=p.pid, visibles=True), 60, 0.005, "la fenêtre")
        fin = time.monotonic()
    else:
        attendre(lambda: instance.charges, 60, 0.005, "le chargement de la page")
        fin = instance.charges[0]
    guetteur.join()
    racine = (instance.racines[0] - debut) * 1000 if instance.racines and nom != SEULE else float("nan")
    time.sleep(attente_memoire)  # l'activité d'après chargement retombe
    pids = descendants(p.pid)
    mesure = {"temps": (fin - debut) * 1000, "pss": pss_kio(pids) / 1024, "empreinte": empreinte_kio(pids) / 1024,
              "anonyme": pss_kio(pids, "Pss_Anon:") / 1024, "web": web[0], "get": racine,
              "bac": sous_bac_a_sable(pids)}
    p.arreter()
    return mesure


def sous_bac_a_sable(pids):
    """Un processus de l'arbre est-il le bac à sable du moteur (bwrap) ?"""
    for q in pids:
        try:
            with open(f"/proc/{q}/comm") as f:
                if f.read().strip() == "bwrap":
                    return True
        except OSError:
            pass
    return False


def rapports(mesures, num, den, cle):
    return [a[cle] / b[cle] for a, b in zip(mesures[num], mesures[den])]


def demarrages(session, instance, programmes):
    passages = env_nombre("PASSAGES", 7)
    attente = env_nombre("MEMOIRE_APRES", 10.0)
    liste = programmes.liste()
    for nom, lancer in liste:  # échauffement : caches de polices, de GStreamer…
        un_lancement(session, instance, nom, lancer, 0.5)
    mesures = {nom: [] for nom, _ in liste}
    charges = []
    requetes = []
    for tour in range(passages):
        decale = liste[tour % len(liste):] + liste[:tour % len(liste)]
        c0 = charge_machine()
        for nom, lancer in decale:
            avant = instance.requetes_version()
            mesures[nom].append(un_lancement(session, instance, nom, lancer, attente))
            if nom == COQUILLE:
                requetes.append(instance.requetes_version() - avant)
        charges.append((c0, charge_machine()))
    print(f"\nDémarrage : {passages} tours, ordre tournant ; médianes (min-max) ; mémoire {attente:.0f} s "
          f"après le chargement (PSS sommée, pages physiques distinctes, mémoire anonyme)")
    print("  charge de la machine (1 min) au début / à la fin de chaque tour : "
          + " ".join(f"{a:.1f}/{b:.1f}" for a, b in charges))
    for nom, m in mesures.items():
        print(f"  {nom:22s} {med_min_max([x['temps'] for x in m]):>16s} ms   "
              f"PSS de l'arbre {med_min_max([x['pss'] for x in m], '{:.1f}'):>20s} Mio   "
              f"empreinte {med_min_max([x['empreinte'] for x in m], '{:.1f}'):>20s} Mio   "
              f"anonyme {med_min_max([x['anonyme'] for x in m], '{:.1f}'):>18s} Mio")
    print("  étapes vues du banc, depuis le lancement (médianes, ms) : processus web lancé / GET / de "
          "l'instance / chargée")
    for nom, m in mesures.items():
        if nom == SEULE:
            continue
        etapes = [statistics.median([x[c] for x in m]) for c in ("web", "get", "temps")]
        print(f"    {nom:22s} " + " / ".join(f"{e:6.0f}" for e in etapes))
    print(f"  api/version par démarrage appairé : {requetes}")
    # Les planchers prennent les réglages de la coquille : un bac à sable
    # présent chez l'un et pas chez l'autre fausserait les rapports.
    bacs = {nom: any(x["bac"] for x in m) for nom, m in mesures.items()}
    print("  bac à sable du moteur : " + ", ".join(f"{nom} {'oui' if b else 'non'}" for nom, b in bacs.items()))
    if bacs.get(COQUILLE) != bacs.get(PLANCHER_2, bacs.get(COQUILLE)):
        print("  ATTENTION : la coquille et les planchers n'ont pas le même bac à sable")
    print("  médiane des rapports tour par tour (min-max) :")
    paires = [(COQUILLE, PLANCHER_2, "objectif temps <= x1.05"), (PREMIERE, PLANCHER_2, "1er lancement depuis le démarrage de la machine"),
              (COQUILLE, PLANCHER_1, "objectif PSS <= x1.03"),
              (PLANCHER_2, PLANCHER_1, "prix de la page de connexion"), (COQUILLE, MINI, ""),
              (COQUILLE, REFERENCE, "avant/après")]
    for num, den, note in paires:
        if num in mesures and den in mesures:
            t = rapports(mesures, num, den, "temps")
            p = rapports(mesures, num, den, "pss")
            e = rapports(mesures, num, den, "empreinte")
            a = rapports(mesures, num, den, "anonyme")
            print(f"    {num} / {den:16s} temps x{med_min_max(t, '{:.3f}')}   PSS x{med_min_max(p, '{:.3f}')}   "
                  f"empreinte x{med_min_max(e, '{:.3f}')}   anonyme x{med_min_max(a, '{:.3f}')}   {note}")


ETAPES = [("entree", "programme lancé (main)"), ("description", "description construite"),
          ("affichage", "GTK initialisé"), ("gtk", "GTK et garde d'instance unique prêts"), ("setup", "setup"),
          ("processus-web", "processus web demandé"), ("fenetre", "fenêtre « main » construite"),
          ("extension-chargee", "extension chargée (processus web)"),
          ("page-demandee-locale", "page de connexion demandée"),
          ("engagee-locale", "page de connexion engagée"), ("appel-reessayer", "« reessayer » reçu"),
          ("reessayer", "tâche reessayer"), ("sonde", "réponse de l'interrogation"),
          ("enregistrer", "sur le fil de l'interface"), ("charger-instance", "chargement demandé à la vue"),
          ("connexion", "connexion à l'instance ouverte (banc)"),
          ("chargee-locale", "page de connexion chargée"),
          ("politique-instance", "décision de navigation (vue)"),
          ("extension-requete-instance", "requête vue par l'extension (processus web)"),
          ("canal-instance", "question de l'extension reçue"),
          ("decision-oui-instance", "navigation décidée (extension)"),
          ("extension-reponse-instance", "réponse reçue par l'extension"),
          ("poignee", "poignée de main TLS finie (banc)"),
          ("GET /", "instance demandée (banc)"),
          ("engagee-instance", "instance engagée"), ("chargee-instance", "instance chargée"),
          ("charge", "onload de l'instance (banc)")]


def une_chronologie(programme, instance, lancer):
    instance.vider()
    debut = time.monotonic()
    p = lancer()
    attendre(lambda: instance.charges, 60, 0.005, "le chargement de la page")
    time.sleep(0.5)
    p.arreter()
    etapes = {"GET /": instance.racines[0], "charge": instance.charges[0]}
    # La connexion de la vue : la dernière dont la poignée de main a fini
    # avant GET / (celles de la sonde et de la mise à jour viennent avant).
    avant = [c for c in list(instance.srv.poignees) if c[1] <= instance.racines[0]]
    if avant:
        etapes["connexion"], etapes["poignee"] = max(avant, key=lambda c: c[1])
    if env_nombre("CHRONOLOGIE_BRUTE", 0):
        # Toutes les marques, pour chercher ce que le tableau ne montre pas.
        print(f"  {programme} :")
        for ligne in p.erreurs().splitlines():
            if ligne.startswith("orniq-chronologie "):
                _, instant, reste = ligne.split(" ", 2)
                print(f"    {(float(instant) / 1000 - debut) * 1000:8.1f}  {reste[:100]}")
    for ligne in p.erreurs().splitlines():
        if not ligne.startswith("orniq-chronologie "):
            continue
        _, instant, etape, *detail = ligne.split(" ", 3)
        if etape in ("engagee", "chargee", "decision-oui", "charger", "politique", "canal", "extension-requete", "page-demandee",
                     "extension-reponse") and detail:
            # L'adresse de la vue est déjà l'instance quand la page locale
            # finit de charger après le départ de la navigation.
            if etape == "chargee" and "engagee-instance" not in etapes and detail[0].startswith("https:"):
                etape += "-locale"
            else:
                etape += "-instance" if detail[0].startswith("https:") else "-locale"
        elif etape == "appel" and detail:
            etape += "-" + detail[0]
        elif etape.startswith("sonde"):
            etape = "sonde"
        etapes.setdefault(etape, float(instant) / 1000)
    return {k: (v - debut) * 1000 for k, v in etapes.items()}


def chronologies(programmes, instance):
    """Quelques démarrages avec ORNIQ_CHRONOLOGIE, la coquille appairée et le
    plancher 2 pas tour à tour : leurs étapes depuis le lancement (médianes)."""
    nombre = env_nombre("CHRONOLOGIES", 3)
    if nombre <= 0:
        return
    env = {"ORNIQ_CHRONOLOGIE": "1"}
    lanceurs = [(COQUILLE, lambda: programmes.coquille_appairee(env=env))]
    if os.path.exists(programmes.nu):
        lanceurs.append((PLANCHER_2, lambda: programmes.session.lancer_commande(
            [programmes.nu, INSTANCE, "--deux-pas", "--rester"], env=env)))
    releves = {nom: [] for nom, _ in lanceurs}
    c0 = charge_machine()
    for _ in range(nombre):
        for nom, lancer in lanceurs:
            releves[nom].append(une_chronologie(nom, instance, lancer))
    print(f"\nChronologie d'un démarrage (ORNIQ_CHRONOLOGIE), ms depuis le lancement, médiane de {nombre} "
          f"(charge {c0:.1f}/{charge_machine():.1f}) :")
    print("  " + "".join(f"{nom:>18s}" for nom in releves) + "  étape")
    for cle, texte in ETAPES:
        cases = []
        for nom in releves:
            valeurs = [r[cle] for r in releves[nom] if cle in r]
            cases.append(f"{statistics.median(valeurs):18.1f}" if valeurs else f"{'-':>18s}")
        print("  " + "".join(cases) + "  " + texte)


# ------------------------------------------------------------------ appels


class MoniteurNotify:
    """dbus-monitor sur le bus de la session : l'instant où chaque Notify
    passe sur le bus, pris par un programme C que rien d'autre n'occupe (le
    serveur factice, en Python, le reçoit après le GIL et ses autres fils)."""

    def __init__(self, session, adresse):
        self.instants = []
        self._p = subprocess.Popen(
            ["dbus-monitor", "--address", adresse,
             "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=session.env)
        self._fil = threading.Thread(target=self._lire, daemon=True)
        self._fil.start()

    def _lire(self):
        for ligne in self._p.stdout:
            if ligne.startswith("method call time=") and "member=Notify" in ligne:
                self.instants.append(float(ligne.split("time=", 1)[1].split()[0]))

    def arreter(self):
        self._p.terminate()
        self._p.wait(5)


def appels(session, instance, programmes, bus):
    nombre = env_nombre("APPELS", 100)
    ecart = env_nombre("ECART_APPELS", 2.2)
    if nombre <= 0:
        return
    notifs = bus.notifications()
    instance.vider()
    instance.demande_ordres = True
    # Avec la chronologie : l'instant où la coquille reçoit chaque appel et
    # celui où elle confie Notify à GDBus, pour partager le temps entre le
    # moteur (page -> coquille), la coquille et le bus.
    p = programmes.coquille_appairee(env={"ORNIQ_CHRONOLOGIE": "1"})
    attendre(lambda: instance.charges, 60, 0.01, "le chargement de la page")
    moniteur = MoniteurNotify(session, bus.adresse)
    time.sleep(2.0)
    c0 = charge_machine()
    for i in range(nombre):
        instance.ordres.append(f"appel:{i}")
        time.sleep(ecart)
    attendre(lambda: len(instance.temps) >= nombre, 60, 0.05, "les temps de la page")
    attendre(lambda: len(notifs.instants) >= nombre, 30, 0.05, "les notifications")
    attendre(lambda: len(moniteur.instants) >= nombre, 10, 0.05, "le moniteur du bus")
    moniteur.arreter()
    sur_le_bus = [r * 1000 - t["t0"] for r, t in zip(moniteur.instants, instance.temps)]
    au_serveur = [r * 1000 - t["t0"] for r, t in zip(notifs.instants, instance.temps)]
    fins = [t["fin"] for t in instance.temps]
    print(f"\nAppels ({nombre}, toutes les {ecart} s ; charge {c0:.1f}/{charge_machine():.1f})")
    print(f"  appel_entrant -> Notify sur le bus (dbus-monitor) : p50 {centile(sur_le_bus, 50):.1f} ms  "
          f"p99 {centile(sur_le_bus, 99):.1f} ms  max {max(sur_le_bus):.1f} ms   (objectif p99 < 10 ms)")
    print(f"  appel_entrant -> Notify reçu par le serveur factice (Python) : p50 {centile(au_serveur, 50):.1f} ms  "
          f"p99 {centile(au_serveur, 99):.1f} ms  max {max(au_serveur):.1f} ms")
    print(f"  fin_appel aller-retour : p50 {centile(fins, 50):.2f} ms  p99 {centile(fins, 99):.2f} ms")
    p.arreter()
    parts = partage_des_appels(p.erreurs(), instance.temps, moniteur.instants)
    if parts:
        print("  partage (chronologie de la coquille ; p50 / p99 / max, ms) :")
        for texte, valeurs in parts:
            print(f"    {texte:44s} {centile(valeurs, 50):6.1f} / {centile(valeurs, 99):6.1f} / {max(valeurs):6.1f}")
        # Les plus lents, morceau par morceau : la queue est-elle toujours au
        # même endroit, ou au premier appel ?
        lents = sorted(range(len(parts[0][1])), key=lambda i: -sum(v[i] for _, v in parts))[:3]
        print("  les plus lents (moteur + coquille + bus, ms) : " +
              " ; ".join(f"n°{i} : " + " + ".join(f"{v[i]:.1f}" for _, v in parts) for i in lents))
    instance.demande_ordres = False


def partage_des_appels(erreurs, temps, sur_le_bus):
    """Page -> coquille, coquille -> Notify confié à GDBus, GDBus -> bus,
    appel par appel. La chronologie suit l'horloge monotone, la page et
    dbus-monitor l'horloge murale : l'écart des deux est pris ici, à la
    microseconde près (sans saut d'horloge pendant la mesure)."""
    ecart = statistics.median(time.time() - time.monotonic() for _ in range(5)) * 1000
    recus, confies = [], []
    for ligne in erreurs.splitlines():
        morceaux = ligne.split(" ")
        if len(morceaux) >= 3 and morceaux[0] == "orniq-chronologie":
            instant = float(morceaux[1]) + ecart
            if morceaux[2] == "appel" and morceaux[3:4] == ["appel_entrant"]:
                recus.append(instant)
            elif morceaux[2] == "notification":
                confies.append(instant)
    n = min(len(recus), len(confies), len(temps), len(sur_le_bus))
    if n == 0:
        return []
    return [("page -> appel reçu par la coquille", [recus[i] - temps[i]["t0"] for i in range(n)]),
            ("appel reçu -> Notify confié à GDBus", [confies[i] - recus[i] for i in range(n)]),
            ("Notify confié -> sur le bus", [sur_le_bus[i] * 1000 - confies[i] for i in range(n)])]


# -------------------------------------------------------------------- repos


def repos(session, instance, programmes, bus):
    """La coquille chargée puis sa fenêtre fermée (elle se cache), le
    MiniBrowser et le plancher 1 pas ouverts à côté, tous en même temps."""
    duree = env_nombre("DUREE_REPOS", 300.0)
    if duree <= 0:
        return
    lances = []
    # Un hôte de la zone de notification, comme sur un bureau : fermer la
    # fenêtre la cache (sans lui, elle serait réduite).
    hote = bus.hote()
    instance.vider()
    coquille = programmes.coquille_appairee()
    attendre(lambda: instance.charges, 60, 0.01, "le chargement de la page")
    fenetre = attendre(lambda: session.fenetres(TITRE, pid=coquille.pid, visibles=True), 30, 0.05, "la fenêtre")[0]
    hote.attendre_inscription()
    session.demander_fermeture(fenetre)
    attendre(lambda: not session.fenetres(TITRE, pid=coquille.pid, visibles=True), 10, 0.05, "la fenêtre cachée")
    lances.append(("coquille (fenêtre fermée)", coquille))
    for nom, lancer in ((MINI, programmes.minibrowser), (PLANCHER_1, programmes.plancher_1)):
        if nom == MINI and not os.path.exists(programmes.mini):
            continue
        instance.vider()
        p = lancer()
        attendre(lambda: instance.charges, 60, 0.01, "le chargement de la page")
        lances.append((nom + " (ouvert)", p))
    time.sleep(10.0)
    c0 = charge_machine()
    suivis = [(nom, p, Reveils(p.pid)) for nom, p in lances]
    for _, _, r in suivis:
        r.commencer()
    cpu0 = [cpu_ms(descendants(p.pid)) for _, p, _ in suivis]
    fin = time.monotonic() + duree
    while time.monotonic() < fin:
        time.sleep(0.25)
        for _, _, r in suivis:
            r.relever()
    minutes = duree / 60
    print(f"\nRepos sur {duree:.0f} s (charge {c0:.1f}/{charge_machine():.1f}) : réveils par minute, "
          f"CPU de l'arbre (ms par minute), PSS de l'arbre")
    for (nom, p, r), c in zip(suivis, cpu0):
        pids = descendants(p.pid)
        par_fil = r.depuis_debut()
        arbre = sum(par_fil.values()) / minutes
        ui = sum(v for (proc, _), v in par_fil.items() if not proc.startswith("WebKit")) / minutes
        print(f"  {nom:28s} arbre {arbre:6.1f}   processus de l'interface {ui:6.1f}   "
              f"CPU {(cpu_ms(pids) - c) / minutes:6.1f}   PSS {pss_kio(pids) / 1024:6.1f} Mio")
        # Les fils les plus réveillés, et toujours le fil principal de
        # l'interface (la boucle GLib : les minuteries de la coquille y sont).
        principal = next(k for k in par_fil if k[1] == "(principal)" and not k[0].startswith("WebKit"))
        tries = sorted(par_fil.items(), key=lambda kv: -kv[1])
        for (proc, fil), v in tries[:8] + ([(principal, par_fil[principal])] if principal not in dict(tries[:8])
                                           else []):
            if v > 0 or (proc, fil) == principal:
                print(f"      {v / minutes:6.1f}  {proc} / {fil}")
    for _, p in lances:
        p.arreter()


def main():
    racines = magasin_reel()
    instance = Instance()
    with Session() as session:
        programmes = Programmes(session, instance)
        if not os.path.exists(programmes.coquille):
            sys.exit(f"coquille introuvable : {programmes.coquille} (ORNIQ_BINAIRE)")
        print(f"magasin : {racines} racines de la machine + l'autorité de test ; charge {charge_machine():.1f} ; "
              f"programmes : {', '.join(n for n, _ in programmes.liste())}")
        if env_nombre("PASSAGES", 7) > 0:
            demarrages(session, instance, programmes)
        chronologies(programmes, instance)
        with BusFactice(session.env["DBUS_SESSION_BUS_ADDRESS"]) as bus:
            appels(session, instance, programmes, bus)
            repos(session, instance, programmes, bus)


if __name__ == "__main__":
    main()
