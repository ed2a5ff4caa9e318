// Module appels sur la coquille montée : notification, infobulle, refus.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "commun/coquille_essai.hpp"
#include "plateforme/essai/moteur_essai.hpp"

using namespace plateforme;
using essai::MoteurEssai;

namespace {

// Stored in normalised form, with a trailing slash and no port; the remote origins below reuse
// this host so that the command access list admits them.
constexpr const char* INSTANCE = "https://acme.velmo.cloud/";

using Coquille = commun::CoquilleEssai;

TEST_F(Coquille, AppelEntrantEtFinDAppel) {
  config.appairer({INSTANCE, "acme", orniq::Nature::Production, "Acme"});
  demarrer({"orniq", "--minimise"});
  auto origine = MoteurEssai::distante("https://acme.velmo.cloud/poste");
  // The extra "autre" key is ignored: only "numero" is read, and the command replies with the JSON
  // text null.
  auto r = appeler("main", origine, "appel_entrant", {{"numero", "0612345678"}, {"autre", 1}});
  EXPECT_TRUE(r.succes);
  EXPECT_EQ(r.texte, "null");
  // The app was started with "--minimise", so main starts hidden; an accepted incoming call shows
  // it again.
  EXPECT_TRUE(m().fenetre("main")->visible);
  EXPECT_EQ(infobulle(), "Appel entrant \u00B7 0612345678");
  ASSERT_EQ(m().notifications.size(), 1u);
  EXPECT_EQ(m().notifications[0].titre, "Appel entrant");
  EXPECT_EQ(m().notifications[0].corps, "0612345678");

  // Dans les deux secondes : ignoré, quel que soit le numéro, et répond null.
  m().avancer(std::chrono::milliseconds(1900));
  r = appeler("main", origine, "appel_entrant", {{"numero", "0700000000"}});
  EXPECT_EQ(r.texte, "null");
  EXPECT_EQ(m().notifications.size(), 1u);
  EXPECT_EQ(infobulle(), "Appel entrant \u00B7 0612345678");
  // The total is now 1900 + 100 = 2000 ms, which closes the window, so this call is accepted even
  // though the last ignored one was more recent.
  m().avancer(std::chrono::milliseconds(100));
  std::string long_numero(100, '9');
  appeler("main", origine, "appel_entrant", {{"numero", long_numero}});
  ASSERT_EQ(m().notifications.size(), 2u);
  // The 100-character number is cut to its first 64 characters in the notification body.
  EXPECT_EQ(m().notifications[1].corps, std::string(64, '9'));

  // Ending the call puts the tooltip back to the name given at pairing.
  r = appeler("main", origine, "fin_appel");
  EXPECT_EQ(r.texte, "null");
  EXPECT_EQ(infobulle(), "Acme");
}

// No pairing is done here, yet the remote origin on the default https port is still admitted by
// the access list.
TEST_F(Coquille, AppelEntrantRefuseAvantDeRienToucher) {
  demarrer();
  auto r = appeler("main", MoteurEssai::distante("https://acme.velmo.cloud/"), "appel_entrant", {{"numero", 42}});
  EXPECT_FALSE(r.succes);
  EXPECT_EQ(r.texte,
            "invalid args `numero` for command `appel_entrant`: invalid type: integer `42`, expected a string");
  // A non-default port puts the origin outside the access list, so the command is refused before
  // it runs.
  r = appeler("main", MoteurEssai::distante("https://acme.velmo.cloud:8443/"), "appel_entrant",
              {{"numero", "1"}});
  EXPECT_EQ(r.texte, "Command appel_entrant not allowed by ACL");
  // Neither refusal left a notification or changed the tooltip, which keeps the product name shown
  // before any pairing.
  EXPECT_TRUE(m().notifications.empty());
  EXPECT_EQ(infobulle(), "ORNIQ");
  // Le premier appel accepté ensuite passe : l'état n'a pas bougé.
  appeler("main", MoteurEssai::distante("https://acme.velmo.cloud/"), "appel_entrant", {{"numero", ""}});
  // An empty number is accepted, and the tooltip keeps its separator followed by nothing.
  EXPECT_EQ(infobulle(), "Appel entrant \u00B7 ");
}

}  // namespace
