"""Le banc réseau lui-même : noms, autorité de test, serveurs programmables,
mandataire CONNECT, nettoyage. Les autres tests de bout en bout en dépendent."""

import http.client
import os
import socket
import subprocess
import ssl
import unittest
import urllib.request

from appui import reseau

BANC = reseau.entrer(["sup.velmo.cloud"])


def ouvrir(url: str, **kw):
    # Contexte par défaut : le faisceau du système, donc l'autorité du banc.
    return urllib.request.urlopen(url, timeout=10, context=ssl.create_default_context(), **kw)


class TestBanc(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = BANC.serveur()

    def test_isolement(self):
        self.assertEqual(os.getpid(), 1)
        for v in ("https_proxy", "HTTPS_PROXY", "http_proxy", "no_proxy"):
            self.assertNotIn(v, os.environ)
        self.assertEqual(socket.gethostbyname("acme.velmo.cloud"), "127.0.0.1")
        self.assertEqual(socket.gethostbyname("sup.velmo.cloud"), "127.0.0.1")
        with self.assertRaises(OSError):
            socket.getaddrinfo("nulle-part.velmo.cloud", 443)

    def test_route_redirection_et_requetes(self):
        self.srv.route("/api/version", reseau.Reponse(200, "é", {"Content-Type": "text/plain; charset=utf-8"}),
                       hote="autre.velmo.cloud")
        self.srv.route("/r", reseau.redirection("https://autre.velmo.cloud/api/version"))
        with ouvrir("https://acme.velmo.cloud/r") as r:
            self.assertEqual((r.status, r.read()), (200, "é".encode()))
        self.assertEqual([(q.hote, q.chemin) for q in self.srv.requetes[-2:]],
                         [("acme.velmo.cloud", "/r"), ("autre.velmo.cloud", "/api/version")])
        with self.assertRaises(urllib.error.HTTPError) as e:
            ouvrir("https://acme.velmo.cloud/absent")
        self.assertEqual(e.exception.code, 404)
        e.exception.close()

    def test_certificat_non_fiable_et_fermeture(self):
        inconnu = BANC.serveur(port=0, non_fiable=True)
        with self.assertRaises(urllib.error.URLError) as e:
            ouvrir(f"https://acme.velmo.cloud:{inconnu.port}/")
        self.assertIsInstance(e.exception.reason, ssl.SSLCertVerificationError)
        muet = BANC.serveur(port=0, fermer_apres_poignee=True)
        c = http.client.HTTPSConnection("acme.velmo.cloud", muet.port, timeout=10,
                                        context=ssl.create_default_context())
        c.request("GET", "/")
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            c.getresponse()
        c.close()

    def test_gio_gnutls(self):
        # Même chemin que WebKit : résolution de GLib, TLS de glib-networking
        # (GnuTLS) qui doit reconnaître l'autorité du banc.
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
        self.srv.route("/gio", reseau.Reponse(200, "gnutls", {"Connection": "close"}))
        client = Gio.SocketClient.new()
        client.set_tls(True)
        client.set_timeout(10)
        cnx = client.connect_to_host("acme.velmo.cloud:443", 443, None)
        cnx.get_output_stream().write_all(b"GET /gio HTTP/1.1\r\nHost: acme.velmo.cloud\r\n\r\n", None)
        entree = cnx.get_input_stream()
        recu = b""
        while True:
            morceau = entree.read_bytes(4096, None).get_data()
            if not morceau:
                break
            recu += morceau
        cnx.close(None)
        self.assertTrue(recu.startswith(b"HTTP/1.1 200"), recu)
        self.assertTrue(recu.endswith(b"gnutls"))
        # Certificat d'une autorité inconnue : refusé par GnuTLS aussi.
        inconnu = BANC.serveur(port=0, non_fiable=True)
        with self.assertRaises(GLib.Error):
            c = client.connect_to_host(f"acme.velmo.cloud:{inconnu.port}", 443, None)
            c.get_output_stream().write_all(b"GET / HTTP/1.1\r\nHost: acme.velmo.cloud\r\n\r\n", None)

    def test_minisign(self):
        pub, sec = BANC.cle_minisign()
        self.assertEqual(len(pub.read_text().splitlines()[1]), 56)
        paquet = BANC.dossier / "paquet.deb"
        paquet.write_bytes(b"contenu")
        for ancien, algo in ((False, "ED"), (True, "Ed")):
            sig = BANC.signer(paquet, sec, ancien=ancien, commentaire="essai")
            lignes = sig.read_text().splitlines()
            self.assertEqual(len(lignes), 4)
            self.assertEqual(lignes[2], "trusted comment: essai")
            import base64
            self.assertEqual(base64.b64decode(lignes[1])[:2], algo.encode())
            subprocess.run(["minisign", "-V", "-p", str(pub), "-m", str(paquet)], check=True,
                           stdout=subprocess.DEVNULL)

    def test_mandataire(self):
        self.srv.route("/m", reseau.Reponse(200, "par le tunnel"))
        m = BANC.mandataire()
        c = http.client.HTTPSConnection("127.0.0.1", m.port, timeout=10, context=ssl.create_default_context())
        c.set_tunnel("acme.velmo.cloud", 443)
        c.request("GET", "/m")
        self.assertEqual(c.getresponse().read(), b"par le tunnel")
        c.close()
        self.assertEqual(m.tunnels, ["acme.velmo.cloud:443"])


if __name__ == "__main__":
    unittest.main()
