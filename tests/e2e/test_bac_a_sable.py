"""Le contenu web dans le bac à sable du moteur, et un canal de l'extension
que personne d'autre ne joint, sur le vrai programme :

- chaque processus web tourne sous bubblewrap (parent « bwrap »), filtré par
  seccomp, dans ses propres espaces de noms (montages, processus, réseau) :
  les fichiers de l'utilisateur, dont le config.json de la coquille, n'y sont
  pas ; et l'extension y décide encore des navigations du document ;
- la coquille et ses processus n'écoutent sur aucune socket locale : l'uid
  « nobody » n'a rien où se connecter ; ses tentatives en masse, puis la mort
  du processus web, laissent la coquille revenir à l'instance, annoncer un
  appel et ouvrir une fenêtre secondaire."""

import json
import os
import signal
import subprocess
import sys
import time

import appui
from appui import BusFactice, Session, attendre, reseau

banc = reseau.entrer()

IDENTITE = appui.identite(numero="1.0")
PAGE = appui.PAGE_ORDRES

ordres = []
srv = banc.serveur()


def ordre(_requete):
    return reseau.Reponse(200, ordres.pop(0) if ordres else "", {"Cache-Control": "no-store"})


srv.route("/ordre", ordre, hote="acme.velmo.cloud")
srv.route("/api/version", reseau.Reponse(200, IDENTITE, {"Content-Type": "application/json"}), hote="acme.velmo.cloud")
for chemin in ("/", "/fiche"):
    srv.route(chemin, reseau.Reponse(200, PAGE, {"Content-Type": "text/html; charset=utf-8"}),
              hote="acme.velmo.cloud")
srv.route("/etrangere", reseau.Reponse(200, "étrangère"), hote="autre.velmo.cloud")
srv.route("/latest.json", reseau.Reponse(204), hote="update.velmo.cloud")


def compte(hote, chemin):
    return sum(1 for r in list(srv.requetes) if r.hote == hote and r.chemin.split("?")[0] == chemin)


def lire(chemin):
    try:
        with open(chemin) as f:
            return f.read()
    except OSError:
        return ""


def espace(pid, nom):
    try:
        return os.readlink(f"/proc/{pid}/ns/{nom}")
    except OSError:
        return None


def sockets_ecoutees():
    """Inode -> chemin (« @… » : abstraite) des sockets locales qui écoutent."""
    ecoute = {}
    for ligne in lire("/proc/net/unix").splitlines()[1:]:
        champs = ligne.split()
        # Drapeaux 00010000 : __SO_ACCEPTCON, une socket en écoute.
        if len(champs) >= 7 and int(champs[3], 16) & 0x10000:
            ecoute[champs[6]] = champs[7] if len(champs) > 7 else ""
    return ecoute


def inodes_sockets(pid):
    inodes = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                cible = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if cible.startswith("socket:["):
                inodes.add(cible[8:-1])
    except OSError:
        pass
    return inodes


# Un autre utilisateur tente N connexions à chaque adresse ; écrit, par
# adresse, le nombre de connexions établies et les erreurs rencontrées.
ASSAUT = """
import json, socket, sys
bilan, ouvertes = {}, []
for adresse in sys.argv[2:]:
    cible = "\\0" + adresse[1:] if adresse.startswith("@") else adresse
    etablies, erreurs = 0, set()
    for _ in range(int(sys.argv[1])):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(0.5)
        try:
            s.connect(cible)
            ouvertes.append(s)
            etablies += 1
        except OSError as e:
            erreurs.add(e.strerror)
            s.close()
    bilan[adresse] = [etablies, sorted(erreurs)]
print(json.dumps(bilan), flush=True)
"""


def assaut(adresses, nombre, utilisateur=None):
    commande = ["/usr/bin/python3", "-c", ASSAUT, str(nombre), *adresses]
    if utilisateur:
        commande = ["setpriv", "--reuid=" + utilisateur, "--regid=nogroup", "--clear-groups"] + commande
    r = subprocess.run(commande, capture_output=True, text=True, timeout=60, cwd="/")
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


