"""Empreinte mémoire processus par processus : la coquille appairée à côté des
planchers 1 pas et 2 pas (tests/mesures/moteur_nu), dans le banc de
demarrage.py (mêmes programmes, même instance HTTPS, mêmes racines). Ce n'est
pas un test : il imprime, pour chaque processus de l'arbre (interface, web,
réseau…), Rss, PSS, mémoire anonyme (Rss), le nombre de fils et leurs piles, puis la
comparaison zone par zone (bibliothèques, tas, arènes, piles) de la coquille
contre le plancher 1 pas.

Variables : PASSAGES (3), MEMOIRE_APRES (10 s), ZONES (25 : lignes de la
comparaison par processus), VARIANTES : environnements de plus pour la
coquille, séparés par « ; » (« MALLOC_ARENA_MAX=2;A=1 B=2 »), ou pour le
plancher 1 pas (« plancher:A=1 ») ou la référence (« reference:A=1 »),
mesurés dans les mêmes tours ; ORNIQ_BINAIRE, MOTEUR_NU, ORNIQ_REFERENCE comme demarrage.py.
Usage : scripts/mesures/empreinte.sh [dossier de construction]
"""

import os
import statistics
import struct
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import demarrage as d  # noqa: E402  (entre dans le banc réseau)
from session import Session, attendre  # noqa: E402

ARENE = 64 * 1024 * 1024  # taille réservée d'une arène malloc d'un fil (glibc, 64 bits)


def genre_processus(pid, racine):
    if pid == racine:
        return "interface"
    try:
        with open(f"/proc/{pid}/comm") as f:
            nom = f.read().strip()
    except OSError:
        return "?"
    if nom.startswith("WebKitWebProces"):
        return "web"
    if nom.startswith("WebKitNetworkPr"):
        return "réseau"
    return nom


def piles_des_fils(pid):
    """{adresse de pile: nom du fil} : le pointeur de pile de chaque fil, lu
    dans /proc/PID/task/TID/syscall (root)."""
    piles = {}
    try:
        taches = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return piles
    for t in taches:
        try:
            with open(f"/proc/{pid}/task/{t}/syscall") as f:
                champs = f.read().split()
            with open(f"/proc/{pid}/task/{t}/comm") as f:
                nom = f.read().strip()
        except OSError:
            continue
        if len(champs) >= 3 and champs[0] != "running":
            piles[int(champs[-2], 16)] = "principal" if t == str(pid) else nom
    return piles


def zones(pid):
    """[(nom, debut, fin, {champ: kio})] de /proc/PID/smaps ; les zones
    anonymes sont nommées d'après ce qu'elles tiennent (pile d'un fil,
    arène malloc, tas)."""
    piles = piles_des_fils(pid)
    resultat = []
    try:
        with open(f"/proc/{pid}/smaps") as f:
            courante = None
            for ligne in f:
                tete = ligne.split(" ", 1)[0]
                if "-" in tete and not ligne[0].isupper():
                    parties = ligne.split(None, 5)
                    debut, fin = (int(x, 16) for x in tete.split("-"))
                    nom = parties[5].strip() if len(parties) > 5 else ""
                    courante = [nom, debut, fin, {}]
                    resultat.append(courante)
                elif courante is not None and ligne.split(":")[0] in ("Rss", "Pss", "Pss_Anon", "Private_Dirty",
                                                                      "Anonymous"):
                    courante[3][ligne.split(":")[0]] = int(ligne.split()[1])
    except OSError:
        return []
    for z in resultat:
        if z[0]:
            continue
        pile = [nom for sp, nom in piles.items() if z[1] <= sp < z[2]]
        if pile:
            z[0] = f"[pile {pile[0]}]"
        elif z[1] % ARENE == 0 or (z[2] - z[1]) == ARENE:
            z[0] = "[arène malloc]"
        else:
            z[0] = "[anonyme]"
    return resultat


