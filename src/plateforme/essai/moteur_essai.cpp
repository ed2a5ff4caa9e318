/*
 * Implements Moteur for tests, with no desktop. Windows are plain records, the interface thread is
 * a queue that the test pumps by hand, and sleeping uses a virtual clock that only avancer or an
 * interface-thread dormir moves. Background tasks run on a pool and are counted so tests can wait
 * for them. Test calls forward to Noyau and record the outcome, and replies to page calls land in
 * an AppelEnCours through CanalEssai. Each operation first checks for a failure injected with
 * echouer, which stays until retablir. Banc owns the engine until Noyau::construire takes it, and
 * on destruction stops the engine before releasing the core.
 */
#include "plateforme/essai/moteur_essai.hpp"

#include "plateforme/web/http.hpp"

#include <cstdio>

#include "plateforme/noyau/local.hpp"

namespace plateforme::essai {

// ------------------------------------------------------------ AppelEnCours

struct AppelEnCours::Etat {
  // Mutable so the const readers repondu and reponse can lock it.
  mutable std::mutex mutex;
  std::optional<Reponse> reponse;
};

namespace {

// Shares the reply state with the AppelEnCours, so the state lives as long as either the channel
// or the handle.
class CanalEssai : public CanalReponse {
 public:
  explicit CanalEssai(std::shared_ptr<AppelEnCours::Etat> e) : e_(std::move(e)) {}
  void resoudre_json(std::string texte_json) override { poser(Reponse{true, std::move(texte_json)}); }
  void rejeter(std::string texte) override { poser(Reponse{false, std::move(texte)}); }

