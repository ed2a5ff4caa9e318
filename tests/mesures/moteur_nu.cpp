// Programme de comparaison des mesures de démarrage : le moteur web nu, une
// fenêtre et une vue sans accélération matérielle, qui charge une adresse et
// sort à la fin du chargement. Rien de la coquille : c'est le plancher.
//   moteur_nu https://acme.velmo.cloud/ [--rester]
// --rester : reste ouvert après le chargement (mesure de la mémoire).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string_view>

namespace {

bool RESTER = false;

void sur_chargement(WebKitWebView*, WebKitLoadEvent evenement, gpointer) {
  if (evenement == WEBKIT_LOAD_FINISHED && !RESTER) gtk_main_quit();
}

gboolean sur_echec(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* erreur, gpointer) {
  std::fprintf(stderr, "moteur_nu : %s : %s\n", uri, erreur->message);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  RESTER = argc == 3 && std::string_view(argv[2]) == "--rester";
  if (argc != 2 && !RESTER) {
    std::fprintf(stderr, "usage : moteur_nu ADRESSE [--rester]\n");
    return 2;
  }
  WebKitSettings* reglages = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(reglages, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(fenetre), 1280, 800);
  GtkWidget* vue = webkit_web_view_new_with_settings(reglages);
  gtk_container_add(GTK_CONTAINER(fenetre), vue);
  g_signal_connect(vue, "load-changed", G_CALLBACK(sur_chargement), nullptr);
  g_signal_connect(vue, "load-failed", G_CALLBACK(sur_echec), nullptr);
  g_signal_connect(fenetre, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vue), argv[1]);
  gtk_widget_show_all(fenetre);
  gtk_main();
  return 0;
}
