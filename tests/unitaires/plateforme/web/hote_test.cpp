#include <gtest/gtest.h>

#include <string>

#include "plateforme/web/hote.hpp"

namespace {

TEST(Url, DomaineVersAscii) {
  EXPECT_EQ(plateforme::domaine_vers_ascii("ÉTÉ.Velmo.cloud"), "xn--t-9fab.velmo.cloud");
  EXPECT_EQ(plateforme::domaine_vers_ascii("A_B.example"), "a_b.example");
  EXPECT_FALSE(plateforme::domaine_vers_ascii(""));
  // Le mode strict applique STD3 et les longueurs DNS.
  EXPECT_FALSE(plateforme::domaine_vers_ascii("a_b.example", true));
  EXPECT_FALSE(plateforme::domaine_vers_ascii(std::string(64, 'a') + ".example", true));
  EXPECT_TRUE(plateforme::domaine_vers_ascii(std::string(64, 'a') + ".example", false));
  EXPECT_EQ(plateforme::domaine_vers_ascii("Été.example", true), "xn--t-9fab.example");
}

}  // namespace
