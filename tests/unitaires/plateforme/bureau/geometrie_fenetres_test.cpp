// Géométrie des fenêtres : ce qu'on restaure, ce qu'on note, le fichier.
#include <gtest/gtest.h>

#include "plateforme/bureau/geometrie_fenetres.hpp"

using namespace plateforme;

namespace {
constexpr std::uint32_t DRAPEAUX = 0x37;
const std::vector<Rectangle> DEUX_ECRANS = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
}  // namespace

TEST(GeometrieIntersection, SurfaceCommuneNonNulle) {
  const Rectangle m{0, 0, 1920, 1080};
  EXPECT_TRUE(se_coupent({10, 10, 100, 100}, m));
  EXPECT_TRUE(se_coupent({-50, -50, 60, 60}, m));    // déborde mais touche
  EXPECT_FALSE(se_coupent({1920, 0, 100, 100}, m));  // bord contre bord
  EXPECT_FALSE(se_coupent({-100, 0, 100, 100}, m));
  EXPECT_FALSE(se_coupent({5000, 5000, 800, 600}, m));
  EXPECT_FALSE(se_coupent({10, 10, 0, 100}, m));
  EXPECT_FALSE(se_coupent({2147483000, 0, 2147483000, 10}, m));  // sans débordement
}

TEST(GeometrieRestauration, OrdreEtConditions) {
  EtatFenetre e{.largeur = 900,
                .hauteur = 700,
                .x = 2000,
                .y = 100,
                .maximisee = true,
                .visible = true,
                .decorations = true,
                .plein_ecran = false};
  auto p = plan_restauration(e, DRAPEAUX, DEUX_ECRANS);
  EXPECT_EQ(p.decorations, std::optional<bool>(true));
  EXPECT_EQ(p.position, (std::optional<std::pair<int, int>>{{2000, 100}}));
  EXPECT_EQ(p.taille, (std::optional<std::pair<int, int>>{{900, 700}}));
  EXPECT_TRUE(p.maximiser);
  EXPECT_FALSE(p.plein_ecran);

  // Le second écran n'est plus là : la position n'est pas appliquée, le reste si.
  p = plan_restauration(e, DRAPEAUX, {DEUX_ECRANS[0]});
  EXPECT_FALSE(p.position);
  EXPECT_TRUE(p.taille);
  EXPECT_TRUE(p.maximiser);
  EXPECT_FALSE(plan_restauration(e, DRAPEAUX, {}).position);

  // Les drapeaux décident : sans maximisation ni position, ni l'une ni l'autre.
  p = plan_restauration(e, DRAPEAUX & ~(ETAT_MAXIMISEE | ETAT_POSITION), DEUX_ECRANS);
  EXPECT_FALSE(p.maximiser);
  EXPECT_FALSE(p.position);

  // L'enregistrement par défaut vaut absence : rien n'est appliqué.
  p = plan_restauration(EtatFenetre{}, DRAPEAUX, DEUX_ECRANS);
  EXPECT_FALSE(p.decorations || p.position || p.taille || p.maximiser || p.plein_ecran);
}

