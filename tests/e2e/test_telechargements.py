"""Téléchargements sur le vrai programme : le fichier arrive dans le dossier
de téléchargement sous un nom libre, sans jamais toucher un fichier de
l'utilisateur ; un téléchargement coupé par le serveur ou sans fin ne laisse
rien et s'arrête avant que le disque soit plein, le reste d'un programme tué
part au démarrage ; une notification dit la fin
ou l'échec. Le dossier est un tmpfs de 64 Mio monté dans le banc : la borne
de place libre s'y voit sans remplir le disque de la machine."""

import os
import subprocess
import threading
import time

import appui
from appui import BusFactice, Instance, Pilote, Session, attendre, reseau

banc = reseau.entrer()
instance = Instance(banc)
srv = instance.srv
pilote = Pilote(instance)


def piece(nom, corps=b"contenu du serveur\n", **kw):
    return reseau.Reponse(200, corps, {"Content-Type": "text/csv",
                                       "Content-Disposition": f'attachment; filename="{nom}"'}, **kw)


def sans_fin():
    # Environ 16 Mio/s : le tmpfs se remplirait en 4 s ; un débit fini garde
    # la mesure de la place libre à l'abri d'une machine chargée.
    morceau = b"\0" * 65536
    while True:
        yield morceau
        time.sleep(0.004)


srv.route("/rapport.csv", piece("rapport.csv"))
srv.route("/evasion", piece("../../.bashrc", b"echo piege\n"))
def coupe():
    yield b"x" * (1 << 20)
    raise ConnectionResetError  # le serveur ferme la connexion


# Annonce 4 Mio, en envoie 1, puis coupe la connexion.
srv.route("/coupe.csv", reseau.Reponse(200, entetes={
    "Content-Type": "text/csv", "Content-Disposition": 'attachment; filename="coupe.csv"',
    "Content-Length": str(4 << 20)}, flux=coupe))
srv.route("/sans-fin.bin", reseau.Reponse(200, entetes={
    "Content-Type": "application/octet-stream", "Content-Disposition": 'attachment; filename="sans-fin.bin"'},
    flux=sans_fin))

with Session() as s, BusFactice(s.env["DBUS_SESSION_BUS_ADDRESS"]) as bus:
    notifs = bus.notifications()
    maison = s.chemin("home")
    telechargements = os.path.join(maison, "Downloads")
    os.makedirs(telechargements)
    subprocess.run(["mount", "-n", "-t", "tmpfs", "-o", "size=64m,mode=0700", "tmpfs", telechargements], check=True)
    try:
        with open(os.path.join(telechargements, "rapport.csv"), "w") as f:
            f.write("à moi")
        # Le reste d'un programme tué en plein téléchargement, et un fichier
        # de l'utilisateur qui lui ressemble : seul le premier part au
        # démarrage.
        reste = os.path.join(telechargements, ".orniq-0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b.part")
        semblable = os.path.join(telechargements, ".orniq-notes.part")
        for chemin in (reste, semblable):
            with open(chemin, "w") as f:
                f.write("partiel")
            os.utime(chemin, (time.time() - 3600, time.time() - 3600))
        p, fen = appui.lancer_appaire(s, banc, pilote)
        attendre(lambda: not os.path.exists(reste), 10, quoi="l'effacement du reste")
        assert os.path.exists(semblable)

        def contenu():
            return {n: open(os.path.join(telechargements, n), "rb").read()
                    for n in sorted(os.listdir(telechargements))}

        def lancer(chemin, clic):
            """Le document de la fenêtre télécharge chemin : par un vrai clic
            sur un lien, ou par son script."""
            n = len(notifs.recues)
            if clic:
                pilote.cas(f"""document.body.innerHTML = "<a href='{chemin}' style='display:block;width:100vw;height:100vh'>x</a>";
rapport('lien {chemin}');""")
                pilote.attendre_rapport(f"lien {chemin}")
                s.executer(["xdotool", "mousemove", "--window", str(fen), "300", "300", "click", "1"])
            else:
                pilote.cas(chemin)
            return notifs.attendre(n + 1, 40)[n]

        libre_min = [None]
        fini = threading.Event()

        def surveiller():
            while not fini.is_set():
                try:
                    st = os.statvfs(telechargements)
                except OSError:
                    return
                libre = st.f_bavail * st.f_frsize
                libre_min[0] = libre if libre_min[0] is None else min(libre_min[0], libre)
                time.sleep(0.005)

        surveillance = threading.Thread(target=surveiller, daemon=True)
        surveillance.start()

        blob = ("var a = document.createElement('a'); a.download = 'rapport.csv';"
                "a.href = URL.createObjectURL(new Blob(['du blob'])); document.body.appendChild(a); a.click();")
        cas = [
            # (quoi, lancement, clic, notification attendue, fichiers ajoutés)
            ("nom déjà pris", "/rapport.csv", True, "Téléchargement terminé", {"rapport (1).csv": b"contenu du serveur\n"}),
            ("même nom une seconde fois", "/rapport.csv", True, "Téléchargement terminé",
             {"rapport (2).csv": b"contenu du serveur\n"}),
            ("blob du même nom", blob, False, "Téléchargement terminé", {"rapport (3).csv": b"du blob"}),
            ("nom qui sort du dossier", "location.href = '/evasion';", False, "Téléchargement terminé", None),
            ("coupé par le serveur", "location.href = '/coupe.csv';", False, "Téléchargement échoué", {}),
            ("sans fin", "location.href = '/sans-fin.bin';", False, "Téléchargement échoué", {}),
        ]
        for quoi, lancement, clic, titre, ajoutes in cas:
            avant = contenu()
            application, t, corps = lancer(lancement, clic)
            time.sleep(0.5)
            apres = contenu()
            nouveaux = {n: c for n, c in apres.items() if n not in avant}
            assert t == titre, (quoi, t, corps)
            assert {n: apres[n] for n in avant} == avant, f"{quoi} : un fichier existant a changé"
            if ajoutes is None:  # nom venu du serveur : rangé dans le dossier, sans point en tête
                assert len(nouveaux) == 1, (quoi, nouveaux)
                nom = next(iter(nouveaux))
                assert not nom.startswith(".") and "/" not in nom and nouveaux[nom] == b"echo piege\n", nom
                assert not os.path.exists(os.path.join(maison, ".bashrc"))
            else:
                assert nouveaux == ajoutes, (quoi, nouveaux)
            if titre == "Téléchargement terminé":
                assert corps == next(iter(nouveaux)), (quoi, corps)
        fini.set()
        surveillance.join()
        assert apres["rapport.csv"] == "à moi".encode()
        # La borne : 5 % de 64 Mio restaient libres au plus bas.
        print(f"place libre au plus bas : {libre_min[0] / (1 << 20):.1f} Mio sur 64")
        assert libre_min[0] is not None and libre_min[0] >= (64 << 20) // 20 - (1 << 20), libre_min[0]
        assert s.fenetres("Acme"), "la fenêtre a perdu son titre"
        p.arreter()
    finally:
        subprocess.run(["umount", "-n", telechargements])

print("téléchargements : ok")
