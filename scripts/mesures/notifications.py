"""Délai entre l'appel d'appel_entrant par la page de l'instance et l'arrivée
de la notification chez le serveur de notifications de la session (faux
serveur, sur le bus privé). La page note l'instant (horloge murale, en ms)
juste avant la commande ; le serveur note l'instant d'arrivée de Notify.
Les appels sont espacés de ESPACEMENT s (au-delà de l'anti-rebond).
Usage (root, dans le banc réseau) :
  ORNIQ_BINAIRE=construction/src/app/orniq /usr/bin/python3 scripts/mesures/notifications.py
Variables : APPELS (40), ESPACEMENT (2.1), DELAI_SERVEUR (0, en s)."""

import json
import os
import statistics
import sys
import time
from pathlib import Path

E2E = Path(__file__).resolve().parents[2] / "tests" / "e2e"
sys.path.insert(0, str(E2E))
from banc import reseau  # noqa: E402

banc = reseau.entrer()
sys.path.insert(0, str(E2E / "banc"))
from bureau import BusFactice  # noqa: E402
from session import Session, attendre  # noqa: E402

APPELS = int(os.environ.get("APPELS", "40"))
ESPACEMENT = float(os.environ.get("ESPACEMENT", "2.1"))
DELAI_SERVEUR = float(os.environ.get("DELAI_SERVEUR", "0"))
from noms import IDENTIFIANT  # noqa: E402
IDENTITE = json.dumps({"numero": "1.0", "instance": "acme", "nature": "production", "nom": "Acme"})
PAGE = """<!doctype html><meta charset="utf-8"><title>Acme</title>
<body>instance<script>
setInterval(async () => {
  const ordre = await (await fetch("/ordre", {cache: "no-store"})).text();
  if (ordre.startsWith("appel:")) {
    const t = performance.timeOrigin + performance.now();
    await window.__ORNIQ__.commande("appel_entrant", {numero: ordre.slice(6)});
    await fetch("/instant?t=" + t, {cache: "no-store"});
  }
}, 20);
</script></body>"""


def centile(valeurs, p):
    v = sorted(valeurs)
    return v[min(len(v) - 1, round(p / 100 * (len(v) - 1)))]


srv = banc.serveur()
ordres = []
srv.route("/api/version", reseau.Reponse(200, IDENTITE, {"Content-Type": "application/json"}),
          hote="acme.velmo.cloud")
srv.route("/ordre", lambda req: reseau.Reponse(200, ordres.pop(0) if ordres else "",
                                               {"Cache-Control": "no-store"}), hote="acme.velmo.cloud")
srv.route("/", reseau.Reponse(200, PAGE, {"Content-Type": "text/html; charset=utf-8"}), hote="acme.velmo.cloud")
srv.route("/latest.json", reseau.Reponse(204), hote="update.velmo.cloud")
try:
    with Session() as s, BusFactice(s.env["DBUS_SESSION_BUS_ADDRESS"]) as bus:
        hote = bus.hote()
        notifs = bus.notifications(delai=DELAI_SERVEUR)
        config = s.chemin("config", IDENTIFIANT)
        os.makedirs(config)
        with open(os.path.join(config, "config.json"), "w") as f:
            json.dump({"url": "https://acme.velmo.cloud/", "instance": "acme",
                       "nature": "production", "nom": "Acme"}, f)
        p = s.lancer()
        attendre(lambda: any(r.chemin == "/ordre" for r in list(srv.requetes)), 60, quoi="la page de l'instance")
        time.sleep(1.0)
        for i in range(APPELS):
            ordres.append(f"appel:06{i:08d}")
            time.sleep(ESPACEMENT)
        instants = lambda: [float(r.chemin.split("t=", 1)[1]) / 1000 for r in list(srv.requetes)
                            if r.chemin.startswith("/instant?t=")]
        attendre(lambda: len(instants()) >= APPELS and len(notifs.instants) >= APPELS, 60, quoi="les notifications")
        p.arreter()
        delais = [(recu - appel) * 1000 for appel, recu in zip(instants(), notifs.instants)]
finally:
    srv.arreter()
# Le premier appel porte en plus la demande des capacités du serveur.
suite = delais[1:]
print(f"{len(delais)} appels : appel_entrant -> notification reçue p50 {statistics.median(delais):.2f} ms, "
      f"p99 {centile(delais, 99):.2f} ms, max {max(delais):.2f} ms ; premier appel {delais[0]:.2f} ms, "
      f"suivants p50 {statistics.median(suite):.2f} ms, p99 {centile(suite, 99):.2f} ms")
