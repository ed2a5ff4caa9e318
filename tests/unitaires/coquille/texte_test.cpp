#include <gtest/gtest.h>

#include "coquille/blancs.hpp"
#include "coquille/fenetre.hpp"
#include "coquille/texte.hpp"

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
  for (const auto& c : cas) EXPECT_EQ(orniq::sans_blancs_unicode(c.entree), c.attendu) << c.entree;
}

TEST(Texte, PremiersCaracteresNeCoupeJamaisUnCaractere) {
  EXPECT_EQ(orniq::premiers_caracteres("0612345678", 4), "0612");
  EXPECT_EQ(orniq::premiers_caracteres("abc", 64), "abc");
  std::string accents;
  for (int i = 0; i < 70; ++i) accents += "\u00E9";
  auto garde = orniq::premiers_caracteres(accents, 64);
  EXPECT_EQ(garde.size(), 128u);
  EXPECT_EQ(orniq::premiers_caracteres("a\U0001F600b", 2), "a\U0001F600");
}

TEST(Texte, EgaliteSansCasseAsciiSeulement) {
  EXPECT_TRUE(orniq::egal_sans_casse_ascii("ACME.velmo.cloud", "acme.VELMO.cloud"));
  EXPECT_FALSE(orniq::egal_sans_casse_ascii("acme", "acm"));
  EXPECT_FALSE(orniq::egal_sans_casse_ascii("\u00C9", "\u00E9"));
}

TEST(TitreFenetre, Regles) {
  struct Cas {
    std::optional<Configuration> configuration;
    std::string attendu;
  };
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