TEST(GeometrieNote, MaximiseeGardeSaGeometrieDAvantEtJamaisLaVisibilite) {
  const EtatFenetre avant{.largeur = 800, .hauteur = 600, .x = 40, .y = 50, .decorations = true};
  ObservationFenetre o{.actuelle = {0, 0, 1920, 1080},
                       .normale = std::nullopt,
                       .maximisee = true,
                       .plein_ecran = false,
                       .decorations = true,
                       .visible = true};
  auto e = noter(avant, o, DRAPEAUX);
  EXPECT_EQ(e.x, 40);
  EXPECT_EQ(e.largeur, 800);
  EXPECT_TRUE(e.maximisee);
  EXPECT_FALSE(e.visible);  // 0x37 ne garde pas la visibilité

  // Déplacée puis maximisée : la dernière géométrie normale vue compte.
  o.normale = Rectangle{300, 200, 1000, 750};
  e = noter(avant, o, DRAPEAUX);
  EXPECT_EQ((Rectangle{e.x, e.y, e.largeur, e.hauteur}), (Rectangle{300, 200, 1000, 750}));

  // Cachée (fermer la fenêtre principale ne fait que la cacher) : sa position
  // actuelle ne veut plus rien dire, la dernière vue à l'écran compte.
  o = {.actuelle = {0, 0, 640, 480},
       .normale = Rectangle{240, 160, 640, 480},
       .maximisee = false,
       .plein_ecran = false,
       .decorations = true,
       .visible = false,
       .affichee = false};
  e = noter(avant, o, DRAPEAUX);
  EXPECT_EQ((Rectangle{e.x, e.y, e.largeur, e.hauteur}), (Rectangle{240, 160, 640, 480}));
  // Jamais montrée : ce qu'on sait d'elle maintenant.
  o.normale = std::nullopt;
  e = noter(avant, o, DRAPEAUX);
  EXPECT_EQ((Rectangle{e.x, e.y, e.largeur, e.hauteur}), (Rectangle{0, 0, 640, 480}));

  // À l'écran, ni maximisée ni plein écran : la géométrie actuelle.
  o = {.actuelle = {10, 20, 640, 480},
       .normale = Rectangle{1, 1, 1, 1},
       .maximisee = false,
       .plein_ecran = false,
       .decorations = false,
       .visible = true,
       .affichee = true};
  e = noter(avant, o, DRAPEAUX);
  EXPECT_EQ(e, (EtatFenetre{.largeur = 640, .hauteur = 480, .x = 10, .y = 20, .decorations = false}));
  EXPECT_TRUE(noter(avant, o, 0x3F).visible);
}

TEST(GeometrieFichier, AllerRetourEtLectureIndulgente) {
  std::map<std::string, EtatFenetre> etats = {
      {"main", {.largeur = 900, .hauteur = 700, .x = -20, .y = 30, .maximisee = true, .decorations = true}},
      {"secondaire-1", {.largeur = 500, .hauteur = 400, .x = 5, .y = 6, .plein_ecran = true}},
  };
  EXPECT_EQ(lire_etats(ecrire_etats(etats)), etats);

  EXPECT_TRUE(lire_etats("").empty());
  EXPECT_TRUE(lire_etats("{tronqué").empty());
  EXPECT_TRUE(lire_etats("[1,2]").empty());
  // Un enregistrement mal formé est sauté, les autres restent.
  const auto lus = lire_etats(
      R"({"a":{"largeur":"800"},"b":{"x":1e20},"c":{"largeur":-5},"d":7,"main":{"largeur":10,"hauteur":20}})");
  ASSERT_EQ(lus.size(), 1u);
  EXPECT_EQ(lus.at("main").hauteur, 20);
}

// Un enregistrement aux nombres absurdes (fichier abîmé, écrit à la main) ne
// donne jamais une fenêtre hors de l'écran ou plus grande que lui.
TEST(GeometrieRestauration, RameneeAuxMoniteursEtAuMinimum) {
  using Paire = std::optional<std::pair<int, int>>;
  const std::pair<int, int> MINIMUM{900, 600};
  struct Cas {
    const char* quoi;
    EtatFenetre e;
    Paire position, taille;
  };
  const Cas cas[] = {
      {"tient déjà", {.largeur = 1000, .hauteur = 700, .x = 100, .y = 50}, {{100, 50}}, {{1000, 700}}},
      {"trop grande : la taille du moniteur, au coin",
       {.largeur = 30000, .hauteur = 30000, .x = 10, .y = 10},
       {{0, 0}},
       {{1920, 1080}}},
      {"déborde à droite : poussée dedans",
       {.largeur = 1000, .hauteur = 700, .x = 1500, .y = 900},
       {{920, 380}},
       {{1000, 700}}},
      {"surtout sur le second écran : ramenée à lui",
       {.largeur = 1500, .hauteur = 1200, .x = 2500, .y = 0},
       {{1920, 0}},
       {{1280, 1024}}},
      {"hors de tout écran : pas de position, taille du premier",
       {.largeur = 5000, .hauteur = 5000, .x = -20000, .y = 0},
       std::nullopt,
       {{1920, 1080}}},
      {"sous le minimum : relevée", {.largeur = 200, .hauteur = 100, .x = 0, .y = 0}, {{0, 0}}, {{900, 600}}},
  };
  for (const auto& c : cas) {
    auto p = plan_restauration(c.e, DRAPEAUX, DEUX_ECRANS, MINIMUM);
    EXPECT_EQ(p.position, c.position) << c.quoi;
    EXPECT_EQ(p.taille, c.taille) << c.quoi;
  }
}

