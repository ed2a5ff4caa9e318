// Réglages du moteur web que la coquille applique, en un seul endroit : le
// programme de comparaison des mesures (tests/mesures/moteur_nu) prend les
// mêmes, pour que le plancher suive la coquille quand ils changent.
#pragma once

#include <webkit2/webkit2.h>

namespace plateforme::gtk::reglages {

// Avant GTK et le premier processus web : l'environnement que ceux-ci lisent.
void preparer_processus();

// Le contexte des vues, sur ce gestionnaire de données (non pris) : pression
// mémoire, modèle de cache, bac à sable des processus web (bac_a_sable : la
// coquille l'a essayé, EssaiBacASable). À compléter ici, non ailleurs, de
// tout réglage du contexte qui change le coût du moteur.
WebKitWebContext* creer_contexte(WebKitWebsiteDataManager* gestion, bool bac_a_sable = true);

// Réglages des vues (référence à l'appelant).
WebKitSettings* creer_reglages_vues();

}  // namespace plateforme::gtk::reglages
