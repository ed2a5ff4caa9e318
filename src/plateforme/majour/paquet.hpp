// Paquets de mise à jour, règles pures : genre d'après les premiers octets,
// noms des fichiers temporaires.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "plateforme/sol/resultat.hpp"

namespace plateforme::majour {

enum class GenrePaquet { Zip, Nsis, Msi, Debian };
// Genre du paquet d'après ses premiers octets.
Resultat<GenrePaquet> genre_paquet(std::span<const std::uint8_t> octets);

// Nom du dossier temporaire (sans les six caractères aléatoires) et du
// fichier d'installateur.
std::string prefixe_dossier(std::string_view nom_application, std::string_view version);
std::string nom_installateur(std::string_view nom_application, std::string_view version,
                             std::string_view extension);

}  // namespace plateforme::majour
