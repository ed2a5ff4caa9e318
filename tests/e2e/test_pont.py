"""Le pont des commandes sous une rafale : 300 appels appel_entrant
simultanés de 1 Mio chacun depuis la page de l'instance. Au-delà de la borne
des octets en vol, un appel est refusé aussitôt avec un texte que la page
reçoit ; la mémoire du processus de l'interface reste bornée, et l'appel
suivant est encore annoncé."""

import json
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from banc import reseau  # noqa: E402

BANC = reseau.entrer()

sys.path.insert(0, str(Path(__file__).resolve().parent / "banc"))
from bureau import BusFactice  # noqa: E402
from session import Session, attendre  # noqa: E402

IDENTIFIANT = "cloud.mobrane.velmo"
IDENTITE = json.dumps({"numero": "1.0", "instance": "acme", "nature": "production", "nom": "Acme"})
CONFIG = {"url": "https://acme.velmo.cloud/", "instance": "acme", "nature": "production", "nom": "Acme"}
REFUS = "appel refusé : trop d'appels en cours"
MIO = 1024 * 1024
# « rafale:N » : N appels lancés ensemble, chacun avec un corps d'un peu
# moins de 1 Mio (la borne d'un appel seul) ; le bilan (réussis, textes de
# rejet) part au serveur quand tous ont une réponse.
PAGE = """<!doctype html><meta charset="utf-8"><title>Acme</title>
<body>instance<script>
setInterval(async () => {
  const ordre = await (await fetch("/ordre", {cache: "no-store"})).text();
  if (ordre.startsWith("appel:"))
    await window.__ORNIQ__.commande("appel_entrant", {numero: ordre.slice(6)});
  else if (ordre.startsWith("rafale:")) {
    const numero = "7".repeat(1024 * 1024 - 64);
    const issues = await Promise.all(Array.from({length: Number(ordre.slice(7))}, () =>
      window.__ORNIQ__.commande("appel_entrant", {numero}).then(() => "ok", e => String(e))));
    const bilan = {};
    for (const i of issues) bilan[i] = (bilan[i] || 0) + 1;
    await fetch("/bilan", {method: "POST", body: JSON.stringify(bilan)});
  }
}, 100);
</script></body>"""


def memoire(pid):
    """(VmRSS, VmHWM) du processus, en Mio."""
    champs = {}
    with open(f"/proc/{pid}/status") as f:
        for ligne in f:
            k, _, v = ligne.partition(":")
            champs[k] = v.split()
    return int(champs["VmRSS"][0]) // 1024, int(champs["VmHWM"][0]) // 1024


class Pont(unittest.TestCase):
    def setUp(self):
        self.srv = BANC.serveur()
        self.addCleanup(self.srv.arreter)
        self.ordres = []
        self.srv.route("/api/version", reseau.Reponse(200, IDENTITE, {"Content-Type": "application/json"}),
                       hote="acme.velmo.cloud")
        self.srv.route("/ordre", lambda req: reseau.Reponse(
            200, self.ordres.pop(0) if self.ordres else "", {"Cache-Control": "no-store"}),
            hote="acme.velmo.cloud")
        self.srv.route("/bilan", reseau.Reponse(200, ""), hote="acme.velmo.cloud")
        self.srv.route("/", reseau.Reponse(200, PAGE, {"Content-Type": "text/html; charset=utf-8"}),
                       hote="acme.velmo.cloud")
        self.srv.route("/latest.json", reseau.Reponse(204), hote="update.velmo.cloud")
        self.session = Session().__enter__()
        self.addCleanup(self.session.__exit__, None, None, None)
        self.bus = BusFactice(self.session.env["DBUS_SESSION_BUS_ADDRESS"]).__enter__()
        self.addCleanup(self.bus.__exit__, None, None, None)
        self.hote = self.bus.hote()
        self.notifs = self.bus.notifications()
        config = Path(self.session.chemin("config", IDENTIFIANT))
        config.mkdir(parents=True)
        (config / "config.json").write_text(json.dumps(CONFIG))

    def bilans(self):
        return [json.loads(r.corps) for r in list(self.srv.requetes) if r.chemin == "/bilan"]

    def test_rafale_d_appels_de_1_mio(self):
        p = self.session.lancer()
        attendre(lambda: any(r.chemin == "/ordre" for r in list(self.srv.requetes)), 30, quoi="la page")
        time.sleep(1.0)
        rss_avant, pic_avant = memoire(p.pid)

        self.ordres.append("rafale:300")
        bilan = attendre(lambda: (self.bilans() or [None])[0], 120, quoi="le bilan de la rafale")
        rss_apres, pic_apres = memoire(p.pid)
        sys.stderr.write(f"\nprocessus de l'interface : RSS {rss_avant} Mio avant, {rss_apres} Mio après ; "
                         f"pic {pic_avant} Mio avant, {pic_apres} Mio après ; bilan {bilan}\n")
        # Des appels passent, les autres sont refusés par la borne, aucun ne
        # reste sans réponse.
        self.assertEqual(sum(bilan.values()), 300)
        self.assertGreaterEqual(bilan.get("ok", 0), 1)
        self.assertEqual(set(bilan) - {"ok"}, {REFUS})
        # Sans borne commune, le pic montait de plus de 300 Mio.
        self.assertLess(pic_apres - pic_avant, 100)

        # L'appel suivant est encore annoncé.
        time.sleep(2.1)  # au-delà de l'anti-répétition des appels
        self.ordres.append("appel:0612345678")
        attendre(lambda: any(c == "0612345678" for _, _, c in self.notifs.recues), 30, quoi="l'annonce")
        p.arreter()


if __name__ == "__main__":
    unittest.main(verbosity=2)
