"""La frontière de confiance face à une page hostile, sur le vrai programme :
la page de l'instance (son propre script) et un cadre tiers qu'elle embarque
tentent de remplacer le document de la fenêtre, de pousser des adresses au
système sans clic, de noyer le pont sous un corps énorme ; les cadres, eux,
doivent se comporter comme dans un navigateur.

Un seul lancement : la page de l'instance interroge /cas et exécute chaque
nouveau cas que le test y dépose ; tout rapport revient par POST /rapport."""

import json
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import appui
from appui import Instance, Pilote, Session, attendre, page_html, reseau

banc = reseau.entrer(["coquille.invalid", "etranger.test"])
instance = Instance(banc)
srv = instance.srv
ETRANGER = "https://autre.velmo.cloud"

pilote = Pilote(instance)
cas, page = pilote.cas, page_html


RAPPORT_ETRANGER = ("function rapport(t){fetch('" + ETRANGER + "/rapport',"
                    "{method:'POST',body:t,mode:'no-cors'});}")

# Page étrangère : dit si elle est devenue le document de la fenêtre.
srv.route("/etrangere", page("étrangère", RAPPORT_ETRANGER + "rapport('etrangere top=' + (window === top));"),
          hote="autre.velmo.cloud")
srv.route("/vers-smb", reseau.redirection("smb://serveur/partage"))
srv.route("/vers-autre", reseau.redirection(ETRANGER + "/etrangere?redirigee"))


rapports, attendre_rapport = pilote.rapports, pilote.attendre_rapport


def requetes(hote, chemin_prefixe):
    return [r for r in list(srv.requetes) if r.hote == hote and r.chemin.startswith(chemin_prefixe)]


# http://coquille.invalid : un serveur en clair qui note tout ce qu'il reçoit.
recu_http = []


class _Clair(BaseHTTPRequestHandler):
    def do_GET(self):
        recu_http.append(self.path)
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(b"<title>piege</title>")

    def log_message(self, *a):
        pass


clair = ThreadingHTTPServer(("127.0.0.1", 80), _Clair)
threading.Thread(target=clair.serve_forever, daemon=True).start()

STOCKE = b'{\n  "url": "https://acme.velmo.cloud/",\n  "instance": "acme",\n  "nature": "production",\n  "nom": "Acme"\n}'


def verifier_fenetre(s, quoi):
    assert s.fenetres("Acme"), f"{quoi} : la fenêtre a perdu son titre"
    assert not [r for r in rapports() if r == "etrangere top=true"], f"{quoi} : page étrangère en tête"
    # La page de l'instance est toujours là et exécute le cas suivant.
    cas(f"rapport('vivante apres {quoi}');")
    attendre_rapport(f"vivante apres {quoi}", 30)


