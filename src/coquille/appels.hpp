// Module appels : appel entrant et fin d'appel.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "plateforme/noyau/application.hpp"
#include "plateforme/sol/verrou.hpp"

namespace orniq::appels {

// Incoming numbers are cut to this many characters before they are displayed or notified.
inline constexpr std::size_t LONGUEUR_MAX_NUMERO = 64;
// Minimum gap between two accepted calls. The elapsed time is truncated to whole seconds first, so
// a gap of 1.9 s counts as 1 s and the call is dropped.
inline constexpr std::chrono::seconds ANTI_REBOND_APPEL{2};

struct DernierAppel {
  plateforme::Verrou<std::optional<std::chrono::steady_clock::time_point>> instant_accepte{
      "verrou du dernier appel"};
  static void gerer(plateforme::ConstructeurApplication& constructeur);
  static DernierAppel& obtenir(const plateforme::Application& app);
};

void appel_entrant(const plateforme::Application& app, const std::string& numero);
void fin_appel(const plateforme::Application& app);

}  // namespace orniq::appels
