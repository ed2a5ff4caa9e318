// Paquets Debian : la version que le paquet déclare lui-même.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "plateforme/sol/resultat.hpp"

namespace plateforme::majour {

// Borne du fichier control lu dans un paquet.
inline constexpr std::size_t TAILLE_MAX_CONTROLE = std::size_t{1024} * 1024;

// Champ « Version » du premier paragraphe d'un fichier control.
Resultat<std::string> version_du_controle(std::string_view controle);

// Version amont d'une version Debian « [époque:]amont[-révision] » : sans
// l'époque (chiffres avant le premier deux-points) ni la révision (après le
// dernier tiret). Une époque qui n'est pas un nombre, ou une partie amont
// vide, est une erreur.
Resultat<std::string> version_amont(std::string_view version_debian);

// Le paquet est celui que le manifeste annonce : sa version amont est
// exactement la version du manifeste (une révision Debian -1, -2… n'y
// change rien). Toute autre version, plus ancienne comme plus récente, est
// refusée : seuls les octets sont signés, un ancien paquet signé ne doit pas
// pouvoir être offert sous une version plus grande.
ResultatVide verifier_version_paquet(std::string_view version_debian, std::string_view version_manifeste);

// Version déclarée par un .deb : membre control.tar(.gz|.xz|.zst) de
// l'archive ar, fichier ./control de ce membre.
Resultat<std::string> version_du_paquet_debian(const std::string& chemin);

}  // namespace plateforme::majour
