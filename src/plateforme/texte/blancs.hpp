// Retrait des blancs aux bouts d'un texte. Blancs Unicode (propriété
// White_Space, sur du texte UTF-8) pour ce qui vient d'une personne : une
// adresse tapée, un nom d'instance (une espace insécable doit compter).
// Blancs ASCII d'un format (HTTP, contrôle Debian…) : chacun a sa liste.
#pragma once

#include <string_view>

namespace plateforme::inline texte {

// Vrai pour les points de code de White_Space : U+0009..U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000.
bool est_blanc_unicode(char32_t c);

// Retire les blancs des deux bouts. Un octet UTF-8 mal formé arrête le
// retrait de ce côté (il n'est pas un blanc).
std::string_view sans_blancs_unicode(std::string_view texte);

// Retire des deux bouts (ou de la fin) les octets de la liste blancs.
constexpr std::string_view rogner_fin(std::string_view texte, std::string_view blancs) {
  while (!texte.empty() && blancs.find(texte.back()) != std::string_view::npos) texte.remove_suffix(1);
  return texte;
}
constexpr std::string_view rogner(std::string_view texte, std::string_view blancs) {
  while (!texte.empty() && blancs.find(texte.front()) != std::string_view::npos) texte.remove_prefix(1);
  return rogner_fin(texte, blancs);
}

}  // namespace plateforme::inline texte
