#!/usr/bin/python3
"""Mesure des interrogations d'instance (GET /api/version), ce n'est pas un test.

  - une interrogation seule : temps processeur du processus (tous ses fils) et
    durée, sur SUITE interrogations l'une après l'autre dans un même processus
    (la première, qui lit le magasin de certificats, est donnée à part) ;
  - N interrogations lancées en même temps contre une instance qui répond
    après 1 s : durée totale (attendu : à peine plus d'une seconde).
Chaque mesure est faite sur tous les cœurs puis avec le client limité à deux
(taskset -c 0,1), en passages entrelacés ; le serveur local, qui tient lieu de
l'instance distante, reste hors des cœurs 0 et 1 quand la machine en a au
moins quatre.

    /usr/bin/python3 scripts/mesures/sondes.py [dossier de construction] [N]
        [--racines-machine] [--comparer DOSSIER] [--passages P] [--suite S]

--racines-machine : le faisceau vu par le programme est celui de la machine
(/etc/ssl/certs/ca-certificates.crt) suivi de l'autorité de test, comme sur un
poste réel ; sinon l'autorité de test seule.
--comparer DOSSIER : une autre construction (par exemple d'un commit plus
ancien, tests/sonde/ ou tests/e2e/sonde/) mesurée dans les mêmes passages.

Le dossier par défaut est $ORNIQ_CONSTRUCTION, sinon construction/ puis build/.
Lance sonde_instance dans le banc réseau (root nécessaire)."""

import argparse
import json
import os
import socket
import statistics
import subprocess
import sys
import time
from collections import Counter
from pathlib import Path

RACINE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(RACINE / "tests" / "e2e"))
from banc import reseau  # noqa: E402

FAISCEAU_MACHINE = Path("/etc/ssl/certs/ca-certificates.crt")


def sonde(dossier: Path) -> Path | None:
    for rel in ("tests/e2e/sonde/sonde_instance", "tests/sonde/sonde_instance"):
        if (dossier / rel).exists():
            return dossier / rel
    return None


def construction(donne: str | None) -> Path:
    if donne:
        return Path(donne).resolve()
    if os.environ.get("ORNIQ_CONSTRUCTION"):
        return Path(os.environ["ORNIQ_CONSTRUCTION"])
    for d in ("construction", "build"):
        if sonde(RACINE / d):
            return RACINE / d
    sys.exit("sonde_instance introuvable : construire d'abord")


def arguments() -> argparse.Namespace:
    a = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    a.add_argument("construction", nargs="?")
    a.add_argument("n", nargs="?", type=int, default=50)
    a.add_argument("--racines-machine", action="store_true")
    a.add_argument("--comparer", action="append", default=[])
    a.add_argument("--passages", type=int, default=int(os.environ.get("PASSAGES", "5")))
    a.add_argument("--suite", type=int, default=20)
    return a.parse_args()


ARGS = arguments()
# Lu avant l'entrée dans le banc, qui recouvre ce fichier par l'autorité de test.
MACHINE = FAISCEAU_MACHINE.read_bytes() if ARGS.racines_machine else b""
PROGRAMMES = {"courant": sonde(construction(ARGS.construction))}
for c in ARGS.comparer:
    PROGRAMMES[Path(c).resolve().parent.name + "/" + Path(c).name] = sonde(Path(c).resolve())
for nom, p in PROGRAMMES.items():
    if p is None:
        sys.exit(f"sonde_instance introuvable pour {nom}")

banc = reseau.entrer()
if MACHINE:
    # En place : le montage lié tient l'inode du faisceau.
    with open(banc.faisceau, "wb") as f:
        f.write(MACHINE.rstrip(b"\n") + b"\n" + banc.autorite.certificat.read_bytes())
racines = banc.faisceau.read_bytes().count(b"BEGIN CERTIFICATE")

COEURS = sorted(os.sched_getaffinity(0))
if len(COEURS) >= 4 and {0, 1} <= set(COEURS):
    # Les fils du serveur héritent de ce masque.
    os.sched_setaffinity(0, [c for c in COEURS if c not in (0, 1)])
srv = banc.serveur()
# Sans TCP_NODELAY (hérité par les connexions acceptées), l'en-tête et le corps
# partent en deux écritures et l'accusé retardé du client ajoute 40 ms à
# chaque réponse : un défaut du banc, pas du programme mesuré.
srv.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
corps = json.dumps({"numero": "1", "instance": "acme", "nom": "Acme"})
srv.route("/api/version", reseau.Reponse(200, corps, {"Content-Type": "application/json"}, delai=1.0),
          hote="acme.velmo.cloud")
srv.route("/api/version", reseau.Reponse(200, corps, {"Content-Type": "application/json"}),
          hote="autre.velmo.cloud")

MODES = {"tous": ",".join(map(str, COEURS)), "2 cœurs": "0,1"}


