// Paquets Debian : la version que le paquet déclare lui-même.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "plateforme/sol/resultat.hpp"

namespace plateforme::majour {

// Borne du fichier control lu dans un paquet.
inline constexpr std::size_t TAILLE_MAX_CONTROLE = 1024 * 1024;

// Champ « Version » du premier paragraphe d'un fichier control.
Resultat<std::string> version_du_controle(std::string_view controle);

// Version déclarée par un .deb : membre control.tar(.gz|.xz|.zst) de
// l'archive ar, fichier ./control de ce membre.
Resultat<std::string> version_du_paquet_debian(const std::string& chemin);

}  // namespace plateforme::majour
