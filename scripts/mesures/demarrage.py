"""Mesure du démarrage : temps du lancement du processus au chargement de la
première page, et mémoire (PSS) de tout l'arbre de processus une fois la page
chargée ; notre moteur à côté du MiniBrowser de WebKitGTK montrant la même
page. Médianes de plusieurs passages. Ce n'est pas un test : il imprime des
chiffres.

Les deux programmes chargent la même page depuis un serveur http de boucle
locale ; la page signale son chargement (onload) par une requête au serveur,
dont l'instant sert de fin de mesure.

Variables : ESSAI_MOTEUR (programme d'essai du moteur), MINIBROWSER, PASSAGES.
"""

import http.server
import os
import socketserver
import statistics
import sys
import threading
import time

RACINE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(RACINE, "tests", "e2e", "banc"))
from session import Session, attendre  # noqa: E402

PAGE = b"""<!doctype html><html><head><meta charset="utf-8"><title>mesure</title>
<style>body{font-family:sans-serif;margin:3em}h1{color:#246}</style></head>
<body><h1>Mesure</h1><p>Une page ordinaire, un titre et un paragraphe.</p>
<script>window.addEventListener("load", function () { fetch("/charge").catch(function () {}); });</script>
</body></html>"""


class Serveur:
    def __enter__(self):
        self.charges = []
        parent = self

        class G(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path == "/charge":
                    parent.charges.append(time.monotonic())
                    corps = b"ok"
                else:
                    corps = PAGE
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(corps)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(corps)

            def log_message(self, *a):
                pass

        self.srv = socketserver.ThreadingTCPServer(("127.0.0.1", 0), G)
        self.url = f"http://127.0.0.1:{self.srv.server_address[1]}/page.html"
        threading.Thread(target=self.srv.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.srv.shutdown()
        self.srv.server_close()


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


def pss_kio(pid):
    total = 0
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for ligne in f:
                    if ligne.startswith("Pss:"):
                        total += int(ligne.split()[1])
        except OSError:
            pass
    return total


def un_lancement(s, commande, serveur):
    serveur.charges.clear()
    debut = time.monotonic()
    p = s.lancer_commande(commande)
    attendre(lambda: serveur.charges, 60, 0.005, "le chargement de la page")
    duree = serveur.charges[0] - debut
    time.sleep(2.0)  # laisser retomber l'activité d'après chargement
    pss = pss_kio(p.pid)
    p.arreter()
    return duree, pss


def passage(commande, serveur):
    """Deux lancements dans une session neuve : à froid (caches de l'utilisateur
    vides : polices, registre GStreamer…) puis à chaud."""
    with Session() as s:
        froid = un_lancement(s, commande, serveur)
        chaud = un_lancement(s, commande, serveur)
        return froid, chaud


def main():
    passages = int(os.environ.get("PASSAGES", "5"))
    essai = os.environ.get("ESSAI_MOTEUR")
    mini = os.environ.get("MINIBROWSER", "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser")
    programmes = []
    if essai and os.path.exists(essai):
        programmes.append(("moteur ORNIQ (GTK)", lambda url: [essai, url]))
    if os.path.exists(mini):
        programmes.append(("MiniBrowser", lambda url: [mini, url]))
    if not programmes:
        sys.exit("rien à mesurer : ESSAI_MOTEUR et MINIBROWSER introuvables")
    print(f"{passages} passages par programme ; médianes (min-max)")
    with Serveur() as serveur:
        for nom, commande in programmes:
            mesures = {"à froid": ([], []), "à chaud": ([], [])}
            for _ in range(passages):
                for cle, (d, m) in zip(mesures, passage(commande(serveur.url), serveur)):
                    mesures[cle][0].append(d * 1000)
                    mesures[cle][1].append(m / 1024)
            for cle, (durees, psss) in mesures.items():
                print(f"{nom:20s} {cle:8s} chargement {statistics.median(durees):6.0f} ms "
                      f"({min(durees):.0f}-{max(durees):.0f})   PSS {statistics.median(psss):6.1f} Mio "
                      f"({min(psss):.1f}-{max(psss):.1f})")


if __name__ == "__main__":
    main()
