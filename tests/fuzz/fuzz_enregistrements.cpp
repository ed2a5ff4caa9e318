// Cible libFuzzer des lecteurs d'enregistrements : aucun texte ne doit les
// faire planter, et tout enregistrement lu doit se relire à l'identique
// après écriture, sous les deux formes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "coquille/enregistrements.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);

  if (auto c = orniq::lire_configuration(texte)) {
    if (orniq::lire_configuration(orniq::ecrire_configuration(*c)) != *c) std::abort();
    if (orniq::lire_configuration(orniq::ecrire_configuration_indentee(*c)) != *c) std::abort();
  }

  auto strict = orniq::lire_identite_stricte(texte);
  auto sonde = orniq::lire_identite(texte);
  // La sonde ne refuse en plus que les noms blancs.
  if (!strict && sonde) std::abort();
  if (sonde && *sonde != *strict) std::abort();
  if (strict && !sonde && sonde.error() != orniq::ErreurInstance::SansNom) std::abort();

  if (auto n = orniq::lire_nature(texte)) {
    if (orniq::lire_nature(orniq::ecrire_nature(*n)) != *n) std::abort();
  }
  return 0;
}
