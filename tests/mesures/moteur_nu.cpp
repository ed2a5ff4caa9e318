// Planchers des mesures de démarrage (scripts/mesures/demarrage.py) : le
// moteur web nu, avec les réglages du moteur de la coquille pris au même
// endroit qu'elle (plateforme/gtk/reglages_moteur), une fenêtre et une vue.
//   moteur_nu ADRESSE [--deux-pas] [--rester]
// Un pas : la vue charge ADRESSE. Deux pas (--deux-pas) : ce que fait la
// coquille appairée, sans rien d'autre : une page locale d'un schéma à nous,
// dont le script demande aussitôt, par une requête d'un second schéma, d'aller
// à ADRESSE. Sans --rester, le programme sort au chargement d'ADRESSE.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "plateforme/gtk/reglages_moteur.hpp"
#include "plateforme/systeme/chronologie.hpp"

namespace chronologie = plateforme::chronologie;

namespace {

bool RESTER = false;
std::string ADRESSE;
WebKitWebView* VUE = nullptr;

constexpr const char* PAGE =
    "<!doctype html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Connexion</title></head>"
    "<body><p>Connexion…</p><script>fetch(\"plancher-ipc://localhost/aller\", {method: \"POST\", body: \"{}\"})"
    ".catch(() => {});</script></body></html>";

void repondre(WebKitURISchemeRequest* requete, const char* type, std::string_view corps) {
  g_autoptr(GInputStream) flux =
      g_memory_input_stream_new_from_data(corps.data(), static_cast<gssize>(corps.size()), nullptr);
  g_autoptr(WebKitURISchemeResponse) r = webkit_uri_scheme_response_new(flux, static_cast<gint64>(corps.size()));
  webkit_uri_scheme_response_set_content_type(r, type);
  SoupMessageHeaders* entetes = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(entetes, "Access-Control-Allow-Origin", "plancher://localhost");
  webkit_uri_scheme_response_set_http_headers(r, entetes);
  webkit_uri_scheme_request_finish_with_response(requete, r);
}

void servir_page(WebKitURISchemeRequest* requete, gpointer) {
  chronologie::marquer("page-demandee", webkit_uri_scheme_request_get_uri(requete));
  repondre(requete, "text/html; charset=utf-8", PAGE);
}

void servir_ipc(WebKitURISchemeRequest* requete, gpointer) {
  chronologie::marquer("appel", "reessayer");
  chronologie::marquer("charger", ADRESSE);
  webkit_web_view_load_uri(VUE, ADRESSE.c_str());
  repondre(requete, "application/json", "null");
}

void sur_chargement(WebKitWebView* vue, WebKitLoadEvent evenement, gpointer) {
  if (evenement == WEBKIT_LOAD_COMMITTED) chronologie::marquer("engagee", webkit_web_view_get_uri(vue));
  if (evenement == WEBKIT_LOAD_FINISHED) chronologie::marquer("chargee", webkit_web_view_get_uri(vue));
  if (evenement != WEBKIT_LOAD_FINISHED || RESTER) return;
  const char* uri = webkit_web_view_get_uri(vue);
  if (uri && std::string_view(uri) == ADRESSE) gtk_main_quit();
}

gboolean sur_echec(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* erreur, gpointer) {
  std::fprintf(stderr, "moteur_nu : %s : %s\n", uri, erreur->message);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  chronologie::marquer("entree");
  plateforme::gtk::reglages::preparer_processus();
  gtk_init(&argc, &argv);
  chronologie::marquer("affichage");
  chronologie::marquer("gtk");
  bool deux_pas = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a(argv[i]);
    if (a == "--rester")
      RESTER = true;
    else if (a == "--deux-pas")
      deux_pas = true;
    else if (ADRESSE.empty())
      ADRESSE = a;
    else
      ADRESSE.clear(), i = argc;
  }
  if (ADRESSE.empty()) {
    std::fprintf(stderr, "usage : moteur_nu ADRESSE [--deux-pas] [--rester]\n");
    return 2;
  }
  // Données et cache à part, comme la coquille (jamais les siens).
  std::string donnees = std::string(g_get_user_data_dir()) + "/moteur_nu";
  std::string cache = std::string(g_get_user_cache_dir()) + "/moteur_nu";
  g_autoptr(WebKitWebsiteDataManager) gestion = webkit_website_data_manager_new(
      "base-data-directory", donnees.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* contexte = plateforme::gtk::reglages::creer_contexte(gestion);
  if (chronologie::active())
    g_signal_connect(contexte, "initialize-web-extensions",
                     G_CALLBACK(+[](WebKitWebContext*, gpointer) { chronologie::marquer("processus-web"); }),
                     nullptr);
  if (deux_pas) {
    webkit_web_context_register_uri_scheme(contexte, "plancher", servir_page, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(contexte, "plancher-ipc", servir_ipc, nullptr, nullptr);
    WebKitSecurityManager* securite = webkit_web_context_get_security_manager(contexte);
    for (const char* s : {"plancher", "plancher-ipc"}) {
      webkit_security_manager_register_uri_scheme_as_secure(securite, s);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(securite, s);
    }
  }
  g_autoptr(WebKitSettings) reglages = plateforme::gtk::reglages::creer_reglages_vues();
  GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(fenetre), 1280, 800);
  VUE =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexte, "settings", reglages, nullptr));
  gtk_container_add(GTK_CONTAINER(fenetre), GTK_WIDGET(VUE));
  g_signal_connect(VUE, "load-changed", G_CALLBACK(sur_chargement), nullptr);
  // Les mêmes étapes que la coquille dans la chronologie ; rien sans elle.
  if (chronologie::active())
    g_signal_connect(
        VUE, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
          if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            chronologie::marquer("politique", uri ? uri : "");
          }
          return FALSE;
        }),
        nullptr);
  g_signal_connect(VUE, "load-failed", G_CALLBACK(sur_echec), nullptr);
  g_signal_connect(fenetre, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(VUE, deux_pas ? "plancher://localhost/connexion.html" : ADRESSE.c_str());
  gtk_widget_show_all(fenetre);
  chronologie::marquer("fenetre", "main");
  gtk_main();
  return 0;
}
