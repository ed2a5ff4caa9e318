/*
 * Fills text templates in two ways: positional "{}" slots taken in order, or one named pattern
 * replaced everywhere. In both, the search resumes after the inserted text, so inserted values are
 * never scanned again.
 */
#include "plateforme/texte/modele.hpp"

namespace plateforme::inline texte {

std::string remplir(std::string modele, std::initializer_list<std::string_view> valeurs) {
  std::size_t depart = 0;
  for (auto v : valeurs) {
    auto p = modele.find("{}", depart);
    if (p == std::string::npos) break;
    modele.replace(p, 2, v);
    // Searching from the end of the inserted value keeps "{}" inside a value literal. Example: "a
    // {} b {}" with {"x{}", "y"} gives "a x{} b y".
    depart = p + v.size();
  }
  return modele;
}

void remplacer_tout(std::string& texte, std::string_view motif, std::string_view valeur) {
  std::size_t pos = 0;
  while ((pos = texte.find(motif, pos)) != std::string::npos) {
    texte.replace(pos, motif.size(), valeur);
    // Skipping past the replacement stops a value that contains motif from being replaced again.
    pos += valeur.size();
  }
}

}  // namespace plateforme::inline texte
