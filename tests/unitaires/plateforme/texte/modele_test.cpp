/*
 * Checks that remplir fills each "{}" in order and never rereads an inserted value. It leaves
 * slots for which no value is left and ignores extra values. remplacer_tout resumes after each
 * replacement, so a value containing the pattern is not expanded again.
 */
#include <gtest/gtest.h>

#include <string>

#include "plateforme/texte/modele.hpp"

namespace {

using namespace plateforme;

TEST(Modele, RemplissageDansLOrdreSansRelecture) {
  EXPECT_EQ(remplir("a {} b {}", {"1", "2"}), "a 1 b 2");
  EXPECT_EQ(remplir("a {} b {}", {"{}"}), "a {} b {}");  // la valeur n'est pas relue
  EXPECT_EQ(remplir("{}", {"x", "y"}), "x");
  std::string t = "{{v}}/{{v}}";
  remplacer_tout(t, "{{v}}", "{{v}}!");
  EXPECT_EQ(t, "{{v}}!/{{v}}!");
}

}  // namespace
