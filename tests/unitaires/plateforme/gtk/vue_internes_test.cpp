// La vue de texte cachée que WebKitGTK donne à chaque vue web ne doit pas
// survivre à sa fenêtre. Il faut un affichage : lancé sous Xvfb par CTest
// (unitaires_affichage), passé sans affichage.
#include "plateforme/gtk/vue_internes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

void noter(GtkWidget* w, gpointer liste) { static_cast<std::vector<GtkWidget*>*>(liste)->push_back(w); }

struct Fenetre {
  GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitWebView* vue;
  explicit Fenetre(WebKitWebContext* contexte)
      : vue(WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(contexte))) {
    gtk_container_add(GTK_CONTAINER(fenetre), GTK_WIDGET(vue));
    gtk_widget_show_all(fenetre);
  }
  // Les enfants que seul gtk_container_forall montre.
  std::vector<GtkWidget*> internes() const {
    std::vector<GtkWidget*> ordinaires, tous, r;
    gtk_container_foreach(GTK_CONTAINER(vue), noter, &ordinaires);
    gtk_container_forall(GTK_CONTAINER(vue), noter, &tous);
    for (GtkWidget* w : tous)
      if (std::ranges::find(ordinaires, w) == ordinaires.end()) r.push_back(w);
    return r;
  }
};

void vider_boucle() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(VueInternes, LaVueDeTexteCacheeMeurtAvecSaFenetre) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "pas d'affichage";
  WebKitWebContext* contexte = webkit_web_context_new_ephemeral();
  // Deux fenêtres : seule la première est nettoyée, la seconde montre que le
  // témoin voit bien la fuite du moteur (ou qu'il l'a corrigée).
  int vivantes[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    Fenetre f(contexte);
    vider_boucle();
    auto internes = f.internes();
    if (std::ranges::none_of(internes, [](GtkWidget* w) { return GTK_IS_TEXT_VIEW(w); }))
      GTEST_SKIP() << "le moteur ne crée plus de vue de texte interne";
    for (GtkWidget* w : internes) {
      ++vivantes[i];
      g_object_weak_ref(
          G_OBJECT(w), [](gpointer n, GObject*) { --*static_cast<int*>(n); }, &vivantes[i]);
    }
    if (i == 0) plateforme::gtk::detruire_internes_oublies(f.vue);
    gtk_widget_destroy(f.fenetre);
    vider_boucle();
  }
  EXPECT_EQ(vivantes[0], 0);
  if (vivantes[1] == 0) std::printf("[ info ] le moteur détruit désormais sa vue de texte interne\n");
  g_object_unref(contexte);
  vider_boucle();
}

}  // namespace
