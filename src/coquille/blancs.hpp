// Blancs au sens de la propriété Unicode White_Space, sur du texte UTF-8.
// Les adresses tapées et les noms d'instance viennent de l'extérieur : on ne
// se contente pas des blancs ASCII (une espace insécable doit compter).
#pragma once

#include <string_view>

namespace orniq {

// Vrai pour les points de code de White_Space : U+0009..U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000.
bool est_blanc_unicode(char32_t c);

// Retire les blancs des deux bouts. Un octet UTF-8 mal formé arrête le
// retrait de ce côté (il n'est pas un blanc).
std::string_view sans_blancs_unicode(std::string_view texte);

}  // namespace orniq
