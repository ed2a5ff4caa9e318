"""Interrogation d'une instance contre de vrais serveurs HTTPS locaux (banc
réseau) : réponses, délais, échecs de connexion, statuts, redirections,
décodage du corps et mandataire CONNECT. Les cas tournent en même temps : les
cas lents ne coûtent ensemble qu'un délai."""

import json
import os
import subprocess
import time
import unittest
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from appui import reseau

BANC = reseau.entrer()
SONDE = Path(os.environ.get("ORNIQ_CONSTRUCTION", Path(__file__).resolve().parents[2] / "build")) \
    / "tests/e2e/sonde/sonde_instance"

IDENTITE = {"numero": "7.2.1", "instance": "acme", "nature": "demonstration", "nom": "Acmé"}
CORPS = json.dumps(IDENTITE, ensure_ascii=False).encode()
JSON = {"Content-Type": "application/json"}
TEXTES = {
    "DelaiDepasse": "L'instance n'a pas répondu en 5 secondes.",
    "Introuvable": "Cette adresse n'existe pas ou l'instance est arrêtée. Vérifiez l'orthographe.",
    "Injoignable": "Impossible de joindre l'instance. Vérifiez votre connexion réseau.",
    "PasUneInstance": "Cette adresse ne répond pas comme une instance.",
    "SansNom": "Cette instance n'a pas de nom : elle est mal installée.",
}


def sonder(adresse: str, env: dict | None = None) -> tuple[dict | str, float]:
    """Identite (dict) ou genre d'erreur (str), et la durée."""
    debut = time.monotonic()
    p = subprocess.run([str(SONDE), adresse], capture_output=True, text=True, timeout=60,
                       env=env or BANC.env())
    duree = time.monotonic() - debut
    if p.returncode == 0:
        return json.loads(p.stdout), duree
    assert p.returncode == 1, (p.returncode, p.stderr)
    genre, texte = p.stdout.rstrip("\n").split("\n", 1)
    genre = genre.removeprefix("erreur ")
    assert texte == TEXTES[genre], texte
    return genre, duree


def identite(**changes) -> dict:
    return {**IDENTITE, **changes}