with Session() as s, BusFactice(s.env["DBUS_SESSION_BUS_ADDRESS"]) as bus:
    bus.hote()
    notifs = bus.notifications()
    config = appui.appairer(s)
    for secret in ("home/Documents/releve.txt", "data/autre-application/jeton", "cache/secret"):
        os.makedirs(os.path.dirname(s.chemin(secret)), exist_ok=True)
        open(s.chemin(secret), "w").write("secret")
    p = s.lancer(env=banc.env())
    s.attendre_fenetre("Acme", 40)
    attendre(lambda: compte("acme.velmo.cloud", "/") >= 1, 40, quoi="l'instance")

    def annonce(numero):
        avant = len(notifs.recues)
        ordres.append("appel:" + numero)
        assert notifs.attendre(avant + 1, 30)[avant][2] == numero
        time.sleep(2.1)  # au-delà de l'anti-répétition des appels

    annonce("0600000001")

    # 1. Chaque processus web est dans le bac à sable, et n'y voit pas les
    #    fichiers de l'utilisateur.
    web = attendre(lambda: appui.processus_web(p.pid), 10, quoi="le processus web")
    for pid in web:
        statut = dict(l.split(":", 1) for l in lire(f"/proc/{pid}/status").splitlines() if ":" in l)
        assert statut["Seccomp"].strip() == "2", statut["Seccomp"]  # filtre seccomp actif
        assert statut["NoNewPrivs"].strip() == "1"
        assert "bwrap" in appui.ancetres(pid)[:2], appui.ancetres(pid)
        for nom in ("mnt", "net", "pid"):
            assert espace(pid, nom) != espace(p.pid, nom), f"espace {nom} partagé avec la coquille"
        racine = f"/proc/{pid}/root"
        assert os.stat(racine + "/").st_ino != os.stat(f"/proc/{p.pid}/root/").st_ino or \
            os.stat(racine + "/").st_dev != os.stat(f"/proc/{p.pid}/root/").st_dev, "même racine"
        assert os.path.exists(racine + "/usr/lib"), "racine du bac à sable illisible"
        # Du dossier de la session, le moteur ne donne que les clés des
        # médias, son dossier d'exécution, le dossier des caches (qu'il
        # monte entier, pour GStreamer et les polices), les données partagées
        # (polices) et les réglages de GTK : ni le dossier personnel, ni la
        # configuration, ni les données d'autres programmes.
        vus = [os.path.join(d, f)[len(racine):] for d, _, fs in os.walk(racine + s.dossier) for f in fs]
        permis = [s.chemin("data", appui.IDENTIFIANT) + "/", s.chemin("cache") + "/", s.chemin("runtime") + "/",
                  s.chemin("partage") + "/", s.chemin("config", "gtk-3.0") + "/"]
        assert vus and all(v.startswith(tuple(permis)) for v in vus), vus
        assert not os.path.exists(racine + str(config / "config.json"))

    # 2. L'extension juge encore le document de la fenêtre dans le bac à
    #    sable : une page étrangère n'est pas même demandée.
    ordres.append("aller:https://autre.velmo.cloud/etrangere")
    time.sleep(2)
    assert compte("autre.velmo.cloud", "/etrangere") == 0, "navigation étrangère partie"
    annonce("0600000002")

    # 3. Aucune socket locale de la coquille n'écoute ; celles de ses
    #    processus (le mandataire D-Bus du moteur) sont dans le dossier
    #    d'exécution privé. L'uid « nobody » n'en joint aucune, même en masse.
    ecoute = sockets_ecoutees()
    assert not [ecoute[i] for i in inodes_sockets(p.pid) if i in ecoute], "la coquille écoute"
    adresses = sorted({ecoute[i] for pid in appui.descendants(p.pid) for i in inodes_sockets(pid) if i in ecoute})
    for a in adresses:
        assert a.startswith(s.chemin("runtime") + "/"), f"socket hors du dossier d'exécution : {a}"
    # Témoin : le même assaut, par l'utilisateur de la session, joint bien ces sockets.
    assert all(n == 1 for n, _ in assaut(adresses, 1).values())
    bilan = assaut(adresses, 300, utilisateur="nobody")
    assert all(n == 0 for n, _ in bilan.values()), bilan

    # 4. Après l'assaut et la mort du processus web, la coquille revient à
    #    l'instance, annonce l'appel suivant et ouvre une fenêtre secondaire.
    pages = compte("acme.velmo.cloud", "/")
    for pid in web:
        os.kill(pid, signal.SIGKILL)
    try:
        attendre(lambda: compte("acme.velmo.cloud", "/") > pages, 40, quoi="le retour à l'instance")
    except Exception:
        sys.stderr.write(p.erreurs()[-4000:])
        raise
    annonce("0600000003")
    ordres.append("ouvrir:https://acme.velmo.cloud/fiche")
    attendre(lambda: compte("acme.velmo.cloud", "/fiche") >= 1, 20, quoi="la fenêtre secondaire")
    attendre(lambda: len(s.fenetres("Acme")) == 2, 20, quoi="deux fenêtres")
    p.arreter()