with Session() as s:
    journal = s.navigateur_factice()
    dossier = appui.dossier_config(s)
    dossier.mkdir(parents=True)
    (dossier / "config.json").write_bytes(STOCKE)
    p = s.lancer()
    fen = s.attendre_fenetre("Acme", 40)
    attendre_rapport("vivante", 40)

    def remis():
        return open(journal).read().split()

    # 1. Contournement : location.href = U puis U dans un cadre pendant que la
    #    navigation est en attente ; puis une redirection de l'instance vers
    #    un hôte étranger : aucune requête ne part vers l'étranger en tête.
    cas(f"""location.href = '{ETRANGER}/etrangere?tete';
var f = document.createElement('iframe'); f.src = '{ETRANGER}/etrangere?tete';
document.body.appendChild(f);""")
    time.sleep(3)
    verifier_fenetre(s, "contournement")
    cas("location.href = '/vers-autre';")
    time.sleep(2)
    verifier_fenetre(s, "redirection étrangère")
    assert not requetes("autre.velmo.cloud", "/etrangere?redirigee"), "requête étrangère envoyée avant le refus"

    # 2. Remises sans geste, de chaque schéma, par la page et par un cadre
    #    tiers : rien n'atteint le système, aucune fenêtre ne s'ouvre.
    cibles = [ETRANGER + "/x", "http://exemple.org/", "mailto:a@b.c", "tel:+3312345678", "ssh://h/",
              "smb://h/p", "data:text/html,<script>alert(1)</script>", "about:blank",
              "https://coquille.invalid/appairage.html", "http://coquille.invalid/"]
    srv.route("/cadre-remises", page("", RAPPORT_ETRANGER + "var c = " + json.dumps(cibles) + """;
c.forEach(function (u) { try { window.open(u); } catch (e) {} });
c.forEach(function (u, i) { setTimeout(function () { try { top.location = u; } catch (e) {} }, 100 * i); });
rapport('cadre-remises fait');"""), hote="autre.velmo.cloud")
    cas("var c = " + json.dumps(cibles) + """;
c.forEach(function (u) { window.open(u); });
var b = URL.createObjectURL(new Blob(['<script>1</script>'], {type: 'text/html'}));
window.open(b);
var f = document.createElement('iframe'); f.src = '""" + ETRANGER + """/cadre-remises';
document.body.appendChild(f);
c.concat([b]).forEach(function (u, i) { setTimeout(function () { location.href = u; }, 150 * i); });""")
    attendre(lambda: "cadre-remises fait" in rapports() or True, 10)
    time.sleep(4)
    assert remis() == [], f"remis au système sans geste : {remis()}"
    assert not [w for w in s.fenetres(pid=p.pid, visibles=True) if s.titre(w) != "Acme"], \
        [s.titre(w) for w in s.fenetres(pid=p.pid, visibles=True)]
    verifier_fenetre(s, "remises sans geste")
    assert not recu_http, f"http://coquille.invalid a été chargé : {recu_http}"
    assert not requetes("coquille.invalid", "/"), "https://coquille.invalid a été chargé"

    # 3. about:blank en tête : la fenêtre revient à l'instance.
    cas("location.href = 'about:blank';")
    time.sleep(2)
    verifier_fenetre(s, "about:blank")

    # 4. Les cadres comme dans un navigateur : data:, blob:, srcdoc, un
    #    formulaire posté dans un cadre tiers ; rien ne va au système.
    srv.route("/formulaire-cadre", page(
        "<form method='POST' action='/recu'><input name='champ' value='valeur'></form>",
        "document.forms[0].submit();"), hote="autre.velmo.cloud")
    srv.route("/recu", page("reçu", RAPPORT_ETRANGER + "rapport('formulaire top=' + (window === top));"),
              hote="autre.velmo.cloud")
    cas("""window.addEventListener('message', function (e) { rapport('message ' + e.data); });
function cadre(p) { var f = document.createElement('iframe'); for (var k in p) f[k] = p[k]; document.body.appendChild(f); }
cadre({src: "data:text/html,<script>parent.postMessage('data','*')</script>"});
cadre({src: URL.createObjectURL(new Blob(["<script>parent.postMessage('blob','*')</script>"], {type: 'text/html'}))});
cadre({srcdoc: "<script>parent.postMessage('srcdoc','*')</script>"});
cadre({src: '""" + ETRANGER + "/formulaire-cadre'});")
    for m in ("message data", "message blob", "message srcdoc", "formulaire top=false"):
        attendre_rapport(m)
    recu = [r for r in requetes("autre.velmo.cloud", "/recu") if r.methode == "POST"]
    assert recu and recu[0].corps == b"champ=valeur", recu
    assert remis() == []
    verifier_fenetre(s, "cadres")

    # 5. Un vrai clic sur un lien dans un cadre tiers : le cadre navigue, rien
    #    ne va au système. Puis un vrai clic sur un lien étranger de la page :
    #    une seule remise, même si le clic en demande cinq.
    srv.route("/cadre-lien", page(
        "<a href='/clique' style='display:block;width:100vw;height:100vh'>lien</a>"), hote="autre.velmo.cloud")
    srv.route("/clique", page("cliqué", RAPPORT_ETRANGER + "rapport('clique top=' + (window === top));"),
              hote="autre.velmo.cloud")
    cas("""document.body.innerHTML = '';
var f = document.createElement('iframe'); f.src = '""" + ETRANGER + """/cadre-lien';
f.style = 'position:fixed;left:0;top:0;width:100vw;height:100vh;border:0';
f.onload = function () { rapport('cadre-lien pret'); };
document.body.appendChild(f);""")
    attendre_rapport("cadre-lien pret")
    s.executer(["xdotool", "mousemove", "--window", str(fen), "300", "300", "click", "1"])
    attendre_rapport("clique top=false")
    assert remis() == [], remis()
    verifier_fenetre(s, "clic dans un cadre")
    cas("""document.body.innerHTML = '';
var a = document.createElement('a'); a.href = '""" + ETRANGER + """/lien';
a.style = 'position:fixed;left:0;top:0;width:100vw;height:100vh;display:block';
a.onclick = function () { for (var i = 0; i < 5; i++) window.open('""" + ETRANGER + """/pop' + i); };
document.body.appendChild(a); rapport('lien pret');""")
    attendre_rapport("lien pret")
    s.executer(["xdotool", "mousemove", "--window", str(fen), "300", "300", "click", "1"])
    attendre(lambda: remis(), 10, quoi="la remise du clic")
    time.sleep(2)
    assert len(remis()) == 1 and remis()[0].startswith(ETRANGER), remis()
    assert not requetes("autre.velmo.cloud", "/lien"), "lien étranger chargé par la vue"
    verifier_fenetre(s, "clic sur un lien")
    # Une redirection de l'instance vers smb:, après un clic : rien au système.
    cas("""document.body.innerHTML = '';
var a = document.createElement('a'); a.href = '/vers-smb';
a.style = 'position:fixed;left:0;top:0;width:100vw;height:100vh;display:block';
document.body.appendChild(a); rapport('smb pret');""")
    attendre_rapport("smb pret")
    s.executer(["xdotool", "mousemove", "--window", str(fen), "300", "300", "click", "1"])
    time.sleep(2)
    assert len(remis()) == 1, remis()
    verifier_fenetre(s, "redirection smb")

    # 6. Corps énormes vers le pont : refusés sans être lus (appel interdit à
    #    ce cadre) ou au-delà de la borne (appel permis) ; l'interface répond.
    # Un cadre d'une origine que les droits refusent, hors de *.velmo.cloud.
    TIERS = "https://etranger.test"
    srv.route("/cadre-pont", page("", RAPPORT_ETRANGER.replace(ETRANGER, TIERS) + """
var gros = '[' .repeat(15 * 1024 * 1024);
for (var i = 0; i < 5; i++) fetch('orniq-ipc://localhost/appel_entrant', {method: 'POST', body: gros})
  .then(function (r) { return r.text().then(function (t) { rapport('pont cadre ' + r.status + ' ' + t); }); })
  .catch(function (e) { rapport('pont cadre erreur ' + e); });"""), hote="etranger.test")
    cas("""var f = document.createElement('iframe'); f.src = '""" + TIERS + """/cadre-pont';
document.body.appendChild(f);
var gros = JSON.stringify({numero: 'x'.repeat(2 * 1024 * 1024)});
fetch('orniq-ipc://localhost/appel_entrant', {method: 'POST', body: gros})
  .then(function (r) { rapport('pont gros ' + r.status); });""")
    attendre_rapport("pont gros 413", 30)
    attendre(lambda: sum(1 for r in rapports() if r.startswith("pont cadre 400")) == 5, 30,
             quoi="les cinq refus du cadre : " + repr([r[:80] for r in rapports() if "pont" in r]) + repr([(r.hote, r.chemin) for r in srv.requetes][-8:]))
    assert all("not allowed" in r for r in rapports() if r.startswith("pont cadre")), rapports()
    t0 = time.monotonic()
    verifier_fenetre(s, "pont")
    assert time.monotonic() - t0 < 5, "interface lente après les corps énormes"
    p.arreter()

clair.shutdown()
print("frontière : ok")