def pages_physiques(pid, debut, fin):
    """Numéros des pages physiques présentes de la zone (/proc/PID/pagemap)."""
    with open(f"/proc/{pid}/pagemap", "rb") as pm:
        pm.seek(debut // d.PAGE_OCTETS * 8)
        brut = pm.read((fin - debut) // d.PAGE_OCTETS * 8)
    return {e & ((1 << 55) - 1) for (e,) in struct.iter_unpack("<Q", brut) if e >> 63}


def releve(racine):
    """{genre: {"rss", "pss", "anon", "fils", "zones": {nom: rss}}} pour l'arbre, et
    "(fichiers)": {nom: kio} les pages distinctes de l'arbre par fichier (une page
    d'une bibliothèque tenue par deux processus ne compte qu'une fois, comme dans
    l'empreinte) et par zone anonyme de chaque genre de processus."""
    par_genre = {}
    pages = {}
    for pid in d.descendants(racine):
        g = genre_processus(pid, racine)
        z = zones(pid)
        if not z:
            continue
        for nom, debut, fin, champs in z:
            if champs.get("Rss", 0) == 0:
                continue
            cle = Path(nom).name if nom.startswith("/") else f"{g} {nom}"
            if nom.startswith("[pile ") and nom != "[pile principal]":
                cle = f"{g} [piles des fils]"
            try:
                pages.setdefault(cle, set()).update(pages_physiques(pid, debut, fin))
            except OSError:
                pass
        try:
            fils = len(os.listdir(f"/proc/{pid}/task"))
        except OSError:
            fils = 0
        e = par_genre.setdefault(g, {"rss": 0, "pss": 0, "anon": 0, "fils": 0, "zones": {}})
        e["fils"] += fils
        for nom, _, _, champs in z:
            e["rss"] += champs.get("Rss", 0)
            e["pss"] += champs.get("Pss", 0)
            e["anon"] += champs.get("Anonymous", 0)
            cle = Path(nom).name if nom.startswith("/") else nom
            if nom.startswith("[pile ") and nom != "[pile principal]":
                cle = "[piles des fils]"
            e["zones"][cle] = e["zones"].get(cle, 0) + champs.get("Rss", 0)
    par_genre["(fichiers)"] = {nom: len(p) * d.PAGE_OCTETS // 1024 for nom, p in pages.items()}
    return par_genre


def un_releve(session, instance, lancer, attente):
    instance.vider()
    p = lancer()
    attendre(lambda: instance.charges, 60, 0.01, "le chargement de la page")
    time.sleep(attente)
    pids = d.descendants(p.pid)
    r = releve(p.pid)
    r["(arbre)"] = {"empreinte": d.empreinte_kio(pids), "pss": d.pss_kio(pids)}
    p.arreter()
    return r


def mediane(valeurs):
    return statistics.median(valeurs) if valeurs else 0


def main():
    passages = d.env_nombre("PASSAGES", 3)
    attente = d.env_nombre("MEMOIRE_APRES", 10.0)
    lignes = d.env_nombre("ZONES", 25)
    racines = d.magasin_reel()
    instance = d.Instance()
    with Session() as session:
        programmes = d.Programmes(session, instance)
        nu = programmes.nu
        liste = [(d.COQUILLE, programmes.coquille_appairee),
                 (d.PLANCHER_1, lambda: session.lancer_commande([nu, d.INSTANCE, "--rester"])),
                 (d.PLANCHER_2, lambda: session.lancer_commande([nu, d.INSTANCE, "--deux-pas", "--rester"]))]
        if programmes.reference:
            liste.append((d.REFERENCE, lambda: (programmes.appairer(True),
                                                session.lancer(binaire=programmes.reference))[1]))
        # Variantes : « ENV » ou « coquille:ENV » (la coquille), « plancher:ENV »
        # (le plancher 1 pas), « reference:ENV » (ORNIQ_REFERENCE).
        lanceurs = {
            "coquille": lambda env: programmes.coquille_appairee(env=env),
            "plancher": lambda env: session.lancer_commande([nu, d.INSTANCE, "--rester"], env=env),
            "reference": lambda env: (programmes.appairer(True),
                                      session.lancer(binaire=programmes.reference, env=env))[1],
        }
        for v in [x.strip() for x in os.environ.get("VARIANTES", "").split(";") if x.strip()]:
            qui, _, reste = v.partition(":") if v.split("=", 1)[0].count(":") else ("coquille", "", v)
            env = dict(kv.split("=", 1) for kv in reste.split())
            liste.append((f"{qui} {reste}", lambda env=env, l=lanceurs[qui]: l(env)))
        print(f"magasin : {racines} racines + l'autorité de test ; {passages} tours, mémoire {attente:.0f} s "
              f"après le chargement ; charge {d.charge_machine():.1f}")
        for _, lancer in liste:  # échauffement
            un_releve(session, instance, lancer, 0.5)
        mesures = {nom: [] for nom, _ in liste}
        for tour in range(passages):
            decale = liste[tour % len(liste):] + liste[:tour % len(liste)]
            for nom, lancer in decale:
                mesures[nom].append(un_releve(session, instance, lancer, attente))
        print(f"charge à la fin : {d.charge_machine():.1f}\n")
        genres = ["interface", "web", "réseau"]
        for m in mesures.values():
            for r in m:
                genres += [g for g in r if g not in genres and not g.startswith("(")]
        print(f"{'':34s}" + "".join(f"{g:>28s}" for g in genres) + "        arbre")
        print(f"{'(médianes, Mio ; fils)':34s}" + "".join(f"{'Rss   PSS  anon fils':>28s}" for _ in genres)
              + "  empreinte  PSS")
        for nom, m in mesures.items():
            cases = []
            for g in genres:
                v = [r[g] for r in m if g in r]
                if not v:
                    cases.append(f"{'-':>28s}")
                    continue
                cases.append(f"{mediane([x['rss'] for x in v]) / 1024:>10.1f}{mediane([x['pss'] for x in v]) / 1024:6.1f}"
                             f"{mediane([x['anon'] for x in v]) / 1024:6.1f}{mediane([x['fils'] for x in v]):5.0f} ")
            arbre = [r["(arbre)"] for r in m]
            print(f"{nom:34s}" + "".join(cases) + f"{mediane([a['empreinte'] for a in arbre]) / 1024:10.1f}"
                  f"{mediane([a['pss'] for a in arbre]) / 1024:6.1f}")
        # Zone par zone : médiane du Rss de chaque zone, coquille contre plancher 1 pas.
        for autre in [n for n in mesures if n != d.PLANCHER_1]:
            print(f"\n{autre} - {d.PLANCHER_1}, Rss par zone (médianes, kio ; + : de plus chez la première)")
            for g in genres:
                noms = set()
                for r in mesures[autre] + mesures[d.PLANCHER_1]:
                    noms |= set(r.get(g, {}).get("zones", {}))

                def med(nom_prog, zone):
                    return mediane([r.get(g, {}).get("zones", {}).get(zone, 0) for r in mesures[nom_prog]])

                ecarts = sorted(((med(autre, z) - med(d.PLANCHER_1, z), z) for z in noms), key=lambda e: -abs(e[0]))
                total = mediane([r.get(g, {}).get("rss", 0) for r in mesures[autre]]) - mediane(
                    [r.get(g, {}).get("rss", 0) for r in mesures[d.PLANCHER_1]])
                print(f"  {g} : Rss {total:+.0f} kio")
                for ecart, z in ecarts[:lignes]:
                    if abs(ecart) >= 16:
                        print(f"    {ecart:+8.0f}  {z}  ({med(autre, z):.0f} contre {med(d.PLANCHER_1, z):.0f})")
            # Ce que compte l'empreinte : pages distinctes de l'arbre, fichier par fichier.
            noms = set()
            for r in mesures[autre] + mesures[d.PLANCHER_1]:
                noms |= set(r["(fichiers)"])

            def med_f(nom_prog, zone):
                return mediane([r["(fichiers)"].get(zone, 0) for r in mesures[nom_prog]])

            ecarts = sorted(((med_f(autre, z) - med_f(d.PLANCHER_1, z), z) for z in noms), key=lambda e: -abs(e[0]))
            print(f"  arbre, pages distinctes par fichier ou zone : {sum(e for e, _ in ecarts):+.0f} kio")
            for ecart, z in ecarts[:lignes]:
                if abs(ecart) >= 16:
                    print(f"    {ecart:+8.0f}  {z}  ({med_f(autre, z):.0f} contre {med_f(d.PLANCHER_1, z):.0f})")


if __name__ == "__main__":
    main()
