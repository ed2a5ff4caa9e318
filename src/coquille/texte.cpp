#include "coquille/texte.hpp"

#include <algorithm>
#include <cstdint>

namespace orniq {

namespace {

bool blanc_unicode(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Longueur de la séquence UTF-8 qui commence par cet octet (1 pour un octet
// invalide : on avance quand même).
std::size_t longueur_sequence(unsigned char o) {
  if (o < 0x80) return 1;
  if ((o & 0xE0) == 0xC0) return 2;
  if ((o & 0xF0) == 0xE0) return 3;
  if ((o & 0xF8) == 0xF0) return 4;
  return 1;
}

char32_t decoder(std::string_view t, std::size_t pos, std::size_t n) {
  auto o = static_cast<unsigned char>(t[pos]);
  if (n == 1) return o;
  char32_t c = o & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(t[pos + i]) & 0x3F);
  return c;
}

}  // namespace

std::string_view rogner_blancs_unicode(std::string_view texte) {
  std::size_t debut = 0;
  while (debut < texte.size()) {
    std::size_t n = longueur_sequence(static_cast<unsigned char>(texte[debut]));
    if (debut + n > texte.size() || !blanc_unicode(decoder(texte, debut, n))) break;
    debut += n;
  }
  std::size_t fin = texte.size();
  while (fin > debut) {
    std::size_t p = fin - 1;
    while (p > debut && (static_cast<unsigned char>(texte[p]) & 0xC0) == 0x80) --p;
    std::size_t n = longueur_sequence(static_cast<unsigned char>(texte[p]));
    if (p + n != fin || !blanc_unicode(decoder(texte, p, n))) break;
    fin = p;
  }
  return texte.substr(debut, fin - debut);
}

std::string_view premiers_caracteres(std::string_view texte, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t compte = 0; compte < n && pos < texte.size(); ++compte) {
    std::size_t l = longueur_sequence(static_cast<unsigned char>(texte[pos]));
    pos = std::min(texte.size(), pos + l);
  }
  return texte.substr(0, pos);
}

bool egal_sans_casse_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace orniq
