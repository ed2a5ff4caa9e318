// Module zone : icône "principal" de la zone de notification et son menu.
#pragma once

#include <string>
#include <string_view>

#include "plateforme/noyau/application.hpp"

namespace orniq::zone {

inline constexpr const char* ID_ICONE = "principal";

plateforme::ResultatVide construire_zone(const plateforme::Application& app);
void menu_zone(const plateforme::ElementMenu& demarrage, const plateforme::Application& app, std::string_view id);
void clic_zone(const plateforme::Application& app, const plateforme::EvenementIcone& evenement);
void basculer_demarrage(const plateforme::Application& app, const plateforme::ElementMenu& demarrage);
void infobulle_zone(const plateforme::Application& app, std::string texte);

}  // namespace orniq::zone
