// L'application sur la plateforme de vues web : poignée, fenêtres, passerelle
// de commandes, zone de notification, services, tâches. Aucun type GTK ou
// WebKit ici : un moteur (gtk/, essai/) fournit le reste derrière Moteur.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "plateforme/noyau/description.hpp"
#include "plateforme/sol/resultat.hpp"
#include "plateforme/web/url.hpp"

namespace plateforme::inline noyau {

using Json = nlohmann::json;

class Application;
class Noyau;
class Moteur;

// ---------------------------------------------------------------- fenêtres

// Première adresse d'une fenêtre : une page embarquée par son nom
// ("appairage.html"), ou une adresse distante.
struct PageLocale {
  std::string nom;
};
using Adresse = std::variant<PageLocale, std::string>;

struct Taille {
  double largeur = 0, hauteur = 0;  // unités logiques
};

class Fenetre;

// true : la navigation continue ; false : annulée.
using GestionnaireNavigation = std::function<bool(const Url&)>;
// Une fenêtre construite pour la demande, ou rien (refus).
using GestionnaireNouvelleFenetre = std::function<std::optional<Fenetre>(const Url&)>;

struct ConstructeurFenetre {
  std::string label;
  Adresse adresse;
  std::string titre;
  Taille taille{800, 600};
  std::optional<Taille> taille_minimale;
  bool visible = true;
  GestionnaireNavigation sur_navigation;  // vide : tout est permis
  // Facultatif : la part de sur_navigation qui juge sans rien faire,
  // appelable de tout fil. Quand elle permet, sur_navigation aurait permis
  // sans effet ; le moteur peut alors laisser partir la requête sans passer
  // par le fil de l'interface. Sinon sur_navigation tranche, sur ce fil.
  GestionnaireNavigation navigation_permise;
  GestionnaireNouvelleFenetre sur_nouvelle_fenetre;  // vide : refus
  // Un pas dans l'historique (précédent, suivant) vers l'adresse : false
  // laisse la fenêtre sur sa page, sans rien confier au système. Consulté
  // avant sur_navigation ; vide : tout est permis.
  GestionnaireNavigation sur_historique;
};

// Poignée d'une fenêtre : son libellé. Les opérations appelées hors du fil de
// l'interface y sont portées sans attendre et répondent succès ; sur le fil de
// l'interface elles s'exécutent tout de suite et rendent leur vrai résultat.
class Fenetre {
 public:
  Fenetre(std::shared_ptr<Noyau> noyau, std::string label) : noyau_(std::move(noyau)), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  Application application() const;

  ResultatVide montrer() const;
  ResultatVide cacher() const;
  ResultatVide desminimiser() const;
  ResultatVide minimiser() const;
  Resultat<bool> est_focalisee() const;  // fil de l'interface seulement
  ResultatVide focaliser() const;
  ResultatVide definir_titre(std::string titre) const;
  ResultatVide naviguer(std::string url) const;
  // Événement envoyé à la page de la fenêtre (charge utile JSON).
  ResultatVide emettre(std::string evenement, Json charge) const;

