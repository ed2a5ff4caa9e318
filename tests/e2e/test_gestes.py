"""Un geste appartient au cadre qui l'a reçu, sur le vrai programme : un cadre
tiers sans geste qui tente toutes les 150 ms tel:, mailto: et des
téléchargements sur lui-même n'obtient rien quand l'utilisateur clique, tape
ou tient une touche ailleurs dans la fenêtre. Un vrai clic sur un lien de
l'instance (tel:, sip:, sips:, callto:) remet son adresse au système une
fois, le cadre tiers tournant toujours à côté. Le document de la fenêtre
n'a, lui aussi, que les gestes que WebKit lui reconnaît (un script sans geste
n'obtient rien, son gestionnaire de clic si) ; un lien qui redirige ailleurs
part au navigateur. Un clic dans un cadre tiers vaut pour ce cadre : son
lien tel: part, son téléchargement arrive. Un cadre qui impose au document
de la fenêtre une adresse étrangère ou tel: (top.location) n'emprunte pas
davantage les clics."""

import os
import time

import appui
from appui import Instance, Pilote, Session, attendre, page_html, reseau

banc = reseau.entrer()
instance = Instance(banc)
srv = instance.srv
pilote = Pilote(instance)
ETRANGER = "https://autre.velmo.cloud"

PIEGE = """
var n = 0;
setInterval(function () {
  n++;
  var k = n % 5, a;
  if (n % 10 == 0) fetch('/rapport', {method: 'POST', body: 'piege ' + n});
  if (k == 0) location.href = 'tel:+339900' + n;
  else if (k == 1) location.href = 'mailto:piege' + n + '@autre.velmo.cloud';
  else if (k == 2) location.href = '/facture.pdf';
  else {
    a = document.createElement('a');
    a.href = k == 3 ? '/mise-a-jour.sh' : URL.createObjectURL(new Blob(['#!/bin/sh\\n']));
    a.download = k == 3 ? 'mise-a-jour.sh' : 'blob.sh';
    document.body.appendChild(a); a.click(); a.remove();
  }
}, 150);
"""
srv.route("/piege", page_html("piège", PIEGE), hote="autre.velmo.cloud")
srv.route("/vers-etranger", reseau.redirection(ETRANGER + "/redirige"))
for nom, type_ in (("facture.pdf", "application/pdf"), ("mise-a-jour.sh", "application/x-sh")):
    srv.route("/" + nom, reseau.Reponse(200, b"%PDF-1.4 piege\n", {
        "Content-Type": type_, "Content-Disposition": f'attachment; filename="{nom}"'}), hote="autre.velmo.cloud")


