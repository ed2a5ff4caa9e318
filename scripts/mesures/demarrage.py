"""Mesures de démarrage et de repos de la coquille, côte à côte avec le
MiniBrowser de WebKitGTK et le moteur nu (tests/mesures/moteur_nu.cpp : une fenêtre, une
vue, sans accélération). Ce n'est pas un test : il imprime des chiffres.

Tout tourne dans le banc réseau (tests/e2e/banc/reseau.py, root) : une instance
HTTPS acme.velmo.cloud dont le certificat vient de l'autorité de test, ajoutée
au faisceau réel des racines de la machine (les programmes lisent donc tout le
magasin, comme chez un utilisateur). Une seule session Xvfb + D-Bus pour tous
les programmes (mêmes caches chauds), un lancement d'échauffement chacun, puis
des tours où l'ordre des programmes tourne.

Mesures :
  - démarrage : du lancement à la requête que la page de l'instance envoie à
    son chargement (onload) ; la coquille appairée ouvre l'instance, la
    coquille non appairée sa page d'appairage (fin : fenêtre visible) ;
  - PSS de l'arbre de processus et empreinte (pages physiques distinctes de
    l'arbre, lues dans /proc/*/pagemap : plus stable que la PSS quand d'autres
    programmes partagent les bibliothèques), 2 s après le chargement ;
  - appel_entrant -> notification reçue par un faux serveur de notifications
    (p50, p99), allers-retours de fin_appel ;
  - réveils du processus de la coquille (commutations de contexte de tous ses
    fils) fenêtre cachée, CPU de l'arbre au repos, empreinte après un long
    temps caché.

Variables (durées en secondes, pour un passage rapide) :
  PASSAGES (5 ; 0 : sans les démarrages), APPELS (40 ; 0 : sans les appels), ECART_APPELS (2.1), DUREE_REVEILS (300),
  DUREE_CPU (60), DUREE_CACHEE (600 ; avec DUREE_REVEILS, 0 : sans le repos), MINIBROWSER, MOTEUR_NU, ORNIQ_BINAIRE ;
  ORNIQ_REFERENCE : une autre construction de la coquille, mesurée appairée
  dans les mêmes tours (avant/après d'un changement).
"""

import glob
import json
import os
import statistics
import struct
import sys
import time
from pathlib import Path

RACINE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(RACINE / "tests" / "e2e"))
sys.path.insert(0, str(RACINE / "tests" / "e2e" / "banc"))
from banc import reseau  # noqa: E402

BANC = reseau.entrer()

import bureau  # noqa: E402
from bureau import BusFactice  # noqa: E402
from session import Session, attendre  # noqa: E402

from noms import IDENTIFIANT  # noqa: E402
INSTANCE = "https://acme.velmo.cloud/"
IDENTITE = json.dumps({"numero": "1.0", "instance": "acme", "nature": "production", "nom": "Acme"})
PAGE = """<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>Acme</title>
<style>body{font-family:sans-serif;margin:3em}h1{color:#246}</style></head>
<body><h1>Acme</h1><p>Une page ordinaire, un titre et un paragraphe.</p><script>
addEventListener("load", () => fetch("/charge", {cache: "no-store"}).catch(() => {}));
// Ordres du banc (coquille seulement) : appels entrants chronométrés. Pas
// pendant la mesure du repos, que ces requêtes réveilleraient.
if (window.__ORNIQ__ && !%(repos)s) setInterval(async () => {
  const ordre = await (await fetch("/ordre", {cache: "no-store"})).text();
  if (ordre.startsWith("appel:")) {
    const t0 = performance.timeOrigin + performance.now();
    await window.__ORNIQ__.commande("appel_entrant", {numero: ordre.slice(6)});
    const t1 = performance.timeOrigin + performance.now();
    const a = performance.now();
    await window.__ORNIQ__.commande("fin_appel");
    const fin = performance.now() - a;
    fetch("/temps", {method: "POST", body: JSON.stringify({t0, t1, fin})});
  }
}, 50);
</script></body></html>"""

PAGE_OCTETS = 4096


def env_nombre(nom, defaut):
    return type(defaut)(os.environ.get(nom, defaut))


# ------------------------------------------------------------------ /proc


def descendants(pid):
    enfants = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                champs = f.read().rsplit(")", 1)[1].split()
            enfants.setdefault(int(champs[1]), []).append(int(d))
        except OSError:
            pass
    tous, pile = [], [pid]
    while pile:
        p = pile.pop()
        tous.append(p)
        pile.extend(enfants.get(p, []))
    return tous


