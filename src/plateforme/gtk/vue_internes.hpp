// Enfants internes d'une vue web que WebKitGTK oublie de détruire.
#pragma once

#include <webkit2/webkit2.h>

namespace plateforme::gtk {

// WebKitGTK (GTK 3) donne à chaque vue une GtkTextView cachée, enfant interne
// qui traduit les raccourcis d'édition. La destruction de la vue ne l'atteint
// pas (gtk_container_foreach ne voit pas les enfants internes) : elle survit
// avec son tampon et ses contextes Pango et de style, environ 19 Kio par
// fenêtre fermée. À appeler juste avant de détruire la vue : détruite d'abord,
// elle se retire de la vue par le chemin ordinaire du conteneur, et la vue
// l'oublie. Sans effet sur les enfants ordinaires de la vue.
void detruire_internes_oublies(WebKitWebView* vue);

}  // namespace plateforme::gtk
