// Entrée de démarrage avec la session (XDG autostart) : règles pures, sans
// GTK, et lecture/écriture du fichier.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plateforme/sol/resultat.hpp"
// Fichiers et erreurs du système : définis là, ré-exportés pour les appelants.
#include "plateforme/systeme/erreur.hpp"
#include "plateforme/systeme/fichiers.hpp"

namespace plateforme::inline bureau {

// Un argument de la clé Exec d'une entrée de bureau : entre guillemets quand
// un caractère réservé l'exige ; puis « % » doublé et échappements de chaîne.
std::string argument_exec(std::string_view argument);

// Texte complet de l'entrée (groupe [Desktop Entry]).
std::string texte_entree_demarrage(std::string_view nom, std::string_view programme,
                                   const std::vector<std::string>& arguments);

// Vrai sauf si l'utilisateur l'a éteinte : Hidden=true ou
// X-GNOME-Autostart-enabled=false dans le groupe [Desktop Entry].
bool entree_allumee(std::string_view texte);

// Opérations sur l'entrée <dossier>/autostart/<nom>.desktop.
struct EntreeDemarrage {
  std::string chemin;  // fichier .desktop
  std::string nom;
  std::string programme;
  std::vector<std::string> arguments;

  static Resultat<EntreeDemarrage> pour(std::string nom, std::string programme,
                                        std::vector<std::string> arguments);
  Resultat<bool> allumee() const;
  ResultatVide allumer() const;
  ResultatVide eteindre() const;
};

}  // namespace plateforme::inline bureau
