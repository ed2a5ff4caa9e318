/*
 * Tests two text helpers: truncation to a number of characters that never splits a multi-byte
 * UTF-8 sequence, and case-insensitive comparison that folds ASCII letters only.
 */
#include <gtest/gtest.h>

#include <string>

#include "plateforme/texte/ascii.hpp"
#include "plateforme/texte/utf8.hpp"

namespace {

TEST(Texte, PremiersCaracteresNeCoupeJamaisUnCaractere) {
  EXPECT_EQ(plateforme::premiers_caracteres("0612345678", 4), "0612");
  EXPECT_EQ(plateforme::premiers_caracteres("abc", 64), "abc");
  std::string accents;
  for (int i = 0; i < 70; ++i) accents += "\u00E9";
  auto garde = plateforme::premiers_caracteres(accents, 64);
  // Each é takes two bytes, so keeping 64 characters out of 70 leaves 64 × 2 = 128 bytes.
  EXPECT_EQ(garde.size(), 128u);
  // The limit counts characters, not bytes, so the four-byte U+1F600 is kept whole as the second
  // character.
  EXPECT_EQ(plateforme::premiers_caracteres("a\U0001F600b", 2), "a\U0001F600");
}

TEST(Texte, EgaliteSansCasseAsciiSeulement) {
  EXPECT_TRUE(plateforme::egal_sans_casse_ascii("ACME.velmo.cloud", "acme.VELMO.cloud"));
  EXPECT_FALSE(plateforme::egal_sans_casse_ascii("acme", "acm"));
  // É and é differ only outside ASCII, so they compare unequal.
  EXPECT_FALSE(plateforme::egal_sans_casse_ascii("\u00C9", "\u00E9"));
}

}  // namespace
