// Interne au moteur GTK : l'état du moteur et de ses fenêtres, partagé par ses
// fichiers (instance et boucle, fenêtres, navigation, schémas, services).
#pragma once

#include <gtk/gtk.h>
#include <sys/types.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "plateforme/bureau/page.hpp"
#include "plateforme/gtk/decisions_directes.hpp"
#include "plateforme/gtk/demarrage.hpp"
#include "plateforme/gtk/geometrie.hpp"
#include "plateforme/gtk/menus.hpp"
#include "plateforme/gtk/moteur_gtk.hpp"
#include "plateforme/gtk/notifications.hpp"
#include "plateforme/gtk/tenir.hpp"
#include "plateforme/gtk/zone_sni.hpp"
#include "plateforme/noyau/budget.hpp"
#include "plateforme/noyau/noyau.hpp"
#include "plateforme/noyau/remise.hpp"
#include "plateforme/noyau/taches.hpp"

namespace plateforme::gtk {

// Texte d'une GError, ou le défaut quand il n'y en a pas. L'erreur reste à
// l'appelant (g_autoptr, ErreurGlib).
std::string texte_erreur(const GError* e, std::string_view defaut);
// Chemin du programme en cours, celui qu'une mise à jour a remplacé compris.
std::string chemin_programme();
// Confie f à la boucle principale.
void sur_boucle(std::function<void()> f);
// JSON d'un texte qui peut venir de l'extérieur (UTF-8 invalide remplacé).
std::string json_texte(const std::string& t);

bool schema_ipc(const char* uri);
bool est_locale(const char* uri);

class MoteurGtk;

// Essai de bubblewrap tel que le moteur le lancera, mené en arrière-plan dès
// la construction ; reussi() attend sa fin (bornée). Un essai réussi est
// retenu dans fichier_verdict avec l'empreinte de ce qui le décide
// (empreinte_espaces_de_noms) : tant qu'elle ne change pas (même démarrage
// du noyau, mêmes programmes, même confinement), les lancements suivants
// le reprennent sans relancer bwrap, qui ralentit d'une dizaine de
// millisecondes l'initialisation de GTK à côté de lui. Un échec n'est jamais
// retenu : il est réessayé à chaque lancement. Un verdict repris est mis de
// côté (suffixe EN_ESSAI) jusqu'à ce qu'un premier document s'engage : si
// bwrap échoue quand même, le moteur met fin au programme au premier
// processus web, et le lancement suivant, sans verdict, essaie de nouveau.
class EssaiBacASable {
 public:
  explicit EssaiBacASable(std::string fichier_verdict);
  ~EssaiBacASable();
  EssaiBacASable(const EssaiBacASable&) = delete;
  EssaiBacASable& operator=(const EssaiBacASable&) = delete;
  bool reussi();
  // Après reussi() : l'empreinte à écrire dans fichier_verdict quand bwrap
  // vient de réussir (rien quand le verdict était déjà retenu, ou en échec).
  std::optional<std::string> a_retenir() const;
  // Appelé par le programme qui garde la main : un verdict repris est mis de
  // côté (fichier_verdict + EN_ESSAI), à rendre à son nom une fois confirmé.
  // Vrai s'il l'a été.
  bool mettre_de_cote() const;
  static constexpr const char* EN_ESSAI = ".en-essai";

