// Services de bureau du moteur GTK : icône de la zone de notification
// (StatusNotifierItem + dbusmenu), notifications, démarrage avec la session
// (XDG autostart), géométrie des fenêtres. Le moteur (moteur_gtk) les appelle
// sur le fil de l'interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plateforme/noyau/application.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _GDBusConnection GDBusConnection;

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

// Icône de la zone de notification, exportée sur le bus de session.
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

// Notifications de bureau (org.freedesktop.Notifications), confiées au bus
// sans attendre le serveur ; l'icône compilée sert quand le thème n'a pas la
// nôtre. Sur le fil de l'interface seulement.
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

// Démarrage avec la session : $XDG_CONFIG_HOME/autostart/<produit>.desktop.
struct Demarrage {
  std::string nom_produit;             // "ORNIQ"
  std::string programme;               // chemin complet du programme
  std::vector<std::string> arguments;  // {"--minimise"}
  Resultat<bool> actif() const;
  ResultatVide activer() const;
  ResultatVide desactiver() const;
};

// Géométrie des fenêtres : ".window-state.json" du dossier de configuration.
class Geometrie {
 public:
  Geometrie(std::string dossier_configuration, std::uint32_t drapeaux);
  ~Geometrie();
  // À la création d'une fenêtre (avant qu'elle soit montrée) : restaure ce
  // qui est enregistré sous ce libellé, sinon note sa géométrie actuelle.
  // La taille rendue ne descend pas sous minimum.
  void a_la_creation(GtkWindow* fenetre, const std::string& label,
                     std::optional<std::pair<int, int>> minimum = std::nullopt);
  // À la fermeture d'une fenêtre : note sa géométrie.
  void a_la_fermeture(GtkWindow* fenetre, const std::string& label);
  // À la sortie par la plateforme : note les fenêtres vivantes et écrit le fichier.
  void enregistrer(const std::vector<std::pair<GtkWindow*, std::string>>& vivantes);

 private:
  struct Interne;
  std::unique_ptr<Interne> interne_;
};

}  // namespace plateforme::gtk
