/*
 * Trims Unicode White_Space from both ends of UTF-8 text, returning a view without copying. A
 * strict decoder reads one code point at a time from the front. At the back, the start of the last
 * code point is found by walking back over continuation bytes, and that code point is decoded the
 * same way. Trimming on each side stops at the first character that is not white or not well
 * formed.
 */
#include "coquille/blancs.hpp"

#include <cstddef>
#include <optional>

namespace orniq {

namespace {

struct PointDeCode {
  char32_t valeur;
  std::size_t longueur;
};

// Décode le point de code qui commence à texte[0] ; rien s'il est mal formé.
std::optional<PointDeCode> decoder(std::string_view texte) {
  if (texte.empty()) return std::nullopt;
  const auto o0 = static_cast<unsigned char>(texte[0]);
  std::size_t n;
  char32_t v;
  if (o0 < 0x80) return PointDeCode{o0, 1};
  // 0xC0 and 0xC1 are refused as lead bytes because they can only start overlong two-byte forms.
  if (o0 >= 0xC2 && o0 <= 0xDF) {
    n = 2;
    v = o0 & 0x1F;
  } else if (o0 >= 0xE0 && o0 <= 0xEF) {
    n = 3;
    v = o0 & 0x0F;
  } else if (o0 >= 0xF0 && o0 <= 0xF4) {
    n = 4;
    v = o0 & 0x07;
  } else {
    return std::nullopt;
  }
  if (texte.size() < n) return std::nullopt;
  for (std::size_t i = 1; i < n; ++i) {
    const auto o = static_cast<unsigned char>(texte[i]);
    if ((o & 0xC0) != 0x80) return std::nullopt;
    v = (v << 6) | (o & 0x3F);
  }
  // Formes trop longues, substituts et au-delà de U+10FFFF.
  if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF)) {
    return std::nullopt;
  }
  return PointDeCode{v, n};
}

}  // namespace

bool est_blanc_unicode(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view sans_blancs_unicode(std::string_view texte) {
  while (auto pc = decoder(texte)) {
    if (!est_blanc_unicode(pc->valeur)) break;
    texte.remove_prefix(pc->longueur);
  }
  while (!texte.empty()) {
    // Début du dernier point de code : au plus trois octets de continuation.
    std::size_t debut = texte.size() - 1;
    while (debut > 0 && texte.size() - debut < 4 && (static_cast<unsigned char>(texte[debut]) & 0xC0) == 0x80) {
      --debut;
    }
    auto pc = decoder(texte.substr(debut));
    // The length check refuses a valid sequence followed by stray continuation bytes. For example,
    // with C3 A0 80 the walk back reaches C3, which decodes only two bytes, so trimming stops.
    if (!pc || pc->longueur != texte.size() - debut || !est_blanc_unicode(pc->valeur)) break;
    texte.remove_suffix(pc->longueur);
  }
  return texte;
}

}  // namespace orniq
