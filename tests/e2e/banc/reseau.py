"""Banc réseau des tests de bout en bout : HTTPS local de confiance, sans rien
changer à la machine.

Utilisation, en tête d'un test (lancé par /usr/bin/python3, en root) :

    import sys
    from pathlib import Path
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # tests/e2e/
    from banc import reseau

    banc = reseau.entrer()            # ré-exécute le script dans le banc
    srv = banc.serveur()              # HTTPS sur 127.0.0.1:443, *.velmo.cloud
    srv.route("/api/version", reseau.Reponse(200, corps=b'{"instance":"acme"}'))
    subprocess.run([programme, "https://acme.velmo.cloud/"], env=banc.env())
    print(srv.requetes)               # requêtes reçues (Requete)

`entrer()` relance le processus courant (mêmes arguments) sous
`unshare --mount --net --pid --fork --mount-proc --propagation private
--kill-child` : réseau, montages et processus privés, tout meurt avec le test.
Dans le banc :
  - `lo` est levée avec une seconde adresse 127.0.0.2/8 (sans elle les
    résolutions par famille de GLib échouent et WebKit ne résout rien) ;
  - un fichier hosts monté sur /etc/hosts envoie acme.velmo.cloud,
    autre.velmo.cloud, update.velmo.cloud (et `banc.ajouter_nom(...)`) sur la
    boucle locale ; un resolv.conf vide de serveur joignable rend tout autre nom
    introuvable sans attente ;
  - une autorité de test, créée à chaque lancement avec openssl, est le seul
    contenu de /etc/ssl/certs/ca-certificates.crt (libcurl et GnuTLS lisent ce
    fichier ; CURL_CA_BUNDLE et SSL_CERT_FILE ne les atteignent pas) ;
  - les variables de mandataire sont effacées (le test du mandataire remet
    https_proxy lui-même, voir `Mandataire`) ;
  - les fichiers générés vivent dans un tmpfs privé, effacé à la sortie ;
  - /tmp/.X11-unix est un tmpfs à lui : les sockets X du banc ne croisent pas
    celles d'un autre banc.
Xvfb, la session D-Bus et les serveurs doivent être démarrés dans le banc (les
sockets abstraites appartiennent à un espace réseau).

Serveurs : `banc.serveur(...)` rend un `ServeurHttps` à fil par connexion ; ses
routes (hôte facultatif, chemin) répondent une `Reponse` (statut, en-têtes,
corps, délai avant l'en-tête, corps au compte-gouttes, fermeture sans réponse)
ou une fonction `f(requete) -> Reponse`. `fermer_apres_poignee=True` ferme chaque
connexion juste après la poignée de main TLS. `non_fiable=True` présente un
certificat d'une autorité que personne ne reconnaît. `banc.mandataire()` rend un
mandataire CONNECT local. `banc.cle_minisign()` et `banc.signer(...)` font
des clés et des signatures minisign du moment.
"""

from __future__ import annotations

import atexit
import os
import select
import shutil
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Callable, Iterable

NOMS_PAR_DEFAUT = ("acme.velmo.cloud", "autre.velmo.cloud", "update.velmo.cloud")
_MARQUEUR = "ORNIQ_BANC_RESEAU"
_VARIABLES_MANDATAIRE = (
    "http_proxy", "https_proxy", "all_proxy", "no_proxy", "ftp_proxy",
    "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "FTP_PROXY",
)
_banc: "Banc | None" = None


def _lancer(*cmd: str, **kw) -> None:
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)


