// Décisions de navigation des vues : ce qu'une fenêtre montre est jugé par le
// gestionnaire de la coquille (Noyau::decider_navigation), pour le seul
// document de la fenêtre, avant l'envoi de sa requête.
//
// Qui juge quoi :
//  - l'extension du processus web (extension/extension_web.cpp) reconnaît la
//    requête du document principal, redirections comprises, et la soumet au
//    programme par un appel D-Bus synchrone (son canal : canal_extension.cpp) ;
//    un refus l'annule avant qu'un octet parte. Ce que le jugement pur de la
//    fenêtre permet est répondu sans le fil de l'interface
//    (decisions_directes.hpp) ; le reste est décidé ici ;
//  - les sous-cadres (liens, formulaires, data:, blob:, srcdoc, about:blank)
//    restent l'affaire de la page : jamais soumis à la règle de la fenêtre ;
//  - seul about:blank (et les autres about:), chargé sans requête, n'est
//    connu qu'une fois engagé : un document vide, sans contenu ni script de
//    personne, que la vue quitte aussitôt pour sa page précédente ;
//  - filet, si l'extension manquait : la réponse du document principal est
//    encore jugée avant d'être affichée.
// Un schéma que la vue ne sait pas montrer (mailto:, tel:…) est refusé à la
// décision et soumis à la règle, qui le confie au système si un geste de
// l'utilisateur le permet (MoteurGtk::ouvrir_lien).
#include <libsoup/soup.h>

#include <cstring>

#include "plateforme/gtk/moteur_gtk_interne.hpp"
#include "plateforme/systeme/chronologie.hpp"

