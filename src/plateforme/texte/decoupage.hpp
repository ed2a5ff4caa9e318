// Découpage d'un texte à chaque séparateur (morceaux vides gardés), partagé
// par l'analyseur d'adresses et les règles de version.
#pragma once

#include <string_view>
#include <vector>

namespace plateforme::inline texte {

inline std::vector<std::string_view> decouper(std::string_view s, char sep) {
  std::vector<std::string_view> parties;
  std::size_t debut = 0;
  for (;;) {
    std::size_t fin = s.find(sep, debut);
    if (fin == std::string_view::npos) {
      parties.push_back(s.substr(debut));
      return parties;
    }
    parties.push_back(s.substr(debut, fin - debut));
    debut = fin + 1;
  }
}

}  // namespace plateforme::inline texte
