// Service de bureau du moteur GTK : démarrage avec la session (XDG autostart).
#pragma once

#include <string>
#include <vector>

#include "plateforme/sol/resultat.hpp"

namespace plateforme::gtk {

// Démarrage avec la session : $XDG_CONFIG_HOME/autostart/<produit>.desktop.
struct Demarrage {
  std::string nom_produit;             // "ORNIQ"
  std::string programme;               // chemin complet du programme
  std::vector<std::string> arguments;  // {"--minimise"}
  Resultat<bool> actif() const;
  ResultatVide activer() const;
  ResultatVide desactiver() const;
};

}  // namespace plateforme::gtk
