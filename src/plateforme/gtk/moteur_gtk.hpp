// Vrai moteur de la plateforme : GTK 3 + WebKitGTK 4.1 + GIO/D-Bus. Aucun type
// GTK ici : la coquille n'en prend que la fabrique.
#pragma once

#include <memory>
#include <string_view>

#include "plateforme/noyau/moteur.hpp"

namespace plateforme::gtk {

// Hôte sous lequel les pages embarquées sont servies : un nom sous .invalid,
// qu'aucun réseau ne résout jamais.
inline constexpr std::string_view HOTE_LOCAL = "coquille.invalid";
// Schéma des pages embarquées et schéma du pont de commandes.
inline constexpr std::string_view SCHEMA_LOCAL = "orniq";
inline constexpr std::string_view SCHEMA_IPC = "orniq-ipc";

std::unique_ptr<plateforme::Moteur> creer_moteur();

}  // namespace plateforme::gtk