 private:
  std::shared_ptr<Noyau> noyau_;
  std::string label_;
};

// ProcessusTermine : le processus web de la fenêtre a pris fin (plantage,
// manque de mémoire) ; sa page est morte. ChargementEchoue : un chargement de
// premier niveau a échoué sur le réseau ou en TLS (ni annulé, ni arrêté par
// une règle) ; une navigation que le gestionnaire demande alors remplace la
// page d'erreur du moteur.
enum class GenreEvenementFenetre {
  DemandeFermeture,
  Detruite,
  Focus,
  PerteFocus,
  Autre,
  ProcessusTermine,
  ChargementEchoue,
};

struct EvenementFenetre {
  GenreEvenementFenetre genre = GenreEvenementFenetre::Autre;
  // Pour DemandeFermeture : mettre à true empêche la fermeture.
  bool fermeture_empechee = false;
  void empecher_fermeture() { fermeture_empechee = true; }
  // ProcessusTermine : l'adresse que montrait la fenêtre ; ChargementEchoue :
  // celle qui n'a pas pu être chargée. Vide ailleurs.
  std::string adresse{};
};

// ------------------------------------------------------------- commandes

// Canal de réponse d'un appel : on y répond une fois exactement, depuis
// n'importe quel fil. Un canal détruit sans réponse répond par un refus
// générique (la page ne reste pas suspendue).
class CanalReponse {
 public:
  virtual ~CanalReponse() = default;
  // Succès : texte JSON (compact) de la réponse.
  virtual void resoudre_json(std::string texte_json) = 0;
  // Échec : le texte d'erreur, que la page reçoit comme chaîne JSON.
  virtual void rejeter(std::string texte) = 0;
  void resoudre(const Json& valeur) { resoudre_json(valeur.dump()); }
};

struct Octets {
  std::vector<std::uint8_t> donnees;
};

struct AppelCommande {
  std::string nom;
  std::variant<Json, Octets> arguments;
  std::string label_fenetre;  // fenêtre appelante, selon le moteur
  std::unique_ptr<CanalReponse> reponse;
  std::shared_ptr<Noyau> noyau;  // d'où vient la poignée d'application
  Application application() const;
};

// true : l'appel est pris (répondu ou confié à une tâche) ; false : le nom
// n'est pas connu, la plateforme répond « Command {} not found ».
using Repartiteur = std::function<bool(AppelCommande)>;

// ---------------------------------------------- zone de notification, menu

class ElementMenu {
 public:
  ElementMenu() = default;
  ElementMenu(std::shared_ptr<Noyau> noyau, std::uint64_t id) : noyau_(std::move(noyau)), id_(id) {}
  ResultatVide definir_texte(std::string texte) const;
  ResultatVide activer(bool actif) const;
  Resultat<bool> coche() const;  // cases à cocher seulement
  ResultatVide cocher(bool coche) const;
  std::uint64_t id_interne() const { return id_; }

 private:
  std::shared_ptr<Noyau> noyau_;
  std::uint64_t id_ = 0;
};

struct DescriptionElement {
  enum class Genre { Element, Case, Separateur } genre = Genre::Element;
  std::string id;
  std::string texte;
  bool actif = true;
  bool coche = false;
};

enum class GenreEvenementIcone { Clic, DoubleClic, Entree, Deplacement, Sortie };
enum class Bouton { Gauche, Droit, Milieu };
enum class EtatBouton { Haut, Bas };

struct EvenementIcone {
  GenreEvenementIcone genre = GenreEvenementIcone::Clic;
  Bouton bouton = Bouton::Gauche;
  EtatBouton etat = EtatBouton::Haut;
};

struct ConstructeurIcone {
  std::string id;
  Image image;
  std::string infobulle;
  std::vector<ElementMenu> menu;
  bool menu_sur_clic_gauche = true;
  std::function<void(std::string_view id_element)> sur_menu;
  std::function<void(const EvenementIcone&)> sur_evenement;
};

// ------------------------------------------------------------ application

// Poignée d'application : légère, copiable, partageable entre fils.
class Application {
 public:
  explicit Application(std::shared_ptr<Noyau> noyau) : noyau_(std::move(noyau)) {}

  // État partagé enregistré par type. Un second enregistrement garde le
  // premier ; une consultation avant l'enregistrement est fatale.
  template <class T>
  void gerer(std::shared_ptr<T> valeur) const {
    enregistrer_etat(typeid(T), std::move(valeur));
  }
  template <class T>
  T& etat() const {
    return *static_cast<T*>(consulter_etat(typeid(T), true));
  }
  template <class T>
  T* chercher_etat() const {
    return static_cast<T*>(consulter_etat(typeid(T), false));
  }

  // Fenêtres (construction sur le fil de l'interface seulement).
  Resultat<Fenetre> construire_fenetre(ConstructeurFenetre c) const;
  std::optional<Fenetre> fenetre(std::string_view label) const;
  // Adresse sous laquelle la plateforme sert une page embarquée.
  std::string adresse_locale(std::string_view page) const;
  // Hôte des pages embarquées ; jamais résolu sur un réseau.
  std::string hote_local() const;

