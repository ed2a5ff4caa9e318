// UTF-8 : chaque appelant compte sur la sous-partie maximale.
#include <gtest/gtest.h>

#include <string>

#include "plateforme/texte/utf8.hpp"

namespace {

using namespace plateforme;

TEST(Utf8, ValiditeEtRemplacementParSousPartieMaximale) {
  struct Cas {
    std::string entree;
    bool valide;
    std::string rendu;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Cas cas[] = {
      {"", true, ""},
      {"a\u00E9\u20AC\U0001F600", true, "a\u00E9\u20AC\U0001F600"},
      {"\xC0\xAF", false, R + R},                  // forme trop longue : deux octets fautifs
      {"\xE0\x80\x80", false, R + R + R},          // second octet hors bornes après E0
      {"\xED\xA0\x80", false, R + R + R},          // substitut
      {"\xF4\x90\x80\x80", false, R + R + R + R},  // au-delà de U+10FFFF
      {"\xE2\x82", false, R},                      // séquence tronquée en fin : un seul
      {"\xE2\x82x", false, R + "x"},               // l'octet qui interrompt est relu
      {"\xF0\x9F\x98", false, R},
      {"\xFF", false, R},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(utf8_valide(c.entree), c.valide) << c.entree;
    EXPECT_EQ(utf8_rendu_valide(c.entree), c.rendu) << c.entree;
    EXPECT_EQ(vers_utf8(decoder_utf8(c.entree)), c.rendu) << c.entree;
  }
}

TEST(Texte, PremiersCaracteresNeCoupeJamaisUnCaractere) {
  EXPECT_EQ(premiers_caracteres("0612345678", 4), "0612");
  EXPECT_EQ(premiers_caracteres("abc", 64), "abc");
  std::string accents;
  for (int i = 0; i < 70; ++i) accents += "\u00E9";
  auto garde = premiers_caracteres(accents, 64);
  EXPECT_EQ(garde.size(), 128u);
  EXPECT_EQ(premiers_caracteres("a\U0001F600b", 2), "a\U0001F600");
}

}  // namespace
