"""Qui réveille le processus de l'interface au repos. Ce n'est pas un test :
il imprime un tableau.

La coquille appairée est chargée dans le banc de demarrage.py, puis sa
fenêtre fermée (cachée ; OUVERTE=1 la laisse ouverte). Dès cet instant et
pendant DUREE s, gdb relève chaque source GLib que distribue une boucle du
processus, sur tout fil : son nom (le moteur nomme ses minuteries d'après leur
classe, GTK et GIO nomment les leurs), sa fonction de distribution et sa
fonction de rappel. Une source dont l'une ou l'autre est dans le programme est
à la coquille ; sinon elle est à la bibliothèque de son rappel (ou de sa
distribution) : le moteur (WebKit, WTF), GTK (et GDK), GIO/GDBus, GLib.
À la fin, la pile de chaque fil encore vivant dit qui l'a créé et où il
dort ; ceux de la coquille sont nommés.

Ce relevé ne voit que ce qui passe par une boucle GLib (le fil principal, les
fils de file de messages du moteur) ; les fils qui dorment ailleurs se voient
dans la liste finale, et leurs réveils se comptent sans débogueur avec
demarrage.sh (gdb arrête le processus à chaque source : ne pas compter les
commutations pendant ce relevé).

Variables : DUREE (300 s), OUVERTE (0), CIBLE (interface ; web : le premier
processus web, où l'extension de la coquille compte pour elle), ORNIQ_BINAIRE.
"""

import collections
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import demarrage as d  # noqa: E402  (entre dans le banc réseau)

# Script de gdb (Python) : un point d'arrêt sur chaque appel indirect par
# registre de g_main_context_dispatch, celui de la fonction de distribution
# de la source (les appels par la mémoire sont ceux des fonctions de rappel
# ref/get/unref). Là, rdi est la source et rsi le rappel. Le point d'arrêt
# ne fait qu'écrire une ligne et laisse repartir.
SCRIPT_GDB = r'''
import gdb, os, re, time
gdb.execute("set pagination off")
gdb.execute("set confirm off")
for s in ("SIGPIPE", "SIGUSR1", "SIGUSR2", "SIG32", "SIG33", "SIG34", "SIG35"):
    gdb.execute(f"handle {s} nostop noprint pass")
# L'interruption qui finit le relevé n'est pas rendue au processus.
gdb.execute("handle SIGINT stop print nopass")
JOURNAL = open(os.environ["REVEILS_JOURNAL"], "w", buffering=1)
# Décalage du nom dans struct _GSource (publique et stable depuis GLib 2.0).
DECALAGE_NOM = 80

def symbole(adresse):
    if not adresse:
        return ""
    texte = gdb.execute(f"info symbol {adresse:#x}", to_string=True).strip()
    return "" if texte.startswith("No symbol") else texte.split(" in section")[0]

def objet(adresse):
    if not adresse:
        return ""
    return os.path.basename(gdb.solib_name(adresse) or "(programme)")

class Distribution(gdb.Breakpoint):
    def stop(self):
        source = int(gdb.parse_and_eval("$rdi"))
        fonction = int(gdb.parse_and_eval("$" + self.registre))
        rappel = int(gdb.parse_and_eval("$rsi"))
        nom = ""
        try:
            p = int(gdb.parse_and_eval(f"*(unsigned long *){source + DECALAGE_NOM}"))
            if p:
                nom = gdb.parse_and_eval(f"(const char *){p}").string()
        except gdb.error:
            nom = "?"
        JOURNAL.write("\t".join([f"{time.time():.3f}", str(gdb.selected_thread().ptid[1]), nom,
                                 objet(fonction), symbole(fonction), objet(rappel), symbole(rappel)]) + "\n")
        return False

poses = 0
for ligne in gdb.execute("disassemble g_main_context_dispatch", to_string=True).splitlines():
    m = re.search(r"(0x[0-9a-f]+) <\+\d+>:\s+call\s+\*%(r\w+)\s*$", ligne)
    if m:
        Distribution(f"*{m.group(1)}", internal=True).registre = m.group(2)
        poses += 1
JOURNAL.write(f"# points {poses}\n")
gdb.execute("continue")
'''

# Piles des fils vivants, une fois le relevé fini.
SCRIPT_PILES = ["set pagination off", "thread apply all bt"]


def auteur(objet_fonction, objet_rappel):
    if "(programme)" in (objet_fonction, objet_rappel) or "liborniq-web.so" in (objet_fonction, objet_rappel):
        return "coquille"
    objet = objet_rappel or objet_fonction
    # GTK passe ses sources par gdk_threads_add_* : leur rappel est dans GDK.
    for prefixe, nom in (("libjavascriptcoregtk", "moteur"), ("libwebkit2gtk", "moteur"), ("libgdk-3", "GTK"),
                         ("libgtk-3", "GTK"), ("libgio", "GIO/GDBus"), ("libglib", "GLib"),
                         ("libgobject", "GLib"), ("libdconf", "dconf")):
        if objet.startswith(prefixe):
            return nom
    return objet or "?"


def noms_des_fils(pid):
    noms = {}
    for tache in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tache}/comm") as f:
                noms[int(tache)] = "(principal)" if int(tache) == pid else f.read().strip()
        except OSError:
            pass
    return noms


