/*
 * Table-driven tests for the text helpers: Unicode-aware trimming, trimming against a byte list,
 * truncation that never splits a character, ASCII-only case-insensitive comparison, and the
 * window-title rules built from an optional configuration. Each table is run in a loop.
 */
#include <gtest/gtest.h>

#include "coquille/fenetre.hpp"
#include "plateforme/texte/ascii.hpp"
#include "plateforme/texte/blancs.hpp"
#include "plateforme/texte/utf8.hpp"

namespace {

using orniq::Configuration;
using orniq::Nature;

TEST(Texte, BlancsUnicode) {
  struct Cas {
    std::string entree, attendu;
  };
  const Cas cas[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \r", "x"},
      {"\u00A0\u2003nom\u3000\u205F", "nom"},
      {"\u0085\u1680\u2028\u2029\u202F", ""},
      {"\u200Bnom", "\u200Bnom"},  // espace de largeur nulle : pas un blanc
      {"\u00E9t\u00E9", "\u00E9t\u00E9"},
  };
  // Streaming the input into the assertion makes a failure name the case that broke.
  for (const auto& c : cas) EXPECT_EQ(plateforme::sans_blancs_unicode(c.entree), c.attendu) << c.entree;
}

TEST(Texte, RognerNeRetireQueLesOctetsDeSaListe) {
  struct Cas {
    std::string_view entree, blancs, attendu, attendu_fin;
  };
  const Cas cas[] = {
      {"", " \t", "", ""},
      {" \t \t", " \t", "", ""},
      {" \tVersion: 1 \t", " \t", "Version: 1", " \tVersion: 1"},
      {"\r a\r", " \t", "\r a\r", "\r a\r"},  // \r hors de la liste : gardé
      {"\f\n x\r\t", "\t\n\f\r ", "x", "\f\n x"},
      {"a\xC2\xA0", " ", "a\xC2\xA0", "a\xC2\xA0"},  // octets par octets, pas de blanc Unicode
  };
  for (const auto& c : cas) {
    // rogner strips both ends while rogner_fin strips only the end, both using the same byte list.
    EXPECT_EQ(plateforme::rogner(c.entree, c.blancs), c.attendu) << c.entree;
    EXPECT_EQ(plateforme::rogner_fin(c.entree, c.blancs), c.attendu_fin) << c.entree;
  }
}

TEST(Texte, PremiersCaracteresNeCoupeJamaisUnCaractere) {
  EXPECT_EQ(plateforme::premiers_caracteres("0612345678", 4), "0612");
  EXPECT_EQ(plateforme::premiers_caracteres("abc", 64), "abc");
  std::string accents;
  for (int i = 0; i < 70; ++i) accents += "\u00E9";
  auto garde = plateforme::premiers_caracteres(accents, 64);
  // Each of the 70 accented characters is two bytes, so keeping 64 characters yields 128 bytes.
  // The limit therefore counts characters, not bytes.
  EXPECT_EQ(garde.size(), 128u);
  // The four-byte emoji counts as one character and is kept whole.
  EXPECT_EQ(plateforme::premiers_caracteres("a\U0001F600b", 2), "a\U0001F600");
}

TEST(Texte, EgaliteSansCasseAsciiSeulement) {
  EXPECT_TRUE(plateforme::egal_sans_casse_ascii("ACME.velmo.cloud", "acme.VELMO.cloud"));
  EXPECT_FALSE(plateforme::egal_sans_casse_ascii("acme", "acm"));
  // These two letters differ only outside ASCII, so they compare unequal.
  EXPECT_FALSE(plateforme::egal_sans_casse_ascii("\u00C9", "\u00E9"));
}

TEST(TitreFenetre, Regles) {
  struct Cas {
    std::optional<Configuration> configuration;
    std::string attendu;
  };
  // With no configuration the bare name is used, and a non-blank display name wins. A display name
  // made only of Unicode blanks falls back to the name plus the untrimmed second field.
  // Demonstration adds an uppercase marker.
  const Cas cas[] = {
      {std::nullopt, "ORNIQ"},
      {Configuration{"https://acme.velmo.cloud/", "acme", Nature::Production, "Acme"}, "Acme"},
      {Configuration{"u", " acme ", Nature::Production, " \u00A0 "}, "ORNIQ \u00B7  acme "},
      {Configuration{"u", "acme", Nature::Demonstration, "  D\u00E9mo  "}, "D\u00E9mo \u00B7 D\u00C9MONSTRATION"},
      {Configuration{"u", "acme", Nature::Demonstration, ""}, "ORNIQ \u00B7 acme \u00B7 D\u00C9MONSTRATION"},
  };
  for (const auto& c : cas) EXPECT_EQ(orniq::fenetre::titre_fenetre(c.configuration), c.attendu);
}

}  // namespace
