// Remise d'une adresse au programme par défaut du système : quels schémas
// sortent, et quel geste de l'utilisateur le permet.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace plateforme {

// Schémas que le système reçoit : le web, le courriel et le téléphone
// (tel:, sip:, sips:, callto:) ; jamais smb:, ssh:, file:… Le schéma est
// comparé en minuscules, tel que l'analyseur d'adresses le donne.
bool schema_remis(std::string_view schema);

// Gestes de l'utilisateur reçus par une vue : chaque clic ou appui de touche
// permet une seule remise, pendant DELAI. La répétition automatique d'une
// touche tenue n'est pas un geste : seul le premier appui compte, jusqu'au
// relâchement.
class Gestes {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::seconds DELAI{5};

  void clic(Instant t);
  void touche_enfoncee(unsigned code, Instant t);
  void touche_relachee(unsigned code);
  // Focus perdu : un relâchement ne nous parviendra peut-être jamais.
  void oublier_touches();
  // Vrai une fois pour un geste de moins de DELAI, qui est alors pris.
  bool prendre(Instant t);

 private:
  static constexpr std::size_t TOUCHES_MAX = 16;
  Instant dernier_{};
  bool pris_ = true;
  unsigned tenues_[TOUCHES_MAX] = {};
  std::size_t nombre_tenues_ = 0;
};

}  // namespace plateforme
