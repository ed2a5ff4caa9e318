// Noms sous lesquels les moteurs servent les pages embarquées et le pont des
// commandes : les mêmes pour le vrai moteur, le moteur d'essai et le script
// du pont.
#pragma once

#include <string_view>

namespace plateforme::inline noyau {

// Hôte des pages embarquées : un nom sous .invalid, qu'aucun réseau ne
// résout jamais.
inline constexpr std::string_view HOTE_LOCAL = "coquille.invalid";
// Schéma des pages embarquées et schéma du pont de commandes.
inline constexpr std::string_view SCHEMA_LOCAL = "orniq";
inline constexpr std::string_view SCHEMA_IPC = "orniq-ipc";

}  // namespace plateforme::inline noyau
