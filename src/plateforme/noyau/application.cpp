// Poignées d'application, de fenêtre et d'élément de menu : de minces
// façades sur le noyau et son moteur. Règle des fils : sur le fil de
// l'interface on appelle le moteur tout de suite ; ailleurs on lui confie le
// travail sans attendre (opérations sans valeur) ou on attend sa réponse
// (consultations).
#include "plateforme/noyau/application.hpp"

#include <cstdio>
#include <exception>
#include <future>

#include "plateforme/noyau/moteur.hpp"
#include "plateforme/noyau/noyau.hpp"

namespace plateforme::inline noyau {

namespace {

// Opération sans valeur : tout de suite sur le fil de l'interface, confiée
// sans attendre ailleurs (son erreur éventuelle est alors perdue).
template <class F>
ResultatVide sur_ui_sans_attendre(const std::shared_ptr<Noyau>& noyau, F f) {
  // The queued lambda captures the shared `noyau` rather than `m`, so the core and its engine stay
  // alive until the UI thread runs the work, even if every handle has been dropped by then.
  Moteur& m = noyau->moteur();
  // On the UI thread the engine runs at once and its real result is returned. Elsewhere the result
  // of `f` is discarded with `(void)`, so the caller always gets success.
  if (m.sur_fil_ui()) return f(m);
  m.vers_ui([noyau, f = std::move(f)]() mutable { (void)f(noyau->moteur()); });
  return {};
}

// Consultation : hors du fil de l'interface, on attend la réponse.
template <class T, class F>
Resultat<T> sur_ui_avec_reponse(const std::shared_ptr<Noyau>& noyau, F f) {
  // Queries follow the same split: a direct call on the UI thread, otherwise queue the work and
  // block for the answer.
  Moteur& m = noyau->moteur();
  // This early return is needed: waiting on the future from the UI thread itself would block the
  // only thread able to fulfil it.
  if (m.sur_fil_ui()) return f(m);
  // The promise is shared so the queued lambda keeps it alive while the caller holds only the
  // future. If the engine drops the lambda without running it, the last reference goes, and `get`
  // throws `broken_promise`, which is caught below.
  auto promesse = std::make_shared<std::promise<Resultat<T>>>();
  auto futur = promesse->get_future();
  m.vers_ui([noyau, promesse, f = std::move(f)]() mutable { promesse->set_value(f(noyau->moteur())); });
  try {
    // Blocks the calling thread until the UI thread has run `f` and set the value.
    return futur.get();
  } catch (const std::future_error&) {
    // Le travail a été abandonné sans être fait (boucle arrêtée).
    return echec("le fil de l'interface ne répond plus");
  }
}

// Turns a `Resultat<std::monostate>` from `sur_ui_avec_reponse` back into a `ResultatVide`,
// keeping any error unchanged.
ResultatVide sans_valeur(Resultat<std::monostate> r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

// ------------------------------------------------------------------ Fenetre

ResultatVide Fenetre::montrer() const {
  // The label is copied into the lambda, so queued work does not depend on this handle still
  // existing.
  return sur_ui_sans_attendre(noyau_, [l = label_](Moteur& m) { return m.montrer(l); });
}
Application Fenetre::application() const { return Application(noyau_); }
ResultatVide Fenetre::minimiser() const {
  return sur_ui_sans_attendre(noyau_, [l = label_](Moteur& m) { return m.minimiser(l); });
}
ResultatVide Fenetre::cacher() const {
  return sur_ui_sans_attendre(noyau_, [l = label_](Moteur& m) { return m.cacher(l); });
}
ResultatVide Fenetre::desminimiser() const {
  return sur_ui_sans_attendre(noyau_, [l = label_](Moteur& m) { return m.desminimiser(l); });
}
// Unlike the other queries, this one does not wait for the UI thread: off that thread it returns
// an error at once.
Resultat<bool> Fenetre::est_focalisee() const {
  Moteur& m = noyau_->moteur();
  if (!m.sur_fil_ui()) return echec("est_focalisee hors du fil de l'interface");
  return m.est_focalisee(label_);
}
ResultatVide Fenetre::focaliser() const {
  return sur_ui_sans_attendre(noyau_, [l = label_](Moteur& m) { return m.focaliser(l); });
}
ResultatVide Fenetre::definir_titre(std::string titre) const {
  return sur_ui_sans_attendre(noyau_,
                              [l = label_, t = std::move(titre)](Moteur& m) { return m.definir_titre(l, t); });
}
ResultatVide Fenetre::naviguer(std::string url) const {
  return sur_ui_sans_attendre(noyau_, [l = label_, u = std::move(url)](Moteur& m) { return m.naviguer(l, u); });
}
ResultatVide Fenetre::emettre(std::string evenement, Json charge) const {
  // The JSON payload is serialized to text on the calling thread, before queueing, so the engine
  // only ever receives a string.
  return sur_ui_sans_attendre(noyau_, [l = label_, e = std::move(evenement), c = charge.dump()](Moteur& m) {
    return m.emettre(l, e, c);
  });
}

// -------------------------------------------------------------- ElementMenu

namespace {
// A default-constructed `ElementMenu` has a null `noyau_`; every operation on it returns this
// error instead of touching an engine.
ResultatVide element_inerte() { return echec("élément de menu sans application"); }
}  // namespace

ResultatVide ElementMenu::definir_texte(std::string texte) const {
  // The null check must come first, because `sur_ui_sans_attendre` dereferences `noyau` straight
  // away.
  if (!noyau_) return element_inerte();
  return sur_ui_sans_attendre(noyau_,
                              [id = id_, t = std::move(texte)](Moteur& m) { return m.element_texte(id, t); });
}
ResultatVide ElementMenu::activer(bool actif) const {
  if (!noyau_) return element_inerte();
  return sur_ui_sans_attendre(noyau_, [id = id_, actif](Moteur& m) { return m.element_actif(id, actif); });
}
Resultat<bool> ElementMenu::coche() const {
  if (!noyau_) return echec("élément de menu sans application");
  // Reading the check state is a query, so off the UI thread the caller waits for the engine's
  // answer.
  return sur_ui_avec_reponse<bool>(noyau_, [id = id_](Moteur& m) { return m.element_coche(id); });
}
ResultatVide ElementMenu::cocher(bool coche) const {
  if (!noyau_) return element_inerte();
  return sur_ui_sans_attendre(noyau_, [id = id_, coche](Moteur& m) { return m.element_cocher(id, coche); });
}

// ----------------------------------------------------------- AppelCommande

Application AppelCommande::application() const { return Application(noyau); }

// -------------------------------------------------------------- Application

void Application::enregistrer_etat(std::type_index type, std::shared_ptr<void> valeur) const {
  // Delegates to the core. The header documents that a second registration for the same type keeps
  // the first.
  noyau_->enregistrer_etat(type, std::move(valeur));
}
void* Application::consulter_etat(std::type_index type, bool obligatoire) const {
  return noyau_->consulter_etat(type, obligatoire);
}

Resultat<Fenetre> Application::construire_fenetre(ConstructeurFenetre c) const {
  // Returns an error rather than queueing, since the caller needs the built `Fenetre` back
  // immediately.
  if (!noyau_->moteur().sur_fil_ui()) return echec("construction d'une fenêtre hors du fil de l'interface");
  return noyau_->construire_fenetre(std::move(c));
}

std::optional<Fenetre> Application::fenetre(std::string_view label) const {
  // The handle is built only for a label the core knows now; the window can still close later, so
  // later operations may fail.
  if (!noyau_->fenetre_connue(label)) return std::nullopt;
  return Fenetre(noyau_, std::string(label));
}

std::string Application::adresse_locale(std::string_view page) const {
  return noyau_->moteur().adresse_locale(page);
}
std::string Application::hote_local() const { return noyau_->moteur().hote_local(); }

Resultat<ElementMenu> Application::creer_element_menu(DescriptionElement d) const {
  // Creating an element waits for the engine's numeric id. An error is passed through unchanged,
  // and a success pairs that id with the core in a new handle.
  auto id = sur_ui_avec_reponse<std::uint64_t>(noyau_,
                                               [d = std::move(d)](Moteur& m) { return m.creer_element_menu(d); });
  if (!id) return std::unexpected(id.error());
  return ElementMenu(noyau_, *id);
}

ResultatVide Application::construire_icone(ConstructeurIcone c) const {
  if (!noyau_->moteur().sur_fil_ui()) return echec("construction d'une icône hors du fil de l'interface");
  return noyau_->construire_icone(std::move(c));
}
// Reads the core directly, without going through the UI thread.
bool Application::icone_existe(std::string_view id) const { return noyau_->icone_connue(id); }
ResultatVide Application::definir_infobulle(std::string_view id_icone, std::string texte) const {
  return sur_ui_sans_attendre(noyau_, [id = std::string(id_icone), t = std::move(texte)](Moteur& m) {
    return m.definir_infobulle(id, t);
  });
}

ResultatVide Application::ouvrir_lien(std::string url) const {
  return sur_ui_sans_attendre(noyau_, [u = std::move(url)](Moteur& m) { return m.ouvrir_lien(u); });
}
bool Application::zone_notification_disponible() const { return noyau_->moteur().zone_notification_disponible(); }
ResultatVide Application::notifier(std::string titre, std::string corps) const {
  return sur_ui_sans_attendre(
      noyau_, [t = std::move(titre), c = std::move(corps)](Moteur& m) { return m.notifier(t, c); });
}
Resultat<bool> Application::demarrage_actif() const {
  return sur_ui_avec_reponse<bool>(noyau_, [](Moteur& m) { return m.demarrage_actif(); });
}
ResultatVide Application::activer_demarrage() const {
  // `sur_ui_avec_reponse` needs a value type, so the engine's `ResultatVide` is wrapped as
  // `std::monostate` inside the lambda and unwrapped again by `sans_valeur`.
  return sans_valeur(sur_ui_avec_reponse<std::monostate>(noyau_, [](Moteur& m) -> Resultat<std::monostate> {
    auto r = m.activer_demarrage();
    if (!r) return std::unexpected(r.error());
    return std::monostate{};
  }));
}
ResultatVide Application::desactiver_demarrage() const {
  return sans_valeur(sur_ui_avec_reponse<std::monostate>(noyau_, [](Moteur& m) -> Resultat<std::monostate> {
    auto r = m.desactiver_demarrage();
    if (!r) return std::unexpected(r.error());
    return std::monostate{};
  }));
}

// Each task runs through the engine's `lancer_tache` inside this wrapper, never bare.
void Application::lancer_tache(std::function<void()> tache) const {
  // Harnais des tâches : un invariant cassé (FinDeTache) ne termine que la
  // tâche ; aucune exception ne sort d'un fil de travail.
  noyau_->moteur().lancer_tache([tache = std::move(tache)]() {
    // For the whole body of the task, the thread is marked as running in the `Contexte::Tache`
    // context.
    PorteeContexte portee(Contexte::Tache);
    try {
      tache();
    } catch (const FinDeTache& fin) {
      // A `FinDeTache` with empty text ends the task silently; otherwise its text is written to
      // stderr.
      if (!fin.texte.empty()) std::fprintf(stderr, "%s\n", fin.texte.c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tâche terminée par une exception : %s\n", e.what());
    }
  });
}

void Application::dormir(std::chrono::milliseconds duree) const { noyau_->moteur().dormir(duree); }
std::chrono::steady_clock::time_point Application::maintenant() const { return noyau_->moteur().maintenant(); }

// Unlike the helpers above, this always queues, even when called from the UI thread, so `f` never
// runs before this call returns.
void Application::sur_ui(std::function<void()> f) const { noyau_->moteur().vers_ui(std::move(f)); }

ResultatVide Application::sur_ui_et_attendre(std::function<ResultatVide()> f) const {
  // `f` ignores the engine argument. It gets the same wait-or-run-now treatment as the other
  // queries, with its error kept.
  return sans_valeur(
      sur_ui_avec_reponse<std::monostate>(noyau_, [f = std::move(f)](Moteur&) -> Resultat<std::monostate> {
        auto r = f();
        if (!r) return std::unexpected(r.error());
        return std::monostate{};
      }));
}

bool Application::sur_fil_ui() const { return noyau_->moteur().sur_fil_ui(); }

void Application::quitter(int code) const {
  Moteur& m = noyau_->moteur();
  // Quitting and restarting run directly on the UI thread; otherwise they are queued with a copy
  // of the core pointer, and the caller returns at once.
  if (m.sur_fil_ui()) return m.quitter(code);
  m.vers_ui([n = noyau_, code] { n->moteur().quitter(code); });
}
void Application::redemarrer() const {
  Moteur& m = noyau_->moteur();
  if (m.sur_fil_ui()) return m.redemarrer();
  m.vers_ui([n = noyau_] { n->moteur().redemarrer(); });
}

// Returns a reference into the core's own vector, valid for as long as the core lives.
const std::vector<std::string>& Application::arguments() const { return noyau_->arguments(); }
const Description& Application::description() const { return noyau_->description(); }
std::optional<std::string> Application::dossier_configuration() const {
  return noyau_->moteur().dossier_configuration();
}

}  // namespace plateforme::inline noyau
