// Résolution des droits des pages et motifs de fenêtre et d'adresse.
#include <gtest/gtest.h>

#include "plateforme/noyau/description.hpp"
#include "plateforme/web/url.hpp"

using plateforme::motif_libelle;
using plateforme::motif_url;
using plateforme::Origine;
using plateforme::TableDroits;
using plateforme::Url;

TEST(Motifs, Libelles) {
  struct Cas {
    const char *motif, *libelle;
    bool attendu;
  };
  const Cas cas[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "", false},
      {"secondaire-*", "secondaire-1", true},
      {"secondaire-*", "secondaire-", true},
      {"secondaire-*", "secondaire", false},
      {"secondaire-*", "xsecondaire-1", false},
      {"*", "", true},
      {"a*b*c", "aXbYbc", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
  };
  for (const auto& c : cas)
    EXPECT_EQ(motif_libelle(c.motif, c.libelle), c.attendu) << c.motif << " / " << c.libelle;
}

TEST(Motifs, Adresses) {
  struct Cas {
    const char* url;
    bool attendu;
  };
  const Cas cas[] = {
      {"https://acme.velmo.cloud/", true},
      {"https://acme.velmo.cloud/appels?x=1#y", true},
      {"https://a.b.velmo.cloud/", true},
      {"https://ACME.velmo.cloud/", true},
      {"https://acme.velmo.cloud:443/", true},    // port par défaut
      {"https://acme.velmo.cloud:8443/", false},  // autre port
      {"http://acme.velmo.cloud/", false},
      {"wss://acme.velmo.cloud/", false},
      {"https://velmo.cloud/", false},  // aucune étiquette avant
      {"https://acme.velmo.cloud.evil.com/", false},
      {"https://evilvelmo.cloud/", false},
      {"https://acme.velmo.clouds/", false},
  };
  for (const auto& c : cas) {
    auto u = Url::analyser(c.url);
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(motif_url("https://*.velmo.cloud", *u), c.attendu) << c.url;
  }
  auto u = Url::analyser("https://acme.velmo.cloud/");
  for (const char* invalide :
       {"https://velmo.cloud", "http://*.velmo.cloud", "https://*.velmo.cloud:443", "https://*."})
    EXPECT_FALSE(motif_url(invalide, *u)) << invalide;
}

namespace {

const char* PERMISSIONS = R"({"permissions": [
  {"identifiant": "allow-a", "autorise": ["a"]},
  {"identifiant": "deny-a", "refuse": ["a"]},
  {"identifiant": "allow-b", "autorise": ["b"]}
]})";

Origine locale() { return {true, ""}; }
Origine distante(const char* url) { return {false, url}; }

}  // namespace

TEST(TableDroits, ResolutionEtControle) {
  const char* cap1 = R"({"identifiant": "x", "fenetres": ["main"], "locale": true, "distantes": [],
                         "permissions": ["core:default", "allow-a"]})";
  const char* cap2 = R"({"identifiant": "y", "fenetres": ["main", "sec-*"], "locale": true,
                         "distantes": ["https://*.exemple.org"], "permissions": ["allow-b", "core:default"]})";
  auto t = TableDroits::resoudre({cap1, cap2}, {PERMISSIONS}, {"noyau|n"});
  ASSERT_TRUE(t) << t.error();
  // Commandes du noyau : pages locales seulement, même quand la capacité a
  // des origines distantes.
  ASSERT_EQ(t->entrees().at("noyau|n").size(), 2u);
  for (const auto& e : t->entrees().at("noyau|n")) EXPECT_TRUE(e.locale);
  EXPECT_TRUE(t->autorise("noyau|n", "sec-2", locale()));
  EXPECT_FALSE(t->autorise("noyau|n", "main", distante("https://w.exemple.org/")));
  EXPECT_TRUE(t->autorise("a", "main", locale()));
  EXPECT_FALSE(t->autorise("a", "sec-1", locale()));
  EXPECT_TRUE(t->autorise("b", "sec-1", distante("https://w.exemple.org/p")));
  EXPECT_FALSE(t->autorise("b", "sec-1", distante("https://w.exemple.org:444/")));
  EXPECT_FALSE(t->autorise("b", "sec-1", distante("pas une adresse")));
  EXPECT_FALSE(t->autorise("c", "main", locale()));
  EXPECT_FALSE(t->entrees().contains("c"));
}

TEST(TableDroits, UnRefusLEmporte) {
  const char* cap = R"({"identifiant": "x", "fenetres": ["main"], "locale": true,
                        "permissions": ["allow-a", "deny-a"]})";
  auto t = TableDroits::resoudre({cap}, {PERMISSIONS}, {});
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->autorise("a", "main", locale()));
}

TEST(TableDroits, DocumentsIncoherentsRefuses) {
  const char* cas[] = {
      R"({"identifiant": "x", "fenetres": ["main"], "permissions": ["allow-inconnue"]})",
      R"({"identifiant": "x", "fenetres": ["main"], "distantes": ["https://velmo.cloud"], "permissions": []})",
      R"({"identifiant": "x", "fenetres": [], "permissions": []})",
      R"({"identifiant": "x", "fenetres": [""], "permissions": []})",
      R"({"identifiant": "x", "fenetres": "main", "permissions": []})",
      R"({"identifiant": "x", "fenetres": ["main"], "locale": "oui", "permissions": []})",
      R"({"fenetres": ["main"], "permissions": []})",
      R"({"identifiant": "x", "fenetres": ["main"], "permissions": [)",
  };
  for (const char* c : cas) EXPECT_FALSE(TableDroits::resoudre({c}, {PERMISSIONS}, {})) << c;
  const char* cap = R"({"identifiant": "x", "fenetres": ["main"], "permissions": []})";
  EXPECT_FALSE(TableDroits::resoudre({cap, cap}, {PERMISSIONS}, {}));          // capacité en double
  EXPECT_FALSE(TableDroits::resoudre({cap}, {PERMISSIONS, PERMISSIONS}, {}));  // permission en double
  EXPECT_FALSE(TableDroits::resoudre({cap}, {R"({"permissions": [{"autorise": ["a"]}]})"}, {}));
}
