// Cœur commun : états partagés, fenêtres et icônes connues, contrôle des
// droits et passerelle de commandes, lancement de l'application.
#include "plateforme/noyau/noyau.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "plateforme/texte/modele.hpp"

namespace plateforme::inline noyau {

// recevoir_appel checks these names after the rights test and before the dispatcher. The core
// therefore answers them itself, even if a dispatcher would also accept them.
const std::vector<std::string> COMMANDES_NOYAU = {
    // Écoute des événements envoyés par la coquille ; la page tient elle-même
    // ses écouteurs, la plateforme n'a qu'à accepter l'inscription.
    "plugin:event|listen",
    "plugin:event|unlisten",
};

namespace {

// Gives a readable type name for fatal messages. If demangling fails (nonzero status or null
// result), the raw type_info name is used instead. The buffer from __cxa_demangle is released with
// free, which accepts null.
std::string nom_du_type(std::type_index type) {
  int statut = 0;
  char* lisible = abi::__cxa_demangle(type.name(), nullptr, nullptr, &statut);
  std::string nom = (statut == 0 && lisible) ? lisible : type.name();
  std::free(lisible);
  return nom;
}

// Réponse partagée entre le canal confié au répartiteur et le noyau : une
// seule réponse part vers le moteur, quoi qu'il arrive.
class ReponseUnique {
 public:
  ReponseUnique(std::unique_ptr<CanalReponse> cible, std::string nom)
      : cible_(std::move(cible)), nom_(std::move(nom)) {}

  // Every answer goes through prendre, so whichever of the answering paths runs first wins and all
  // later answers are dropped.
  void resoudre_json(std::string texte) {
    if (auto c = prendre()) c->resoudre_json(std::move(texte));
  }
  void rejeter(std::string texte) {
    if (auto c = prendre()) c->rejeter(std::move(texte));
  }
  // Le canal du répartiteur est détruit : s'il n'a pas répondu et que la
  // répartition est finie, la page reçoit un refus générique plutôt que
  // d'attendre toujours.
  void abandonner() {
    std::unique_lock<std::mutex> garde(mutex_);
    abandonne_ = true;
    // If the channel is dropped while the dispatcher is still running, the rejection waits for
    // fin_repartition. An unknown command is then reported as not found rather than as ended
    // without reply.
    if (en_repartition_) return;
    // The lock is released before rejecting because prendre takes the same mutex.
    garde.unlock();
    rejeter(TEXTE_SANS_REPONSE);
  }
  // Fin de la répartition : connu dit si le répartiteur a pris l'appel.
  void fin_repartition(bool connu) {
    std::unique_lock<std::mutex> garde(mutex_);
    en_repartition_ = false;
    bool abandonne = abandonne_;
    garde.unlock();
    // Example: the dispatcher returns false for "ouvrir", giving "Command ouvrir not found". It
    // returns true but dropped its channel unanswered during the call, giving the generic
    // rejection. It returns true and keeps the channel, and nothing is sent here because the
    // answer comes later.
    if (!connu) {
      rejeter(remplir("Command {} not found", {nom_}));
    } else if (abandonne) {
      rejeter(TEXTE_SANS_REPONSE);
    }
  }

  static constexpr const char* TEXTE_SANS_REPONSE = "la commande s'est terminée sans réponse";

 private:
  // Taken under mutex_ so that two concurrent answers cannot both obtain the target.
  std::unique_ptr<CanalReponse> prendre() {
    std::lock_guard<std::mutex> garde(mutex_);
    return std::move(cible_);  // vide après la première réponse
  }
  std::mutex mutex_;
  std::unique_ptr<CanalReponse> cible_;
  std::string nom_;
  // Starts true because the object is created just before dispatch, and only fin_repartition
  // clears it.
  bool en_repartition_ = true;
  bool abandonne_ = false;
};

// Channel handed to the dispatcher; it forwards answers to the shared ReponseUnique. Its
// destructor reports abandonment, so dropping it unanswered still produces a reply. An already
// answered ReponseUnique ignores that report.
class CanalUnique : public CanalReponse {
 public:
  explicit CanalUnique(std::shared_ptr<ReponseUnique> r) : r_(std::move(r)) {}
  ~CanalUnique() override { r_->abandonner(); }
  void resoudre_json(std::string texte_json) override { r_->resoudre_json(std::move(texte_json)); }
  void rejeter(std::string texte) override { r_->rejeter(std::move(texte)); }

