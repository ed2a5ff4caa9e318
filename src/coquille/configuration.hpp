// Appairage enregistré : "config.json" dans un dossier donné.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "coquille/enregistrements.hpp"
#include "plateforme/sol/resultat.hpp"

namespace orniq {

inline constexpr const char* NOM_FICHIER_CONFIGURATION = "config.json";

// Au-delà, "config.json" est illisible comme un fichier mal formé : un
// appairage tient en quelques centaines d'octets.
inline constexpr std::size_t TAILLE_MAX_CONFIGURATION = std::size_t{1024} * 1024;

// Jamais d'erreur : tout problème donne rien.
std::optional<Configuration> charger_configuration(const std::string& dossier);
// Remplacement atomique ; l'erreur est le texte d'E/S (« … (os error N) »).
plateforme::ResultatVide enregistrer_configuration(const std::string& dossier, const Configuration& c);
plateforme::ResultatVide supprimer_configuration(const std::string& dossier);
// Efface les fichiers temporaires d'écriture de "config.json" qu'un arrêt
// brutal a laissés (plateforme::nettoyer_temporaires_abandonnes) : jamais le fichier
// d'échange, la sauvegarde ou le lien d'un éditeur ou de l'utilisateur.
void nettoyer_temporaires(const std::string& dossier);

}  // namespace orniq