def pss_kio(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for ligne in f:
                    if ligne.startswith("Pss:"):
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
    tic = os.sysconf("SC_CLK_TCK")
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                champs = f.read().rsplit(")", 1)[1].split()
            total += int(champs[11]) + int(champs[12])
        except OSError:
            pass
    return total * 1000 / tic


def commutations(pid):
    """Réveils d'un processus : commutations de contexte de tous ses fils."""
    total = 0
    for tache in glob.glob(f"/proc/{pid}/task/*/status"):
        try:
            with open(tache) as f:
                for ligne in f:
                    if ligne.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(ligne.split()[1])
        except OSError:
            pass
    return total


def centile(valeurs, q):
    v = sorted(valeurs)
    return v[min(len(v) - 1, max(0, round(q / 100 * (len(v) - 1))))]


# ----------------------------------------------------------------- le banc


class Instance:
    def __init__(self):
        self.charges = []
        self.ordres = []
        self.temps = []
        srv = BANC.serveur()
        srv.route("/api/version", reseau.Reponse(200, IDENTITE, {"Content-Type": "application/json"}),
                  hote="acme.velmo.cloud")
        srv.route("/charge", self._charge, hote="acme.velmo.cloud")
        srv.route("/ordre", lambda req: reseau.Reponse(
            200, self.ordres.pop(0) if self.ordres else "", {"Cache-Control": "no-store"}),
            hote="acme.velmo.cloud")
        srv.route("/temps", self._temps, hote="acme.velmo.cloud")
        self.repos = False
        srv.route("/", lambda req: reseau.Reponse(
            200, PAGE % {"repos": "true" if self.repos else "false"},
            {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}), hote="acme.velmo.cloud")
        srv.route("/latest.json", reseau.Reponse(204), hote="update.velmo.cloud")
        self.srv = srv

    def _charge(self, req):
        self.charges.append(time.monotonic())
        return reseau.Reponse(200, "ok", {"Cache-Control": "no-store"})

    def _temps(self, req):
        self.temps.append(json.loads(req.corps))
        return reseau.Reponse(204)

    def requetes_version(self):
        return sum(1 for r in list(self.srv.requetes) if r.chemin == "/api/version")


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
        l = [("coquille appairée", self.coquille_appairee), ("coquille non appairée", self.coquille_seule)]
        if self.reference:
            l.append(("référence appairée", lambda: (self.appairer(True),
                                                     self.session.lancer(binaire=self.reference))[1]))
        if os.path.exists(self.mini):
            l.append(("MiniBrowser", lambda: self.session.lancer_commande([self.mini, INSTANCE])))
        if os.path.exists(self.nu):
            l.append(("moteur nu", lambda: self.session.lancer_commande([self.nu, INSTANCE, "--rester"])))
        return l

    def appairer(self, oui):
        self.config.mkdir(parents=True, exist_ok=True)
        f = self.config / "config.json"
        if oui:
            f.write_text(json.dumps({"url": INSTANCE, "instance": "acme", "nature": "production", "nom": "Acme"}))
        elif f.exists():
            f.unlink()

    def coquille_appairee(self, *arguments):
        self.appairer(True)
        return self.session.lancer(*arguments, binaire=self.coquille)

    def coquille_seule(self):
        self.appairer(False)
        return self.session.lancer(binaire=self.coquille)


def un_lancement(session, instance, nom, lancer):
    instance.charges.clear()
    debut = time.monotonic()
    p = lancer()
    if nom == "coquille non appairée":
        attendre(lambda: session.fenetres("ORNIQ", pid=p.pid, visibles=True), 60, 0.005, "la fenêtre")
        fin = time.monotonic()
    else:
        attendre(lambda: instance.charges, 60, 0.005, "le chargement de la page")
        fin = instance.charges[0]
    time.sleep(2.0)  # laisser retomber l'activité d'après chargement
    pids = descendants(p.pid)
    mesure = ((fin - debut) * 1000, pss_kio(pids) / 1024, empreinte_kio(pids) / 1024)
    p.arreter()
    return mesure


def demarrages(session, instance, programmes):
    passages = env_nombre("PASSAGES", 5)
    liste = programmes.liste()
    for nom, lancer in liste:  # échauffement : caches de polices, de GStreamer…
        un_lancement(session, instance, nom, lancer)
    mesures = {nom: [] for nom, _ in liste}
    requetes = []
    for tour in range(passages):
        decale = liste[tour % len(liste):] + liste[:tour % len(liste)]
        for nom, lancer in decale:
            avant = instance.requetes_version()
            mesures[nom].append(un_lancement(session, instance, nom, lancer))
            if nom == "coquille appairée":
                requetes.append(instance.requetes_version() - avant)
    print(f"\nDémarrage : {passages} tours, ordre tournant ; médianes (min-max)")
    med = {nom: [statistics.median(c) for c in zip(*m)] for nom, m in mesures.items()}
    for nom, m in mesures.items():
        d, p, e = zip(*m)
        print(f"  {nom:22s} {med[nom][0]:6.0f} ms ({min(d):.0f}-{max(d):.0f})   "
              f"PSS {med[nom][1]:6.1f} Mio ({min(p):.1f}-{max(p):.1f})   "
              f"empreinte {med[nom][2]:6.1f} Mio ({min(e):.1f}-{max(e):.1f})")
    print(f"  api/version par démarrage appairé : {requetes}")
    print("  rapports de la coquille appairée (temps / PSS / empreinte) :")
    for ref in ("MiniBrowser", "moteur nu", "référence appairée"):
        if ref in med:
            r = [a / b for a, b in zip(med["coquille appairée"], med[ref])]
            print(f"    / {ref:12s} x{r[0]:.2f}  x{r[1]:.2f}  x{r[2]:.2f}")
    # Rapports tour par tour : le bruit de la machine touche les deux membres.
    for ref in ("MiniBrowser", "moteur nu", "référence appairée"):
        if ref in mesures:
            rt = [a[0] / b[0] for a, b in zip(mesures["coquille appairée"], mesures[ref])]
            print(f"    temps / {ref} tour par tour : médiane x{statistics.median(rt):.2f} "
                  f"({min(rt):.2f}-{max(rt):.2f})")


def appels_et_repos(session, instance, programmes):
    nombre = env_nombre("APPELS", 40)
    ecart = env_nombre("ECART_APPELS", 2.1)
    duree_reveils = env_nombre("DUREE_REVEILS", 300.0)
    duree_cpu = env_nombre("DUREE_CPU", 60.0)
    duree_cachee = env_nombre("DUREE_CACHEE", 600.0)
    recues = []
    origine = bureau.ServeurNotifications._methode

    def horodater(self, *a):
        if a[4] == "Notify":
            recues.append(time.time() * 1000)
        origine(self, *a)
    bureau.ServeurNotifications._methode = horodater
    with BusFactice(session.env["DBUS_SESSION_BUS_ADDRESS"]) as bus:
        bus.notifications()
        if nombre > 0:
            appels(instance, programmes, recues, nombre, ecart)
        if duree_cachee > 0 or duree_reveils > 0:
            repos(instance, programmes, duree_reveils, duree_cpu, duree_cachee)


def appels(instance, programmes, recues, nombre, ecart):
    instance.charges.clear()
    instance.temps.clear()
    p = programmes.coquille_appairee()
    attendre(lambda: instance.charges, 60, 0.01, "le chargement de la page")
    for i in range(nombre):
        instance.ordres.append(f"appel:{i}")
        time.sleep(ecart)
    attendre(lambda: len(instance.temps) >= nombre, 30, 0.05, "les temps de la page")
    attendre(lambda: len(recues) >= nombre, 30, 0.05, "les notifications")
    delais = [r - t["t0"] for r, t in zip(recues, instance.temps)]
    fins = [t["fin"] for t in instance.temps]
    print(f"\nAppels ({nombre}, toutes les {ecart} s)")
    print(f"  appel_entrant -> notification : p50 {centile(delais, 50):.1f} ms  "
          f"p99 {centile(delais, 99):.1f} ms  max {max(delais):.1f} ms")
    print(f"  fin_appel aller-retour : p50 {centile(fins, 50):.2f} ms  p99 {centile(fins, 99):.2f} ms")
    p.arreter()


def repos(instance, programmes, duree_reveils, duree_cpu, duree_cachee):
    """La coquille démarrée cachée, page de l'instance chargée."""
    instance.repos = True
    instance.charges.clear()
    p = programmes.coquille_appairee("--minimise")
    attendre(lambda: instance.charges, 60, 0.01, "le chargement de la page")
    depart = time.monotonic()
    time.sleep(5.0)
    pids = descendants(p.pid)
    c0, cpu0 = commutations(p.pid), cpu_ms(pids)
    time.sleep(duree_cpu)
    cpu = cpu_ms(descendants(p.pid)) - cpu0
    reste = max(0.0, duree_reveils - duree_cpu)
    time.sleep(reste)
    reveils = (commutations(p.pid) - c0) / (max(duree_reveils, duree_cpu) / 60)
    time.sleep(max(0.0, duree_cachee - (time.monotonic() - depart)))
    pids = descendants(p.pid)
    print(f"\nRepos, fenêtre cachée")
    print(f"  réveils du processus de la coquille : {reveils:.1f} par minute "
          f"(sur {max(duree_reveils, duree_cpu):.0f} s)")
    print(f"  CPU de l'arbre sur {duree_cpu:.0f} s : {cpu:.0f} ms")
    print(f"  après {time.monotonic() - depart:.0f} s cachée : PSS {pss_kio(pids) / 1024:.1f} Mio, "
          f"empreinte {empreinte_kio(pids) / 1024:.1f} Mio")
    p.arreter()


def main():
    racines = magasin_reel()
    instance = Instance()
    with Session() as session:
        programmes = Programmes(session, instance)
        if not os.path.exists(programmes.coquille):
            sys.exit(f"coquille introuvable : {programmes.coquille} (ORNIQ_BINAIRE)")
        print(f"magasin : {racines} racines de la machine + l'autorité de test ; "
              f"programmes : {', '.join(n for n, _ in programmes.liste())}")
        if env_nombre("PASSAGES", 5) > 0:
            demarrages(session, instance, programmes)
        appels_et_repos(session, instance, programmes)


if __name__ == "__main__":
    main()