# --------------------------------------------------------------------- certificats
class Autorite:
    """Autorité de test : une clé et un certificat racine générés par openssl."""

    def __init__(self, dossier: Path, nom: str):
        self.dossier = dossier
        self.cle = dossier / f"{nom}.cle"
        self.certificat = dossier / f"{nom}.pem"
        conf = dossier / f"{nom}.cnf"
        conf.write_text(
            "[req]\ndistinguished_name=dn\nprompt=no\n[dn]\nCN=ORNIQ essai " + nom + "\n"
            "[v3]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
            "subjectKeyIdentifier=hash\n")
        _lancer("openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-out", str(self.cle))
        _lancer("openssl", "req", "-x509", "-new", "-key", str(self.cle), "-out", str(self.certificat),
                "-days", "3", "-config", str(conf), "-extensions", "v3")
        self._compte = 0

    def emettre(self, noms: Iterable[str]) -> tuple[Path, Path]:
        """Certificat de serveur pour ces noms DNS : (certificat, clé)."""
        noms = list(noms)
        self._compte += 1
        base = self.dossier / f"{self.certificat.stem}-serveur{self._compte}"
        cle, csr, pem, ext = (base.with_suffix(s) for s in (".cle", ".csr", ".pem", ".ext"))
        ext.write_text(
            "[v3]\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
            "extendedKeyUsage=serverAuth\nauthorityKeyIdentifier=keyid\n"
            "subjectAltName=" + ",".join("DNS:" + n for n in noms) + "\n")
        _lancer("openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-out", str(cle))
        _lancer("openssl", "req", "-new", "-key", str(cle), "-subj", "/CN=" + noms[0], "-out", str(csr))
        _lancer("openssl", "x509", "-req", "-in", str(csr), "-CA", str(self.certificat),
                "-CAkey", str(self.cle), "-set_serial", str(int.from_bytes(os.urandom(8), "big")),
                "-days", "3", "-extfile", str(ext), "-extensions", "v3", "-out", str(pem))
        return pem, cle


# ------------------------------------------------------------------------ serveur
@dataclass
class Reponse:
    """Ce que répond une route.

    delai : secondes avant l'envoi de l'en-tête ;
    goutte : (nombre de morceaux, pause) : le corps part en morceaux espacés ;
    fermer : lit la requête puis ferme sans rien répondre ;
    flux : fonction rendant des morceaux du corps, envoyés à mesure (un corps
    plus grand que la mémoire, ou sans fin) ; sans Content-Length donné, la
    connexion se ferme après le dernier.
    Content-Length est ajouté sauf s'il est donné, que le statut est 204/304
    ou que le corps vient d'un flux.
    """
    statut: int = 200
    corps: bytes | str = b""
    entetes: list[tuple[str, str]] | dict[str, str] = field(default_factory=list)
    delai: float = 0.0
    goutte: tuple[int, float] | None = None
    fermer: bool = False
    flux: Callable[[], Iterable[bytes]] | None = None


def redirection(vers: str, statut: int = 302) -> Reponse:
    return Reponse(statut, entetes=[("Location", vers)])


@dataclass
class Requete:
    methode: str
    hote: str          # en-tête Host, sans le port
    chemin: str        # chemin et requête, tels que reçus
    entetes: list[tuple[str, str]]
    corps: bytes

    def entete(self, nom: str) -> str | None:
        for n, v in self.entetes:
            if n.lower() == nom.lower():
                return v
        return None


