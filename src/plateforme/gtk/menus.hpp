// Service de bureau du moteur GTK : éléments de menu de l'icône (dbusmenu).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "plateforme/noyau/application.hpp"

namespace plateforme::gtk {

// Éléments de menu créés avant l'icône ; désignés par un id interne.
class Menus {
 public:
  Menus();
  ~Menus();
  Resultat<std::uint64_t> creer(const DescriptionElement& d);
  ResultatVide definir_texte(std::uint64_t id, const std::string& texte);
  ResultatVide activer(std::uint64_t id, bool actif);
  Resultat<bool> coche(std::uint64_t id);
  ResultatVide cocher(std::uint64_t id, bool coche);

  struct Interne;
  Interne& interne() { return *interne_; }

 private:
  std::unique_ptr<Interne> interne_;
};

}  // namespace plateforme::gtk