 private:
  std::string fichier_;
  std::string empreinte_;
  pid_t pid_ = -1;
  bool essaye_ = false;
  bool repris_ = false;
  std::optional<bool> reponse_;
};

inline constexpr const char* FENETRE_ABSENTE = "fenêtre absente";

// Une fenêtre vivante : sa fenêtre GTK, sa vue et un numéro qui ne sera jamais
// réutilisé (les réponses en retard vérifient que leur vue existe encore).
struct FenetreGtk {
  std::string label;
  // Tenues par GTK (fenêtre de premier niveau et son enfant) : détruites
  // par gtk_widget_destroy, jamais rendues ici.
  GtkWindow* fenetre = nullptr;
  WebKitWebView* vue = nullptr;
  std::uint64_t numero = 0;
  std::uint64_t page = 0;  // de WebKit, celui des questions de l'extension
  bool visible = true;
  MoteurGtk* moteur = nullptr;
  // Appuis de l'utilisateur dans la vue : chacun permet une remise au
  // système, une seule.
  Gestes gestes;
  // Dernières navigations que WebKit dit venues d'un geste dans leur cadre
  // (adresse, instant) : une remise ou un téléchargement étranger doit en
  // venir.
  std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> navigations_gestes;
  // Pendant qu'un échec de chargement est rendu à la coquille : la navigation
  // qu'elle demande alors est retenue ici, lancée après le signal.
  bool dans_echec = false;
  std::optional<std::string> navigation_apres_echec;
};

inline constexpr std::size_t NAVIGATIONS_GESTES_RETENUES = 8;

// Corps d'un appel du pont en cours de lecture.
struct LectureCorps {
  MoteurGtk* moteur;
  Objet<WebKitURISchemeRequest> requete;
  Objet<GInputStream> flux;  // nul une fois lu
  std::string corps;
  std::string label;
  std::uint64_t numero;
  Origine o;
  std::string nom;
  std::string origine;
  PartBudget* part;     // tenue par la requête : sa place dans la borne commune
  bool trop = false;    // corps au-delà de la borne d'un appel
  bool sature = false;  // borne commune des appels en cours atteinte
};

// Octets de corps d'appels du pont en vol, tous appels confondus (8 fois la
// borne d'un appel) : une rafale ne fait pas grossir le processus sans fin ;
// au-delà, un appel est refusé aussitôt, jamais mis en attente.
inline constexpr std::size_t OCTETS_EN_VOL_MAX_PONT = std::size_t{8} * 1024 * 1024;

// Questions d'autorisation (vue_page.cpp) : réponses de l'utilisateur pour la
// durée du processus, par hôte et par genre, et demandes qui attendent la
// question ouverte pour la même clé.
struct Autorisations {
  using Cle = std::pair<std::string, GenreAutorisation>;
  std::map<Cle, bool> reponses;
  std::map<Cle, std::vector<Objet<WebKitPermissionRequest>>> en_attente;
};

class MoteurGtk final : public Moteur {
 public:
  MoteurGtk();
  ~MoteurGtk() override;

  Resultat<Issue> initialiser(Noyau& noyau, const Services& services,
                              const std::vector<std::string>& arguments) override;
  int boucle() override;
  void quitter(int code) override;
  void redemarrer() override;
  void vers_ui(std::function<void()> f) override { sur_boucle(std::move(f)); }
  bool sur_fil_ui() const override { return std::this_thread::get_id() == fil_ui_; }
  void lancer_tache(std::function<void()> tache) override;
  // Un document s'est engagé dans une vue (son processus web tourne).
  void document_engage();
  void dormir(std::chrono::milliseconds duree) override { std::this_thread::sleep_for(duree); }
  std::chrono::steady_clock::time_point maintenant() override { return std::chrono::steady_clock::now(); }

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
  std::string hote_local() const override { return std::string(HOTE_LOCAL); }
  std::string adresse_locale(std::string_view page) const override {
    return std::string(SCHEMA_LOCAL) + "://" + std::string(HOTE_LOCAL) + "/" + std::string(page);
  }

  Resultat<std::uint64_t> creer_element_menu(const DescriptionElement& d) override;
  ResultatVide element_texte(std::uint64_t id, const std::string& texte) override;
  ResultatVide element_actif(std::uint64_t id, bool actif) override;
  Resultat<bool> element_coche(std::uint64_t id) override;
  ResultatVide element_cocher(std::uint64_t id, bool coche) override;
  ResultatVide construire_icone(const ConstructeurIcone& c) override;
  ResultatVide definir_infobulle(std::string_view id_icone, const std::string& texte) override;
  bool zone_notification_disponible() const override;

  ResultatVide ouvrir_lien(const std::string& url) override;
  ResultatVide notifier(const std::string& titre, const std::string& corps) override;
  Notifications* service_notifications();
  void preparer_notifications();
  Resultat<bool> demarrage_actif() override;
  ResultatVide activer_demarrage() override;
  ResultatVide desactiver_demarrage() override;
  std::optional<std::string> dossier_configuration() const override;

