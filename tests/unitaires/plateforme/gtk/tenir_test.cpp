// Enveloppes des objets GLib : une référence prise, rendue une seule fois,
// quel que soit le chemin (destruction, déplacement, remplacement, cession).
#include "plateforme/gtk/tenir.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace {

using plateforme::gtk::ErreurGlib;
using plateforme::gtk::Objet;

// Un objet neuf et un témoin de sa finalisation.
struct Temoin {
  GObject* objet = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  bool finalise = false;
  Temoin() {
    g_object_weak_ref(
        objet, [](gpointer d, GObject*) { *static_cast<bool*>(d) = true; }, &finalise);
  }
  guint references() const { return finalise ? 0 : objet->ref_count; }
};

TEST(Tenu, UneReferenceRendueUneFois) {
  Temoin t;
  {
    Objet<GObject> a(t.objet);
    EXPECT_EQ(t.references(), 1u);
    Objet<GObject> b(std::move(a));
    EXPECT_EQ(a.get(), nullptr);
    Objet<GObject> c;
    c = std::move(b);
    c = std::move(c);  // sur soi-même : rien n'est rendu
    EXPECT_EQ(t.references(), 1u);
    EXPECT_EQ(static_cast<GObject*>(c), t.objet);
  }
  EXPECT_TRUE(t.finalise);
}

TEST(Tenu, RemplacerRendLAncienneCederNeRendRien) {
  Temoin premier, second;
  Objet<GObject> o(premier.objet);
  o.reset(second.objet);
  EXPECT_TRUE(premier.finalise);
  EXPECT_EQ(second.references(), 1u);
  GObject* cede = o.lacher();
  EXPECT_EQ(o.get(), nullptr);
  EXPECT_EQ(second.references(), 1u);
  g_object_unref(cede);
  EXPECT_TRUE(second.finalise);
}

TEST(Tenu, ErreurEnSortieRendueAvantLaSuivante) {
  ErreurGlib e;
  g_set_error_literal(e.sortie(), G_FILE_ERROR, G_FILE_ERROR_FAILED, "premiere");
  ASSERT_NE(e.get(), nullptr);
  // Réutilisée pour un second appel : la première est rendue (LeakSanitizer
  // la verrait fuir sinon) et la place est libre pour g_set_error, qui
  // refuse d'écrire sur une erreur déjà posée.
  g_set_error_literal(e.sortie(), G_FILE_ERROR, G_FILE_ERROR_FAILED, "seconde");
  EXPECT_STREQ(e.get()->message, "seconde");
}

}  // namespace
