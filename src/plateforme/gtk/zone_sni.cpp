// Icône de la zone de notification (provisoire).
#include "plateforme/gtk/bureau.hpp"

namespace plateforme::gtk {

Resultat<std::unique_ptr<IconeSni>> IconeSni::creer(Menus&, const ConstructeurIcone&, const std::string&,
                                                    std::function<void(std::string)>,
                                                    std::function<void(const EvenementIcone&)>) {
  return echec("icône indisponible");
}

}  // namespace plateforme::gtk
