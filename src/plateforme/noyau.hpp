// Cœur commun de la plateforme, indépendant du moteur : états partagés,
// fenêtres connues et leurs gestionnaires, contrôle des droits, passerelle de
// commandes, zone de notification. Les moteurs le rappellent sur le fil de
// l'interface.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "application.hpp"
#include "moteur.hpp"

namespace plateforme {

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
  // Libellé de la fenêtre construite pour la demande, ou rien (refus).
  std::optional<std::string> decider_nouvelle_fenetre(std::string_view label, std::string_view url);
  void evenement_fenetre(std::string_view label, EvenementFenetre& evenement);
  void au_demarrage();
  void seconde_instance(std::vector<std::string> arguments, std::string dossier);
  void menu_choisi(std::string_view id_icone, std::string_view id_element);
  void evenement_icone(std::string_view id_icone, const EvenementIcone& evenement);

  // --- utilisés par Application et ses poignées
  Moteur& moteur() { return *moteur_; }
  Application application() { return Application(shared_from_this()); }
  const Description& description() const { return description_; }
  const std::vector<std::string>& arguments() const { return arguments_; }
  // … (états, gestionnaires de fenêtres et d'icônes : à l'implémentation)

 private:
  friend class Application;
  friend Resultat<int> executer(ConstructeurApplication, Description, std::unique_ptr<Moteur>,
                                std::vector<std::string>);
  Description description_;
  std::vector<std::string> arguments_;
  std::unique_ptr<Moteur> moteur_;
};

}  // namespace plateforme