 private:
  void poser(Reponse r) {
    std::lock_guard<std::mutex> garde(e_->mutex);
    // Le moteur réel ne peut pas répondre deux fois à une page : la première
    // réponse seule compte, une seconde trahirait un défaut du noyau.
    if (e_->reponse) {
      std::fprintf(stderr, "essai : seconde réponse à un même appel\n");
      std::abort();
    }
    e_->reponse = std::move(r);
  }
  std::shared_ptr<AppelEnCours::Etat> e_;
};

}  // namespace

bool AppelEnCours::repondu() const {
  std::lock_guard<std::mutex> garde(etat_->mutex);
  return etat_->reponse.has_value();
}

std::optional<Reponse> AppelEnCours::reponse() const {
  std::lock_guard<std::mutex> garde(etat_->mutex);
  return etat_->reponse;
}

// Pumps the interface queue between polls, because the reply may be posted there, and sleeps 1 ms
// only when nothing ran. The deadline uses the real steady clock, not the virtual one. On timeout
// it returns a failed reply with a marker text.
Reponse AppelEnCours::attendre(std::chrono::milliseconds delai) const {
  auto limite = std::chrono::steady_clock::now() + delai;
  for (;;) {
    if (auto r = reponse()) return *r;
    if (moteur_->pomper() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (std::chrono::steady_clock::now() > limite) return Reponse{false, "<aucune réponse de la commande>"};
  }
}

// ------------------------------------------------------------- MoteurEssai

MoteurEssai::MoteurEssai() : fil_ui_(std::this_thread::get_id()) {}

// Stopping here wakes sleepers and waits for active tasks before the members they use are
// destroyed.
MoteurEssai::~MoteurEssai() { arreter(); }

ResultatVide MoteurEssai::panne(Operation op) const {
  auto it = pannes_.find(op);
  if (it != pannes_.end()) return echec(it->second);
  return {};
}

void MoteurEssai::echouer(Operation op, std::string texte) { pannes_[op] = std::move(texte); }
void MoteurEssai::retablir(Operation op) { pannes_.erase(op); }

FenetreEssai* MoteurEssai::fenetre(std::string_view label) {
  auto it = fenetres_.find(label);
  return it == fenetres_.end() ? nullptr : &it->second;
}

// Destroyed windows stay in fenetres_ so tests can inspect them with fenetre, but no operation
// acts on them.
FenetreEssai* MoteurEssai::vivante(std::string_view label) {
  auto* f = fenetre(label);
  return f && !f->detruite ? f : nullptr;
}

// Only the elements listed in the icon's menu are searched, and the first whose description id
// matches is returned.
const ElementEssai* MoteurEssai::element(std::string_view id_icone, std::string_view id_element) const {
  auto icone = icones.find(id_icone);
  if (icone == icones.end()) return nullptr;
  for (auto id : icone->second.menu) {
    auto it = elements.find(id);
    if (it != elements.end() && it->second.description.id == id_element) return &it->second;
  }
  return nullptr;
}

// An injected failure returns before any state changes. The interface thread becomes the one
// calling here, which sur_fil_ui and dormir rely on.
Resultat<Moteur::Issue> MoteurEssai::initialiser(Noyau& noyau, const Services& services,
                                                 const std::vector<std::string>& arguments) {
  if (auto r = panne(Operation::Initialiser); !r) return std::unexpected(r.error());
  noyau_ = &noyau;
  fil_ui_ = std::this_thread::get_id();
  services_recus = services;
  // Pas de bureau ici : toutes les requêtes partent en direct.
  http::definir_resolveur_mandataires([](const std::string&) { return std::vector<std::string>{"direct://"}; });
  // The copy drops this callback. A second launch is simulated with seconde_lancee, which calls
  // the core directly.
  services_recus.seconde_instance = nullptr;  // la fonction reste au noyau
  arguments_recus = arguments;
  // Simulates a launch while another instance runs: the arguments are recorded as handed over, and
  // the core is told to stop.
  if (instance_deja_active) {
    arguments_transmis.push_back(arguments);
    return Issue::PasseeALaPremiere;
  }
  return Issue::Continuer;
}

// Doesn't loop. It runs au_demarrage and pumps once, which also runs whatever those callbacks
// enqueue, then returns the code set by quitter during that, or 0. initialiser must have set
// noyau_ first.
int MoteurEssai::boucle() {
  demarre = true;
  noyau_->au_demarrage();
  pomper();
  return code_sortie.value_or(0);
}

void MoteurEssai::quitter(int code) { code_sortie = code; }
void MoteurEssai::redemarrer() { ++redemarrages; }

// Callable from any thread. The notify wakes loops waiting for the queue, such as attendre_taches
// and arreter.
void MoteurEssai::vers_ui(std::function<void()> f) {
  std::lock_guard<std::mutex> garde(mutex_);
  file_.push_back(std::move(f));
  cv_.notify_all();
}

bool MoteurEssai::sur_fil_ui() const { return std::this_thread::get_id() == fil_ui_; }

// The count rises before submission, so attendre_taches never sees zero while a task is queued but
// not yet started.
void MoteurEssai::lancer_tache(std::function<void()> tache) {
  std::lock_guard<std::mutex> garde(mutex_);
  ++actives_;
  reservoir_.soumettre([this, tache = std::move(tache)]() mutable {
    tache();
    tache = nullptr;  // libère ce que la tâche tenait avant de se dire finie
    std::lock_guard<std::mutex> g(mutex_);
    --actives_;
    cv_.notify_all();
  });
}

// On the interface thread, dormir advances the virtual clock and wakes sleepers instead of
// blocking. Elsewhere the caller counts as a sleeper and waits until the clock reaches its
// deadline or the bench stops. Example: clock at 0, a task sleeps 100 ms; avancer(60) leaves it
// waiting, and a further avancer(40) releases it.
void MoteurEssai::dormir(std::chrono::milliseconds duree) {
  std::unique_lock<std::mutex> garde(mutex_);
  if (sur_fil_ui()) {
    horloge_ += duree;
    cv_.notify_all();
    return;
  }
  auto echeance = horloge_ + duree;
  ++dormeurs_;
  cv_.notify_all();
  cv_.wait(garde, [&] { return arret_ || horloge_ >= echeance; });
  --dormeurs_;
  // In a task, a stop unwinds through FinDeTache. Outside a task, dormir just returns.
  if (arret_ && contexte_courant() == Contexte::Tache) {
    garde.unlock();
    throw FinDeTache{""};  // arrêt du banc : la tâche se termine sans bruit
  }
}

// Reports the virtual clock, so tests control elapsed time exactly.
std::chrono::steady_clock::time_point MoteurEssai::maintenant() {
  std::lock_guard<std::mutex> garde(mutex_);
  return std::chrono::steady_clock::time_point(horloge_);
}

void MoteurEssai::avancer(std::chrono::milliseconds duree) {
  std::lock_guard<std::mutex> garde(mutex_);
  horloge_ += duree;
  cv_.notify_all();
}

std::size_t MoteurEssai::dormeurs() const {
  std::lock_guard<std::mutex> garde(mutex_);
  return dormeurs_;
}

std::size_t MoteurEssai::taches_actives() const {
  std::lock_guard<std::mutex> garde(mutex_);
  return actives_;
}

// The lock is released before each function runs, so a function can enqueue more work, and that
// work runs in this same call. Returns how many functions ran.
std::size_t MoteurEssai::pomper() {
  std::size_t n = 0;
  for (;;) {
    std::function<void()> f;
    {
      std::lock_guard<std::mutex> garde(mutex_);
      if (file_.empty()) return n;
      f = std::move(file_.front());
      file_.pop_front();
    }
    f();
    ++n;
  }
}

// Done when no task is active and the queue is empty. Pumping is needed because tasks may wait on
// work posted to the interface thread. The loop checks again at least every 5 ms, logs when the
// real deadline passes and returns.
void MoteurEssai::attendre_taches(std::chrono::milliseconds delai) {
  auto limite = std::chrono::steady_clock::now() + delai;
  for (;;) {
    pomper();
    std::unique_lock<std::mutex> garde(mutex_);
    if (actives_ == 0 && file_.empty()) return;
    if (std::chrono::steady_clock::now() > limite) {
      std::fprintf(stderr, "essai : des tâches tournent encore après le délai\n");
      return;
    }
    cv_.wait_for(garde, std::chrono::milliseconds(5));
  }
}

// Lets a test wait until n threads are blocked in dormir, so that a following avancer finds them
// waiting.
void MoteurEssai::attendre_dormeurs(std::size_t n, std::chrono::milliseconds delai) {
  auto limite = std::chrono::steady_clock::now() + delai;
  for (;;) {
    pomper();
    std::unique_lock<std::mutex> garde(mutex_);
    if (dormeurs_ >= n) return;
    if (std::chrono::steady_clock::now() > limite) {
      std::fprintf(stderr, "essai : %zu dormeurs attendus, %zu seulement\n", n, dormeurs_);
      return;
    }
    cv_.wait_for(garde, std::chrono::milliseconds(5));
  }
}

// Setting arret_ releases every sleeper, and tasks leave through FinDeTache. This loop has no
// deadline: it pumps until no task is active.
void MoteurEssai::arreter() {
  {
    std::lock_guard<std::mutex> garde(mutex_);
    arret_ = true;
    cv_.notify_all();
  }
  // Les tâches peuvent attendre le fil de l'interface : on pompe jusqu'à
  // ce qu'elles aient fini.
  for (;;) {
    pomper();
    std::unique_lock<std::mutex> garde(mutex_);
    if (actives_ == 0) break;
    cv_.wait_for(garde, std::chrono::milliseconds(5));
  }
  // The leftover closures are moved out under the lock and destroyed after it is released, so
  // whatever they captured is destroyed without mutex_ held.
  std::deque<std::function<void()>> file;
  {
    std::lock_guard<std::mutex> garde(mutex_);
    file.swap(file_);
  }
  // file est détruite ici, sans que son travail ne soit fait.
}

// --- fenêtres

void MoteurEssai::enregistrer_navigation(FenetreEssai& f, const std::string& url, bool admise) {
  // A refused URL is only logged in refusees, and url_courante keeps the last admitted one.
  if (admise) {
    f.navigations.push_back(url);
    f.url_courante = url;
  } else {
    f.refusees.push_back(url);
  }
}

// A record already under this label, even a destroyed one, is replaced. ordre_creation is appended
// on every creation.
ResultatVide MoteurEssai::creer_fenetre(const ConstructeurFenetre& c) {
  if (auto r = panne(Operation::CreerFenetre); !r) return r;
  // Un libellé en double est refusé par le noyau avant d'arriver ici.
  FenetreEssai f;
  f.label = c.label;
  f.adresse = c.adresse;
  f.titre = c.titre;
  f.titres.push_back(c.titre);
  f.taille = c.taille;
  f.taille_minimale = c.taille_minimale;
  f.visible = c.visible;
  fenetres_.insert_or_assign(c.label, std::move(f));
  ordre_creation.push_back(c.label);
  // Comme une vraie vue web, le premier chargement passe par la décision de
  // navigation plus tard, depuis la boucle.
  std::string url = std::holds_alternative<PageLocale>(c.adresse)
                        ? adresse_locale(std::get<PageLocale>(c.adresse).nom)
                        : std::get<std::string>(c.adresse);
  // The window is checked before and after the core decides, because the decision runs core code
  // that may close it.
  vers_ui([this, label = c.label, url] {
    auto* f = vivante(label);
    if (!f) return;
    bool admise = noyau_->decider_navigation(label, url);
    if (auto* g = vivante(label)) enregistrer_navigation(*g, url, admise);
  });
  return {};
}

// The injected failure is checked first, then whether the window exists and is alive.
ResultatVide MoteurEssai::sur_fenetre(Operation op, std::string_view label,
                                      const std::function<void(FenetreEssai&)>& modifier) {
  if (auto r = panne(op); !r) return r;
  auto* f = vivante(label);
  if (!f) return echec("fenêtre inconnue");
  modifier(*f);
  return {};
}

ResultatVide MoteurEssai::montrer(std::string_view label) {
  return sur_fenetre(Operation::Montrer, label, [](FenetreEssai& f) { f.visible = true; });
}

ResultatVide MoteurEssai::cacher(std::string_view label) {
  return sur_fenetre(Operation::Cacher, label, [](FenetreEssai& f) {
    f.visible = false;
    f.focalisee = false;
  });
}

ResultatVide MoteurEssai::desminimiser(std::string_view label) {
  return sur_fenetre(Operation::Desminimiser, label, [](FenetreEssai& f) { f.minimisee = false; });
}

// Same checks as sur_fenetre. Minimising also drops the focus.
ResultatVide MoteurEssai::minimiser(std::string_view label) {
  if (auto r = panne(Operation::Minimiser); !r) return r;
  auto* f = vivante(label);
  if (!f) return echec("fenêtre inconnue");
  f->minimisee = true;
  f->focalisee = false;
  return {};
}

// No failure can be injected into this query.
Resultat<bool> MoteurEssai::est_focalisee(std::string_view label) {
  auto* f = vivante(label);
  if (!f) return echec("fenêtre inconnue");
  return f->focalisee;
}

// Clears the focus of every record, destroyed ones included, so at most one window is focused.
ResultatVide MoteurEssai::focaliser(std::string_view label) {
  return sur_fenetre(Operation::Focaliser, label, [this](FenetreEssai& f) {
    for (auto& [_, autre] : fenetres_) autre.focalisee = false;
    f.focalisee = true;
  });
}

ResultatVide MoteurEssai::definir_titre(std::string_view label, const std::string& titre) {
  return sur_fenetre(Operation::DefinirTitre, label, [&titre](FenetreEssai& f) {
    f.titre = titre;
    f.titres.push_back(titre);
  });
}

// Success only means the navigation is queued. Whether it was admitted shows in navigations or
// refusees after a pump.
ResultatVide MoteurEssai::naviguer(std::string_view label, const std::string& url) {
  if (auto r = panne(Operation::Naviguer); !r) return r;
  if (!vivante(label)) return echec("fenêtre inconnue");
  // La décision de navigation vient ensuite, depuis la boucle.
  vers_ui([this, label = std::string(label), url] {
    if (!vivante(label)) return;
    bool admise = noyau_->decider_navigation(label, url);
    if (auto* f = vivante(label)) enregistrer_navigation(*f, url, admise);
  });
  return {};
}

// Only records the event, so tests can read what the core sent to each window.
ResultatVide MoteurEssai::emettre(std::string_view label, const std::string& evenement,
                                  const std::string& charge_json) {
  if (auto r = panne(Operation::Emettre); !r) return r;
  if (!vivante(label)) return echec("fenêtre inconnue");
  evenements.push_back({std::string(label), evenement, charge_json});
  return {};
}

std::string MoteurEssai::hote_local() const { return std::string(HOTE_LOCAL); }
std::string MoteurEssai::adresse_locale(std::string_view page) const {
  return std::string(SCHEMA_LOCAL) + "://" + std::string(HOTE_LOCAL) + "/" + std::string(page);
}

// --- pilotage

AppelEnCours MoteurEssai::appeler(std::string label, Origine origine, std::string nom,
                                  std::variant<Json, Octets> arguments) {
  // The core may answer synchronously inside recevoir_appel, or later from a task or the queue.
  // Either way the reply reaches the returned handle through the shared state.
  AppelEnCours appel;
  appel.etat_ = std::make_shared<AppelEnCours::Etat>();
  appel.moteur_ = this;
  noyau_->recevoir_appel(std::move(label), std::move(origine), std::move(nom), std::move(arguments),
                         std::make_unique<CanalEssai>(appel.etat_));
  return appel;
}

// Synchronous counterpart of naviguer: the core decides now, and its verdict is returned and
// recorded.
bool MoteurEssai::naviguer_page(std::string_view label, std::string url) {
  if (!vivante(label)) return false;
  bool admise = noyau_->decider_navigation(label, url);
  if (auto* f = vivante(label)) enregistrer_navigation(*f, url, admise);
  return admise;
}

// Asks the core's rule directly, without recording anything on the window.
bool MoteurEssai::permise_directement(std::string_view label, std::string_view url) {
  return noyau_->navigation_permise(label, url);
}

std::optional<std::string> MoteurEssai::demander_nouvelle_fenetre(std::string_view label, std::string url) {
  if (!vivante(label)) return std::nullopt;
  return noyau_->decider_nouvelle_fenetre(label, url);
}

// The core may block the close through fermeture_empechee. The window is checked again after the
// core runs, then marked destroyed and the core is told. Returns true only when the window was
// destroyed here.
bool MoteurEssai::demander_fermeture(std::string_view label) {
  if (!vivante(label)) return false;
  EvenementFenetre demande{GenreEvenementFenetre::DemandeFermeture};
  noyau_->evenement_fenetre(label, demande);
  if (demande.fermeture_empechee) return false;
  auto* f = vivante(label);
  if (!f) return false;
  f->detruite = true;
  f->visible = false;
  f->focalisee = false;
  EvenementFenetre detruite{GenreEvenementFenetre::Detruite};
  noyau_->evenement_fenetre(label, detruite);
  return true;
}

void MoteurEssai::evenement(std::string_view label, GenreEvenementFenetre genre) {
  EvenementFenetre e{genre};
  noyau_->evenement_fenetre(label, e);
}

// Gives the core the last admitted URL, so it can decide what to reload.
void MoteurEssai::processus_termine(std::string_view label) {
  auto* f = vivante(label);
  if (!f) return;
  EvenementFenetre e{GenreEvenementFenetre::ProcessusTermine};
  e.adresse = f->url_courante;
  noyau_->evenement_fenetre(label, e);
}

void MoteurEssai::chargement_echoue(std::string_view label, std::string url) {
  if (!vivante(label)) return;
  EvenementFenetre e{GenreEvenementFenetre::ChargementEchoue};
  e.adresse = std::move(url);
  noyau_->evenement_fenetre(label, e);
}

// An inactive entry is ignored. A checkbox is toggled before the core is notified, so the core
// reads the new state.
void MoteurEssai::choisir_menu(std::string_view id_icone, std::string_view id_element) {
  auto icone = icones.find(id_icone);
  if (icone == icones.end()) return;
  for (auto id : icone->second.menu) {
    auto it = elements.find(id);
    if (it == elements.end() || it->second.description.id != id_element) continue;
    auto& d = it->second.description;
    if (!d.actif) return;  // une entrée inactive ne se choisit pas
    if (d.genre == DescriptionElement::Genre::Case) d.coche = !d.coche;
    noyau_->menu_choisi(id_icone, id_element);
    return;
  }
}

void MoteurEssai::evenement_icone(std::string_view id_icone, EvenementIcone e) {
  noyau_->evenement_icone(id_icone, e);
}

void MoteurEssai::seconde_lancee(std::vector<std::string> arguments, std::string dossier) {
  noyau_->seconde_instance(std::move(arguments), std::move(dossier));
}

// -------------------------------------------------------------------- Banc

Banc::Banc() : possede_(std::make_unique<MoteurEssai>()), moteur_(possede_.get()) {}

// Only a built bench has anything to release. The engine stops first, so no task still runs when
// the core is released.
Banc::~Banc() {
  if (!noyau_) return;
  moteur_->arreter();
  noyau_->liberer();
  noyau_.reset();
}

// Ownership of the engine moves into the core, so a bench builds only once; afterwards possede_ is
// empty and a second call is fatal.
Resultat<Moteur::Issue> Banc::construire(ConstructeurApplication constructeur, Description description,
                                         std::vector<std::string> arguments) {
  if (!possede_) fatal("banc d'essai déjà construit");
  auto c = Noyau::construire(std::move(constructeur), std::move(description), std::move(possede_),
                             std::move(arguments));
  if (!c) {
    // The engine went with the failed construction, so the raw pointer must not be used again.
    moteur_ = nullptr;  // détruit avec le noyau qui n'a pas pu naître
    return std::unexpected(c.error());
  }
  noyau_ = c->noyau;
  return c->issue;
}

int Banc::demarrer() { return moteur_->boucle(); }

Application Banc::application() {
  if (!noyau_) fatal("banc d'essai non construit");
  return noyau_->application();
}

}  // namespace plateforme::essai
