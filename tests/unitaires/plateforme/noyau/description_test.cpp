// Résolution des droits des pages, motifs de fenêtre et d'adresse, table des
// pages embarquées (recherche et décompression).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "plateforme/noyau/description.hpp"
#include "plateforme/web/url.hpp"

using plateforme::motif_libelle;
using plateforme::motif_url;
using plateforme::Origine;
using plateforme::TableDroits;
using plateforme::TablePages;
using plateforme::Url;

// Window labels are matched exactly and case-sensitively, and each star stands for any run of
// characters, including none. For example, "a*b*c" accepts "aXbYbc" only if the second star takes
// "Yb" and not just "Y", so the match must try more than the first "b" it meets. "aXbY" fails
// because no "c" is left to end on. A lone "*" accepts the empty label.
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

// The address motif accepts only https and only the default port, whether it is written or
// implied. The host must have at least one label before the fixed suffix, and host case is
// ignored. Path, query and fragment play no part. The lookalike rows show the suffix is matched on
// label boundaries, not as a plain substring: a longer host tail, a host that merely ends in the
// same letters, and a longer top level are all refused.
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
    // ASSERT and not EXPECT, because the next line dereferences u, and that would be undefined if
    // parsing failed.
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(motif_url("https://*.velmo.cloud", *u), c.attendu) << c.url;
  }
  // Motifs that are malformed must refuse even an address the valid motif accepts. The four cases
  // are: no star label, the wrong scheme, an explicit port (even the default one), and nothing
  // after the star.
  auto u = Url::analyser("https://acme.velmo.cloud/");
  for (const char* invalide :
       {"https://velmo.cloud", "http://*.velmo.cloud", "https://*.velmo.cloud:443", "https://*."})
    EXPECT_FALSE(motif_url(invalide, *u)) << invalide;
}

namespace {

// Shared permission documents. "deny-a" lists command "a" under "refuse", so pairing it with
// "allow-a" shows how a refusal combines with a grant.
const char* PERMISSIONS = R"({"permissions": [
  {"identifiant": "allow-a", "autorise": ["a"]},
  {"identifiant": "deny-a", "refuse": ["a"]},
  {"identifiant": "allow-b", "autorise": ["b"]}
]})";

// An origin is a (local, address) pair. A local page carries an empty address, and a remote one
// carries its raw text, which is passed even when it does not parse.
Origine locale() { return {true, ""}; }
Origine distante(const char* url) { return {false, url}; }

}  // namespace

// Both capabilities list "core:default", and the table ends up with two entries under the command
// given as the third argument. "a" comes only from x, which covers only "main", so "sec-1" is
// refused. "b" comes from y, whose remote pattern accepts an https page on the default port. It
// refuses port 444 and text that is not an address. A command that no permission names has no
// entry and is refused.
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
  // "sec-2" matches y's "sec-*", so the local page gets the command through y's entry.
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

// The grant is listed before the refusal on the same capability and window, and "a" is still
// refused.
TEST(TableDroits, UnRefusLEmporte) {
  const char* cap = R"({"identifiant": "x", "fenetres": ["main"], "locale": true,
                        "permissions": ["allow-a", "deny-a"]})";
  auto t = TableDroits::resoudre({cap}, {PERMISSIONS}, {});
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->autorise("a", "main", locale()));
}

// Each document must fail on its own. The cases are: an unknown permission, a remote pattern with
// no star label, an empty window list, an empty window name, a window list given as a string, a
// non-boolean "locale", a missing identifier, and truncated JSON.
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
  // Duplicate identifiers are refused rather than merged, whether two capabilities or every
  // permission of a file loaded twice.
  EXPECT_FALSE(TableDroits::resoudre({cap, cap}, {PERMISSIONS}, {}));          // capacité en double
  EXPECT_FALSE(TableDroits::resoudre({cap}, {PERMISSIONS, PERMISSIONS}, {}));  // permission en double
  // A permission with no "identifiant" is refused too.
  EXPECT_FALSE(TableDroits::resoudre({cap}, {R"({"permissions": [{"autorise": ["a"]}]})"}, {}));
}

