// Service de mise à jour : réglages pris de la description.
#include <gtest/gtest.h>

#include "plateforme/majour/majour.hpp"

namespace {

using namespace plateforme::majour;
TEST(Reglages, PrisDeLaDescription) {
  plateforme::Description d;
  d.nom_produit = "ORNIQ";
  d.version = plateforme::Version::analyser("0.4.1").value();
  d.marqueur_installateur = "deb";
  d.points_mise_a_jour = {"https://update.velmo.cloud/latest.json"};
  // Clé publique minisign valide (fichier .pub entier, en Base64).
  d.cle_publique =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOEZEMDhDNDc1MDhGQjU5MApSV1NRdFk5UVI0elFqNDNNbnFpME1LWD"
      "BkejN2N1Jw"
      "WVhNMloyUEZ6ZTlTS1p0d0FJeHhOQTFiYQo=";
  // The settings come from the description: the application name is copied as given, the user
  // agent is the lower-cased name, a slash and the current version, and the first platform key
  // joins the system word, the processor word and the installer marker with hyphens.
  auto r = reglages(d);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->nom_application, "ORNIQ");
  EXPECT_EQ(r->version_courante.texte(), "0.4.1");
  EXPECT_EQ(r->mot_systeme, "linux");
  EXPECT_EQ(agent_utilisateur(*r), "orniq-majour/0.4.1");
  EXPECT_EQ(cles_plateforme(*r).front(), "linux-" + r->mot_processeur + "-deb");

  // Each copy of the valid description carries one fault: no update endpoint, a character outside
  // Base64 at index 10 of the key, or the key cut to 100 characters. reglages must refuse all
  // three.
  auto sans_point = d;
  sans_point.points_mise_a_jour.clear();
  EXPECT_FALSE(reglages(sans_point).has_value());
  auto cle_abimee = d;
  cle_abimee.cle_publique[10] = '*';
  EXPECT_FALSE(reglages(cle_abimee).has_value());
  auto cle_tronquee = d;
  cle_tronquee.cle_publique.resize(100);
  EXPECT_FALSE(reglages(cle_tronquee).has_value());
}

}  // namespace