# 5. Là où bwrap ne peut pas créer ses espaces de noms (noyau qui les refuse,
#    conteneur), le moteur mettrait fin au programme au premier processus
#    web : la coquille essaie bwrap d'abord, et montre l'instance sans bac à
#    sable en le disant. Le verdict d'un essai réussi, retenu par un premier
#    lancement, ne vaut plus quand bwrap a changé.
faux = os.path.join(banc.dossier, "bwrap")
with open(faux, "w") as f:
    f.write("#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n")
os.chmod(faux, 0o755)
with Session() as s:
    appui.appairer(s)
    verdict = s.chemin("cache", appui.IDENTIFIANT, "bac-a-sable")
    pages = compte("acme.velmo.cloud", "/")
    p = s.lancer(env=banc.env())
    attendre(lambda: compte("acme.velmo.cloud", "/") > pages, 40, quoi="l'instance")
    attendre(lambda: os.path.exists(verdict), 10, quoi="le verdict retenu")
    assert os.stat(verdict).st_mode & 0o777 == 0o600, oct(os.stat(verdict).st_mode)
    p.arreter()
    # Repris sans essai : le processus web est encore sous bwrap, et le
    # verdict, mis de côté pendant le lancement, revient à son nom.
    p = s.lancer(env=banc.env())
    web = attendre(lambda: appui.processus_web(p.pid), 20, quoi="le processus web (verdict repris)")
    assert "bwrap" in appui.ancetres(web[0])[:2], appui.ancetres(web[0])
    attendre(lambda: os.path.exists(verdict), 20, quoi="le verdict confirmé")
    # Une seconde instance passe la main sans toucher au verdict.
    seconde = s.lancer(env=banc.env())
    seconde.attendre_fin(20)
    assert os.path.exists(verdict)
    p.arreter()
    subprocess.run(["mount", "-n", "--bind", faux, "/usr/bin/bwrap"], check=True)
    try:
        # Un verdict qui dirait encore « oui » pour ce bwrap-là (ce que
        # l'empreinte ne voit pas) : le moteur met fin au programme au premier
        # processus web, une fois ; le lancement suivant essaie de nouveau.
        st = os.stat("/usr/bin/bwrap")
        lignes = []
        for ligne in open(verdict).read().split("\n"):
            if ligne.startswith("/usr/bin/bwrap "):
                ligne = (f"/usr/bin/bwrap {st.st_dev}:{st.st_ino}:{st.st_mode}:{st.st_uid}:{st.st_size}:"
                         f"{st.st_mtime_ns // 10**9}.{st.st_mtime_ns % 10**9}:"
                         f"{st.st_ctime_ns // 10**9}.{st.st_ctime_ns % 10**9}")
            lignes.append(ligne)
        with open(verdict, "w") as f:
            f.write("\n".join(lignes))
        p = s.lancer(env=banc.env())
        attendre(lambda: not p.vivant(), 30, quoi="la fin du programme sur un verdict faux")
        assert not os.path.exists(verdict)
        p.arreter()
        pages = compte("acme.velmo.cloud", "/")
        p = s.lancer(env=banc.env())
        attendre(lambda: compte("acme.velmo.cloud", "/") > pages, 40, quoi="l'instance sans bac à sable")
        s.attendre_fenetre("Acme", 20)
        web = attendre(lambda: appui.processus_web(p.pid), 10, quoi="le processus web")
        assert "bwrap" not in appui.ancetres(web[0]), appui.ancetres(web[0])
        assert p.vivant()
        assert "bac à sable du moteur (bubblewrap) indisponible" in p.erreurs(), p.erreurs()
        assert not os.path.exists(verdict)
        p.arreter()
    finally:
        subprocess.run(["umount", "-n", "/usr/bin/bwrap"])

print("bac à sable : ok")
