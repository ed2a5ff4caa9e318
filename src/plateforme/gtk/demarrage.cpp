// Démarrage avec la session : l'entrée XDG autostart (voir entree_bureau).
#include "plateforme/gtk/demarrage.hpp"
#include "plateforme/bureau/entree_bureau.hpp"

namespace plateforme::gtk {

// Each method rebuilds the autostart entry from the three fields. A failure to build it is
// returned as is; otherwise the entry's own result is passed back.
Resultat<bool> Demarrage::actif() const {
  auto e = EntreeDemarrage::pour(nom_produit, programme, arguments);
  if (!e) return std::unexpected(e.error());
  return e->allumee();
}

ResultatVide Demarrage::activer() const {
  auto e = EntreeDemarrage::pour(nom_produit, programme, arguments);
  if (!e) return std::unexpected(e.error());
  return e->allumer();
}

ResultatVide Demarrage::desactiver() const {
  auto e = EntreeDemarrage::pour(nom_produit, programme, arguments);
  if (!e) return std::unexpected(e.error());
  return e->eteindre();
}

}  // namespace plateforme::gtk
