/*
 * Checks that egal_sans_casse_ascii folds case only for ASCII letters: lengths must match, and
 * accented letters that differ only in case stay unequal.
 */
#include <gtest/gtest.h>

#include "plateforme/texte/ascii.hpp"

namespace {

TEST(Texte, EgaliteSansCasseAsciiSeulement) {
  EXPECT_TRUE(plateforme::egal_sans_casse_ascii("ACME.velmo.cloud", "acme.VELMO.cloud"));
  EXPECT_FALSE(plateforme::egal_sans_casse_ascii("acme", "acm"));
  EXPECT_FALSE(plateforme::egal_sans_casse_ascii("\u00C9", "\u00E9"));
}

}  // namespace
