// Versions sémantiques (SemVer 2.0.0).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plateforme/sol/resultat.hpp"

namespace plateforme::inline noyau {

struct Version {
  std::uint64_t majeure = 0, mineure = 0, correctif = 0;
  std::string pre_version;   // sans le « - », vide s'il n'y en a pas
  std::string construction;  // sans le « + », vide s'il n'y en a pas
  static Resultat<Version> analyser(std::string_view texte);
  std::string texte() const;
};
// Ordre de précédence SemVer (la construction ne compte pas).
int comparer(const Version& a, const Version& b);

}  // namespace plateforme::inline noyau