namespace {

// Flux brotli de « <p>appairage</p> », « <p>hors ligne</p> », « <p>index</p> ».
const std::uint8_t APPAIRAGE[] = {0x21, 0x3c, 0x00, 0x04, 0x3c, 0x70, 0x3e, 0x61, 0x70, 0x70, 0x61,
                                  0x69, 0x72, 0x61, 0x67, 0x65, 0x3c, 0x2f, 0x70, 0x3e, 0x03};
const std::uint8_t HORS_LIGNE[] = {0x21, 0x40, 0x00, 0x04, 0x3c, 0x70, 0x3e, 0x68, 0x6f, 0x72, 0x73,
                                   0x20, 0x6c, 0x69, 0x67, 0x6e, 0x65, 0x3c, 0x2f, 0x70, 0x3e, 0x03};
const std::uint8_t INDEX[] = {0x21, 0x2c, 0x00, 0x04, 0x3c, 0x70, 0x3e, 0x69, 0x6e,
                              0x64, 0x65, 0x78, 0x3c, 0x2f, 0x70, 0x3e, 0x03};

// Two pages and no index, so a path that matches nothing has no fallback.
TablePages deux_pages() {
  TablePages t;
  t.pages.emplace("/appairage.html", APPAIRAGE);
  t.pages.emplace("/hors-ligne.html", HORS_LIGNE);
  return t;
}

}  // namespace

// A request path is percent-decoded and may lose one trailing slash. It is then tried as an exact,
// case-sensitive key and with ".html" appended. "/appairage.html//" shows that only one slash
// goes. Paths are only looked up as table keys, so "/../config.json" or a file on disk is never
// served. Without "/index.html", "/" and unknown paths return nothing.
TEST(TablePages, RechercheSelonLesRegles) {
  auto t = deux_pages();
  struct Cas {
    const char* chemin;
    std::optional<std::string> page;
  };
  const Cas cas[] = {
      {"/appairage.html", "<p>appairage</p>"},
      {"/hors-ligne.html", "<p>hors ligne</p>"},
      {"/appairage", "<p>appairage</p>"},         // essai avec « .html »
      {"/appairage.html/", "<p>appairage</p>"},   // une barre finale retirée
      {"/appairage%2Ehtml", "<p>appairage</p>"},  // décodage pour cent
      {"/hors%2dligne", "<p>hors ligne</p>"},
      {"/", std::nullopt},  // pas de page d'index
      {"", std::nullopt},
      {"/index.html", std::nullopt},
      {"/config.json", std::nullopt},  // jamais un fichier du disque
      {"/../config.json", std::nullopt},
      {"/APPAIRAGE.html", std::nullopt},    // clé exacte
      {"/appairage.html//", std::nullopt},  // une seule barre retirée
      {"/ui/appairage.html", std::nullopt},
  };
  for (const auto& c : cas) EXPECT_EQ(t.servir(c.chemin), c.page) << c.chemin;
}

// Once "/index.html" exists, "/" maps to it, and "/aide" finds "/aide/index.html". A path that
// matches nothing falls back to the root index instead of nothing.
TEST(TablePages, IndexEtSousDossierQuandIlsExistent) {
  TablePages t;
  t.pages.emplace("/index.html", INDEX);
  t.pages.emplace("/aide/index.html", APPAIRAGE);
  EXPECT_EQ(t.servir("/"), "<p>index</p>");
  EXPECT_EQ(t.servir("/aide"), "<p>appairage</p>");
  EXPECT_EQ(t.servir("/inconnue"), "<p>index</p>");  // dernier recours
}

// Three bytes short, the first two bytes overwritten, or one extra byte after a complete stream:
// each must make servir return nothing rather than partial text. Data trailing a finished stream
// therefore counts as damage.
TEST(TablePages, UnFluxAbimeNeSertRien) {
  std::vector<std::uint8_t> tronque(std::begin(APPAIRAGE), std::end(APPAIRAGE) - 3);
  std::vector<std::uint8_t> corrompu(std::begin(APPAIRAGE), std::end(APPAIRAGE));
  corrompu[0] = 0xff;
  corrompu[1] = 0xff;
  std::vector<std::uint8_t> prolonge(std::begin(APPAIRAGE), std::end(APPAIRAGE));
  prolonge.push_back(0x00);
  for (const auto* flux : {&tronque, &corrompu, &prolonge}) {
    // A fresh table per stream keeps a previous stream from answering the lookup.
    TablePages t;
    t.pages.emplace("/appairage.html", *flux);
    EXPECT_EQ(t.servir("/appairage.html"), std::nullopt);
  }
}