  // Zone de notification et menus (fil de l'interface).
  Resultat<ElementMenu> creer_element_menu(DescriptionElement d) const;
  ResultatVide construire_icone(ConstructeurIcone c) const;
  bool icone_existe(std::string_view id) const;
  ResultatVide definir_infobulle(std::string_view id_icone, std::string texte) const;
  // Un hôte de la zone de notification montre l'icône (fil de l'interface).
  bool zone_notification_disponible() const;

  // Services.
  ResultatVide ouvrir_lien(std::string url) const;
  ResultatVide notifier(std::string titre, std::string corps) const;
  Resultat<bool> demarrage_actif() const;
  ResultatVide activer_demarrage() const;
  ResultatVide desactiver_demarrage() const;

  // Tâches asynchrones : chacune sur un fil de travail ; aucune limite de
  // nombre. Un invariant cassé n'y termine que la tâche.
  void lancer_tache(std::function<void()> tache) const;
  // Pause dans une tâche (horloge injectable en essai).
  void dormir(std::chrono::milliseconds duree) const;
  // Horloge monotone (injectable en essai).
  std::chrono::steady_clock::time_point maintenant() const;
  // Confie f au fil de l'interface, sans attendre.
  void sur_ui(std::function<void()> f) const;
  // Exécute f sur le fil de l'interface et attend son résultat (depuis une
  // tâche ; sur le fil de l'interface, l'exécute tout de suite).
  ResultatVide sur_ui_et_attendre(std::function<ResultatVide()> f) const;
  bool sur_fil_ui() const;

  // Processus.
  void quitter(int code) const;
  void redemarrer() const;
  const std::vector<std::string>& arguments() const;  // chemin du programme en tête
  const Description& description() const;
  // Dossier de configuration de l'application ; absent si introuvable.
  std::optional<std::string> dossier_configuration() const;

  const std::shared_ptr<Noyau>& noyau() const { return noyau_; }

 private:
  void enregistrer_etat(std::type_index type, std::shared_ptr<void> valeur) const;
  void* consulter_etat(std::type_index type, bool obligatoire) const;
  std::shared_ptr<Noyau> noyau_;
};

// -------------------------------------------------- assemblage et lancement

// Réglages des services que l'application met en route, dans l'ordre.
struct Services {
  std::function<void(const Application&, std::vector<std::string> arguments, std::string dossier)>
      seconde_instance;
  std::optional<std::vector<std::string>> demarrage_arguments;  // {"--minimise"}
  std::optional<std::uint32_t> geometrie_drapeaux;              // 0x37
};

class ConstructeurApplication {
 public:
  Services services;
  Repartiteur repartiteur;
  std::function<void(const Fenetre&, EvenementFenetre&)> evenement_fenetre;
  std::function<ResultatVide(const Application&)> setup;
  // Demandes d'autorisation des pages (micro, caméra, notifications…) : true
  // pour une page dont l'origine peut faire poser la question à
  // l'utilisateur ; toute autre est refusée sans question. Vide : tout refusé.
  std::function<bool(const Application&, const Url& origine)> autorisation_demandable;

  template <class T>
  ConstructeurApplication& gerer(std::shared_ptr<T> valeur) {
    etats_.emplace_back(typeid(T), std::move(valeur));
    return *this;
  }
  const std::vector<std::pair<std::type_index, std::shared_ptr<void>>>& etats() const { return etats_; }

 private:
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> etats_;
};

// Construit l'application avec ce moteur et fait tourner sa boucle ; rend le
// code de sortie. Une erreur : la plateforme n'a pas pu construire l'application.
Resultat<int> executer(ConstructeurApplication constructeur, Description description,
                       std::unique_ptr<Moteur> moteur, std::vector<std::string> arguments);

}  // namespace plateforme::inline noyau