class _Gestionnaire(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server: "ServeurHttps"

    def log_message(self, *args) -> None:  # le test lit srv.requetes, pas le journal
        pass

    def _traiter(self) -> None:
        longueur = int(self.headers.get("Content-Length") or 0)
        corps = self.rfile.read(longueur) if longueur else b""
        hote = (self.headers.get("Host") or "").rsplit(":", 1)[0] if self.headers.get("Host") else ""
        req = Requete(self.command, hote.lower(), self.path, list(self.headers.items()), corps)
        self.server.noter(req)
        rep = self.server.trouver(req)
        if callable(rep):
            rep = rep(req)
        if rep.fermer:
            self.close_connection = True
            return
        if rep.delai:
            time.sleep(rep.delai)
        donnees = rep.corps.encode() if isinstance(rep.corps, str) else rep.corps
        entetes = list(rep.entetes.items()) if isinstance(rep.entetes, dict) else list(rep.entetes)
        self.send_response_only(rep.statut)
        noms = {n.lower() for n, _ in entetes}
        for n, v in entetes:
            self.send_header(n, v)
        if "content-length" not in noms and rep.statut not in (204, 304) and not rep.flux:
            self.send_header("Content-Length", str(len(donnees)))
        self.end_headers()
        if self.command == "HEAD" or rep.statut in (204, 304):
            return
        if rep.flux:
            self.close_connection = self.close_connection or "content-length" not in noms
            try:
                for morceau in rep.flux():
                    self.wfile.write(morceau)
            except OSError:  # le client a cessé de lire : attendu des bornes
                self.close_connection = True
            return
        if rep.goutte:
            n, pause = rep.goutte
            taille = max(1, -(-len(donnees) // n))
            for i in range(0, len(donnees), taille):
                self.wfile.write(donnees[i:i + taille])
                self.wfile.flush()
                time.sleep(pause)
        else:
            self.wfile.write(donnees)

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = _traiter


class ServeurHttps(ThreadingHTTPServer):
    """Serveur HTTPS local, un fil par connexion, routes programmables."""

    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True
    request_queue_size = 128  # 5 par défaut : des connexions simultanées seraient refusées puis réessayées

    def __init__(self, certificat: Path, cle: Path, adresse: str = "127.0.0.1", port: int = 443,
                 fermer_apres_poignee: bool = False):
        self._routes: dict[tuple[str | None, str], Reponse | Callable[[Requete], Reponse]] = {}
        self._verrou = threading.Lock()
        self.requetes: list[Requete] = []
        self.connexions = 0
        # (acceptée, poignée de main finie) de chaque connexion, en instants
        # time.monotonic() : les mesures de démarrage y lisent quand la vue
        # a pu envoyer sa requête.
        self.poignees: list[tuple[float, float]] = []
        self.fermer_apres_poignee = fermer_apres_poignee
        self.contexte = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.contexte.load_cert_chain(str(certificat), str(cle))
        super().__init__((adresse, port), _Gestionnaire)
        self.port = self.server_address[1]
        self._fil = threading.Thread(target=self.serve_forever, kwargs={"poll_interval": 0.05},
                                     daemon=True)
        self._fil.start()

    # La poignée de main TLS se fait dans le fil de la connexion : un client lent
    # ne bloque pas les autres.
    def process_request_thread(self, request, client_address):
        with self._verrou:
            self.connexions += 1
        # Sans TCP_NODELAY, le corps écrit après l'en-tête attend l'accusé de
        # réception retardé du client : 40 ms de plus sur chaque réponse, que
        # personne ne verrait d'un vrai serveur.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        acceptee = time.monotonic()
        try:
            request.settimeout(30)
            tls = self.contexte.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            self.shutdown_request(request)
            return
        with self._verrou:
            self.poignees.append((acceptee, time.monotonic()))
        if self.fermer_apres_poignee:
            try:
                tls.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            tls.close()
            return
        super().process_request_thread(tls, client_address)

    def handle_error(self, request, client_address) -> None:
        pass  # client parti en cours de route : attendu dans les tests de délai

    def shutdown_request(self, request) -> None:
        # Fin de session TLS propre (close_notify) : GnuTLS, donc WebKit, tient
        # une fermeture sans elle pour une erreur.
        if isinstance(request, ssl.SSLSocket):
            try:
                request.settimeout(1)
                request.unwrap()
            except (OSError, ValueError):
                pass
        super().shutdown_request(request)

    def route(self, chemin: str, reponse: Reponse | Callable[[Requete], Reponse],
              hote: str | None = None) -> None:
        """Programme la réponse à `chemin` (chemin exact, requête comprise)."""
        with self._verrou:
            self._routes[(hote.lower() if hote else None, chemin)] = reponse

    def trouver(self, req: Requete):
        with self._verrou:
            return (self._routes.get((req.hote, req.chemin))
                    or self._routes.get((None, req.chemin))
                    or Reponse(404, b"absent"))

    def noter(self, req: Requete) -> None:
        with self._verrou:
            self.requetes.append(req)

    def arreter(self) -> None:
        self.shutdown()
        self.server_close()


# --------------------------------------------------------------------- mandataire
class Mandataire(socketserver.ThreadingTCPServer):
    """Mandataire HTTP qui n'accepte que CONNECT ; `tunnels` liste les cibles
    ("hote:port") dans l'ordre. À donner au programme par
    env["https_proxy"] = mandataire.adresse. `refus` (un statut, par exemple
    403) fait refuser chaque tunnel avec ce statut."""

    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True
    request_queue_size = 128  # 5 par défaut : des connexions simultanées seraient refusées puis réessayées

    def __init__(self, adresse: str = "127.0.0.1", port: int = 0):
        self.tunnels: list[str] = []
        self.refus: int | None = None
        super().__init__((adresse, port), _GestionnaireMandataire)
        self.port = self.server_address[1]
        self.adresse = f"http://{adresse}:{self.port}"
        threading.Thread(target=self.serve_forever, kwargs={"poll_interval": 0.05},
                         daemon=True).start()

    def handle_error(self, request, client_address) -> None:
        pass

    def arreter(self) -> None:
        self.shutdown()
        self.server_close()


class _GestionnaireMandataire(socketserver.BaseRequestHandler):
    server: Mandataire

    def handle(self) -> None:
        client = self.request
        client.settimeout(30)
        tete = b""
        while b"\r\n\r\n" not in tete:
            morceau = client.recv(4096)
            if not morceau:
                return
            tete += morceau
        ligne = tete.split(b"\r\n", 1)[0].decode("latin-1").split()
        if len(ligne) != 3 or ligne[0] != "CONNECT":
            client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        cible = ligne[1]
        self.server.tunnels.append(cible)
        if self.server.refus:
            client.sendall(f"HTTP/1.1 {self.server.refus} Refus\r\nContent-Length: 0\r\n\r\n".encode())
            return
        hote, _, port = cible.rpartition(":")
        try:
            amont = socket.create_connection((hote, int(port)), timeout=10)
        except OSError:
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        for s in (client, amont):  # le tunnel relaie tel quel, sans retenir les petits morceaux
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        reste = tete.split(b"\r\n\r\n", 1)[1]
        if reste:
            amont.sendall(reste)
        with amont:
            paires = {client: amont, amont: client}
            while True:
                lisibles, _, _ = select.select(list(paires), [], [], 30)
                if not lisibles:
                    return
                for s in lisibles:
                    donnees = s.recv(65536)
                    if not donnees:
                        return
                    paires[s].sendall(donnees)


# --------------------------------------------------------------------------- banc
class Banc:
    """Le banc vu de l'intérieur (voir l'en-tête du module)."""

    def __init__(self, noms: Iterable[str]):
        self.dossier = Path(tempfile.mkdtemp(prefix="orniq-banc-"))
        # tmpfs privé : rien ne reste sur le disque même si le test est tué.
        _lancer("mount", "-n", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", str(self.dossier))
        atexit.register(self._nettoyer)
        _lancer("ip", "link", "set", "lo", "up")
        _lancer("ip", "addr", "add", "127.0.0.2/8", "dev", "lo")
        # Dossier des sockets X à soi : le processus web du moteur, dans son bac
        # à sable sans réseau, joint Xvfb par le fichier de socket et non par
        # la socket abstraite ; un Xvfb d'un autre banc, au même numéro
        # d'affichage (les verrous de /tmp sont partagés), ne le remplace pas.
        os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
        _lancer("mount", "-n", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp/.X11-unix")

        self._noms: dict[str, str] = {}
        self._hosts_machine = Path("/etc/hosts").read_text(errors="replace")
        self.hosts = self.dossier / "hosts"
        for n in noms:
            self._noms[n.lower()] = "127.0.0.1"
        self._ecrire_hosts()
        _lancer("mount", "-n", "--bind", str(self.hosts), "/etc/hosts")
        resolv = self.dossier / "resolv.conf"
        resolv.write_text("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
        _lancer("mount", "-n", "--bind", str(resolv), "/etc/resolv.conf")

        self.autorite = Autorite(self.dossier, "autorite")
        self.faisceau = self.dossier / "ca-certificates.crt"
        shutil.copyfile(self.autorite.certificat, self.faisceau)
        _lancer("mount", "-n", "--bind", str(self.faisceau), "/etc/ssl/certs/ca-certificates.crt")
        self._inconnue: Autorite | None = None
        self._certificat_defaut: tuple[Path, Path] | None = None
        self._serveurs: list = []

        for v in _VARIABLES_MANDATAIRE:
            os.environ.pop(v, None)

    def _ecrire_hosts(self) -> None:
        # Les lignes de la machine restent (son propre nom doit résoudre).
        lignes = [self._hosts_machine.rstrip("\n"), "127.0.0.1\tlocalhost"]
        lignes += [f"{a}\t{n}" for n, a in self._noms.items()]
        # Réécrit en place : le montage lié tient l'inode.
        with open(self.hosts, "w") as f:
            f.write("\n".join(lignes) + "\n")

    def ajouter_nom(self, nom: str, adresse: str = "127.0.0.1") -> None:
        """Fait résoudre `nom` vers `adresse` (une adresse de 127.0.0.0/8)."""
        self._noms[nom.lower()] = adresse
        self._ecrire_hosts()

    def certificat(self, noms: Iterable[str], non_fiable: bool = False) -> tuple[Path, Path]:
        """(certificat, clé) pour ces noms, signé par l'autorité de test ou,
        avec non_fiable, par une autre autorité absente du faisceau."""
        if non_fiable:
            if self._inconnue is None:
                self._inconnue = Autorite(self.dossier, "inconnue")
            return self._inconnue.emettre(noms)
        return self.autorite.emettre(noms)

    def serveur(self, port: int = 443, adresse: str = "127.0.0.1", noms: Iterable[str] | None = None,
                non_fiable: bool = False, fermer_apres_poignee: bool = False) -> ServeurHttps:
        """Serveur HTTPS ; sans `noms`, son certificat couvre *.velmo.cloud et
        les noms du banc. port=0 : port libre choisi par le système."""
        if noms is None and not non_fiable:
            if self._certificat_defaut is None:
                self._certificat_defaut = self.certificat(self._noms_certificat())
            cert, cle = self._certificat_defaut
        else:
            cert, cle = self.certificat(noms or self._noms_certificat(), non_fiable)
        srv = ServeurHttps(cert, cle, adresse, port, fermer_apres_poignee)
        self._serveurs.append(srv)
        return srv

    def _noms_certificat(self) -> list[str]:
        return ["*.velmo.cloud", "velmo.cloud", *self._noms]

    def mandataire(self) -> Mandataire:
        m = Mandataire()
        self._serveurs.append(m)
        return m

    def port_ferme(self, adresse: str = "127.0.0.1") -> int:
        """Un port où rien n'écoute."""
        with socket.socket() as s:
            s.bind((adresse, 0))
            return s.getsockname()[1]

    def cle_minisign(self, nom: str = "maj") -> tuple[Path, Path]:
        """Paire de clés minisign sans mot de passe : (fichier .pub, fichier .key)."""
        pub, sec = self.dossier / f"{nom}.pub", self.dossier / f"{nom}.key"
        _lancer("minisign", "-G", "-W", "-f", "-p", str(pub), "-s", str(sec))
        return pub, sec

    def signer(self, fichier: Path, cle_secrete: Path, ancien: bool = False,
               commentaire: str | None = None) -> Path:
        """Signe `fichier` (fichier.minisig à côté) ; ancien : signature « Ed »
        du fichier lui-même plutôt que de son empreinte BLAKE2b."""
        cmd = ["minisign", "-S", "-s", str(cle_secrete), "-m", str(fichier)]
        if ancien:
            cmd.append("-l")
        if commentaire is not None:
            cmd += ["-t", commentaire]
        _lancer(*cmd, input=b"")
        return Path(str(fichier) + ".minisig")

    def env(self, **ajouts: str) -> dict[str, str]:
        """Environnement pour un sous-processus : mandataires effacés."""
        e = {k: v for k, v in os.environ.items() if k not in _VARIABLES_MANDATAIRE}
        e.update(ajouts)
        return e

    def _nettoyer(self) -> None:
        for s in self._serveurs:
            try:
                s.arreter()
            except Exception:
                pass
        subprocess.run(["umount", "-n", "-l", str(self.dossier)], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dossier, ignore_errors=True)


def dans_le_banc() -> bool:
    return os.environ.get(_MARQUEUR) in ("1", "pret")


def entrer(noms: Iterable[str] = ()) -> Banc:
    """Ré-exécute le processus courant dans le banc (ne revient pas), ou, dans
    le banc, le prépare une fois et le rend. `noms` s'ajoute aux noms par
    défaut."""
    global _banc
    if _banc is not None:
        for n in noms:
            _banc.ajouter_nom(n)
        return _banc
    if os.environ.get(_MARQUEUR) == "pret":
        raise RuntimeError("banc réseau : seul le processus du test appelle entrer()")
    if os.environ.get(_MARQUEUR) != "1":
        if os.geteuid() != 0:
            sys.exit("banc réseau : il faut être root (unshare --net --mount)")
        env = dict(os.environ)
        env[_MARQUEUR] = "1"
        sys.stdout.flush()
        sys.stderr.flush()
        cmd = ["unshare", "--mount", "--net", "--pid", "--fork", "--mount-proc",
               "--propagation", "private", "--kill-child",
               sys.executable, *sys.orig_argv[1:]]
        os.execvpe("unshare", cmd, env)
    os.environ[_MARQUEUR] = "pret"  # les enfants ne se ré-exécutent pas
    _banc = Banc([*NOMS_PAR_DEFAUT, *noms])
    return _banc
