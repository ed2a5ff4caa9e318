#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coquille/appairage.hpp"
#include "coquille/enregistrements.hpp"
#include "coquille/fenetre.hpp"

namespace {

using orniq::appairage::ErreurAdresse;
using orniq::appairage::GenreErreurAdresse;
namespace ap = orniq::appairage;

TEST(ListeBlanche, MotifCompile) { EXPECT_EQ(ap::liste_blanche(), std::vector<std::string>{"*.velmo.cloud"}); }

TEST(ListeBlanche, NettoyerMotifs) {
  const std::vector<std::string> entrees = {
      "https://*.velmo.cloud",
      "https://*.velmo.cloud/",
      "https://https://x.com//",
      "HTTPS://x.com",
      "http://x.com/",
      "https://",
      "",
      "*.a/b/",
  };
  const std::vector<std::string> attendus = {
      "*.velmo.cloud", "*.velmo.cloud", "x.com", "HTTPS://x.com", "http://x.com", "", "", "*.a/b",
  };
  EXPECT_EQ(ap::nettoyer_motifs(entrees), attendus);
}

TEST(ListeBlanche, TexteIlLisibleEstFatal) {
  for (const char* texte : {"", "{}", "[1]", R"(["a",null])", R"(["a"] x)", "\xEF\xBB\xBF[\"a\"]", "[\"a\",]"}) {
    EXPECT_EXIT(ap::motifs_de_liste(texte), testing::ExitedWithCode(101), "liste-blanche.json lisible") << texte;
  }
  EXPECT_EQ(ap::motifs_de_liste("[\"https://*.a.b/\", \"c.d\"]\n \t\r\n"),
            (std::vector<std::string>{"*.a.b", "c.d"}));
  EXPECT_EQ(ap::motifs_de_liste("[]"), std::vector<std::string>{});
}

TEST(ListeBlanche, HoteDansListe) {
  const std::vector<std::pair<const char*, bool>> cas = {
      {"x.velmo.cloud", true},
      {"votre-entreprise.velmo.cloud", true},
      {"x.y.velmo.cloud", true},
      {"velmo.cloud", false},
      {"xvelmo.cloud", false},
      {".velmo.cloud", false},
      {"x..velmo.cloud", false},
      {"x.y..velmo.cloud", false},
      {".x.velmo.cloud", false},
      {"x.velmo.cloud.", false},
      {"X.velmo.cloud", true},  // octet pour octet : la casse est l'affaire de l'appelant
      {"x.VELMO.cloud", false},
      {"x.velmo.cloud.evil.com", false},
      {"", false},
      {"*.velmo.cloud", true},
  };
  for (const auto& [hote, admis] : cas) EXPECT_EQ(ap::hote_dans_liste(hote), admis) << hote;
}

TEST(ListeBlanche, MotifsExactsEtOrdre) {
  const std::vector<std::string> motifs = {"exact.com", "*.a.b", "*.", "*", ""};
  EXPECT_TRUE(ap::hote_dans_motifs("exact.com", motifs));
  EXPECT_FALSE(ap::hote_dans_motifs("x.exact.com", motifs));
  EXPECT_TRUE(ap::hote_dans_motifs("x.a.b", motifs));
  // "*." : suffixe vide ; l'hôte doit finir par un point après des étiquettes.
  EXPECT_TRUE(ap::hote_dans_motifs("x.", motifs));
  EXPECT_FALSE(ap::hote_dans_motifs(".", motifs));
  // "*" seul est un motif exact.
  EXPECT_TRUE(ap::hote_dans_motifs("*", motifs));
  EXPECT_FALSE(ap::hote_dans_motifs("z", motifs));
  EXPECT_TRUE(ap::hote_dans_motifs("", motifs));
}

TEST(ErreurAdresse, Textes) {
  EXPECT_EQ((ErreurAdresse{GenreErreurAdresse::Vide, {}}).texte(), "Indiquez l'adresse de votre instance.");
  EXPECT_EQ((ErreurAdresse{GenreErreurAdresse::Illisible, {}}).texte(),
            "Cette adresse n'est pas lisible. Exemple : https://votre-entreprise.velmo.cloud");
  EXPECT_EQ((ErreurAdresse{GenreErreurAdresse::PasHttps, {}}).texte(), "L'adresse doit commencer par https://");
  EXPECT_EQ((ErreurAdresse{GenreErreurAdresse::Inconnue, "evil.com"}).texte(),
            "\xC2\xAB evil.com \xC2\xBB n'est pas une instance connue.");
}

struct CasRefus {
  std::string adresse;
  GenreErreurAdresse genre;
  std::string hote = {};
};

TEST(NormaliserAdresse, Refus) {
  const std::vector<CasRefus> cas = {
      {"", GenreErreurAdresse::Vide},
      {"   ", GenreErreurAdresse::Vide},
      {"\t \n\r\v\f", GenreErreurAdresse::Vide},
      {"\xC2\xA0\xC2\xA0", GenreErreurAdresse::Vide},
      {"\xE3\x80\x80\xE2\x80\xA8\xC2\x85", GenreErreurAdresse::Vide},
      {"acme.velmo.cloud", GenreErreurAdresse::Illisible},
      {"acme", GenreErreurAdresse::Illisible},
      {"https://", GenreErreurAdresse::Illisible},
      {"https://acme.velmo.cloud:99999/", GenreErreurAdresse::Illisible},
      {"https://ac me.velmo.cloud/", GenreErreurAdresse::Illisible},
      {"mailto:a@acme.velmo.cloud", GenreErreurAdresse::Illisible},
      {"file:///etc/passwd", GenreErreurAdresse::Illisible},
      {"\xE2\x80\x8B", GenreErreurAdresse::Illisible},  // U+200B n'est pas un blanc
      {"http://acme.velmo.cloud/", GenreErreurAdresse::PasHttps},
      {"ftp://acme.velmo.cloud/", GenreErreurAdresse::PasHttps},
      {"wss://acme.velmo.cloud/", GenreErreurAdresse::PasHttps},
      {"http://evil.com/", GenreErreurAdresse::PasHttps},
      {"https://velmo.cloud/", GenreErreurAdresse::Inconnue, "velmo.cloud"},
      {"https://VELMO.cloud./", GenreErreurAdresse::Inconnue, "velmo.cloud"},
      {"https://EVIL.com/", GenreErreurAdresse::Inconnue, "evil.com"},
      {"https://127.0.0.1/", GenreErreurAdresse::Inconnue, "127.0.0.1"},
      {"https://0x7f.1/", GenreErreurAdresse::Inconnue, "127.0.0.1"},
      {"https://[::1]/", GenreErreurAdresse::Inconnue, "[::1]"},
      {"https://acme.velmo.cloud../", GenreErreurAdresse::Inconnue, "acme.velmo.cloud."},
      {"https://acme.velmo.cloud.evil.com/", GenreErreurAdresse::Inconnue, "acme.velmo.cloud.evil.com"},
      {"https://evil.com/acme.velmo.cloud", GenreErreurAdresse::Inconnue, "evil.com"},
      {"https://acme.velmo.cloud@evil.com/", GenreErreurAdresse::Inconnue, "evil.com"},
      {"https://evil.com#@acme.velmo.cloud", GenreErreurAdresse::Inconnue, "evil.com"},
      {"https://evil.com\\@acme.velmo.cloud/", GenreErreurAdresse::Inconnue, "evil.com"},
  };
  for (const auto& c : cas) {
    auto r = ap::normaliser_adresse(c.adresse);
    ASSERT_FALSE(r.has_value()) << c.adresse << " -> " << r->texte();
    EXPECT_EQ(r.error().genre, c.genre) << c.adresse;
    EXPECT_EQ(r.error().hote, c.hote) << c.adresse;
  }
}

TEST(NormaliserAdresse, FormesAdmises) {
  const std::vector<std::pair<std::string, std::string>> cas = {
      {"https://acme.velmo.cloud", "https://acme.velmo.cloud/"},
      {"  HTTPS://User:Mdp@ACME.Velmo.Cloud/chemin/x?q=1#frag \t", "https://acme.velmo.cloud/"},
      {"\xC2\xA0https://acme.velmo.cloud/\xE3\x80\x80", "https://acme.velmo.cloud/"},
      {"https://acme.velmo.cloud./", "https://acme.velmo.cloud/"},
      {"https://acme.velmo.cloud:443/", "https://acme.velmo.cloud/"},
      {"https://acme.velmo.cloud:8443/x", "https://acme.velmo.cloud:8443/"},
      {"https://acme.velmo.cloud:0443", "https://acme.velmo.cloud/"},
      {"https://a.b.velmo.cloud", "https://a.b.velmo.cloud/"},
      {"https:acme.velmo.cloud", "https://acme.velmo.cloud/"},
      {"https://ACME%2evelmo.cloud", "https://acme.velmo.cloud/"},
      {"https://\xC3\xA9t\xC3\xA9.velmo.cloud/", "https://xn--t-9fab.velmo.cloud/"},
      {"https://\xEF\xBC\xA1\xEF\xBC\xA3\xEF\xBC\xAD\xEF\xBC\xA5.velmo.cloud", "https://acme.velmo.cloud/"},
  };
  for (const auto& [adresse, attendu] : cas) {
    auto r = ap::normaliser_adresse(adresse);
    ASSERT_TRUE(r.has_value()) << adresse << " -> " << r.error().texte();
    EXPECT_EQ(r->texte(), attendu) << adresse;
    EXPECT_EQ(r->schema(), "https");
  }
}

TEST(NormaliserAdresse, LeTexteDInconnueCiteLHoteEnMinuscules) {
  auto r = ap::normaliser_adresse("https://Autre-Service.COM/");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().texte(), "\xC2\xAB autre-service.com \xC2\xBB n'est pas une instance connue.");
}

