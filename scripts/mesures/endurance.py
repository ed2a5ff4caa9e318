"""Endurance de la coquille appairée : appels de commandes (appel_entrant puis
fin_appel) et fenêtres secondaires ouvertes puis fermées, par paquets ; la
mémoire de l'arbre de processus est relevée après chaque paquet, une fois
l'activité retombée. Ce n'est pas un test : il imprime des chiffres.

Le premier paquet (PAQUET_APPELS appels + PAQUET_FENETRES fenêtres) sert de
base ; la croissance est celle de la fin par rapport à cette base (objectif :
moins de 10 Mo de PSS).

Variables : PAQUETS (10), PAQUET_APPELS (1000), PAQUET_FENETRES (20),
REPOS_MESURE (10 : secondes avant chaque relevé), ORNIQ_BINAIRE.
Banc, instance et programmes : ceux de demarrage.py.
"""

import os
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import demarrage as d  # noqa: E402  (entre dans le banc réseau)


def releve(p):
    pids = d.descendants(p.pid)
    return (len(pids), d.pss_kio(pids) / 1024, d.empreinte_kio(pids) / 1024, d.pss_kio(pids, "Pss_Anon:") / 1024,
            {q: d.pss_kio([q], "Pss_Anon:") / 1024 for q in pids})


def nom_processus(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def paquet(session, instance, p, appels, fenetres):
    avant = len(instance.rafales)
    instance.ordres.append(f"rafale:{appels}")
    d.attendre(lambda: len(instance.rafales) > avant, 600, 0.05, "la rafale d'appels")
    for _ in range(fenetres):
        n = len(instance.secondaires)
        instance.ordres.append("fenetre")
        d.attendre(lambda: len(instance.secondaires) > n, 60, 0.01, "une fenêtre secondaire")
        # Elle se ferme d'elle-même ; la suivante attend qu'elle soit partie.
        d.attendre(lambda: len(session.fenetres(pid=p.pid)) <= 1, 30, 0.02, "la fermeture de la secondaire")


def main():
    paquets = d.env_nombre("PAQUETS", 10)
    appels = d.env_nombre("PAQUET_APPELS", 1000)
    fenetres = d.env_nombre("PAQUET_FENETRES", 20)
    repos = d.env_nombre("REPOS_MESURE", 10.0)
    d.magasin_reel()
    instance = d.Instance()
    instance.demande_ordres = True
    with d.Session() as session, d.BusFactice(session.env["DBUS_SESSION_BUS_ADDRESS"]) as bus:
        bus.notifications()
        bus.hote()
        programmes = d.Programmes(session, instance)
        p = programmes.coquille_appairee()
        d.attendre(lambda: instance.charges, 60, 0.01, "le chargement de la page")
        d.attendre(lambda: len(session.fenetres(pid=p.pid)) == 1, 30, 0.05, "la fenêtre")
        time.sleep(repos)
        depart = releve(p)
        print(f"Endurance : {paquets} paquets de {appels} appels et {fenetres} fenêtres secondaires "
              f"(charge {d.charge_machine():.1f})")
        print(f"  au départ : {depart[0]} processus, PSS {depart[1]:.1f} Mio, empreinte {depart[2]:.1f} Mio, "
              f"anonyme {depart[3]:.1f} Mio")
        releves = []
        t0 = time.monotonic()
        for i in range(paquets):
            debut = time.monotonic()
            paquet(session, instance, p, appels, fenetres)
            duree = time.monotonic() - debut
            time.sleep(repos)
            r = releve(p)
            releves.append(r)
            print(f"  après {(i + 1) * appels:6d} appels, {(i + 1) * fenetres:4d} fenêtres : {r[0]} processus, "
                  f"PSS {r[1]:.1f} Mio, empreinte {r[2]:.1f} Mio, anonyme {r[3]:.1f} Mio  (paquet en {duree:.1f} s, "
                  f"charge {d.charge_machine():.1f})", flush=True)
        if not p.vivant():
            sys.exit("la coquille s'est arrêtée pendant l'endurance")
        base, fin = releves[0], releves[-1]
        print(f"  croissance depuis le premier paquet : PSS {fin[1] - base[1]:+.1f} Mio, "
              f"empreinte {fin[2] - base[2]:+.1f} Mio, anonyme {fin[3] - base[3]:+.1f} Mio "
              f"(objectif : moins de 10 Mo) ; "
              f"{time.monotonic() - t0:.0f} s en tout")
        # Qui grandit : la mémoire anonyme de chaque processus, du premier
        # paquet au dernier.
        print("  anonyme par processus (premier paquet -> dernier) : " + " ; ".join(
            f"{nom_processus(q)} {base[4].get(q, 0):.1f} -> {fin[4].get(q, 0):.1f}"
            for q in sorted(set(base[4]) | set(fin[4]), key=lambda q: -fin[4].get(q, 0))))
        p.arreter()


if __name__ == "__main__":
    main()
