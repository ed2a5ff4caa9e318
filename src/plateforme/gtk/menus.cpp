// Éléments de menu de la zone de notification (provisoire).
#include "plateforme/gtk/bureau.hpp"

namespace plateforme::gtk {

struct Menus::Interne {};

Menus::Menus() : interne_(std::make_unique<Interne>()) {}
Menus::~Menus() = default;

Resultat<std::uint64_t> Menus::creer(const DescriptionElement&) { return echec("menus indisponibles"); }
ResultatVide Menus::definir_texte(std::uint64_t, const std::string&) { return echec("menus indisponibles"); }
ResultatVide Menus::activer(std::uint64_t, bool) { return echec("menus indisponibles"); }
Resultat<bool> Menus::coche(std::uint64_t) { return echec("menus indisponibles"); }
ResultatVide Menus::cocher(std::uint64_t, bool) { return echec("menus indisponibles"); }

}  // namespace plateforme::gtk
