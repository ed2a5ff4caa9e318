"""Pages distantes en HTTPS sous *.velmo.cloud (banc réseau : noms et autorité
de test dans un espace de noms privé) : une page de l'instance appelle une
commande permise aux origines distantes, un cadre d'une origine étrangère est
jugé sur la sienne, une fenêtre ouverte par script l'est sous son libellé, et
un port non standard ne correspond pas au motif."""

import json
import os
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # tests/e2e, qui porte appui
from appui import Session, attendre, reseau  # noqa: E402

BINAIRE = os.environ.get("ESSAI_MOTEUR")
BANC = reseau.entrer(["ailleurs.test"]) if BINAIRE else None

HTML = {"Content-Type": "text/html; charset=utf-8"}

INSTANCE = """<!doctype html><meta charset=utf-8><title>instance</title><body><script>
(async function () {
  const O = window.__ORNIQ__;
  const r = (cle, valeur) => O.commande("rapport", {cle: cle, valeur: valeur});
  try { await O.commande("distant_cmd", {de: "instance"}); await r("distant", "acceptée"); }
  catch (e) { await r("distant", e); }
  try { await O.commande("echo", {}); await r("echo", "acceptée"); }
  catch (e) { await r("echo", e); }
  const cadre = new Promise((res) => addEventListener("message", (ev) => res(ev.data), {once: true}));
  const f = document.createElement("iframe");
  f.src = "https://ailleurs.test/cadre.html";
  document.body.appendChild(f);
  await r("cadre", await cadre);
  window.open("https://acme.velmo.cloud/popup.html", "_blank");
  window.open("https://acme.velmo.cloud:8443/port.html", "_blank");
  // Une page locale en sous-cadre d'une page distante : pas servie.
  const local = document.createElement("iframe");
  local.src = "orniq://coquille.invalid/directe.html?cadre=1";
  document.body.appendChild(local);
  await new Promise((res) => setTimeout(res, 1000));
  await r("fini", true);
  // La même page, comme document principal : servie.
  location.href = "orniq://coquille.invalid/directe.html?principal=1";
})();
</script></body>"""

POPUP = """<!doctype html><meta charset=utf-8><title>popup</title><script>
window.__ORNIQ__.commande("distant_cmd", {de: "popup"}).then(
  () => window.__ORNIQ__.commande("rapport", {cle: "popup", valeur: "acceptée"}),
  (e) => window.__ORNIQ__.commande("rapport", {cle: "popup", valeur: e}));
</script>"""

CADRE = """<!doctype html><meta charset=utf-8><title>cadre</title><script>
const res = {pont: typeof window.__ORNIQ__};
fetch("orniq-ipc://localhost/distant_cmd", {method: "POST", body: "{}"})
  .then(r => r.text().then(t => ({statut: r.status, corps: t})), e => ({erreur: String(e)}))
  .then(v => { res.direct = v; parent.postMessage(res, "*"); });
</script>"""

# Une page servie sur un port autre que 443 : ses appels ne peuvent même pas
# rapporter ; elle dit ce qu'elle a reçu à son propre serveur.
PORT = """<!doctype html><meta charset=utf-8><title>port</title><script>
window.__ORNIQ__.commande("distant_cmd", {de: "port"}).then(
  () => "acceptée", (e) => e).then((v) => fetch("/resultat?" + encodeURIComponent(v)));
</script>"""


def faits(p):
    out = []
    for ligne in p.sortie().splitlines():
        try:
            out.append(json.loads(ligne))
        except ValueError:
            pass
    return out


def rapports(p):
    return {f["arguments"]["cle"]: f["arguments"]["valeur"] for f in faits(p) if f.get("appel") == "rapport"}


@unittest.skipUnless(BINAIRE, "ESSAI_MOTEUR non défini")
class MoteurGtkHttps(unittest.TestCase):
    def test_origines_distantes(self):
        srv = BANC.serveur()
        srv.route("/instance.html", reseau.Reponse(200, INSTANCE, HTML), hote="acme.velmo.cloud")
        srv.route("/popup.html", reseau.Reponse(200, POPUP, HTML), hote="acme.velmo.cloud")
        srv.route("/cadre.html", reseau.Reponse(200, CADRE, HTML), hote="ailleurs.test")
        autre_port = BANC.serveur(port=8443)
        autre_port.route("/port.html", reseau.Reponse(200, PORT, HTML))
        autre_port.route("/resultat", reseau.Reponse(204))
        with Session() as s:
            p = s.lancer("https://acme.velmo.cloud/instance.html", binaire=BINAIRE)
            try:
                attendre(lambda: {"fini", "popup"} <= set(rapports(p))
                         and any(q.chemin.startswith("/resultat") for q in autre_port.requetes),
                         60, quoi="les rapports des pages")
            finally:
                sys.stderr.write(p.erreurs()[-3000:])
            r = rapports(p)
            a = [f for f in faits(p) if "appel" in f]
            with self.subTest("page de l'instance : commande distante permise"):
                self.assertEqual(r["distant"], "acceptée")
                self.assertIn({"appel": "distant_cmd", "fenetre": "main", "arguments": {"de": "instance"}}, a)
            with self.subTest("page de l'instance : commande locale refusée"):
                self.assertEqual(r["echo"], "Command echo not allowed by ACL")
            with self.subTest("cadre étranger : sans pont, jugé sur sa propre origine"):
                self.assertEqual(r["cadre"], {"pont": "undefined", "direct": {
                    "statut": 400, "corps": '"Command distant_cmd not allowed by ACL"'}})
            with self.subTest("fenêtre ouverte par script : son libellé"):
                self.assertEqual(r["popup"], "acceptée")
                self.assertIn({"appel": "distant_cmd", "fenetre": "secondaire-1", "arguments": {"de": "popup"}}, a)
            with self.subTest("page locale : servie au cadre principal, pas en sous-cadre d'une page distante"):
                attendre(lambda: "directe" in rapports(p), 30, quoi="la page locale principale")
                self.assertEqual(rapports(p)["directe"], "orniq://coquille.invalid/directe.html?principal=1")
                self.assertEqual([f for f in faits(p) if f.get("arguments", {}).get("cle") == "directe"],
                                 [{"appel": "rapport", "fenetre": "main", "arguments": {
                                     "cle": "directe",
                                     "valeur": "orniq://coquille.invalid/directe.html?principal=1"}}])
            with self.subTest("port non standard : refusé"):
                q = next(q for q in autre_port.requetes if q.chemin.startswith("/resultat"))
                self.assertEqual(q.chemin, "/resultat?Command%20distant_cmd%20not%20allowed%20by%20ACL")
                self.assertNotIn({"de": "port"}, [x["arguments"] for x in a])


if __name__ == "__main__":
    unittest.main(verbosity=2)