 private:
  std::shared_ptr<ReponseUnique> r_;
};

}  // namespace

Noyau::Noyau(Description description, std::vector<std::string> arguments)
    : description_(std::move(description)), arguments_(std::move(arguments)) {}

Resultat<Noyau::Construction> Noyau::construire(ConstructeurApplication constructeur, Description description,
                                                std::unique_ptr<Moteur> moteur,
                                                std::vector<std::string> arguments) {
  // The engine is checked first. Every callback is then moved into the core before initialiser,
  // which receives the core and the services.
  if (!moteur) return echec("aucun moteur");
  auto noyau = std::make_shared<Noyau>(std::move(description), std::move(arguments));
  noyau->moteur_ = std::move(moteur);
  noyau->services_ = std::move(constructeur.services);
  noyau->repartiteur_ = std::move(constructeur.repartiteur);
  noyau->evenement_fenetre_ = std::move(constructeur.evenement_fenetre);
  noyau->setup_ = std::move(constructeur.setup);
  noyau->autorisation_demandable_ = std::move(constructeur.autorisation_demandable);

  auto issue = noyau->moteur_->initialiser(*noyau, noyau->services_, noyau->arguments_);
  if (!issue) return std::unexpected(issue.error());
  // When another instance received our arguments, the builder's states are never registered; the
  // caller only has to exit with 0.
  if (*issue == Moteur::Issue::PasseeALaPremiere) return Construction{noyau, *issue};
  // enregistrer_etat keeps the first value for a type, so a type repeated in etats() keeps its
  // first value.
  for (const auto& [type, valeur] : constructeur.etats()) noyau->enregistrer_etat(type, valeur);
  return Construction{noyau, *issue};
}

// The tables are swapped into locals under the lock and the callbacks are cleared. The locals die
// at return, outside the lock, so destructors that reach back into the core do not block on
// mutex_.
void Noyau::liberer() {
  std::map<std::type_index, std::shared_ptr<void>> etats;
  std::map<std::string, GestionnairesFenetre, std::less<>> fenetres;
  std::map<std::string, GestionnairesIcone, std::less<>> icones;
  {
    std::lock_guard<std::mutex> garde(mutex_);
    etats.swap(etats_);
    fenetres.swap(fenetres_);
    icones.swap(icones_);
  }
  repartiteur_ = nullptr;
  evenement_fenetre_ = nullptr;
  setup_ = nullptr;
  autorisation_demandable_ = nullptr;
  services_.seconde_instance = nullptr;
  // Les destructions ont lieu ici, hors du verrou.
}

// ---------------------------------------------------------------- états

void Noyau::enregistrer_etat(std::type_index type, std::shared_ptr<void> valeur) {
  std::lock_guard<std::mutex> garde(mutex_);
  etats_.try_emplace(type, std::move(valeur));  // un second enregistrement garde le premier
}

// Returns the raw pointer held by the stored shared_ptr. A missing type gives null, or a fatal
// error naming the type when obligatoire is set, raised after the lock is dropped.
void* Noyau::consulter_etat(std::type_index type, bool obligatoire) {
  {
    std::lock_guard<std::mutex> garde(mutex_);
    auto it = etats_.find(type);
    if (it != etats_.end()) return it->second.get();
  }
  if (obligatoire) fatal("état consulté avant son enregistrement : " + nom_du_type(type));
  return nullptr;
}

// ------------------------------------------------------ fenêtres, icônes

Resultat<Fenetre> Noyau::construire_fenetre(ConstructeurFenetre c) {
  {
    std::lock_guard<std::mutex> garde(mutex_);
    // A duplicate label is refused before anything reaches the engine.
    if (fenetres_.contains(c.label)) return echec("une fenêtre porte déjà le libellé " + c.label);
    // Gardés avant de demander la fenêtre : le moteur consulte déjà le
    // gestionnaire de navigation pour la première adresse.
    fenetres_.emplace(c.label, GestionnairesFenetre{c.sur_navigation, c.navigation_permise,
                                                    c.sur_nouvelle_fenetre, c.sur_historique});
  }
  // The engine is called outside the lock because it may look up the handlers, which locks mutex_.
  // On failure, the handlers reserved above are removed so the label can be reused.
  auto r = moteur_->creer_fenetre(c);
  if (!r) {
    std::lock_guard<std::mutex> garde(mutex_);
    fenetres_.erase(c.label);
    return std::unexpected(r.error());
  }
  return Fenetre(shared_from_this(), c.label);
}

bool Noyau::fenetre_connue(std::string_view label) {
  std::lock_guard<std::mutex> garde(mutex_);
  return fenetres_.find(label) != fenetres_.end();
}

ResultatVide Noyau::construire_icone(ConstructeurIcone c) {
  {
    std::lock_guard<std::mutex> garde(mutex_);
    if (icones_.contains(c.id)) return echec("une icône porte déjà l'identifiant " + c.id);
    icones_.emplace(c.id, GestionnairesIcone{c.sur_menu, c.sur_evenement});
  }
  // Same reserve-then-create pattern as windows. The engine's result is returned as is, after the
  // handlers are removed on failure.
  auto r = moteur_->construire_icone(c);
  if (!r) {
    std::lock_guard<std::mutex> garde(mutex_);
    icones_.erase(c.id);
  }
  return r;
}

bool Noyau::icone_connue(std::string_view id) {
  std::lock_guard<std::mutex> garde(mutex_);
  return icones_.find(id) != icones_.end();
}

// ------------------------------------------------- rappels des moteurs

bool Noyau::autorisation_demandable(std::string_view url) {
  PorteeContexte portee(Contexte::RappelSysteme);
  // Without a hook, or with an unreadable address, the request is refused.
  if (!autorisation_demandable_) return false;
  auto adresse = Url::analyser(url);
  if (!adresse) return false;
  return autorisation_demandable_(application(), *adresse);
}

Noyau::GestionnairesFenetre Noyau::gestionnaires(std::string_view label) {
  std::lock_guard<std::mutex> garde(mutex_);
  auto it = fenetres_.find(label);
  // A copy is returned, so callers can run the handlers without holding the lock; an unknown label
  // gives empty handlers.
  return it != fenetres_.end() ? it->second : GestionnairesFenetre{};
}

namespace {

// Une adresse jugée par le gestionnaire d'une fenêtre ; une adresse illisible
// ne se charge pas, une fenêtre sans gestionnaire reçoit sans_juge.
template <class Juge>
bool juger_adresse(const Juge& juge, bool sans_juge, std::string_view url) {
  // decider_navigation and decider_historique pass true, so a window without that handler loads
  // anything; navigation_permise passes false. With a handler, an address Url::analyser cannot
  // read gives false whatever sans_juge is.
  if (!juge) return sans_juge;
  auto adresse = Url::analyser(url);
  return adresse && juge(*adresse);
}

}  // namespace

bool Noyau::decider_navigation(std::string_view label, std::string_view url) {
  PorteeContexte portee(Contexte::RappelSysteme);
  return juger_adresse(gestionnaires(label).sur_navigation, true, url);
}

bool Noyau::navigation_permise(std::string_view label, std::string_view url) {
  PorteeContexte portee(Contexte::RappelSysteme);
  return juger_adresse(gestionnaires(label).navigation_permise, false, url);
}

bool Noyau::decider_historique(std::string_view label, std::string_view url) {
  PorteeContexte portee(Contexte::RappelSysteme);
  return juger_adresse(gestionnaires(label).sur_historique, true, url);
}

std::optional<std::string> Noyau::decider_nouvelle_fenetre(std::string_view label, std::string_view url) {
  PorteeContexte portee(Contexte::RappelSysteme);
  auto gestionnaire = gestionnaires(label).sur_nouvelle_fenetre;
  // No handler, an unreadable address, or a handler that builds no window all give nullopt, which
  // refuses the new window.
  if (!gestionnaire) return std::nullopt;
  auto adresse = Url::analyser(url);
  if (!adresse) return std::nullopt;
  auto fenetre = gestionnaire(*adresse);
  if (!fenetre) return std::nullopt;
  return fenetre->label();
}

void Noyau::evenement_fenetre(std::string_view label, EvenementFenetre& evenement) {
  PorteeContexte portee(Contexte::Evenement);
  // The application hook runs first, while the window's handlers are still registered.
  if (evenement_fenetre_) evenement_fenetre_(Fenetre(shared_from_this(), std::string(label)), evenement);
  if (evenement.genre == GenreEvenementFenetre::Detruite) {
    // Declared before the lock guard, so the moved handlers are destroyed after the lock is
    // released.
    GestionnairesFenetre oublies;  // détruits hors du verrou
    std::lock_guard<std::mutex> garde(mutex_);
    auto it = fenetres_.find(label);
    if (it != fenetres_.end()) {
      oublies = std::move(it->second);
      fenetres_.erase(it);
    }
  }
}

void Noyau::au_demarrage() {
  PorteeContexte portee(Contexte::Evenement);
  if (!setup_) return;
  auto r = setup_(application());
  // A failing setup hook ends the program; with no hook, start-up does nothing more.
  if (!r) fatal("Failed to setup app: error encountered during setup hook: " + r.error());
}

void Noyau::seconde_instance(std::vector<std::string> arguments, std::string dossier) {
  PorteeContexte portee(Contexte::RappelSysteme);
  if (services_.seconde_instance)
    services_.seconde_instance(application(), std::move(arguments), std::move(dossier));
}

void Noyau::menu_choisi(std::string_view id_icone, std::string_view id_element) {
  PorteeContexte portee(Contexte::Evenement);
  std::function<void(std::string_view)> gestionnaire;
  {
    std::lock_guard<std::mutex> garde(mutex_);
    auto it = icones_.find(id_icone);
    if (it != icones_.end()) gestionnaire = it->second.sur_menu;
  }
  // The handler was copied under the lock and runs outside it, so it may re-enter the core; an
  // unknown icon id is ignored.
  if (gestionnaire) gestionnaire(id_element);
}

void Noyau::evenement_icone(std::string_view id_icone, const EvenementIcone& evenement) {
  PorteeContexte portee(Contexte::Evenement);
  std::function<void(const EvenementIcone&)> gestionnaire;
  {
    std::lock_guard<std::mutex> garde(mutex_);
    auto it = icones_.find(id_icone);
    if (it != icones_.end()) gestionnaire = it->second.sur_evenement;
  }
  if (gestionnaire) gestionnaire(evenement);
}

// -------------------------------------------------------- passerelle

void Noyau::recevoir_appel(std::string label_fenetre, Origine origine, std::string nom,
                           std::variant<Json, Octets> arguments, std::unique_ptr<CanalReponse> reponse) {
  PorteeContexte portee(Contexte::RappelSysteme);
  // Every path below answers through this object, so the page receives exactly one reply.
  auto unique = std::make_shared<ReponseUnique>(std::move(reponse), nom);

  // Les droits d'abord : un appel refusé n'atteint aucun code.
  if (!description_.droits.autorise(nom, label_fenetre, origine)) {
    // Here this only clears the dispatch flag, since nothing was abandoned; the rejection that
    // follows is the reply.
    unique->fin_repartition(true);
    unique->rejeter(remplir("Command {} not allowed by ACL", {nom}));
    return;
  }

  if (std::find(COMMANDES_NOYAU.begin(), COMMANDES_NOYAU.end(), nom) != COMMANDES_NOYAU.end()) {
    unique->fin_repartition(true);
    if (nom == "plugin:event|listen") {
      // The atomic counter starts at 1: the first listen answers "1" and the next "2". unlisten
      // always answers null.
      unique->resoudre_json(std::to_string(prochain_ecouteur_++));
    } else {
      unique->resoudre_json("null");
    }
    return;
  }

  bool connu = false;
  if (repartiteur_) {
    // The label and arguments are moved into the call, along with a CanalUnique sharing the
    // response and a handle to the core. A false return, or no dispatcher at all, ends as "not
    // found".
    AppelCommande appel{nom, std::move(arguments), std::move(label_fenetre),
                        std::make_unique<CanalUnique>(unique), shared_from_this()};
    connu = repartiteur_(std::move(appel));
  }
  unique->fin_repartition(connu);
}

// ------------------------------------------------------------ lancement

Resultat<int> executer(ConstructeurApplication constructeur, Description description,
                       std::unique_ptr<Moteur> moteur, std::vector<std::string> arguments) {
  auto construction =
      Noyau::construire(std::move(constructeur), std::move(description), std::move(moteur), std::move(arguments));
  if (!construction) return std::unexpected(construction.error());
  // An instance handed over to the first one returns 0 without running the loop; otherwise the
  // loop's exit code is the result.
  if (construction->issue == Moteur::Issue::PasseeALaPremiere) return 0;
  return construction->noyau->moteur().boucle();
}

}  // namespace plateforme::inline noyau