TEST(GeometrieRestauration, EnregistrementInutilisableVautAbsence) {
  const EtatFenetre absurdes[] = {
      {.largeur = 1000000000, .hauteur = 1000000000, .x = 0, .y = 0, .maximisee = true},
      {.largeur = 800, .hauteur = 600, .x = -2147483647 - 1, .y = 0},
      {.largeur = -800, .hauteur = 600, .x = 0, .y = 0},
      {.largeur = 800, .hauteur = 600, .x = 0, .y = 40000},
  };
  for (const auto& e : absurdes) {
    EXPECT_FALSE(utilisable(e));
    auto p = plan_restauration(e, DRAPEAUX, DEUX_ECRANS);
    EXPECT_FALSE(p.decorations || p.position || p.taille || p.maximiser || p.plein_ecran);
  }
  // Au fichier : l'enregistrement absurde et celui aux nombres non entiers
  // sont sautés, l'autre reste.
  const auto lus =
      lire_etats(R"({"main":{"largeur":1000000000,"hauteur":1000000000,"x":-2147483648},)"
                 R"("f":{"largeur":1e9},"secondaire-1":{"largeur":800,"hauteur":600,"x":-40,"y":0}})");
  ASSERT_EQ(lus.size(), 1u);
  EXPECT_EQ(lus.at("secondaire-1").x, -40);
}

// Une longue session ouvre des milliers de fenêtres secondaires, chacune sous
// son libellé : la table et le fichier restent bornés, et ce qu'ils gardent
// est ce que la session suivante reprend (« main », les premiers numéros).
TEST(GeometrieFichier, BorneeAuxPremiersLibelles) {
  ObservationFenetre o;
  o.actuelle = {10, 20, 640, 480};
  o.affichee = true;
  std::map<std::string, EtatFenetre> etats;
  for (std::size_t i = 0; i < ETATS_MAX + 100; ++i) {
    const std::string label = i == 0 ? "main" : "secondaire-" + std::to_string(i);
    EXPECT_EQ(noter_dans(etats, label, o, DRAPEAUX), i < ETATS_MAX) << label;
  }
  ASSERT_EQ(etats.size(), ETATS_MAX);
  EXPECT_FALSE(etats.contains("secondaire-" + std::to_string(ETATS_MAX)));
  // Table pleine : un libellé déjà retenu est encore mis à jour.
  o.actuelle = {30, 40, 800, 600};
  EXPECT_TRUE(noter_dans(etats, "secondaire-1", o, DRAPEAUX));
  EXPECT_EQ(etats.at("secondaire-1").largeur, 800);

  // Un fichier plus grand (version qui ne bornait pas) : les libellés les
  // plus courts restent, donc les fenêtres numérotées le plus tôt.
  std::map<std::string, EtatFenetre> grand;
  for (int i = 1; i <= 1000; ++i) grand["secondaire-" + std::to_string(i)] = {.largeur = i, .hauteur = 300};
  grand["main"] = {.largeur = 900, .hauteur = 700};
  const auto lus = lire_etats(ecrire_etats(grand));
  ASSERT_EQ(lus.size(), ETATS_MAX);
  for (const char* garde : {"main", "secondaire-1", "secondaire-9", "secondaire-99", "secondaire-255"})
    EXPECT_TRUE(lus.contains(garde)) << garde;
  for (const char* parti : {"secondaire-256", "secondaire-999", "secondaire-1000"})
    EXPECT_FALSE(lus.contains(parti)) << parti;
}
