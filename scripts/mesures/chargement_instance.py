"""Temps de chargement de la page de l'instance dans le vrai programme : la
page se recharge elle-même PASSAGES fois et rapporte, à chaque fois, le
début de sa requête et la fin de son chargement (Navigation Timing), décision
de navigation comprise. Usage (root, dans le banc réseau) :
  ORNIQ_BINAIRE=construction/src/app/orniq python3 scripts/mesures/chargement_instance.py"""

import os
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
import appui  # noqa: E402
from appui import Instance, Session, attendre, reseau  # noqa: E402

PASSAGES = int(os.environ.get("PASSAGES", "30"))
banc = reseau.entrer()
instance = Instance(banc)
instance.srv.route("/rapport", reseau.Reponse(204))
instance.script = """
window.addEventListener('load', function () { setTimeout(function () {
  var n = performance.getEntriesByType('navigation')[0];
  var k = +(sessionStorage.getItem('k') || 0) + 1; sessionStorage.setItem('k', k);
  fetch('/rapport', {method: 'POST', body: n.requestStart + ' ' + n.loadEventEnd}).then(function () {
    if (k <= %d) location.reload();
  });
}, 0); });""" % PASSAGES

STOCKE = b'{"url": "https://acme.velmo.cloud/", "instance": "acme", "nature": "production", "nom": "Acme"}'
with Session() as s:
    d = appui.dossier_config(s)
    d.mkdir(parents=True)
    (d / "config.json").write_bytes(STOCKE)
    p = s.lancer()
    rapports = lambda: [r.corps.decode() for r in list(instance.srv.requetes) if r.chemin == "/rapport"]
    attendre(lambda: len(rapports()) > PASSAGES, 120, quoi="les chargements")
    p.arreter()
# Le premier chargement (processus web neuf) est écarté.
mesures = [tuple(map(float, r.split())) for r in rapports()[1:]]
debut = [m[0] for m in mesures]
fin = [m[1] for m in mesures]
print(f"{len(mesures)} rechargements : début de requête médiane {statistics.median(debut):.2f} ms "
      f"(max {max(debut):.2f}), chargement complet médiane {statistics.median(fin):.2f} ms (max {max(fin):.2f})")
