// Démarrage avec la session (provisoire).
#include "plateforme/gtk/bureau.hpp"

namespace plateforme::gtk {

Resultat<bool> Demarrage::actif() const { return echec("démarrage indisponible"); }
ResultatVide Demarrage::activer() const { return echec("démarrage indisponible"); }
ResultatVide Demarrage::desactiver() const { return echec("démarrage indisponible"); }

}  // namespace plateforme::gtk
