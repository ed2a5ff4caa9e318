// Texte d'une erreur du système, le même partout : message puis
// « (os error N) ». Sûr entre fils (jamais std::strerror).
#pragma once

#include <string>

namespace plateforme::inline systeme {

std::string texte_erreur_systeme(int code);

}  // namespace plateforme::inline systeme
