// Notifications de bureau (provisoire).
#include "plateforme/gtk/bureau.hpp"

namespace plateforme::gtk {

ResultatVide notifier(const std::string&, const std::string&, const std::string&) {
  return echec("notifications indisponibles");
}

}  // namespace plateforme::gtk
