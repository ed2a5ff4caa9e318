// Règles d'adresse de l'appairage : liste blanche compilée, motifs d'hôte,
// normalisation d'une adresse d'instance. Règles pures (aucun fichier,
// aucun réseau).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plateforme/sol/resultat.hpp"
#include "plateforme/web/url.hpp"

namespace orniq::appairage {

// Domaine du service : les instances sont https://<entreprise>.velmo.cloud/.
inline constexpr const char* DOMAINE_SERVICE = "velmo.cloud";

enum class GenreErreurAdresse { Vide, Illisible, PasHttps, Inconnue };
struct ErreurAdresse {
  GenreErreurAdresse genre;
  std::string hote;  // Inconnue seulement
  std::string texte() const;
};

std::vector<std::string> liste_blanche();
// Motifs d'hôte d'un texte de liste blanche (tableau JSON de chaînes) ;
// invariant cassé « liste-blanche.json lisible » s'il ne se lit pas.
std::vector<std::string> motifs_de_liste(std::string_view texte);
bool hote_dans_motifs(std::string_view hote, const std::vector<std::string>& motifs);
std::vector<std::string> nettoyer_motifs(const std::vector<std::string>& entrees);
bool hote_dans_liste(std::string_view hote);
std::expected<plateforme::Url, ErreurAdresse> normaliser_adresse(std::string_view adresse);
// L'erreur commence déjà par PREFIXE_DEFINITIF.
plateforme::Resultat<plateforme::Url> verifier_instance_enregistree(std::optional<std::string_view> url);

}  // namespace orniq::appairage
