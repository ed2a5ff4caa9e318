// Moteur d'essai sans affichage : enregistre tout ce que l'application lui
// demande (fenêtres, événements, liens, notifications, icône, démarrage,
// sortie) et laisse le test piloter pages, navigations, menus, secondes
// lancées et temps. Le fil de l'interface est celui du test : vers_ui met le
// travail en file et le test le fait passer avec pomper(), ce qui rend les
// passations depuis les tâches déterministes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plateforme/noyau/application.hpp"
#include "plateforme/noyau/moteur.hpp"
#include "plateforme/noyau/noyau.hpp"
#include "plateforme/noyau/taches.hpp"

namespace plateforme::essai {

// Opérations qu'un test peut faire échouer.
enum class Operation {
  Initialiser,
  CreerFenetre,
  Montrer,
  Cacher,
  Desminimiser,
  Minimiser,
  Focaliser,
  DefinirTitre,
  Naviguer,
  Emettre,
  CreerElementMenu,
  ConstruireIcone,
  DefinirInfobulle,
  OuvrirLien,
  Notifier,
  DemarrageActif,
  ActiverDemarrage,
  DesactiverDemarrage,
};

struct FenetreEssai {
  std::string label;
  Adresse adresse;  // première adresse demandée
  std::string titre;
  Taille taille;
  std::optional<Taille> taille_minimale;
  bool visible = false;
  bool focalisee = false;
  bool minimisee = false;
  bool detruite = false;
  std::string url_courante;              // dernière navigation admise
  std::vector<std::string> navigations;  // navigations admises, dans l'ordre
  std::vector<std::string> refusees;     // navigations annulées
  std::vector<std::string> titres;       // titres successifs
};

struct EvenementEmis {
  std::string label, evenement, charge_json;
};

struct Notification {
  std::string titre, corps;
};

struct ElementEssai {
  DescriptionElement description;  // texte, actif, coché tenus à jour
};

struct IconeEssai {
  std::string id;
  std::uint32_t largeur = 0, hauteur = 0;
  std::string infobulle;
  std::vector<std::uint64_t> menu;  // identifiants internes des éléments
  bool menu_sur_clic_gauche = true;
};

// Réponse reçue par une page.
struct Reponse {
  bool succes = false;
  std::string texte;  // JSON de la réponse, ou texte de l'erreur
  Json json() const { return succes ? Json::parse(texte) : Json(texte); }
};

class MoteurEssai;

// Appel de page en cours : la réponse arrive tout de suite (commandes
// immédiates, refus) ou plus tard (tâches).
class AppelEnCours {
 public:
  bool repondu() const;
  std::optional<Reponse> reponse() const;
  // Fait passer le travail confié au fil de l'interface jusqu'à la réponse ;
  // fatal au-delà du délai (un test ne reste jamais suspendu).
  Reponse attendre(std::chrono::milliseconds delai = std::chrono::seconds(20)) const;

  struct Etat;

 private:
  friend class MoteurEssai;
  std::shared_ptr<Etat> etat_;
  MoteurEssai* moteur_ = nullptr;
};

class MoteurEssai : public Moteur {
 public:
  MoteurEssai();
  ~MoteurEssai() override;

  // --- réglages avant initialiser()
  // Une coquille tourne déjà : initialiser() lui passe les arguments.
  bool instance_deja_active = false;
  std::optional<std::string> dossier_config = "/tmp/orniq-essai";
  // Un hôte de la zone de notification montre l'icône (modifiable à tout moment).
  bool zone_disponible = true;

  // --- Moteur
  Resultat<Issue> initialiser(Noyau& noyau, const Services& services,
                              const std::vector<std::string>& arguments) override;
  int boucle() override;
  void quitter(int code) override;
  void redemarrer() override;
  void vers_ui(std::function<void()> f) override;
  bool sur_fil_ui() const override;
  void lancer_tache(std::function<void()> tache) override;
  void dormir(std::chrono::milliseconds duree) override;
  std::chrono::steady_clock::time_point maintenant() override;

