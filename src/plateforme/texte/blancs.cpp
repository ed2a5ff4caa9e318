#include "plateforme/texte/blancs.hpp"

#include <cstddef>
#include <optional>

#include "plateforme/texte/utf8.hpp"

namespace plateforme::inline texte {

namespace {

// Premier point de code du texte ; rien s'il est vide ou mal formé.
std::optional<PointDeCode> decoder(std::string_view texte) {
  if (texte.empty()) return std::nullopt;
  const auto p = lire_point_de_code(texte);
  if (!p.valide) return std::nullopt;
  return p;
}

}  // namespace

bool est_blanc_unicode(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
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
    if (!pc || pc->longueur != texte.size() - debut || !est_blanc_unicode(pc->valeur)) break;
    texte.remove_suffix(pc->longueur);
  }
  return texte;
}

}  // namespace plateforme::inline texte