def fils_de_la_coquille(piles):
    """Les fils dont la pile passe par le code de la coquille : (LWP, cadre
    le plus profond de ses sources)."""
    sortie = []
    courant, propre = None, None
    for ligne in piles.splitlines() + ["Thread "]:
        if ligne.startswith("Thread "):
            if courant and propre:
                sortie.append((courant, propre))
            courant, propre = None, None
            if "(LWP " in ligne:
                courant = int(ligne.split("(LWP ", 1)[1].split(")", 1)[0])
        elif ligne.startswith("#") and propre is None and " at ../src/" in ligne:
            cadre = re.sub(r"^#\d+\s+(0x[0-9a-f]+ in )?", "", ligne)
            propre = re.sub(r"\((?!anonymous namespace\)).*$", "", cadre)
    return sortie


def main():
    duree = d.env_nombre("DUREE", 300.0)
    ouverte = os.environ.get("OUVERTE") == "1"
    web = os.environ.get("CIBLE") == "web"
    d.magasin_reel()
    instance = d.Instance()
    with tempfile.TemporaryDirectory(prefix="orniq-reveils-") as dossier, d.Session() as session, \
            d.BusFactice(session.env["DBUS_SESSION_BUS_ADDRESS"]) as bus:
        bus.notifications()
        hote = bus.hote()
        p = d.Programmes(session, instance).coquille_appairee()
        d.attendre(lambda: instance.charges, 60, 0.01, "le chargement de la page")
        fenetre = d.attendre(lambda: session.fenetres(d.TITRE, pid=p.pid, visibles=True), 30, 0.05, "la fenêtre")[0]
        hote.attendre_inscription()
        suivi = p.pid
        if web:
            suivi = next(q for q in d.descendants(p.pid) if Path(f"/proc/{q}/comm").read_text().startswith("WebKitWeb"))
        journal = Path(dossier) / "distributions.tsv"
        script = Path(dossier) / "distributions.py"
        script.write_text(SCRIPT_GDB)
        gdb = subprocess.Popen(["gdb", "-batch", "-nx", "-p", str(suivi), "-x", str(script)],
                               env={**os.environ, "REVEILS_JOURNAL": str(journal)},
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        d.attendre(lambda: journal.exists() and journal.read_text().startswith("# points"), 60, 0.1,
                   "gdb attaché")
        noms = noms_des_fils(suivi)
        debut = time.time()
        if not ouverte:
            session.demander_fermeture(fenetre)
            d.attendre(lambda: not session.fenetres(d.TITRE, pid=p.pid, visibles=True), 10, 0.05, "la fenêtre cachée")
        time.sleep(duree)
        noms.update({t: n for t, n in noms_des_fils(suivi).items() if t not in noms})
        gdb.send_signal(2)  # interrompt « continue » : le script finit, gdb se détache
        try:
            gdb.wait(timeout=30)
        except subprocess.TimeoutExpired:
            gdb.kill()
            gdb.wait()
        piles = subprocess.run(["gdb", "-batch", "-nx", "-p", str(suivi)]
                               + [a for c in SCRIPT_PILES for a in ("-ex", c)],
                               capture_output=True, text=True).stdout
        lignes = journal.read_text().splitlines()
        p.arreter()
    points = lignes[0].split()[-1] if lignes and lignes[0].startswith("# points") else "0"
    relevees = [ligne.split("\t") for ligne in lignes[1:]]
    relevees = [r for r in relevees if len(r) == 7 and float(r[0]) >= debut]
    processus = "web" if web else "de l'interface"
    print(f"Sources GLib distribuées dans le processus {processus}, {duree:.0f} s depuis la fenêtre "
          f"{'laissée ouverte' if ouverte else 'fermée (cachée)'} ({points} points d'arrêt) :")
    if points == "0":
        print("  AUCUN point d'arrêt posé : g_main_context_dispatch n'a pas la forme attendue")
    table = collections.Counter()
    for instant, lwp, nom, objet_fonction, fonction, objet_rappel, rappel in relevees:
        qui = auteur(objet_fonction, objet_rappel)
        table[(noms.get(int(lwp), lwp), qui, nom or rappel or fonction or "?")] += 1
    minutes = duree / 60
    print(f"  {'fil':16s} {'auteur':10s} {'par min':>8s} {'nombre':>7s}  source")
    for (fil, qui, nom), n in sorted(table.items(), key=lambda kv: (kv[0][0] != "(principal)", -kv[1])):
        print(f"  {fil:16s} {qui:10s} {n / minutes:8.2f} {n:7d}  {nom}")
    propres = [r for r in relevees if auteur(r[3], r[5]) == "coquille"]
    print(f"  sources de la coquille : {len(propres)}")
    print("  fil principal, chaque source (s depuis la fermeture) :")
    for instant, lwp, nom, objet_fonction, fonction, objet_rappel, rappel in relevees:
        if noms.get(int(lwp)) == "(principal)":
            print(f"    {float(instant) - debut:7.1f}  {auteur(objet_fonction, objet_rappel):10s} "
                  f"{nom or rappel or fonction}")
    print("  fils de la coquille vivants à la fin (cadre le plus profond de son code) :")
    for lwp, cadre in fils_de_la_coquille(piles):
        if noms.get(lwp) != "(principal)":
            print(f"    {lwp} {noms.get(lwp, '?'):16s} {cadre}")


if __name__ == "__main__":
    main()
