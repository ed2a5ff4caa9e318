/*
 * Decodes and encodes UTF-8 around a single reader, lire_point_de_code. Each scanning function
 * calls it in a loop and drops the returned length from the front of its view. utf8_valide stops
 * at the first faulty sequence. decoder_utf8 and utf8_rendu_valide put U+FFFD in its place.
 * premiers_caracteres counts characters using only lead-byte lengths, so it never decodes.
 */
#include "plateforme/texte/utf8.hpp"

#include <algorithm>

namespace plateforme::inline texte {

PointDeCode lire_point_de_code(std::string_view texte) {
  // The caller must pass non-empty text.
  const auto o = static_cast<unsigned char>(texte[0]);
  if (o < 0x80) return {o, 1, true};
  std::size_t besoin;
  char32_t c;
  // bas and haut bound only the first continuation byte. E0 needs A0–BF (anything lower would be
  // an overlong form below U+0800), ED needs 80–9F (anything higher encodes a surrogate), F0 needs
  // 90–BF (overlong), and F4 needs 80–8F (anything higher is above U+10FFFF).
  unsigned char bas = 0x80, haut = 0xBF;
  if (o >= 0xC2 && o <= 0xDF) {
    besoin = 1;
    c = o & 0x1F;
  } else if (o >= 0xE0 && o <= 0xEF) {
    if (o == 0xE0) bas = 0xA0;
    if (o == 0xED) haut = 0x9F;
    besoin = 2;
    c = o & 0x0F;
  } else if (o >= 0xF0 && o <= 0xF4) {
    if (o == 0xF0) bas = 0x90;
    if (o == 0xF4) haut = 0x8F;
    besoin = 3;
    c = o & 0x07;
  } else {
    // This covers stray continuation bytes 80–BF, C0, C1 and F5–FF. Each consumes exactly one
    // byte.
    return {REMPLACEMENT, 1, false};
  }
  std::size_t j = 1;
  for (; j <= besoin; ++j) {
    // A truncated sequence covers the bytes read so far. Example: "E2 82" at the end of the text
    // gives length 2.
    if (j >= texte.size()) return {REMPLACEMENT, j, false};
    const auto suite = static_cast<unsigned char>(texte[j]);
    // The offending byte is not consumed. Example: "E2 41" gives {FFFD, 1, false}, and 0x41 is
    // then read as the next code point.
    if (suite < bas || suite > haut) return {REMPLACEMENT, j, false};
    // Only the first continuation byte has the narrowed range; the later ones accept 80–BF.
    bas = 0x80;
    haut = 0xBF;
    c = (c << 6) | (suite & 0x3F);
  }
  // The loop leaves j at besoin+1, the full length. Example: "€" is E2 82 AC: c = 2, then 0x82,
  // then 0x20AC, with j = 3.
  return {c, j, true};
}

bool utf8_valide(std::string_view texte) {
  while (!texte.empty()) {
    const auto p = lire_point_de_code(texte);
    if (!p.valide) return false;
    texte.remove_prefix(p.longueur);
  }
  return true;
}

std::u32string decoder_utf8(std::string_view octets) {
  std::u32string sortie;
  // There are never more code points than bytes, so this reserve is enough.
  sortie.reserve(octets.size());
  while (!octets.empty()) {
    const auto p = lire_point_de_code(octets);
    sortie.push_back(p.valeur);
    octets.remove_prefix(p.longueur);
  }
  return sortie;
}

std::string utf8_rendu_valide(std::string_view octets) {
  std::string sortie;
  sortie.reserve(octets.size());
  while (!octets.empty()) {
    // This fast path gives the same result as the reader, which also returns length 1 for an ASCII
    // byte.
    if (static_cast<unsigned char>(octets[0]) < 0x80) {
      sortie.push_back(octets[0]);
      octets.remove_prefix(1);
      continue;
    }
    const auto p = lire_point_de_code(octets);
    // A faulty sequence yields REMPLACEMENT, which is written as EF BF BD.
    ajouter_utf8(sortie, p.valeur);
    octets.remove_prefix(p.longueur);
  }
  return sortie;
}

void ajouter_utf8(std::string& sortie, char32_t c) {
  if (c < 0x80) {
    sortie.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    sortie.push_back(static_cast<char>(0xC0 | (c >> 6)));
    sortie.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    sortie.push_back(static_cast<char>(0xE0 | (c >> 12)));
    sortie.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    sortie.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // Example: U+1F600 gives F0 9F 98 80.
    sortie.push_back(static_cast<char>(0xF0 | (c >> 18)));
    sortie.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    sortie.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    sortie.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string vers_utf8(std::u32string_view texte) {
  std::string sortie;
  // The reserve is a lower bound, since a non-ASCII code point takes 2 to 4 bytes.
  sortie.reserve(texte.size());
  for (char32_t c : texte) ajouter_utf8(sortie, c);
  return sortie;
}

std::string_view premiers_caracteres(std::string_view texte, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t compte = 0; compte < n && pos < texte.size(); ++compte) {
    // Un octet invalide compte pour un caractère : on avance quand même.
    std::size_t l = longueur_annoncee(static_cast<unsigned char>(texte[pos]));
    // The clamp keeps a truncated final sequence from going past the end. Example: "aé" with n = 1
    // gives "a", and with n = 2 it gives the whole string.
    pos = std::min(texte.size(), pos + l);
  }
  return texte.substr(0, pos);
}

}  // namespace plateforme::inline texte
