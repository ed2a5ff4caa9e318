// Appairage enregistré : "config.json" dans un dossier donné.
#pragma once

#include <optional>
#include <string>

#include "coquille/enregistrements.hpp"
#include "plateforme/noyau/resultat.hpp"

namespace orniq {

inline constexpr const char* NOM_FICHIER_CONFIGURATION = "config.json";

// Jamais d'erreur : tout problème donne rien.
std::optional<Configuration> charger_configuration(const std::string& dossier);
// Remplacement atomique ; l'erreur est le texte d'E/S (« … (os error N) »).
plateforme::ResultatVide enregistrer_configuration(const std::string& dossier, const Configuration& c);
plateforme::ResultatVide supprimer_configuration(const std::string& dossier);

}  // namespace orniq
