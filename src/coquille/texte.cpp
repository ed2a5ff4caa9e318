#include "coquille/texte.hpp"

#include <algorithm>
#include <cstdint>

namespace orniq {

namespace {

// Longueur de la séquence UTF-8 qui commence par cet octet (1 pour un octet
// invalide : on avance quand même).
std::size_t longueur_sequence(unsigned char o) {
  if (o < 0x80) return 1;
  if ((o & 0xE0) == 0xC0) return 2;
  if ((o & 0xF0) == 0xE0) return 3;
  if ((o & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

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
