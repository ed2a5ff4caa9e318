/*
 * Finds an embedded file by exact name through a linear scan.
 */
#include "config/embarque.hpp"

namespace orniq::config {

std::span<const std::uint8_t> fichier(std::string_view nom) {
  for (const auto& f : fichiers_embarques())
    if (f.nom == nom) return f.donnees;
  return {};
}

}  // namespace orniq::config
