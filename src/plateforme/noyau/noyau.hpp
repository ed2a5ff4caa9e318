// Cœur commun de la plateforme, indépendant du moteur : états partagés,
// fenêtres connues et leurs gestionnaires, contrôle des droits, passerelle de
// commandes, zone de notification. Les moteurs le rappellent sur le fil de
// l'interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "plateforme/noyau/application.hpp"
#include "plateforme/noyau/moteur.hpp"

namespace plateforme::inline noyau {

// Commandes du noyau de la plateforme, accordées par « core:default ».
extern const std::vector<std::string> COMMANDES_NOYAU;

class Noyau : public std::enable_shared_from_this<Noyau> {
 public:
  Noyau(Description description, std::vector<std::string> arguments);

  // --- appelés par les moteurs, sur le fil de l'interface
  // Un appel de page : contrôle des droits, commandes du noyau, répartiteur.
  void recevoir_appel(std::string label_fenetre, Origine origine, std::string nom,
                      std::variant<Json, Octets> arguments, std::unique_ptr<CanalReponse> reponse);
  bool decider_navigation(std::string_view label, std::string_view url);
  // De tout fil : vrai seulement si le jugement pur de la fenêtre permet
  // l'adresse (sans lui, rien n'est permis ici : decider_navigation tranche).
  bool navigation_permise(std::string_view label, std::string_view url);
  bool decider_historique(std::string_view label, std::string_view url);
  // Libellé de la fenêtre construite pour la demande, ou rien (refus).
  std::optional<std::string> decider_nouvelle_fenetre(std::string_view label, std::string_view url);
  void evenement_fenetre(std::string_view label, EvenementFenetre& evenement);
  void au_demarrage();
  void seconde_instance(std::vector<std::string> arguments, std::string dossier);
  void menu_choisi(std::string_view id_icone, std::string_view id_element);
  void evenement_icone(std::string_view id_icone, const EvenementIcone& evenement);
  // Une page de cette adresse peut-elle faire poser une question
  // d'autorisation à l'utilisateur ? Sinon sa demande est refusée.
  bool autorisation_demandable(std::string_view url);

  // --- utilisés par Application et ses poignées
  Moteur& moteur() { return *moteur_; }
  Application application() { return Application(shared_from_this()); }
  const Description& description() const { return description_; }
  const std::vector<std::string>& arguments() const { return arguments_; }

  // Construit le noyau, initialise le moteur (services dans leur ordre) puis
  // enregistre les états du constructeur. Sans boucle : executer() la fait
  // tourner, le banc d'essai la pilote lui-même.
  struct Construction {
    std::shared_ptr<Noyau> noyau;
    Moteur::Issue issue = Moteur::Issue::Continuer;
  };
  static Resultat<Construction> construire(ConstructeurApplication constructeur, Description description,
                                           std::unique_ptr<Moteur> moteur, std::vector<std::string> arguments);

  // Oublie gestionnaires, états et répartiteur : rompt les cycles que des
  // fermetures tenant une poignée d'application forment avec le noyau.
  void liberer();

  // États partagés.
  void enregistrer_etat(std::type_index type, std::shared_ptr<void> valeur);
  void* consulter_etat(std::type_index type, bool obligatoire);

  // Fenêtres et icônes connues, avec leurs gestionnaires.
  Resultat<Fenetre> construire_fenetre(ConstructeurFenetre c);
  bool fenetre_connue(std::string_view label);
  ResultatVide construire_icone(ConstructeurIcone c);
  bool icone_connue(std::string_view id);

 private:
  friend class Application;
  friend Resultat<int> executer(ConstructeurApplication, Description, std::unique_ptr<Moteur>,
                                std::vector<std::string>);

  struct GestionnairesFenetre {
    GestionnaireNavigation sur_navigation;
    GestionnaireNavigation navigation_permise;
    GestionnaireNouvelleFenetre sur_nouvelle_fenetre;
    GestionnaireNavigation sur_historique;
  };
  struct GestionnairesIcone {
    std::function<void(std::string_view)> sur_menu;
    std::function<void(const EvenementIcone&)> sur_evenement;
  };

  Description description_;
  std::vector<std::string> arguments_;
  std::unique_ptr<Moteur> moteur_;

  Services services_;
  Repartiteur repartiteur_;
  std::function<void(const Fenetre&, EvenementFenetre&)> evenement_fenetre_;
  std::function<ResultatVide(const Application&)> setup_;
  std::function<bool(const Application&, const Url&)> autorisation_demandable_;

  // Copie des gestionnaires de la fenêtre (vides si elle n'existe pas),
  // prise sous le verrou puis appelée hors de lui.
  GestionnairesFenetre gestionnaires(std::string_view label);

  std::mutex mutex_;  // protège les trois tables ci-dessous
  std::map<std::type_index, std::shared_ptr<void>> etats_;
  std::map<std::string, GestionnairesFenetre, std::less<>> fenetres_;
  std::map<std::string, GestionnairesIcone, std::less<>> icones_;
  std::atomic<std::uint64_t> prochain_ecouteur_{1};
};

}  // namespace plateforme::inline noyau