  ResultatVide creer_fenetre(const ConstructeurFenetre& c) override;
  ResultatVide montrer(std::string_view label) override;
  ResultatVide cacher(std::string_view label) override;
  ResultatVide desminimiser(std::string_view label) override;
  ResultatVide minimiser(std::string_view label) override;
  Resultat<bool> est_focalisee(std::string_view label) override;
  ResultatVide focaliser(std::string_view label) override;
  ResultatVide definir_titre(std::string_view label, const std::string& titre) override;
  ResultatVide naviguer(std::string_view label, const std::string& url) override;
  ResultatVide emettre(std::string_view label, const std::string& evenement,
                       const std::string& charge_json) override;
  std::string hote_local() const override;
  std::string adresse_locale(std::string_view page) const override;

  Resultat<std::uint64_t> creer_element_menu(const DescriptionElement& d) override;
  ResultatVide element_texte(std::uint64_t id, const std::string& texte) override;
  ResultatVide element_actif(std::uint64_t id, bool actif) override;
  Resultat<bool> element_coche(std::uint64_t id) override;
  ResultatVide element_cocher(std::uint64_t id, bool coche) override;
  ResultatVide construire_icone(const ConstructeurIcone& c) override;
  ResultatVide definir_infobulle(std::string_view id_icone, const std::string& texte) override;
  bool zone_notification_disponible() const override { return zone_disponible; }

  ResultatVide ouvrir_lien(const std::string& url) override;
  ResultatVide notifier(const std::string& titre, const std::string& corps) override;
  Resultat<bool> demarrage_actif() override;
  ResultatVide activer_demarrage() override;
  ResultatVide desactiver_demarrage() override;
  std::optional<std::string> dossier_configuration() const override;

  // --- pannes
  void echouer(Operation op, std::string texte = "panne simulée");
  void retablir(Operation op);

  // --- pilotage (fil du test)
  // Appel d'une commande par la page de la fenêtre label.
  AppelEnCours appeler(std::string label, Origine origine, std::string nom, std::variant<Json, Octets> arguments);
  AppelEnCours appeler(std::string label, Origine origine, std::string nom) {
    return appeler(std::move(label), std::move(origine), std::move(nom), Json::object());
  }
  static Origine locale() { return Origine{true, ""}; }
  static Origine distante(std::string url) { return Origine{false, std::move(url)}; }
  // Navigation de premier niveau voulue par la page ; true si admise.
  bool naviguer_page(std::string_view label, std::string url);
  // Ce que le moteur laisserait partir sans le fil de l'interface (le
  // jugement pur de la fenêtre) ; appelable de tout fil, sans effet.
  bool permise_directement(std::string_view label, std::string_view url);
  // Demande de nouvelle fenêtre ; le libellé de la fenêtre construite.
  std::optional<std::string> demander_nouvelle_fenetre(std::string_view label, std::string url);
  // Demande de fermeture (bouton, Alt+F4) ; true si la fenêtre a été détruite.
  bool demander_fermeture(std::string_view label);
  // Autre événement de fenêtre (focus…).
  void evenement(std::string_view label, GenreEvenementFenetre genre);
  // Le processus web de la fenêtre prend fin (son adresse courante part avec
  // l'événement), ou le chargement de premier niveau de url échoue.
  void processus_termine(std::string_view label);
  void chargement_echoue(std::string_view label, std::string url);
  // Choix d'une entrée du menu de l'icône (une case bascule d'abord).
  void choisir_menu(std::string_view id_icone, std::string_view id_element);
  void evenement_icone(std::string_view id_icone, EvenementIcone e);
  // Seconde lancée du programme, passée à la coquille qui tourne.
  void seconde_lancee(std::vector<std::string> arguments, std::string dossier);
  // Fait passer le travail confié au fil de l'interface ; rend combien.
  std::size_t pomper();
  // Attend la fin de toutes les tâches en pompant (fatal au-delà du délai).
  void attendre_taches(std::chrono::milliseconds delai = std::chrono::seconds(20));
  std::size_t taches_actives() const;

