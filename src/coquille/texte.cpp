#include "coquille/texte.hpp"

#include <algorithm>

#include "plateforme/texte/utf8.hpp"

namespace orniq {

std::string_view premiers_caracteres(std::string_view texte, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t compte = 0; compte < n && pos < texte.size(); ++compte) {
    // Un octet invalide compte pour un caractère : on avance quand même.
    std::size_t l = plateforme::longueur_annoncee(static_cast<unsigned char>(texte[pos]));
    pos = std::min(texte.size(), pos + l);
  }
  return texte.substr(0, pos);
}

}  // namespace orniq
