/*
 * Sorts ASCII bytes into the nested URL percent-encode sets and appends code points to a string,
 * either as-is or as one "%XX" per UTF-8 byte. It also turns "%XX" triplets back into raw bytes.
 * Each set is tested by asking the next smaller set and then checking its own extra characters, so
 * the nesting stated in the header comes from the recursion.
 */
#include "plateforme/texte/pourcent.hpp"

#include "plateforme/texte/ascii.hpp"
#include "plateforme/texte/utf8.hpp"

namespace plateforme::inline texte {

bool dans_ensemble(unsigned char o, EnsemblePourcent e) {
  // Control bytes below 0x20, DEL and every non-ASCII byte are in every set, so C0 adds nothing
  // beyond this test.
  if (o < 0x20 || o > 0x7E) return true;
  switch (e) {
    case EnsemblePourcent::C0:
      return false;
    case EnsemblePourcent::Fragment:
      return o == ' ' || o == '"' || o == '<' || o == '>' || o == '`';
    case EnsemblePourcent::Requete:
      return o == ' ' || o == '"' || o == '#' || o == '<' || o == '>';
    case EnsemblePourcent::RequeteSpeciale:
      return dans_ensemble(o, EnsemblePourcent::Requete) || o == '\'';
    case EnsemblePourcent::Chemin:
      return dans_ensemble(o, EnsemblePourcent::Requete) || o == '?' || o == '^' || o == '`' || o == '{' ||
             o == '}';
    case EnsemblePourcent::Utilisateur:
      // The range '[' to '^' covers '[', '\', ']' and '^'.
      return dans_ensemble(o, EnsemblePourcent::Chemin) || o == '/' || o == ':' || o == ';' || o == '=' ||
             o == '@' || (o >= '[' && o <= '^') || o == '|';
  }
  // This is reached only for a value outside the enumerators, and it falls back to encoding.
  return true;
}

void encoder_pourcent(std::string& sortie, char32_t c, EnsemblePourcent e) {
  static constexpr char HEXA[] = "0123456789ABCDEF";
  // Example: '"' with Fragment gives "%22". 'é' (U+00E9) is not ASCII, so it becomes the UTF-8
  // bytes C3 A9 and then "%C3%A9".
  if (c < 0x80 && !dans_ensemble(static_cast<unsigned char>(c), e)) {
    sortie.push_back(static_cast<char>(c));
    return;
  }
  // Hors ASCII, chaque octet UTF-8 est dans tous les ensembles.
  std::string octets;
  ajouter_utf8(octets, c);
  for (char octet : octets) {
    const auto o = static_cast<unsigned char>(octet);
    sortie.push_back('%');
    // The high nibble comes first, then the low one, both as uppercase hex digits.
    sortie.push_back(HEXA[o >> 4]);
    sortie.push_back(HEXA[o & 0xF]);
  }
}

std::string encoder_pourcent(std::u32string_view texte, EnsemblePourcent e) {
  std::string sortie;
  // The reserve is only a lower bound, because each encoded character takes three or more bytes.
  sortie.reserve(texte.size());
  for (char32_t c : texte) encoder_pourcent(sortie, c, e);
  return sortie;
}

std::string decoder_pourcent(std::string_view octets) {
  std::string sortie;
  sortie.reserve(octets.size());
  for (std::size_t i = 0; i < octets.size(); ++i) {
    // Two bytes must follow the '%'. A "%4" at the end is copied literally.
    if (octets[i] == '%' && i + 2 < octets.size()) {
      const int h = valeur_hexa(static_cast<unsigned char>(octets[i + 1]));
      const int l = valeur_hexa(static_cast<unsigned char>(octets[i + 2]));
      if (h >= 0 && l >= 0) {
        // Example: "%41" gives 4*16+1 = 65, which is 'A'. For "%zz", valeur_hexa rejects the
        // digits, so '%', 'z' and 'z' are copied one by one.
        sortie.push_back(static_cast<char>(h * 16 + l));
        // This skips the two hex digits; the loop's ++i then moves past the triplet.
        i += 2;
        continue;
      }
    }
    sortie.push_back(octets[i]);
  }
  return sortie;
}

}  // namespace plateforme::inline texte