def lancer(programme: Path, coeurs: str, *args: str) -> list[str]:
    p = subprocess.run(["taskset", "-c", coeurs, str(programme), *args], capture_output=True, text=True,
                       env=banc.env(), timeout=300)
    if p.returncode != 0:
        sys.exit(f"{programme} {' '.join(args)} : {p.stdout}{p.stderr}")
    return p.stdout.splitlines()


def a_la_suite(programme: Path, coeurs: str) -> list[tuple[float, float, bool]]:
    """(cpu ms, durée ms, réussie) de chaque interrogation de la suite."""
    lignes = lancer(programme, coeurs, "-s", str(ARGS.suite), "https://autre.velmo.cloud/")
    sortie = []
    for l in lignes:
        if l.startswith("cpu_us "):
            m = l.split(" ", 4)
            sortie.append((int(m[1]) / 1000, int(m[3]) / 1000, m[4].startswith("{")))
    return sortie


def simultanees(programme: Path, coeurs: str) -> tuple[int, Counter]:
    lignes = lancer(programme, coeurs, "-n", str(ARGS.n), "https://acme.velmo.cloud/")
    duree = int(lignes[-1].split()[1])
    issues = Counter("Identite" if l.startswith("{") else l for l in lignes[:-1] if l.startswith(("{", "erreur")))
    return duree, issues


def plancher(coeurs: str) -> int:
    """Les mêmes N requêtes simultanées par curl, qui ne fait confiance qu'à
    l'autorité de test (l'outil curl relit le faisceau à chaque transfert) :
    ce que coûtent le banc et son serveur."""
    cmd = ["taskset", "-c", coeurs, "curl", "-s", "-Z", "--parallel-immediate", "--parallel-max", str(ARGS.n),
           "--cacert", str(banc.autorite.certificat), "-w", "%{http_code}\\n"]
    for _ in range(ARGS.n):
        cmd += ["-o", "/dev/null", "https://acme.velmo.cloud/api/version"]
    debut = time.monotonic()
    p = subprocess.run(cmd, capture_output=True, text=True, env=banc.env(), timeout=120)
    duree = round((time.monotonic() - debut) * 1000)
    if p.stdout.split().count("200") != ARGS.n:
        sys.exit(f"curl : {p.stdout}{p.stderr}")
    return duree


mesures: dict[tuple[str, str], dict[str, list]] = {}
for passage in range(ARGS.passages):
    ordre = list(PROGRAMMES.items())
    if passage % 2:
        ordre.reverse()  # ordre tournant : ni l'un ni l'autre toujours premier
    for nom, programme in ordre:
        for mode, coeurs in MODES.items():
            m = mesures.setdefault((nom, mode), {"premiere": [], "cpu": [], "duree": [], "simult": [],
                                                 "issues": Counter()})
            suite = a_la_suite(programme, coeurs)
            if not all(ok for _, _, ok in suite):
                sys.exit(f"{nom} : interrogation en échec")
            m["premiere"].append(suite[0][0])
            m["cpu"] += [c for c, _, _ in suite[1:]]
            m["duree"] += [d for _, d, _ in suite[1:]]
            duree, issues = simultanees(programme, coeurs)
            m["simult"].append(duree)
            m["issues"] += issues
    for mode, coeurs in MODES.items():
        mesures.setdefault(("curl (plancher du banc)", mode), {"simult": []})["simult"].append(plancher(coeurs))


def q(valeurs: list[float], p: float) -> float:
    v = sorted(valeurs)
    return v[min(len(v) - 1, int(p * len(v)))]


print(f"faisceau : {racines} certificats racines ; {ARGS.passages} passages ; "
      f"suite de {ARGS.suite} interrogations ; serveur sur les cœurs {sorted(os.sched_getaffinity(0))}")
print(f"{'construction':<32} {'cœurs':<8} {'1re cpu':>8} {'cpu méd':>8} {'cpu p90':>8} {'durée méd':>10} "
      f"{ARGS.n:>3} simult. méd [min–max]")
for (nom, mode), m in mesures.items():
    s = m["simult"]
    if "cpu" not in m:
        print(f"{nom:<32} {mode:<8} {'':>8} {'':>8} {'':>8} {'':>10} {statistics.median(s):>6.0f} ms [{min(s)}–{max(s)}]")
        continue
    print(f"{nom:<32} {mode:<8} {statistics.median(m['premiere']):>5.1f} ms {statistics.median(m['cpu']):>5.1f} ms "
          f"{q(m['cpu'], 0.9):>5.1f} ms {statistics.median(m['duree']):>7.1f} ms "
          f"{statistics.median(s):>6.0f} ms [{min(s)}–{max(s)}]  {dict(m['issues'])}")
print(f"requêtes reçues par le serveur : {len(srv.requetes)}, connexions : {srv.connexions}")
