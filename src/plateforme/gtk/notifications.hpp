// Service de bureau du moteur GTK : notifications.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "plateforme/noyau/application.hpp"

// NOLINTBEGIN(modernize-use-using,bugprone-reserved-identifier) : types C de GTK.
typedef struct _GDBusConnection GDBusConnection;
// NOLINTEND(modernize-use-using,bugprone-reserved-identifier)

namespace plateforme::gtk {

// Notifications de bureau (org.freedesktop.Notifications), confiées au bus
// sans attendre le serveur ; l'icône compilée sert quand le programme n'est
// pas installé (aucune icône hicolor à son nom). Sur le fil de l'interface
// seulement.
class Notifications {
 public:
  Notifications(GDBusConnection* bus, std::string identifiant_application, std::string nom_application,
                std::optional<Image> icone);
  ~Notifications();
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;
  // Rend aussitôt : l'envoi se fait quand le bus le peut, un échec du serveur
  // est abandonné sans trace.
  ResultatVide notifier(const std::string& titre, const std::string& corps);

  struct Etat;

 private:
  std::shared_ptr<Etat> etat_;
};

}  // namespace plateforme::gtk
