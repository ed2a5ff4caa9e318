/*
 * Destroys the hidden GtkTextView children of a web view: those that gtk_container_forall lists
 * but gtk_container_foreach does not.
 */
#include "plateforme/gtk/vue_internes.hpp"

#include <algorithm>
#include <vector>

namespace plateforme::gtk {

namespace {

void noter(GtkWidget* w, gpointer liste) { static_cast<std::vector<GtkWidget*>*>(liste)->push_back(w); }

}  // namespace

void detruire_internes_oublies(WebKitWebView* vue) {
  if (vue == nullptr) return;
  std::vector<GtkWidget*> ordinaires, tous;
  gtk_container_foreach(GTK_CONTAINER(vue), noter, &ordinaires);
  gtk_container_forall(GTK_CONTAINER(vue), noter, &tous);
  // Any other child that foreach does not list stays in place.
  for (GtkWidget* w : tous)
    if (GTK_IS_TEXT_VIEW(w) && std::ranges::find(ordinaires, w) == ordinaires.end()) gtk_widget_destroy(w);
}

}  // namespace plateforme::gtk
