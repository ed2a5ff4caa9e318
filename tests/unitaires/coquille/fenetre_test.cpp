/*
 * Checks the window title built from an optional configuration: the fallback name, a trimmed
 * display name, the raw instance when the name is blank, and a suffix added for demonstration
 * instances.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "coquille/enregistrements.hpp"
#include "coquille/fenetre.hpp"

namespace {

using orniq::Configuration;
using orniq::Nature;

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
  // A name made only of whitespace, including U+00A0, counts as absent, so the instance appears
  // untrimmed. A non-blank name is trimmed before use.
  for (const auto& c : cas) EXPECT_EQ(orniq::fenetre::titre_fenetre(c.configuration), c.attendu);
}

}  // namespace
