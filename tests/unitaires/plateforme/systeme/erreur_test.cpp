/*
 * Checks that texte_erreur_systeme gives the system message followed by the numeric code in
 * parentheses.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "plateforme/systeme/erreur.hpp"

namespace {

using namespace plateforme;

TEST(ErreurSysteme, MessagePuisCode) {
  EXPECT_EQ(texte_erreur_systeme(ENOENT), "No such file or directory (os error 2)");
}

}  // namespace
