// Paquets ZIP : extraction sûre et choix de l'installateur.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "plateforme/majour/paquet.hpp"
#include "plateforme/sol/resultat.hpp"

namespace plateforme::majour {

// Extrait une archive ZIP dans dossier et rend le premier installateur
// (.exe ou .msi) du haut du dossier, avec son genre.
Resultat<std::pair<std::string, GenrePaquet>> extraire_zip(std::span<const std::uint8_t> octets,
                                                           const std::string& dossier);

}  // namespace plateforme::majour