TEST(VerifierInstanceEnregistree, DefinitifOuAdresse) {
  const std::string prefixe = orniq::fenetre::PREFIXE_DEFINITIF;
  EXPECT_EQ(prefixe, "DEFINITIF: ");
  const std::string plus_autorisee = prefixe +
                                     "L'instance enregistr\xC3\xA9"
                                     "e n'est plus autoris\xC3\xA9"
                                     "e. Indiquez \xC3\xA0 nouveau son adresse.";

  auto aucune = ap::verifier_instance_enregistree(std::nullopt);
  ASSERT_FALSE(aucune.has_value());
  EXPECT_EQ(aucune.error(), prefixe +
                                "Aucune instance appair\xC3\xA9"
                                "e.");

  for (const char* refusee : {"http://acme.velmo.cloud/", "", "acme.velmo.cloud", "https://evil.com/"}) {
    auto r = ap::verifier_instance_enregistree(std::string_view(refusee));
    ASSERT_FALSE(r.has_value()) << refusee;
    EXPECT_EQ(r.error(), plus_autorisee) << refusee;
  }
  auto ok = ap::verifier_instance_enregistree(std::string_view("https://acme.velmo.cloud:8443/"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->texte(), "https://acme.velmo.cloud:8443/");
}

TEST(RemplacerUrl, GardeLesTextesEtOublieLeNumero) {
  auto adresse = ap::normaliser_adresse("https://Acme.velmo.cloud");
  ASSERT_TRUE(adresse.has_value());
  orniq::Identite id{"4.2", " acme ", orniq::Nature::Demonstration, "Acme"};
  EXPECT_EQ(orniq::remplacer_url(std::move(id), *adresse),
            (orniq::Configuration{"https://acme.velmo.cloud/", " acme ", orniq::Nature::Demonstration, "Acme"}));
}

}  // namespace

namespace {

// Précédent et suivant de "main" : aucune page locale tant qu'un appairage
// est gardé ; tout le reste (l'instance, rien d'appairé) passe.
TEST(RegleHistorique, PagesLocalesFermeesTantQuUnAppairageEstGarde) {
  struct Cas {
    const char* adresse;
    std::optional<std::string> hote_appaire;
    bool permis;
  };
  const Cas cas[] = {
      {"orniq://coquille.invalid/hors-ligne.html", std::string("acme.velmo.cloud"), false},
      {"orniq://coquille.invalid/appairage.html?x#y", std::string("acme.velmo.cloud"), false},
      {"orniq://coquille.invalid/appairage.html", std::nullopt, true},
      {"https://acme.velmo.cloud/page", std::string("acme.velmo.cloud"), true},
      {"https://acme.velmo.cloud/", std::nullopt, true},
  };
  for (const auto& c : cas) {
    auto url = plateforme::Url::analyser(c.adresse);
    ASSERT_TRUE(url) << c.adresse;
    EXPECT_EQ(orniq::fenetre::historique_autorise(*url, c.hote_appaire, "coquille.invalid"), c.permis)
        << c.adresse;
  }
}

}  // namespace
