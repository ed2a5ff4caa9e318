// Fichiers compilés dans le programme : pages (flux brotli), documents de
// configuration, icône. Aucun n'est lu sur le disque à l'exécution.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orniq::config {

struct FichierEmbarque {
  std::string_view nom;  // "ui/appairage.html.br", "config/liste-blanche.json"…
  std::span<const std::uint8_t> donnees;
};

const std::vector<FichierEmbarque>& fichiers_embarques();

// Le fichier de ce nom ; vide s'il n'existe pas.
std::span<const std::uint8_t> fichier(std::string_view nom);
inline std::string_view texte(std::string_view nom) {
  auto d = fichier(nom);
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

}  // namespace orniq::config
