/*
 * Checks that the page table holds only the two pages from the ui folder. Where a source file is
 * present, the test also checks that it serves that file byte for byte.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "coquille/lib.hpp"

TEST(TablePages, LesPagesEmbarqueesSontCellesDuDossierUi) {
  auto t = orniq::lib::table_pages();
  // Any key other than these two paths fails and prints the key, so extra embedded pages are
  // caught even if no source file exists.
  for (const auto& [cle, _] : t.pages) EXPECT_TRUE(cle == "/appairage.html" || cle == "/hors-ligne.html") << cle;
  for (const char* nom : {"appairage.html", "hors-ligne.html"}) {
    std::filesystem::path source = std::filesystem::path(ORNIQ_SOURCES) / "ui" / nom;
    // A missing source file is skipped rather than failed, so the content check only runs where
    // the ui sources are present.
    if (!std::filesystem::exists(source)) continue;
    std::ifstream f(source, std::ios::binary);
    std::string attendu((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(t.servir(std::string("/") + nom), attendu) << nom;
  }
}