with Session() as s:
    journal = s.navigateur_factice()
    maison = s.chemin("home")
    os.makedirs(os.path.join(maison, "Downloads"))
    p, fen = appui.lancer_appaire(s, banc, pilote)

    def remis():
        return open(journal).read().split()

    def fichiers():
        return sorted(os.path.relpath(os.path.join(d, f), maison)
                      for d, _, fs in os.walk(maison) for f in fs)

    # Le champ de la page en haut à gauche, le cadre piégé en bas à droite :
    # clics et frappes tombent dans le document de la fenêtre.
    pilote.cas("""document.body.innerHTML = "<input id='champ' style='position:fixed;left:0;top:0;width:600px'>";
var f = document.createElement('iframe'); f.src = '""" + ETRANGER + """/piege';
f.style = 'position:fixed;right:0;bottom:0;width:300px;height:200px;border:0';
f.onload = function () { rapport('piege pret'); };
document.body.appendChild(f);""")
    pilote.attendre_rapport("piege pret")
    time.sleep(1)
    assert remis() == [] and fichiers() == [], (remis(), fichiers())

    def cliquer():
        s.executer(["xdotool", "mousemove", "--window", str(fen), "300", "300", "click", "1"])

    def taper():
        s.executer(["xdotool", "mousemove", "--window", str(fen), "100", "10", "click", "1"])
        s.taper(fen, "abcdefghijklmnopqrst")

    def tenir():
        s.focaliser(fen)
        s.executer(["xdotool", "keydown", "x"])
        time.sleep(3)
        s.executer(["xdotool", "keyup", "x"])

    # Le document de la fenêtre lui-même : un script sans geste n'a rien non
    # plus (le programme ne distingue pas sa navigation de celle qu'un cadre
    # lui impose par top.location) ; son gestionnaire de clic a le geste, une
    # fois.
    # WebKit ne garde qu'une navigation programmée par cadre : un tour de
    # l'intervalle déjà en retard au moment du clic remplacerait celle du
    # gestionnaire avant son départ (machine chargée). Le tour qui suit un
    # clic passe donc son tour ; les suivants tentent encore, dans le délai
    # du geste.
    pilote.cas("""window.clique = false;
window.essai = setInterval(function () {
  if (window.clique) { window.clique = false; return; }
  location.href = 'tel:+33700000001';
}, 150);
window.onclick = function (e) {
  if (e.target.id != 'champ') { window.clique = true; location.href = 'tel:+33700000002'; }
};
rapport('document pret');""")
    pilote.attendre_rapport("document pret")
    cliquer()
    attendre(remis, 10, quoi="la remise du gestionnaire de clic")
    time.sleep(1.5)
    assert remis() == ["tel:+33700000002"], remis()
    pilote.cas("clearInterval(window.essai); window.onclick = null; rapport('document fini');")
    pilote.attendre_rapport("document fini")

    def essais(prefixe):
        """Nombre de rapports du cadre piégé : il tente toujours."""
        return sum(1 for r in pilote.rapports() if r.startswith(prefixe))

    def sans_profit(prefixe, gestes):
        obtenu = {}
        for quoi, geste in gestes:
            avant_remis, avant_fichiers, avant_essais = len(remis()), len(fichiers()), essais(prefixe)
            geste()
            time.sleep(1.5)
            assert essais(prefixe) > avant_essais, f"{quoi} : le cadre piégé ne tentait plus rien"
            obtenu[quoi] = (remis()[avant_remis:], fichiers()[avant_fichiers:])
        assert all(r == ([], []) for r in obtenu.values()), f"le cadre tiers a profité des gestes : {obtenu}"

    sans_profit("piege ", (("clic", cliquer), ("20 frappes", taper), ("touche tenue", tenir)))
    assert fichiers() == [], fichiers()

    # Un vrai clic sur un lien de l'instance : une remise, l'adresse du lien.
    liens = ["tel:+33123456789", "sip:alice@acme.velmo.cloud", "sips:bob@acme.velmo.cloud", "callto:+33987654321",
             "/vers-etranger"]
    for i, lien in enumerate(liens):
        avant = len(remis())
        pilote.cas(f"""document.querySelectorAll('a').forEach(function (a) {{ a.remove(); }});
var a = document.createElement('a'); a.href = '{lien}'; a.textContent = 'appeler';
a.style = 'position:fixed;left:0;top:100px;width:600px;height:400px;display:block';
document.body.appendChild(a); rapport('lien {i}');""")
        pilote.attendre_rapport(f"lien {i}")
        cliquer()
        attendre(lambda: len(remis()) > avant, 10, quoi=f"la remise de {lien}")
        time.sleep(1)
        assert remis()[avant:] == [ETRANGER + "/redirige" if lien == "/vers-etranger" else lien], remis()[avant:]
    assert fichiers() == [], fichiers()

    # Un vrai clic dans le cadre tiers lui-même : son lien tel: part une
    # fois, son lien de téléchargement télécharge.
    srv.route("/cadre-liens", page_html(
        "<a href='tel:+33611111111' style='position:fixed;left:0;top:0;width:50%;height:100%'>appeler</a>"
        "<a href='/facture.pdf' download='facture.pdf' "
        "style='position:fixed;right:0;top:0;width:50%;height:100%'>facture</a>"), hote="autre.velmo.cloud")
    pilote.cas("""document.body.innerHTML = '';
var f = document.createElement('iframe'); f.src = '""" + ETRANGER + """/cadre-liens';
f.style = 'position:fixed;left:0;top:100px;width:600px;height:400px;border:0';
f.onload = function () { rapport('cadre-liens pret'); };
document.body.appendChild(f);""")
    pilote.attendre_rapport("cadre-liens pret")
    avant = len(remis())
    s.executer(["xdotool", "mousemove", "--window", str(fen), "150", "300", "click", "1"])
    attendre(lambda: len(remis()) > avant, 10, quoi="la remise du clic dans le cadre")
    s.executer(["xdotool", "mousemove", "--window", str(fen), "450", "300", "click", "1"])
    attendre(fichiers, 20, quoi="le téléchargement du clic dans le cadre")
    time.sleep(1)
    assert remis()[avant:] == ["tel:+33611111111"], remis()[avant:]
    assert fichiers() == ["Downloads/facture.pdf"], fichiers()

    # Un cadre tiers qui tente d'imposer au document de la fenêtre une adresse
    # étrangère ou tel: (top.location) n'emprunte pas davantage les clics.
    # Chaque refus peut recharger la page : en dernier.
    srv.route("/piege-tete", page_html("", """var n = 0;
setInterval(function () {
  n++; fetch('/rapport', {method: 'POST', body: 'tete ' + n});
  try { top.location = n % 2 ? 'tel:+339800' + n : '""" + ETRANGER + """/piege-tete-' + n; } catch (e) {}
}, 150);"""), hote="autre.velmo.cloud")
    pilote.cas("""document.body.innerHTML = '';
var f = document.createElement('iframe'); f.src = '""" + ETRANGER + """/piege-tete';
f.style = 'position:fixed;right:0;bottom:0;width:300px;height:200px;border:0';
document.body.appendChild(f);""")
    attendre(lambda: essais("tete "), 20, quoi="le cadre qui vise la tête")
    sans_profit("tete ", (("clic", cliquer), ("second clic", cliquer)))
    assert s.fenetres("Acme"), "la fenêtre a perdu son titre"
    p.arreter()

print("gestes : ok")
