"""Démarrage du vrai programme : « --minimise », seconde lancée, fermeture de
la fenêtre principale. Vu comme un utilisateur le voit : fenêtres X, codes de
sortie."""

import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from banc.session import Session, attendre  # noqa: E402

TITRE = "ORNIQ"


class TestDemarrage(unittest.TestCase):
    def test_minimise_puis_seconde_lancee(self):
        with Session() as s:
            premier = s.lancer("--minimise")
            # Rien ne se montre : « main » existe mais reste cachée.
            time.sleep(3)
            self.assertTrue(premier.vivant(), premier.erreurs())
            self.assertEqual(s.fenetres(TITRE, visibles=True), [])
            # Une seconde lancée (même avec --minimise) passe la main et sort
            # avec 0 ; la première montre sa fenêtre.
            second = s.lancer("--minimise")
            self.assertEqual(second.attendre_fin(30), 0, second.erreurs())
            fen = s.attendre_fenetre(TITRE, visible=True)
            self.assertTrue(s.visible(fen))
            self.assertTrue(premier.vivant())
            self.assertEqual(len(s.fenetres(TITRE, visibles=True)), 1)

    def test_fermer_main_la_cache_seulement(self):
        with Session() as s:
            p = s.lancer()
            fen = s.attendre_fenetre(TITRE, visible=True)
            s.demander_fermeture(fen)
            attendre(lambda: not s.visible(fen), quoi="que « main » se cache")
            time.sleep(1)
            self.assertTrue(p.vivant(), p.erreurs())
            # Toujours joignable : une seconde lancée la ramène.
            second = s.lancer()
            self.assertEqual(second.attendre_fin(30), 0, second.erreurs())
            attendre(lambda: s.visible(fen), quoi="que « main » revienne")

    def test_argument_approchant_ne_compte_pas(self):
        with Session() as s:
            p = s.lancer("--Minimise", "--minimise=1")
            s.attendre_fenetre(TITRE, visible=True)
            self.assertTrue(p.vivant(), p.erreurs())


if __name__ == "__main__":
    unittest.main()
