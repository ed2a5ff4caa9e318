// Texte d'une erreur du système, le même partout : message puis
// « (os error N) ». Sûr entre fils (jamais std::strerror).
#pragma once

#include <string>

#include "plateforme/sol/resultat.hpp"

namespace plateforme::inline systeme {

std::string texte_erreur_systeme(int code);

// Échec dont le texte est celui de l'erreur du système.
inline std::unexpected<std::string> echec_systeme(int code) { return echec(texte_erreur_systeme(code)); }

}  // namespace plateforme::inline systeme
