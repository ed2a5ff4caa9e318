// Contrat d'un moteur de la plateforme (gtk/ pour le vrai bureau, essai/ pour
// les tests sans affichage). Toutes les méthodes sont appelées sur le fil de
// l'interface, sauf vers_ui, sur_fil_ui, dormir et maintenant.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "plateforme/noyau/application.hpp"

namespace plateforme::inline noyau {

class Moteur {
 public:
  virtual ~Moteur() = default;

  enum class Issue { Continuer, PasseeALaPremiere };

  // Construit la boucle d'événements et met en route les services dans leur
  // ordre ; le garde d'instance unique passe en premier. PasseeALaPremiere :
  // une coquille tournait déjà et a reçu nos arguments ; le processus sort
  // avec 0 sans rien créer. Le noyau vit plus longtemps que le moteur.
  virtual Resultat<Issue> initialiser(Noyau& noyau, const Services& services,
                                      const std::vector<std::string>& arguments) = 0;
  // Fait tourner la boucle ; appelle noyau.au_demarrage() une fois qu'elle
  // tourne ; rend le code de sortie.
  virtual int boucle() = 0;
  virtual void quitter(int code) = 0;
  virtual void redemarrer() = 0;
  virtual void vers_ui(std::function<void()> f) = 0;  // sûr entre fils
  virtual bool sur_fil_ui() const = 0;
  virtual void lancer_tache(std::function<void()> tache) = 0;
  virtual void dormir(std::chrono::milliseconds duree) = 0;
  virtual std::chrono::steady_clock::time_point maintenant() = 0;

  // Fenêtres, désignées par leur libellé. Le noyau garde les gestionnaires ;
  // le moteur le rappelle (decider_navigation…) avec le libellé.
  virtual ResultatVide creer_fenetre(const ConstructeurFenetre& c) = 0;
  virtual ResultatVide montrer(std::string_view label) = 0;
  virtual ResultatVide cacher(std::string_view label) = 0;
  virtual ResultatVide desminimiser(std::string_view label) = 0;
  virtual ResultatVide minimiser(std::string_view label) = 0;
  virtual Resultat<bool> est_focalisee(std::string_view label) = 0;
  virtual ResultatVide focaliser(std::string_view label) = 0;
  virtual ResultatVide definir_titre(std::string_view label, const std::string& titre) = 0;
  virtual ResultatVide naviguer(std::string_view label, const std::string& url) = 0;
  virtual ResultatVide emettre(std::string_view label, const std::string& evenement,
                               const std::string& charge_json) = 0;
  virtual std::string hote_local() const = 0;
  virtual std::string adresse_locale(std::string_view page) const = 0;

  // Menus et zone de notification.
  virtual Resultat<std::uint64_t> creer_element_menu(const DescriptionElement& d) = 0;
  virtual ResultatVide element_texte(std::uint64_t id, const std::string& texte) = 0;
  virtual ResultatVide element_actif(std::uint64_t id, bool actif) = 0;
  virtual Resultat<bool> element_coche(std::uint64_t id) = 0;
  virtual ResultatVide element_cocher(std::uint64_t id, bool coche) = 0;
  // Le moteur rappelle noyau.menu_choisi / noyau.evenement_icone ; il bascule
  // lui-même la coche d'une case avant de rappeler.
  virtual ResultatVide construire_icone(const ConstructeurIcone& c) = 0;
  virtual ResultatVide definir_infobulle(std::string_view id_icone, const std::string& texte) = 0;
  // Vrai quand un hôte affiche les icônes de la zone de notification : sans
  // lui, l'icône existe mais personne ne la voit.
  virtual bool zone_notification_disponible() const = 0;

  // Services.
  virtual ResultatVide ouvrir_lien(const std::string& url) = 0;
  virtual ResultatVide notifier(const std::string& titre, const std::string& corps) = 0;
  virtual Resultat<bool> demarrage_actif() = 0;
  virtual ResultatVide activer_demarrage() = 0;
  virtual ResultatVide desactiver_demarrage() = 0;
  virtual std::optional<std::string> dossier_configuration() const = 0;
};

}  // namespace plateforme::inline noyau
