/*
 * Tests the pending-update holder. definir returns true only when the version differs exactly from
 * the last one announced. It always replaces the stored update. prendre hands the stored update
 * out once. Both calls stop the task when their lock is poisoned.
 */
#include <gtest/gtest.h>

#include "coquille/mise_a_jour.hpp"

namespace {

using orniq::mise_a_jour::EnAttente;
using plateforme::majour::MiseAJour;

// Builds an update with only the version and URL set. The default URL lets tests that only care
// about versions stay short.
MiseAJour maj(std::string version, std::string url = "https://update.velmo.cloud/p") {
  MiseAJour m;
  m.version = std::move(version);
  m.url = std::move(url);
  return m;
}

TEST(EnAttente, AnnonceChaqueVersionDifferenteDeLaDerniere) {
  EnAttente e;
  // A, B, A : trois annonces ; A, A : une seule.
  EXPECT_TRUE(e.definir(maj("0.4.2")));
  EXPECT_FALSE(e.definir(maj("0.4.2")));
  EXPECT_TRUE(e.definir(maj("0.4.3")));
  EXPECT_TRUE(e.definir(maj("0.4.2")));
  // Comparaison exacte : ni ordre de versions ni casse.
  EXPECT_TRUE(e.definir(maj("0.4.2+b")));
  EXPECT_TRUE(e.definir(maj("0.4.2")));
  EXPECT_TRUE(e.definir(maj("0.4.3-RC.1")));
  EXPECT_TRUE(e.definir(maj("0.4.3-rc.1")));
}

// Same-version calls still overwrite the stored update, so the URL that prendre returns comes from
// the most recent definir, even when that call announced nothing.
TEST(EnAttente, LaDerniereTrouveeRemplaceLaPrecedente) {
  EnAttente e;
  EXPECT_FALSE(e.prendre().has_value());
  e.definir(maj("0.4.2", "https://update.velmo.cloud/ancienne"));
  e.definir(maj("0.4.2", "https://update.velmo.cloud/fraiche"));
  auto prise = e.prendre();
  ASSERT_TRUE(prise.has_value());
  EXPECT_EQ(prise->url, "https://update.velmo.cloud/fraiche");
  // Prise une fois : plus rien en attente, mais la version reste annoncée.
  EXPECT_FALSE(e.prendre().has_value());
  EXPECT_FALSE(e.definir(maj("0.4.2")));
  // The announcement is refused, but the update is stored again, so one more take succeeds.
  EXPECT_TRUE(e.prendre().has_value());
}

// A poisoned lock inside a task scope surfaces as FinDeTache rather than as a silent failure. The
// message names the lock.
TEST(EnAttente, VerrouEmpoisonneEstFatal) {
  EnAttente e;
  e.verrou.empoisonner();
  // The scope sets the task context for the rest of the test, and the thrown FinDeTache is what
  // the test catches. It must be in place before either call.
  plateforme::PorteeContexte tache(plateforme::Contexte::Tache);
  try {
    e.definir(maj("0.4.2"));
    ADD_FAILURE() << "definir devait être fatal";
  } catch (const plateforme::FinDeTache& f) {
    EXPECT_EQ(f.texte, "verrou de la mise a jour");
  }
  EXPECT_THROW(e.prendre(), plateforme::FinDeTache);
}

}  // namespace
