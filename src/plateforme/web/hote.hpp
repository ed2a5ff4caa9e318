// Hôtes des adresses (standard URL du WHATWG) : IPv4, IPv6, domaine (IDNA
// par ICU), hôte opaque.
#pragma once

#include <string>
#include <string_view>

#include "plateforme/sol/resultat.hpp"

namespace plateforme::inline web {

// Hôte sérialisé à partir du texte entre « // » et le port ; opaque pour les
// schémas non spéciaux (ni IDNA ni IPv4).
Resultat<std::string> analyser_hote(std::u32string_view entree, bool opaque);

// Domaine vers ASCII au sens du standard URL (UTS #46 via ICU), exposé pour
// les tests de toascii.json.
Resultat<std::string> domaine_vers_ascii(std::string_view domaine, bool strict = false);

}  // namespace plateforme::inline web
