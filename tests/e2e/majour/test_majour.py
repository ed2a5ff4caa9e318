"""Service de mise à jour contre un serveur de mise à jour local
(https://update.velmo.cloud/latest.json) : vérification, téléchargement,
signature minisign, installation par un pkexec de remplacement."""

import base64
import contextlib
import json
import os
import platform
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from banc import reseau  # noqa: E402

BANC = reseau.entrer()
CLI = os.environ["MAJOUR_CLI"]
MINISIGN = "/usr/bin/minisign"
URL_PAQUET = "https://update.velmo.cloud/paquets/orniq_0.4.2_amd64.deb"


def attendre_que(condition, delai):
    fin = time.monotonic() + delai
    while not condition():
        if time.monotonic() > fin:
            raise AssertionError("délai dépassé")
        time.sleep(0.05)


def minisign(*args: str) -> None:
    subprocess.run([MINISIGN, *args], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class TestMiseAJour(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dossier = Path(tempfile.mkdtemp(dir=BANC.dossier))
        d = cls.dossier
        for nom in ("cle", "autre"):
            minisign("-G", "-W", "-p", str(d / f"{nom}.pub"), "-s", str(d / f"{nom}.sec"))
        cls.cle = base64.b64encode((d / "cle.pub").read_bytes()).decode()
        cls.paquet = cls.deb("0.4.2")
        cls.ancien = cls.deb("0.4.1")
        (d / "paquet.deb").write_bytes(cls.paquet)
        cls.signature = cls.signer("cle")
        # pkexec de remplacement : note ses arguments et garde une copie du paquet.
        cls.bin = d / "bin"
        cls.bin.mkdir()
        pkexec = cls.bin / "pkexec"
        pkexec.write_text(
            "#!/bin/sh\n"
            f'printf "%s\\n" "$@" > "{d}/pkexec.args"\n'
            f'cp "$3" "{d}/pkexec.paquet"\n'
            f'exit "$(cat "{d}/pkexec.code" 2>/dev/null || echo 0)"\n')
        pkexec.chmod(0o755)
        cls.srv = BANC.serveur()

    @classmethod
    def deb(cls, version: str, remplissage: int = 20000) -> bytes:
        """Vrai paquet Debian de cette version (dpkg-deb), octets aléatoires compris."""
        racine = cls.dossier / f"racine-{version}"
        (racine / "DEBIAN").mkdir(parents=True, exist_ok=True)
        (racine / "usr/share/orniq").mkdir(parents=True, exist_ok=True)
        (racine / "usr/share/orniq/donnees").write_bytes(os.urandom(remplissage))
        (racine / "DEBIAN/control").write_text(
            f"Package: orniq\nVersion: {version}\nArchitecture: all\nMaintainer: x <x@x>\nDescription: essai\n")
        sortie = cls.dossier / f"orniq_{version}.deb"
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Znone", "--build", str(racine), str(sortie)],
                       check=True, stdout=subprocess.DEVNULL)
        return sortie.read_bytes()

    @classmethod
    def signer(cls, cle: str, heritee: bool = False, paquet: bytes | None = None) -> str:
        sortie = cls.dossier / "paquet.minisig"
        source = cls.dossier / "paquet.deb"
        if paquet is not None:
            source = cls.dossier / "autre-paquet.deb"
            source.write_bytes(paquet)
        minisign("-S", *(["-l"] if heritee else []), "-s", str(cls.dossier / f"{cle}.sec"),
                 "-m", str(source), "-x", str(sortie), "-t", "ORNIQ 0.4.2")
        return base64.b64encode(sortie.read_bytes()).decode()

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(dir=self.dossier))
        for f in ("pkexec.args", "pkexec.paquet", "pkexec.code"):
            (self.dossier / f).unlink(missing_ok=True)
        self.srv.requetes.clear()

    def manifeste(self, version="0.4.2", **autres):
        corps = {"version": version, "notes": "Corrections", "pub_date": "2026-12-13T10:00:00Z",
                 "url": URL_PAQUET, "signature": self.signature, **autres}
        self.srv.route("/latest.json", reseau.Reponse(200, json.dumps(corps),
                                                      {"Content-Type": "application/json"}))

    def lancer(self, action="verifier", *args, **env_en_plus):
        env = BANC.env(ORNIQ_CLE_MISE_A_JOUR=self.cle, TMPDIR=str(self.tmp),
                       PATH=f"{self.bin}:{os.environ.get('PATH', '/usr/bin:/bin')}", **env_en_plus)
        r = subprocess.run([CLI, action, *args], env=env, capture_output=True, text=True, timeout=60)
        return r.returncode, r.stdout.strip()

    def test_verification_offre_seulement_une_version_plus_grande(self):
        cas = [("0.4.2", "mise-a-jour 0.4.2"), ("v0.4.2", "mise-a-jour 0.4.2"),
               ("0.4.1+build.2", "mise-a-jour 0.4.1+build.2"), ("0.4.1", "aucune"),
               ("0.4.0", "aucune"), ("0.4.1-beta.1", "aucune")]
        for version, attendu in cas:
            with self.subTest(version=version):
                self.manifeste(version)
                code, sortie = self.lancer()
                self.assertEqual((code, sortie.rsplit(" ", 1)[0] if code == 0 and "mise" in sortie else sortie),
                                 (0, attendu))
        requete = self.srv.requetes[-1]
        self.assertEqual((requete.hote, requete.chemin), ("update.velmo.cloud", "/latest.json"))
        self.assertEqual(requete.entete("Accept"), "application/json")
        self.assertTrue(requete.entete("User-Agent").startswith("orniq-majour/"))

    def test_reponses_sans_manifeste(self):
        cas = [(reseau.Reponse(204), (0, "aucune")),
               (reseau.Reponse(404, "absent"), (1, None)),
               (reseau.Reponse(200, "<html>pas du JSON</html>"), (1, None)),
               (reseau.Reponse(200, "{}"), (1, None)),
               (reseau.Reponse(200, json.dumps({"version": "0.4.2", "url": URL_PAQUET})), (1, None))]
        for reponse, (code, sortie) in cas:
            with self.subTest(statut=reponse.statut, corps=reponse.corps):
                self.srv.route("/latest.json", reponse)
                c, s = self.lancer()
                self.assertEqual(c, code, s)
                if sortie:
                    self.assertEqual(s, sortie)

    def test_points_dans_l_ordre(self):
        bon = json.dumps({"version": "0.4.2", "url": URL_PAQUET, "signature": "s"})
        self.srv.route("/bon", reseau.Reponse(200, bon))
        self.srv.route("/bon2", reseau.Reponse(200, bon.replace("0.4.2", "0.4.3")))
        self.srv.route("/vide", reseau.Reponse(204))
        self.srv.route("/pas-manifeste", reseau.Reponse(200, "{}"))
        self.srv.route("/pas-json", reseau.Reponse(200, "<html></html>"))
        ferme = f"https://update.velmo.cloud:{BANC.port_ferme()}/latest.json"
        u = "https://update.velmo.cloud"
        cas = [
            ([ferme, u + "/absent", u + "/bon"], (0, "mise-a-jour 0.4.2"), ["/absent", "/bon"]),
            ([u + "/pas-manifeste", u + "/bon"], (0, "mise-a-jour 0.4.2"), ["/pas-manifeste", "/bon"]),
            ([u + "/bon", u + "/bon2"], (0, "mise-a-jour 0.4.2"), ["/bon"]),
            ([ferme, u + "/vide", u + "/bon"], (0, "aucune"), ["/vide"]),
            ([u + "/pas-json", u + "/bon"], (1, None), ["/pas-json"]),
            ([u + "/pas-manifeste", ferme], (1, None), ["/pas-manifeste"]),
            ([u + "/absent"], (1, None), ["/absent"]),
            ([ferme], (1, None), []),
        ]
        for points, (code, sortie), chemins in cas:
            with self.subTest(points=points):
                self.srv.requetes.clear()
                args = [a for p in points for a in ("--point", p)]
                c, s = self.lancer("verifier", *args)
                self.assertEqual(c, code, s)
                if sortie:
                    self.assertEqual(s.rsplit(" ", 1)[0], sortie)
                self.assertEqual([r.chemin for r in self.srv.requetes], chemins)
        # Jetons de l'adresse remplacés par les mots de ce programme.
        self.srv.requetes.clear()
        self.lancer("verifier", "--point", u + "/{{target}}/{{arch}}/%7B%7Bcurrent_version%7D%7D?b={{bundle_type}}")
        self.assertEqual([r.chemin for r in self.srv.requetes], [f"/linux/{platform.machine()}/0.4.1?b=deb"])

    def test_forme_par_plateforme(self):
        entree = {"url": URL_PAQUET, "signature": self.signature}
        base = "linux-" + platform.machine()
        self.srv.route("/latest.json", reseau.Reponse(200, json.dumps(
            {"version": "0.4.2", "platforms": {base: {"url": "https://update.velmo.cloud/b", "signature": "s"},
                                               base + "-deb": entree}})))
        self.assertEqual(self.lancer(), (0, "mise-a-jour 0.4.2 " + URL_PAQUET))
        self.srv.route("/latest.json", reseau.Reponse(200, json.dumps(
            {"version": "0.1.0", "platforms": {"windows-x86_64-nsis": entree}})))
        self.assertEqual(self.lancer()[0], 1)

    def test_installation_verifiee_puis_pkexec_dpkg(self):
        for heritee in (False, True):
            with self.subTest(heritee=heritee):
                self.setUp()
                self.manifeste(signature=self.signer("cle", heritee))
                self.srv.route("/paquets/orniq_0.4.2_amd64.deb", reseau.Reponse(200, self.paquet))
                self.assertEqual(self.lancer("installer", "--", "--minimise"), (0, "installee"))
                args = (self.dossier / "pkexec.args").read_text().splitlines()
                self.assertEqual(args[:2], ["dpkg", "-i"])
                chemin = Path(args[2])
                self.assertEqual(chemin.name, "ORNIQ-0.4.2-installer.deb")
                self.assertEqual(chemin.parent.parent, self.tmp)
                self.assertRegex(chemin.parent.name, r"^ORNIQ-0\.4\.2-updater-[A-Za-z0-9]{6}$")
                self.assertEqual((self.dossier / "pkexec.paquet").read_bytes(), self.paquet)
                # dpkg a fini : le dossier temporaire est retiré.
                self.assertEqual(list(self.tmp.iterdir()), [])
                telechargement = self.srv.requetes[-1]
                self.assertEqual(telechargement.chemin, "/paquets/orniq_0.4.2_amd64.deb")
                self.assertEqual(telechargement.entete("Accept"), "application/octet-stream")

    def test_paquet_refuse_rien_n_est_ecrit(self):
        change = bytearray(self.paquet)
        change[len(change) // 2] ^= 0x40
        cas = [("paquet changé d'un octet", bytes(change), self.signature),
               ("autre clé", self.paquet, self.signer("autre")),
               ("Base64 abîmé", self.paquet, "!" + self.signature[1:]),
               # Ancien paquet bien signé offert comme 0.4.2 : sa propre version le trahit.
               ("ancien paquet rejoué", self.ancien, self.signer("cle", paquet=self.ancien)),
               ("ancien paquet rejoué, signature héritée", self.ancien,
                self.signer("cle", heritee=True, paquet=self.ancien))]
        for nom, paquet, signature in cas:
            with self.subTest(nom):
                self.manifeste(signature=signature)
                self.srv.route("/paquets/orniq_0.4.2_amd64.deb", reseau.Reponse(200, paquet))
                code, sortie = self.lancer("installer")
                self.assertEqual(code, 1, sortie)
                self.assertFalse((self.dossier / "pkexec.args").exists())
                self.assertEqual(list(self.tmp.iterdir()), [])

    def test_echecs_du_telechargement_et_de_dpkg(self):
        self.manifeste()
        self.srv.route("/paquets/orniq_0.4.2_amd64.deb", reseau.Reponse(404, "absent"))
        self.assertEqual(self.lancer("installer")[0], 1)
        self.assertFalse((self.dossier / "pkexec.args").exists())
        self.srv.route("/paquets/orniq_0.4.2_amd64.deb", reseau.Reponse(200, self.paquet))
        (self.dossier / "pkexec.code").write_text("1")
        code, sortie = self.lancer("installer")
        self.assertEqual(code, 1, sortie)
        self.assertTrue((self.dossier / "pkexec.args").exists())
        self.assertEqual(list(self.tmp.iterdir()), [])

    def occupation(self, pid):
        """Octets dans TMPDIR : fichiers nommés, et fichiers anonymes que le
        processus tient ouverts (O_TMPFILE : « …/#123 (deleted) »)."""
        total = 0
        for racine, _, fichiers in os.walk(self.tmp):
            for f in fichiers:
                with contextlib.suppress(OSError):
                    total += os.lstat(os.path.join(racine, f)).st_blocks * 512
        with contextlib.suppress(OSError):
            for fd in os.listdir(f"/proc/{pid}/fd"):
                with contextlib.suppress(OSError):
                    cible = os.readlink(f"/proc/{pid}/fd/{fd}")
                    if cible.startswith(f"{self.tmp}/") and cible.endswith(" (deleted)"):
                        total += os.stat(f"/proc/{pid}/fd/{fd}").st_blocks * 512
        return total

    def test_coquille_tuee_en_plein_telechargement_ne_laisse_rien(self):
        # Le paquet s'écrit dans un fichier anonyme : rien à effacer après un kill.
        self.manifeste()

        def lent():
            yield b"!<arch>\n"
            while True:
                yield bytes(64 * 1024)
                time.sleep(0.05)
        self.srv.route("/paquets/orniq_0.4.2_amd64.deb", reseau.Reponse(200, flux=lent))
        env = BANC.env(ORNIQ_CLE_MISE_A_JOUR=self.cle, TMPDIR=str(self.tmp),
                       PATH=f"{self.bin}:{os.environ.get('PATH', '/usr/bin:/bin')}")
        p = subprocess.Popen([CLI, "installer"], env=env, stdout=subprocess.DEVNULL)
        try:
            attendre_que(lambda: self.occupation(p.pid) > 1024 * 1024, 30)
        finally:
            p.kill()
            p.wait()
        self.assertEqual(list(self.tmp.iterdir()), [])

    def lancer_mesure(self, action, *args):
        """Comme lancer, avec la mémoire maximale de l'outil (Kio) et
        l'occupation maximale de TMPDIR (octets), relevée tous les 20 ms."""
        env = BANC.env(ORNIQ_CLE_MISE_A_JOUR=self.cle, TMPDIR=str(self.tmp),
                       PATH=f"{self.bin}:{os.environ.get('PATH', '/usr/bin:/bin')}")
        p = subprocess.Popen([CLI, action, *args], env=env, stdout=subprocess.PIPE, text=True)
        pic = 0
        fini = threading.Event()

        def surveiller():
            nonlocal pic
            while not fini.wait(0.02):
                pic = max(pic, self.occupation(p.pid))

        fil = threading.Thread(target=surveiller)
        fil.start()
        _, statut, usage = os.wait4(p.pid, 0)
        fini.set()
        fil.join()
        sortie = p.stdout.read().strip()
        p.stdout.close()
        p.returncode = os.waitstatus_to_exitcode(statut)
        return p.returncode, sortie, usage.ru_maxrss, pic

    def test_serveur_hostile(self):
        """Sans fin dans les deux formes de signature, goutte à goutte, arrêt
        net, débit suffisant mais jamais fini : tout s'arrête à sa borne, sans
        rien installer ni laisser de fichier. Les tailles sont les vraies
        bornes ; seules les durées sont raccourcies (options de l'outil)."""
        mio = 1024 * 1024
        sig_heritee = self.signer("cle", heritee=True)

        def sans_fin(morceau=64 * 1024, pause=0.0):
            def flux():
                yield b"!<arch>\n"
                bloc = bytes(morceau)
                while True:
                    yield bloc
                    if pause:
                        time.sleep(pause)
            return flux

        def puis_silence():
            yield b"!<arch>\n" + bytes(100 * 1024)
            time.sleep(60)

        manifeste_lent = b'{"version": "0.4.2", "notes": "' + b"x" * 100000
        paquet = "/paquets/orniq_0.4.2_amd64.deb"
        # nom, action, chemin, réponse, signature, durées (s), borne du TMPDIR (octets)
        cas = [
            ("paquet sans fin, pré-haché", "installer", paquet, reseau.Reponse(200, flux=sans_fin()), None,
             {}, 256 * mio),
            ("paquet sans fin, hérité", "installer", paquet, reseau.Reponse(200, flux=sans_fin()), sig_heritee,
             {}, 64 * mio),
            ("paquet à 2 octets/s", "installer", paquet, reseau.Reponse(200, flux=sans_fin(2, 1.0)), None,
             {"--fenetre-debit": "3"}, 0),
            # 2 Kio toutes les 2,5 s : chaque à-coup relève un débit instantané,
            # mais la moyenne (820 o/s) reste sous le plancher.
            ("paquet par à-coups", "installer", paquet, reseau.Reponse(200, flux=sans_fin(2048, 2.5)), None,
             {"--fenetre-debit": "3"}, 64 * 1024),
            ("paquet arrêté en route", "installer", paquet, reseau.Reponse(200, flux=puis_silence), None,
             {"--fenetre-debit": "3"}, 200 * 1024),
            ("paquet muet", "installer", paquet, reseau.Reponse(200, b"{}", delai=60), None,
             {"--fenetre-debit": "3"}, 0),
            ("paquet à 8 Kio/s sans fin", "installer", paquet, reseau.Reponse(200, flux=sans_fin(4096, 0.5)),
             None, {"--fenetre-debit": "2", "--delai-paquet": "5"}, 0),
            ("manifeste sans fin", "verifier", "/latest.json",
             reseau.Reponse(200, flux=lambda: iter(lambda: b"[" * 65536, None)), None, {}, 0),
            ("manifeste muet", "verifier", "/latest.json", reseau.Reponse(200, b"{}", delai=60), None,
             {"--fenetre-debit": "3"}, 0),
            ("manifeste à 2 Ko/s sans fin", "verifier", "/latest.json",
             reseau.Reponse(200, manifeste_lent, goutte=(100, 0.5)), None,
             {"--fenetre-debit": "2", "--delai-manifeste": "5"}, 0),
        ]
        for nom, action, chemin, reponse, signature, options, borne in cas:
            with self.subTest(nom):
                self.setUp()
                self.manifeste(**({"signature": signature} if signature else {}))
                self.srv.route(chemin, reponse)
                debut = time.monotonic()
                args = [a for o in options.items() for a in o]
                code, sortie, rss, pic = self.lancer_mesure(action, *args)
                duree = time.monotonic() - debut
                print(f"\n  {nom} : {duree:.1f} s, RSS max {rss // 1024} Mio, TMPDIR max {pic // mio} Mio"
                      f" ({sortie})", file=sys.stderr)
                self.assertEqual(code, 1, sortie)
                self.assertLess(duree, 30, "abandon attendu bien avant le délai du serveur")
                self.assertLessEqual(pic, borne + 64 * 1024)
                self.assertLess(rss, 100 * 1024)
                self.assertFalse((self.dossier / "pkexec.args").exists())
                self.assertEqual(list(self.tmp.iterdir()), [])
        self.manifeste()


if __name__ == "__main__":
    unittest.main(verbosity=2)
