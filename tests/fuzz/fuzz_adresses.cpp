// Cible libFuzzer de la normalisation des adresses d'instance : aucune
// entrée ne doit planter, et toute adresse admise doit avoir la forme
// canonique et se normaliser en elle-même.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "coquille/appairage.hpp"

namespace ap = orniq::appairage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  auto r = ap::normaliser_adresse(texte);
  if (!r) {
    // Le texte d'erreur se construit toujours ; Inconnue seule porte un hôte.
    (void)r.error().texte();
    if (r.error().genre != ap::GenreErreurAdresse::Inconnue && !r.error().hote.empty()) std::abort();
    return 0;
  }
  const std::string& href = r->texte();
  auto hote = r->hote();
  if (!hote || !href.starts_with("https://") || !href.ends_with("/") || !ap::hote_dans_liste(*hote)) std::abort();
  for (char c : href) {
    if (c >= 'A' && c <= 'Z') std::abort();
  }
  if (r->port() == std::uint16_t{443} || !r->username().empty() || !r->password().empty() ||
      r->pathname() != "/" || !r->search().empty() || !r->hash().empty()) {
    std::abort();
  }
  auto encore = ap::normaliser_adresse(href);
  if (!encore || encore->texte() != href) std::abort();
  return 0;
}
