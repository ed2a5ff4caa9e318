// Table des pages embarquées : règles de recherche et décompression.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "coquille/lib.hpp"
#include "plateforme/noyau/description.hpp"

using plateforme::TablePages;

namespace {

// Flux brotli de « <p>appairage</p> », « <p>hors ligne</p> », « <p>index</p> ».
const std::uint8_t APPAIRAGE[] = {0x21, 0x3c, 0x00, 0x04, 0x3c, 0x70, 0x3e, 0x61, 0x70, 0x70, 0x61,
                                  0x69, 0x72, 0x61, 0x67, 0x65, 0x3c, 0x2f, 0x70, 0x3e, 0x03};
const std::uint8_t HORS_LIGNE[] = {0x21, 0x40, 0x00, 0x04, 0x3c, 0x70, 0x3e, 0x68, 0x6f, 0x72, 0x73,
                                   0x20, 0x6c, 0x69, 0x67, 0x6e, 0x65, 0x3c, 0x2f, 0x70, 0x3e, 0x03};
const std::uint8_t INDEX[] = {0x21, 0x2c, 0x00, 0x04, 0x3c, 0x70, 0x3e, 0x69, 0x6e,
                              0x64, 0x65, 0x78, 0x3c, 0x2f, 0x70, 0x3e, 0x03};

// This table has no /index.html key, so the lookups below show the rules without the index
// fallback.
TablePages deux_pages() {
  TablePages t;
  t.pages.emplace("/appairage.html", APPAIRAGE);
  t.pages.emplace("/hors-ligne.html", HORS_LIGNE);
  return t;
}

}  // namespace

TEST(TablePages, RechercheSelonLesRegles) {
  auto t = deux_pages();
  struct Cas {
    const char* chemin;
    std::optional<std::string> page;
  };
  // For a path like "/appairage.html/", one trailing slash is dropped, then the path is tried as
  // is and with ".html" added. Percent escapes such as %2E are decoded first. Keys are
  // case-sensitive, and nothing outside the table is read.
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

// Once /index.html exists, "/" maps to it, "/aide" reaches "/aide/index.html", and an unknown path
// falls back to the root index.
TEST(TablePages, IndexEtSousDossierQuandIlsExistent) {
  TablePages t;
  t.pages.emplace("/index.html", INDEX);
  t.pages.emplace("/aide/index.html", APPAIRAGE);
  EXPECT_EQ(t.servir("/"), "<p>index</p>");
  EXPECT_EQ(t.servir("/aide"), "<p>appairage</p>");
  EXPECT_EQ(t.servir("/inconnue"), "<p>index</p>");  // dernier recours
}

// Three damaged variants of one stream are used: truncated by three bytes, with its first two
// bytes overwritten, and with one extra byte at the end. Each must give no page at all rather than
// partial text.
TEST(TablePages, UnFluxAbimeNeSertRien) {
  std::vector<std::uint8_t> tronque(std::begin(APPAIRAGE), std::end(APPAIRAGE) - 3);
  std::vector<std::uint8_t> corrompu(std::begin(APPAIRAGE), std::end(APPAIRAGE));
  corrompu[0] = 0xff;
  corrompu[1] = 0xff;
  std::vector<std::uint8_t> prolonge(std::begin(APPAIRAGE), std::end(APPAIRAGE));
  prolonge.push_back(0x00);
  for (const auto* flux : {&tronque, &corrompu, &prolonge}) {
    TablePages t;
    t.pages.emplace("/appairage.html", *flux);
    EXPECT_EQ(t.servir("/appairage.html"), std::nullopt);
  }
}

// The embedded table must hold only the two known keys. When the source ui directory is present,
// each served page must also match its file byte for byte; otherwise that comparison is skipped.
TEST(TablePages, LesPagesEmbarqueesSontCellesDuDossierUi) {
  auto t = orniq::lib::table_pages();
  for (const auto& [cle, _] : t.pages) EXPECT_TRUE(cle == "/appairage.html" || cle == "/hors-ligne.html") << cle;
  for (const char* nom : {"appairage.html", "hors-ligne.html"}) {
    std::filesystem::path source = std::filesystem::path(ORNIQ_SOURCES) / "ui" / nom;
    if (!std::filesystem::exists(source)) continue;
    std::ifstream f(source, std::ios::binary);
    std::string attendu((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(t.servir(std::string("/") + nom), attendu) << nom;
  }
}
