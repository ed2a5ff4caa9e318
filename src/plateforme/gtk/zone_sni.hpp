// Service de bureau du moteur GTK : icône de la zone de notification
// (StatusNotifierItem), appelée sur le fil de l'interface.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "plateforme/gtk/menus.hpp"
#include "plateforme/noyau/application.hpp"

namespace plateforme::gtk {

// Icône de la zone de notification, exportée sur le bus de session. Une seule
// à la fois par processus (le nom et le chemin de l'objet sont fixes) : le
// moteur y veille.
class IconeSni {
 public:
  // sur_menu reçoit l'id texte de l'élément choisi (la coche d'une case est
  // déjà basculée) ; sur_evenement les événements de l'icône (Activate = clic
  // gauche relâché).
  static Resultat<std::unique_ptr<IconeSni>> creer(Menus& menus, const ConstructeurIcone& c,
                                                   const std::string& identifiant_application,
                                                   std::function<void(std::string id_element)> sur_menu,
                                                   std::function<void(const EvenementIcone&)> sur_evenement);
  virtual ~IconeSni() = default;
  virtual ResultatVide definir_infobulle(const std::string& texte) = 0;
  // Un hôte de la zone (org.kde.StatusNotifierWatcher) montre les icônes.
  virtual bool hote_present() const = 0;
};

}  // namespace plateforme::gtk