  // Pour les rappels C.
  Noyau* noyau() { return arrete_ ? nullptr : noyau_; }
  const std::shared_ptr<DecisionsDirectes>& decisions_directes() const { return decisions_directes_; }
  Autorisations& autorisations() { return autorisations_; }
  FenetreGtk* par_vue(WebKitWebView* vue);
  bool vue_vivante(std::uint64_t numero) const;
  void servir_page(WebKitURISchemeRequest* requete);
  void recevoir_ipc(WebKitURISchemeRequest* requete);
  void lire_corps(LectureCorps* l);
  GtkWidget* sur_create(FenetreGtk* f, WebKitNavigationAction* action);
  FenetreGtk* par_page(std::uint64_t page);
  // Soumet à la règle de la fenêtre le document uri ; vrai s'il est permis.
  // Un refus n'est remis au système que si remise le permet (un geste de
  // l'utilisateur dans le cadre qui le demande, selon WebKit).
  bool decider_document(FenetreGtk* f, const char* uri, bool remise);
  bool decider_historique(FenetreGtk* f, const char* uri);
  // Navigations que WebKit dit venues d'un geste dans leur cadre : notées à
  // la décision, prises une fois par la requête ou le téléchargement.
  void noter_navigation_geste(FenetreGtk& f, const char* uri);
  bool prendre_navigation_geste(FenetreGtk& f, const char* uri);
  bool prendre_geste(FenetreGtk& f);
  bool telechargement_permis(FenetreGtk& f, const char* uri);
  // Pendant une décision de navigation, ouvrir_lien ne remet au système que
  // pour la fenêtre f qui décide (nulle : rien), sur un geste non encore pris.
  class PorteeRemise {
   public:
    PorteeRemise(MoteurGtk& m, FenetreGtk* f)
        : m_(m), avant_(std::exchange(m.remise_, f)), en_avant_(std::exchange(m.en_decision_, true)) {}
    ~PorteeRemise() {
      m_.remise_ = avant_;
      m_.en_decision_ = en_avant_;
    }
    PorteeRemise(const PorteeRemise&) = delete;
    PorteeRemise& operator=(const PorteeRemise&) = delete;

   private:
    MoteurGtk& m_;
    FenetreGtk* avant_;
    bool en_avant_;
  };
  void sur_detruite(FenetreGtk* f);
  int ligne_de_commande(GApplicationCommandLine* ligne);
  FenetreGtk* trouver(std::string_view label);
  // op sur la fenêtre de ce libellé, ou l'erreur « fenêtre absente ».
  template <class Op>
  auto sur_fenetre(std::string_view label, Op&& op) -> decltype(op(std::declval<FenetreGtk&>())) {
    FenetreGtk* f = trouver(label);
    if (!f) return echec(FENETRE_ABSENTE);
    return op(*f);
  }

 private:
  WebKitWebView* nouvelle_vue(WebKitWebView* apparentee);
  void brancher(FenetreGtk* f);
  void installer_extension();
  // Plus rien n'est décidé, ni ici ni dans les fils des canaux.
  void arreter();

  Noyau* noyau_ = nullptr;
  Services services_;
  std::vector<std::string> arguments_;
  std::thread::id fil_ui_;
  Objet<GApplication> app_;
  BoucleTenue boucle_;
  int code_sortie_ = 0;
  bool arrete_ = false;
  guint preparation_ = 0;  // préparation des notifications en attente

  // Les vues tiennent aussi contexte, contenus et réglages : les rendre ici
  // ne les retire pas aux fenêtres encore ouvertes.
  Objet<WebKitWebContext> contexte_;
  Objet<WebKitUserContentManager> contenus_;
  Objet<WebKitSettings> reglages_;
  std::string distributeur_;
  // Verdict du bac à sable repris, rendu à son nom au premier document engagé.
  std::string verdict_a_confirmer_;

  std::map<std::string, std::unique_ptr<FenetreGtk>, std::less<>> fenetres_;
  std::map<WebKitWebView*, FenetreGtk*> vues_;
  std::uint64_t prochain_numero_ = 1;
  // Vue ouvrante pendant le signal « create » : la fenêtre construite à ce
  // moment doit partager son processus (related-view) et ne rien charger.
  WebKitWebView* vue_ouvrante_ = nullptr;
  // Décision de navigation en cours et fenêtre qui peut remettre au système.
  bool en_decision_ = false;
  FenetreGtk* remise_ = nullptr;
  // Questions de l'extension permises sans le fil de l'interface.
  std::shared_ptr<DecisionsDirectes> decisions_directes_;

  std::unique_ptr<Menus> menus_;
  std::map<std::string, std::unique_ptr<IconeSni>, std::less<>> icones_;
  std::unique_ptr<Geometrie> geometrie_;
  std::unique_ptr<Notifications> notifications_;
  Autorisations autorisations_;
  // Fils des tâches asynchrones, bornés en nombre.
  ReservoirTaches reservoir_;
  // Octets des corps d'appels du pont en cours, tous appels confondus.
  std::shared_ptr<BudgetOctets> budget_pont_ = std::make_shared<BudgetOctets>(OCTETS_EN_VOL_MAX_PONT);
};

// Signaux de navigation d'une vue (navigation.cpp).
void brancher_navigation(FenetreGtk* f);
// Zoom et questions d'autorisation d'une vue (vue_page.cpp).
void brancher_page(FenetreGtk* f);
// Téléchargements du contexte (telechargements.cpp).
void brancher_telechargements(WebKitWebContext* contexte, MoteurGtk* moteur);
// Schémas des pages locales et du pont (schemas.cpp).
void enregistrer_schemas(WebKitWebContext* contexte, MoteurGtk* moteur);

}  // namespace plateforme::gtk
