/*
 * Tests hold Version::analyser to strict semantic-version syntax and check that texte() gives back
 * the exact text read. They also compare two orderings: plateforme::comparer, which ignores build
 * metadata, and the update ordering, which ranks it too. The helper v records a failed parse and
 * returns a default Version, so the caller keeps running.
 */
#include <gtest/gtest.h>

#include <vector>

#include "plateforme/majour/manifeste.hpp"
#include "plateforme/noyau/description.hpp"

namespace {

using plateforme::Version;

Version v(const char* texte) {
  auto r = Version::analyser(texte);
  EXPECT_TRUE(r.has_value()) << texte;
  return r.value_or(Version{});
}

// Rejected cases include leading zeros in a numeric field or numeric pre-release identifier, empty
// identifiers, a missing or extra component, surrounding spaces, a "v" prefix, a second "+", and
// non-ASCII. A major above the largest 64-bit unsigned value is also rejected, while the value
// exactly at that limit is accepted.
TEST(Version, SyntaxeSemVer) {
  struct Cas {
    const char* texte;
    bool valide;
  };
  const Cas cas[] = {
      {"0.4.1", true},
      {"1.2.3-alpha.1", true},
      {"1.2.3-alpha-1.0a", true},
      {"1.2.3+build.007", true},
      {"1.2.3-rc.1+exp.sha.5114f85", true},
      {"1.0.0--", true},
      {"18446744073709551615.0.0", true},
      {"", false},
      {"1.2", false},
      {"1.2.3.4", false},
      {"01.2.3", false},
      {"1.02.3", false},
      {"1.2.03", false},
      {"1.2.3-", false},
      {"1.2.3+", false},
      {"1.2.3-a..b", false},
      {"1.2.3-01", false},
      {"1.2.3-a_b", false},
      {"1.2.3+a+b", false},
      {"v1.2.3", false},
      {" 1.2.3", false},
      {"1.2.3 ", false},
      {"18446744073709551616.0.0", false},
      {"1.-2.3", false},
      {"1.2.3-é", false},
  };
  for (const auto& c : cas) EXPECT_EQ(Version::analyser(c.texte).has_value(), c.valide) << c.texte;
}

TEST(Version, TexteRendLaFormeLue) {
  for (const char* t : {"0.4.1", "1.2.3-rc.1+exp.sha.5114f85", "1.2.3+007", "10.20.30-x-y"})
    EXPECT_EQ(v(t).texte(), t);
  auto r = v("0.4.1");
  EXPECT_EQ(r.majeure, 0u);
  EXPECT_EQ(r.mineure, 4u);
  EXPECT_EQ(r.correctif, 1u);
  EXPECT_TRUE(r.pre_version.empty());
  EXPECT_TRUE(r.construction.empty());
}

// Chaque version est strictement plus petite que la suivante.
void verifier_croissante(const std::vector<const char*>& suite, int (*cmp)(const Version&, const Version&)) {
  for (std::size_t i = 0; i < suite.size(); ++i)
    for (std::size_t j = 0; j < suite.size(); ++j) {
      // The expected sign comes from positions: -1 when i precedes j, 1 when it follows, 0 on the
      // diagonal. Each pair is therefore checked both ways, and every version must equal itself.
      int attendu = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(cmp(v(suite[i]), v(suite[j])), attendu) << suite[i] << " / " << suite[j];
    }
}

TEST(Version, PrecedenceSemVer) {
  verifier_croissante(
      {"0.4.0", "0.4.1-alpha", "0.4.1-alpha.1", "0.4.1-alpha.beta", "0.4.1-beta", "0.4.1-beta.2", "0.4.1-beta.11",
       "0.4.1-rc.1", "0.4.1", "0.4.2", "0.5.0", "0.10.0", "1.0.0", "2.0.0", "10.0.0"},
      plateforme::comparer);
  // Pré-versions : numérique sous le texte, ordre ASCII (majuscules d'abord).
  verifier_croissante({"1.0.0-2", "1.0.0-10", "1.0.0-A", "1.0.0-a", "1.0.0-a.1"}, plateforme::comparer);
  // La construction ne compte pas dans la précédence.
  EXPECT_EQ(plateforme::comparer(v("1.0.0+a"), v("1.0.0+b")), 0);
}

// Here build metadata breaks ties. "+0" sorts above no build, and "+00" sorts between "+0" and
// "+1". Numbers compare by value, so "+2" comes before "+10", "+10.1" sorts above "+10", and
// letters come after digits.
TEST(Version, OrdreDeMiseAJourCompteLaConstruction) {
  using plateforme::majour::comparer_pour_mise_a_jour;
  verifier_croissante({"0.4.1-beta.1", "0.4.1", "0.4.1+0", "0.4.1+00", "0.4.1+1", "0.4.1+01", "0.4.1+2",
                       "0.4.1+10", "0.4.1+10.1", "0.4.1+A", "0.4.1+build", "0.4.1+build.2", "0.4.2"},
                      comparer_pour_mise_a_jour);
}

}  // namespace
