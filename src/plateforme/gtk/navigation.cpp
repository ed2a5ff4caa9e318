// Décisions de navigation des vues : ce qu'une fenêtre montre est jugé par le
// gestionnaire de la coquille (Noyau::decider_navigation).
#include <libsoup/soup.h>

#include "plateforme/gtk/moteur_gtk_interne.hpp"

namespace plateforme::gtk {

bool schema_ipc(const char* uri) {
  if (!uri) return false;
  g_autofree char* schema = g_uri_parse_scheme(uri);
  return schema && std::string_view(schema) == SCHEMA_IPC;
}

// Adresse d'une page servie par nous : notre schéma et l'hôte local.
bool est_locale(const char* uri) {
  g_autoptr(GUri) u = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  return u && g_uri_get_scheme(u) && std::string_view(g_uri_get_scheme(u)) == SCHEMA_LOCAL &&
         g_uri_get_host(u) && std::string_view(g_uri_get_host(u)) == HOTE_LOCAL;
}

namespace {

bool schema_http(const char* uri) {
  g_autofree char* schema = g_uri_parse_scheme(uri);
  return schema && (std::string_view(schema) == "http" || std::string_view(schema) == "https");
}

bool demander_navigation(FenetreGtk* f, const char* uri) {
  Noyau* n = f->moteur->noyau();
  if (!n) return true;
  PorteeContexte p(Contexte::RappelSysteme);
  return n->decider_navigation(f->label, uri);
}

// Décisions de navigation. WebKitGTK 2.50 ne dit pas, avant la requête, si une
// navigation vise le cadre principal ou un sous-cadre (la réponse, elle, le
// dit). D'où :
//  - une navigation GET en http(s) qui n'est ni un lien suivi ni un formulaire
//    (adresse chargée par le programme, script, cadre qui se charge) part sans
//    demander ; à sa réponse, si c'est le document du cadre principal, le
//    gestionnaire décide, et un refus l'arrête avant qu'elle s'affiche ; un
//    sous-cadre n'est jamais soumis au gestionnaire ;
//  - toute autre navigation (lien suivi, formulaire, autre schéma) est soumise
//    tout de suite, sous-cadres compris, faute de pouvoir les distinguer. (Le
//    « geste de l'utilisateur » de WebKit ne sert pas : il reste vrai pour un
//    cadre inséré par script longtemps après un clic.)
gboolean sur_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer d) {
  auto* f = static_cast<FenetreGtk*>(d);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* reponse = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(reponse));
    if (!uri) return FALSE;
    // Une page locale ne devient pas le sous-cadre d'une page distante : elle
    // y passerait pour locale auprès du pont. (Servie, elle est arrêtée ici, à
    // sa réponse, seul moment où WebKit dit de quel cadre il s'agit.)
    if (est_locale(uri) && !webkit_response_policy_decision_is_main_frame_main_resource(reponse)) {
      const char* principale = webkit_web_view_get_uri(f->vue);
      if (!principale || !est_locale(principale)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    auto it = f->differees.find(std::string_view(uri));
    if (it == f->differees.end()) return FALSE;
    f->differees.erase(it);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(reponse)) return FALSE;
    if (demander_navigation(f, uri)) return FALSE;  // traitement ordinaire de la réponse
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* requete = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(requete);
  // Le schéma du pont n'est jamais une page : un formulaire ou un lien qui y
  // mène est annulé ici, avant que son gestionnaire ne soit atteint.
  if (!uri || schema_ipc(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // target=_blank : la demande continue vers « create », qui décide.
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Documents vides (about:blank, about:srcdoc) qu'une page crée pour ses
  // cadres : les refuser enverrait « about:blank » au navigateur.
  if (std::string_view(uri) == "about:blank" || std::string_view(uri) == "about:srcdoc") {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  const char* methode = webkit_uri_request_get_http_method(requete);
  bool get = !methode || g_ascii_strcasecmp(methode, "GET") == 0;
  if (schema_http(uri) && get &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER) {
    if (f->differees.size() >= 256) f->differees.clear();  // sous-cadres jamais répondus
    f->differees.emplace(uri);
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (demander_navigation(f, uri))
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Une navigation différée du cadre principal qui échoue avant toute réponse
// (hôte introuvable, connexion refusée) est soumise au gestionnaire : refusée,
// elle part au navigateur et la vue garde sa page, sans page d'erreur.
gboolean sur_echec_chargement(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer d) {
  auto* f = static_cast<FenetreGtk*>(d);
  if (!uri) return FALSE;
  auto it = f->differees.find(std::string_view(uri));
  if (it == f->differees.end()) return FALSE;
  f->differees.erase(it);
  return demander_navigation(f, uri) ? FALSE : TRUE;
}

}  // namespace

void brancher_navigation(FenetreGtk* f) {
  g_signal_connect(f->vue, "decide-policy", G_CALLBACK(sur_decide_policy), f);
  g_signal_connect(f->vue, "load-failed", G_CALLBACK(sur_echec_chargement), f);
}

}  // namespace plateforme::gtk