  // --- temps
  // Avance l'horloge et réveille les dormeurs dont l'échéance est passée.
  void avancer(std::chrono::milliseconds duree);
  std::size_t dormeurs() const;
  // Attend qu'au moins n tâches dorment (en pompant).
  void attendre_dormeurs(std::size_t n, std::chrono::milliseconds delai = std::chrono::seconds(20));

  // --- arrêt : réveille les dormeurs (leur tâche se termine), attend les
  // tâches, vide la file. Appelé par le banc avant de libérer le noyau.
  void arreter();

  // --- relevés (fil du test)
  FenetreEssai* fenetre(std::string_view label);
  const std::map<std::string, FenetreEssai, std::less<>>& fenetres() const { return fenetres_; }
  std::vector<std::string> ordre_creation;  // libellés, dans l'ordre de création
  std::vector<EvenementEmis> evenements;
  std::vector<std::string> liens_ouverts;
  std::vector<Notification> notifications;
  std::map<std::string, IconeEssai, std::less<>> icones;
  std::map<std::uint64_t, ElementEssai> elements;
  const ElementEssai* element(std::string_view id_icone, std::string_view id_element) const;
  bool demarrage = false;
  std::optional<int> code_sortie;
  int redemarrages = 0;
  std::vector<std::vector<std::string>> arguments_transmis;  // instance_deja_active
  Services services_recus;
  std::vector<std::string> arguments_recus;
  bool demarre = false;  // au_demarrage a eu lieu

  Noyau* noyau() const { return noyau_; }

 private:
  ResultatVide panne(Operation op) const;
  FenetreEssai* vivante(std::string_view label);
  // Panne éventuelle de l'opération, puis modifier sur la fenêtre vivante.
  ResultatVide sur_fenetre(Operation op, std::string_view label,
                           const std::function<void(FenetreEssai&)>& modifier);
  void enregistrer_navigation(FenetreEssai& f, const std::string& url, bool admise);

  Noyau* noyau_ = nullptr;
  std::thread::id fil_ui_;
  std::map<std::string, FenetreEssai, std::less<>> fenetres_;
  std::map<Operation, std::string> pannes_;
  std::uint64_t prochain_element_ = 1;

  mutable std::mutex mutex_;  // file, tâches, horloge
  std::condition_variable cv_;
  std::deque<std::function<void()>> file_;
  std::size_t actives_ = 0;
  std::chrono::steady_clock::duration horloge_{std::chrono::hours(1000)};
  std::size_t dormeurs_ = 0;
  bool arret_ = false;
  // Dernier membre : détruit le premier, avant ce que ses tâches touchent.
  ReservoirTaches reservoir_;
};

// Application montée sur un moteur d'essai : construit le noyau, fait le
// démarrage, et démonte tout proprement (tâches attendues, cycles rompus).
class Banc {
 public:
  Banc();
  ~Banc();
  Banc(const Banc&) = delete;
  Banc& operator=(const Banc&) = delete;

  // Le moteur, réglable avant construire().
  MoteurEssai& moteur() { return *moteur_; }
  // Construit l'application (services, états) sans démarrer.
  Resultat<Moteur::Issue> construire(ConstructeurApplication constructeur, Description description,
                                     std::vector<std::string> arguments);
  // Boucle du moteur d'essai : setup, puis le travail en file ; rend le code.
  int demarrer();
  Application application();

 private:
  std::unique_ptr<MoteurEssai> possede_;  // avant construire()
  MoteurEssai* moteur_;
  std::shared_ptr<Noyau> noyau_;
};

}  // namespace plateforme::essai