namespace plateforme::gtk {

bool schema_ipc(const char* uri) {
  if (!uri) return false;
  g_autofree char* schema = g_uri_parse_scheme(uri);
  return schema && std::string_view(schema) == SCHEMA_IPC;
}

// Adresse d'une page servie par nous : notre schéma et l'hôte local.
bool est_locale(const char* uri) {
  g_autoptr(GUri) u = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  return u && g_uri_get_scheme(u) && std::string_view(g_uri_get_scheme(u)) == SCHEMA_LOCAL && g_uri_get_host(u) &&
         std::string_view(g_uri_get_host(u)) == HOTE_LOCAL;
}

namespace {

// Schémas que la vue affiche elle-même (dans un cadre ou, après accord, comme
// document de la fenêtre).
bool schema_affichable(const char* uri) {
  g_autofree char* schema = g_uri_parse_scheme(uri);
  if (!schema) return false;
  std::string_view s(schema);
  return s == "http" || s == "https" || s == "data" || s == "blob" || s == "about" || s == SCHEMA_LOCAL;
}

gboolean sur_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer d) {
  auto* f = static_cast<FenetreGtk*>(d);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* reponse = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(reponse));
    if (!uri) return FALSE;
    if (!webkit_response_policy_decision_is_main_frame_main_resource(reponse)) {
      // Une page locale ne devient pas le sous-cadre d'une page distante :
      // elle y passerait pour locale auprès du pont.
      const char* principale = webkit_web_view_get_uri(f->vue);
      if (est_locale(uri) && (!principale || !est_locale(principale))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    // Filet : l'extension a déjà jugé cette requête avant son envoi.
    if (f->moteur->decider_document(f, uri, f->moteur->prendre_navigation_geste(*f, uri))) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  chronologie::marquer("politique", uri ? uri : "");
  // Le schéma du pont n'est jamais une page : un formulaire ou un lien qui y
  // mène est annulé ici, avant que son gestionnaire ne soit atteint.
  if (!uri || schema_ipc(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (webkit_navigation_action_is_user_gesture(action)) f->moteur->noter_navigation_geste(*f, uri);
  // Un pas dans l'historique est jugé ici, avant tout chargement : le cache
  // des pages précédentes le servirait sans requête. Refusé, WebKit remet
  // l'historique sur la page courante.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD &&
      !f->moteur->decider_historique(f, uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || schema_affichable(uri)) {
    // target=_blank continue vers « create », qui décide ; le reste est jugé
    // à l'envoi de sa requête, s'il s'agit du document de la fenêtre.
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  f->moteur->decider_document(f, uri, webkit_navigation_action_is_user_gesture(action));
  return TRUE;
}

// Un document about: engagé dans le cadre principal (seul cas chargé sans
// requête) : la vue revient à sa page. Tout document engagé confirme le
// verdict du bac à sable repris au démarrage.
void sur_chargement(WebKitWebView* vue, WebKitLoadEvent evenement, gpointer d) {
  if (evenement != WEBKIT_LOAD_COMMITTED) return;
  static_cast<FenetreGtk*>(d)->moteur->document_engage();
  const char* uri = webkit_web_view_get_uri(vue);
  g_autofree char* schema = uri ? g_uri_parse_scheme(uri) : nullptr;
  if (!schema || std::string_view(schema) != "about") return;
  if (webkit_web_view_can_go_back(vue))
    webkit_web_view_go_back(vue);
  else
    webkit_web_view_stop_loading(vue);
}

// Un appui de l'utilisateur dans la vue permet une remise au système ; une
// touche seule de modification (Maj, Ctrl…) n'en est pas un.
gboolean sur_appui(GtkWidget*, GdkEvent* e, gpointer d) {
  auto* f = static_cast<FenetreGtk*>(d);
  auto t = std::chrono::steady_clock::now();
  if (e->type == GDK_BUTTON_PRESS || e->type == GDK_TOUCH_BEGIN)
    f->gestes.clic(t);
  else if (e->type == GDK_KEY_PRESS && !e->key.is_modifier)
    f->gestes.touche_enfoncee(e->key.hardware_keycode, t);
  else if (e->type == GDK_KEY_RELEASE)
    f->gestes.touche_relachee(e->key.hardware_keycode);
  return FALSE;
}

gboolean sur_focus_perdu(GtkWidget*, GdkEvent*, gpointer d) {
  static_cast<FenetreGtk*>(d)->gestes.oublier_touches();
  return FALSE;
}

}  // namespace

void brancher_navigation(FenetreGtk* f) {
  g_signal_connect(f->vue, "decide-policy", G_CALLBACK(sur_decide_policy), f);
  g_signal_connect(f->vue, "load-changed", G_CALLBACK(sur_chargement), f);
  g_signal_connect(f->vue, "button-press-event", G_CALLBACK(sur_appui), f);
  g_signal_connect(f->vue, "touch-event", G_CALLBACK(sur_appui), f);
  g_signal_connect(f->vue, "key-press-event", G_CALLBACK(sur_appui), f);
  g_signal_connect(f->vue, "key-release-event", G_CALLBACK(sur_appui), f);
  g_signal_connect(f->fenetre, "focus-out-event", G_CALLBACK(sur_focus_perdu), f);
}

FenetreGtk* MoteurGtk::par_page(std::uint64_t page) {
  for (const auto& [vue, f] : vues_)
    if (f->page == page) return f;
  return nullptr;
}

// Le document de la fenêtre f peut-il devenir uri ? Un refus peut être remis
// au système si remise (WebKit dit la navigation faite par un geste dans son
// cadre) et que l'appui de l'utilisateur n'a pas encore servi.
bool MoteurGtk::decider_document(FenetreGtk* f, const char* uri, bool remise) {
  if (!uri || schema_ipc(uri)) return false;
  Noyau* n = noyau();
  if (!n) return false;
  PorteeContexte p(Contexte::RappelSysteme);
  PorteeRemise r(*this, remise ? f : nullptr);
  bool permise = n->decider_navigation(f->label, uri);
  chronologie::marquer(permise ? "decision-oui" : "decision-non", uri);
  return permise;
}

bool MoteurGtk::decider_historique(FenetreGtk* f, const char* uri) {
  Noyau* n = noyau();
  if (!n) return false;
  PorteeContexte p(Contexte::RappelSysteme);
  return n->decider_historique(f->label, uri);
}

// Qui a lancé une navigation du document de la fenêtre (lui-même, ou un
// cadre par top.location) ne se voit pas avant sa requête : seule
// l'indication de WebKit, notée à la décision de navigation, dit qu'un geste
// de l'utilisateur l'a faite dans le cadre qui la demande.
void MoteurGtk::noter_navigation_geste(FenetreGtk& f, const char* uri) {
  if (!uri) return;
  if (f.navigations_gestes.size() == NAVIGATIONS_GESTES_RETENUES) f.navigations_gestes.pop_front();
  f.navigations_gestes.emplace_back(uri, std::chrono::steady_clock::now());
}

bool MoteurGtk::prendre_navigation_geste(FenetreGtk& f, const char* uri) {
  if (!uri) return false;
  auto maintenant = std::chrono::steady_clock::now();
  for (auto it = f.navigations_gestes.begin(); it != f.navigations_gestes.end(); ++it) {
    if (it->first != uri || maintenant - it->second > Gestes::DELAI) continue;
    f.navigations_gestes.erase(it);
    return true;
  }
  return false;
}

// Un geste de l'utilisateur dans f, récent et pas encore pris : il est pris.
bool MoteurGtk::prendre_geste(FenetreGtk& f) { return f.gestes.prendre(std::chrono::steady_clock::now()); }

}  // namespace plateforme::gtk