class TestSonde(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = BANC.serveur()
        cls.port_ferme = BANC.port_ferme()
        cls.non_fiable = BANC.serveur(port=0, non_fiable=True)
        cls.autre_nom = BANC.serveur(port=0, noms=["ailleurs.example"])
        cls.muet = BANC.serveur(port=0, fermer_apres_poignee=True)

    def route(self, hote: str, reponse, chemin: str = "/api/version") -> str:
        BANC.ajouter_nom(hote)
        self.srv.route(chemin, reponse, hote=hote)
        return f"https://{hote}/"

    def test_cas(self):
        R = reseau.Reponse
        u16 = "\ufeff".encode("utf-16-le") + CORPS.decode().encode("utf-16-le")
        latin = json.dumps(identite(nom="Café €"), ensure_ascii=False).encode("cp1252")
        trop = [self.route(f"boucle{i}.velmo.cloud", reseau.redirection(f"https://boucle{i + 1}.velmo.cloud/api/version"))
                for i in range(11)]
        self.route("boucle11.velmo.cloud", R(200, CORPS, JSON))
        cas = [
            # (nom, adresse, attendu). Les cas de délai se jugent au résultat : sans
            # délai total, la réponse lente et le corps lent finiraient par
            # donner l'Identite, et un corps de 404 lu mènerait au délai.
            ("valide", self.route("valide.velmo.cloud", R(200, CORPS, JSON)), IDENTITE),
            ("réponse lente", self.route("lente.velmo.cloud", R(200, CORPS, JSON, delai=7)), "DelaiDepasse"),
            ("corps au compte-gouttes", self.route("goutte.velmo.cloud", R(200, CORPS, JSON, goutte=(len(CORPS), 0.5))),
             "DelaiDepasse"),
            ("nom qui ne résout pas", "https://nulle-part.velmo.cloud/", "Introuvable"),
            ("port fermé", f"https://acme.velmo.cloud:{self.port_ferme}/", "Introuvable"),
            ("certificat non reconnu", f"https://acme.velmo.cloud:{self.non_fiable.port}/", "Introuvable"),
            ("certificat d'un autre nom", f"https://acme.velmo.cloud:{self.autre_nom.port}/", "Introuvable"),
            ("fermeture après la poignée TLS", f"https://acme.velmo.cloud:{self.muet.port}/", "Injoignable"),
            ("corps tronqué puis fermeture", self.route("tronque.velmo.cloud", R(
                200, CORPS[:10], {"Content-Length": "1000", "Connection": "close"})), "Injoignable"),
            ("404", self.route("absente.velmo.cloud", R(404, CORPS, JSON)), "PasUneInstance"),
            ("500", self.route("panne.velmo.cloud", R(500, CORPS, JSON)), "PasUneInstance"),
            # Le corps d'un 404 n'est pas lu : même sans fin, la réponse est immédiate.
            ("404 au corps sans fin", self.route("sans-fin.velmo.cloud", R(404, b"x" * 100, goutte=(100, 0.2))),
             "PasUneInstance"),
            ("204", self.route("vide.velmo.cloud", R(204)), "PasUneInstance"),
            # Corps borné à 1 Mio : au-delà, ce n'est pas une réponse d'instance.
            ("corps de plus de 1 Mio", self.route("enorme.velmo.cloud", R(
                200, CORPS[:-1] + b"," + b'"x":"' + b"a" * (1024 * 1024) + b'"}', JSON)), "PasUneInstance"),
            # Une redirection qui quitterait https n'est pas suivie.
            ("302 vers http", self.route("vers-http.velmo.cloud",
                                         reseau.redirection("http://nouvelle.velmo.cloud/api/version")),
             "PasUneInstance"),
            ("302 vers un autre hôte", self.route("ancienne.velmo.cloud",
                                                 reseau.redirection("https://nouvelle.velmo.cloud/api/version")),
             IDENTITE),
            ("dix redirections", trop[1], IDENTITE),
            ("onze redirections", trop[0], "Injoignable"),
            ("UTF-16 avec BOM", self.route("utf16.velmo.cloud",
                                           R(200, u16, {"Content-Type": "application/json; charset=iso-8859-1"})),
             IDENTITE),
            ("ISO-8859-1 lu en windows-1252", self.route("latin.velmo.cloud",
                                                         R(200, latin, {"Content-Type": "application/json; charset=ISO-8859-1"})),
             identite(nom="Café €")),
            ("étiquette inconnue", self.route("inconnue.velmo.cloud",
                                              R(200, CORPS, {"Content-Type": "application/json; charset=martien"})),
             IDENTITE),
            ("UTF-8 invalide remplacé", self.route("abime.velmo.cloud",
                                                   R(200, CORPS.replace("Acmé".encode(), b"Acm\xff"), JSON)),
             identite(nom="Acm\ufffd")),
            ("pas une Identite", self.route("page.velmo.cloud", R(200, "<html></html>", {"Content-Type": "text/html"})),
             "PasUneInstance"),
            ("instance vide", self.route("sans-nom.velmo.cloud", R(200, json.dumps(identite(instance=" \t ")), JSON)),
             "SansNom"),
        ]
        self.srv.route("/api/version", R(200, CORPS, JSON), hote="nouvelle.velmo.cloud")
        BANC.ajouter_nom("nouvelle.velmo.cloud")
        with ThreadPoolExecutor(len(cas)) as pool:
            resultats = list(pool.map(lambda c: sonder(c[1]), cas))
        # Les cas lancés ensemble subissent la même charge de la machine : un
        # statut d'échec rendu sans attendre le corps finit bien avant ceux
        # qui vont jusqu'au délai (5 s plus le lancement de l'outil).
        delais = [duree for (_, _, attendu), (_, duree) in zip(cas, resultats) if attendu == "DelaiDepasse"]
        for (nom, adresse, attendu), (obtenu, duree) in zip(cas, resultats):
            with self.subTest(nom, adresse=adresse):
                self.assertEqual(obtenu, attendu)
                # Le délai court jusqu'au bout : pas d'abandon avant 5 s.
                if attendu == "DelaiDepasse":
                    self.assertGreater(duree, 4.9)
                # Statut d'échec connu dès les en-têtes : rendu sans attendre le corps.
                if "sans fin" in nom:
                    self.assertLess(duree, min(delais) - 1.5)
        # Le 302 a bien mené à l'autre hôte.
        hotes = [(q.hote, q.chemin) for q in self.srv.requetes]
        self.assertIn(("ancienne.velmo.cloud", "/api/version"), hotes)
        self.assertIn(("nouvelle.velmo.cloud", "/api/version"), hotes)

    def test_requete_envoyee(self):
        adresse = self.route("entetes.velmo.cloud", reseau.Reponse(200, CORPS, JSON))
        self.assertEqual(sonder(adresse)[0], IDENTITE)
        q = [q for q in self.srv.requetes if q.hote == "entetes.velmo.cloud"][-1]
        self.assertEqual((q.methode, q.chemin, q.corps), ("GET", "/api/version", b""))
        self.assertEqual(q.entete("Accept"), "*/*")
        self.assertIsNone(q.entete("User-Agent"))
        self.assertIsNone(q.entete("Accept-Encoding"))
        self.assertEqual(sorted(n.lower() for n, _ in q.entetes), ["accept", "host"])

    def test_port_de_l_adresse(self):
        srv = BANC.serveur(port=0)
        srv.route("/api/version", reseau.Reponse(200, CORPS, JSON))
        self.assertEqual(sonder(f"https://acme.velmo.cloud:{srv.port}/")[0], IDENTITE)
        self.assertEqual(srv.requetes[-1].entete("Host"), f"acme.velmo.cloud:{srv.port}")

    def test_mandataire_connect(self):
        adresse = self.route("mandatee.velmo.cloud", reseau.Reponse(200, CORPS, JSON))
        m = BANC.mandataire()
        self.assertEqual(sonder(adresse, BANC.env(https_proxy=m.adresse))[0], IDENTITE)
        self.assertEqual(m.tunnels, ["mandatee.velmo.cloud:443"])
        # Un tunnel refusé, un mandataire injoignable : échecs de connexion.
        m.refus = 403
        self.assertEqual(sonder(adresse, BANC.env(https_proxy=m.adresse))[0], "Introuvable")
        ferme = f"http://127.0.0.1:{BANC.port_ferme()}"
        self.assertEqual(sonder(adresse, BANC.env(https_proxy=ferme))[0], "Introuvable")
        # no_proxy est respecté.
        self.assertEqual(sonder(adresse, BANC.env(https_proxy=ferme, no_proxy=".velmo.cloud"))[0], IDENTITE)


if __name__ == "__main__":
    unittest.main()
