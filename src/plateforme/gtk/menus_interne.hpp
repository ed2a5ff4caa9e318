// Intérieur de Menus, partagé avec l'icône qui les exporte (dbusmenu).
#pragma once

#include <libdbusmenu-glib/menuitem.h>

#include <functional>
#include <map>
#include <string>

#include "plateforme/gtk/menus.hpp"
#include "plateforme/gtk/tenir.hpp"

namespace plateforme::gtk {

struct Menus::Interne {
  struct Entree {
    Objet<DbusmenuMenuitem> element;
    gulong signal = 0;
    std::string id;
    DescriptionElement::Genre genre = DescriptionElement::Genre::Element;
    bool actif = true;
    bool coche = false;
  };
  std::map<std::uint64_t, Entree> entrees;
  std::uint64_t suivant = 1;
  // Posé par l'icône qui montre ces éléments : reçoit l'id texte choisi.
  std::function<void(const std::string&)> sur_activation;

  Interne() = default;
  Interne(const Interne&) = delete;
  Interne& operator=(const Interne&) = delete;
  ~Interne();

  // Un clic arrivé par le bus : ignoré sur un élément inactif ; la coche
  // d'une case est basculée avant le gestionnaire.
  void cliquer(std::uint64_t id);
  Entree* trouver(std::uint64_t id);
};

}  // namespace plateforme::gtk
