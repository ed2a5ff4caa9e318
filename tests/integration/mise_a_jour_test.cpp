// Surveillance et installation des mises à jour sur le moteur d'essai, avec
// une vérification et une installation simulées (le réseau a son banc).
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "coquille/mise_a_jour.hpp"
#include "plateforme/essai/moteur_essai.hpp"

using namespace plateforme;
using namespace std::chrono_literals;
using essai::Banc;
using essai::MoteurEssai;
using majour::MiseAJour;
namespace mj = orniq::mise_a_jour;

namespace {

// Expected body of the "update available" notification; the install-failure notice has its own
// text, checked further down.
constexpr const char* CORPS =
    "Installez-la depuis l'icône ORNIQ de la zone de notification (en bas à droite), quand aucun appel n'est en "
    "cours.";

// Builds a found update with only the version and URL set. The default URL serves tests that never
// compare it.
MiseAJour maj(std::string version, std::string url = "https://update.velmo.cloud/paquet") {
  MiseAJour m;
  m.version = std::move(version);
  m.url = std::move(url);
  return m;
}

using ResultatVerification = Resultat<std::optional<MiseAJour>>;

// Attente bornée d'une condition remplie par une tâche.
template <class F>
bool attendre_que(F condition) {
  // Real-time limit, separate from the engine's simulated clock, so a condition that never comes
  // true fails the test instead of hanging it.
  auto limite = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limite) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Mounts an application whose setup registers the pending-update state and, optionally, a disabled
// menu entry bound to it. It also starts a task running the update watch, with verifier as its
// check.
class Surveillance : public testing::Test {
 protected:
  // Réponses des vérifications successives ; au-delà : aucune mise à jour.
  void demarrer(std::deque<ResultatVerification> reponses, bool avec_entree = true) {
    // The answers are stored before construction because the watch task calls verifier as soon as
    // the application runs.
    reponses_ = std::move(reponses);
    ConstructeurApplication c;
    c.setup = [this, avec_entree](const Application& app) -> ResultatVide {
      mj::EnAttente::gerer(app);
      if (avec_entree) {
        DescriptionElement d;
        d.id = "mise-a-jour";
        d.texte = "Aucune mise à jour en attente";
        d.actif = false;
        auto e = app.creer_element_menu(d);
        if (!e) return echec(e.error());
        // The entry's internal id is kept so entree() can later read its description from the
        // engine.
        id_entree_ = e->id_interne();
        mj::EntreeMiseAJour::gerer(app, *e);
      }
      app.lancer_tache([this, app] {
        mj::surveiller_mises_a_jour(app, [this](const Application& a) { return verifier(a); });
      });
      return {};
    };
    auto issue = banc.construire(std::move(c), Description{}, {"/usr/bin/orniq", "--minimise"});
    ASSERT_TRUE(issue) << issue.error();
    ASSERT_EQ(banc.demarrer(), 0);
    // The first check runs immediately on start. Each test therefore begins after that check, with
    // the watch asleep in its pause.
    attendre_cycle(1);
  }

  // Runs on the watch thread while tests read instants_ from theirs, hence the lock. Each call
  // records the simulated time and pops the next scripted answer; once the deque is empty it
  // returns "no update".
  ResultatVerification verifier(const Application& app) {
    std::lock_guard<std::mutex> g(mutex_);
    instants_.push_back(app.maintenant());
    if (reponses_.empty()) return std::optional<MiseAJour>{};
    auto r = std::move(reponses_.front());
    reponses_.pop_front();
    return r;
  }
  std::size_t verifications() {
    std::lock_guard<std::mutex> g(mutex_);
    return instants_.size();
  }

  // Attend la n-ième vérification puis que la surveillance se rendorme, en
  // faisant passer le travail confié au fil de l'interface.
  void attendre_cycle(std::size_t n) {
    auto limite = std::chrono::steady_clock::now() + 20s;
    while (verifications() < n) {
      // Pumping on each turn lets work the watch queued for the UI thread run while the test
      // waits.
      m().pomper();
      ASSERT_LT(std::chrono::steady_clock::now(), limite) << "vérification " << n << " jamais faite";
      std::this_thread::sleep_for(1ms);
    }
    // One sleeper means the watch has finished handling the result and entered its pause. The
    // final pump applies the menu and notification changes queued by that handling.
    m().attendre_dormeurs(1);
    m().pomper();
  }
  void cycle_suivant() {
    std::size_t n = verifications();
    // Advancing the simulated clock by exactly one interval wakes the sleeping watch for its next
    // check.
    m().avancer(std::chrono::duration_cast<std::chrono::milliseconds>(mj::INTERVALLE_MISES_A_JOUR));
    attendre_cycle(n + 1);
  }

  MoteurEssai& m() { return banc.moteur(); }
  const DescriptionElement& entree() { return m().elements.at(id_entree_).description; }
  std::vector<std::string> titres() {
    std::vector<std::string> t;
    for (const auto& n : m().notifications) t.push_back(n.titre);
    return t;
  }

  // Guards reponses_ and instants_, which are shared between the watch thread and the test thread.
  std::mutex mutex_;
  std::deque<ResultatVerification> reponses_;
  std::vector<std::chrono::steady_clock::time_point> instants_;
  std::uint64_t id_entree_ = 0;
  // Atomic because the custom check in LaPauseSeCompteDepuisLaFinDeLaVerification writes it on the
  // watch thread while the test polls it.
  std::atomic<int> etape{0};
  Banc banc;
};

TEST_F(Surveillance, VerifieToutDeSuitePuisApresChaquePause) {
  demarrer({std::optional<MiseAJour>{}, echec("réseau coupé")});
  EXPECT_EQ(verifications(), 1u);
  // Juste avant la fin de la pause : rien ; à la fin : la vérification suivante.
  m().avancer(std::chrono::duration_cast<std::chrono::milliseconds>(mj::INTERVALLE_MISES_A_JOUR) - 1ms);
  // 20 ms of real time gives a premature wake-up the chance to show before the count is read.
  std::this_thread::sleep_for(20ms);
  m().pomper();
  EXPECT_EQ(verifications(), 1u);
  m().avancer(1ms);
  attendre_cycle(2);
  cycle_suivant();
  ASSERT_EQ(instants_.size(), 3u);
  // 21600 s is six hours. Both gaps equal the interval, the second one following a failed check,
  // so an error neither shortens nor lengthens the pause.
  EXPECT_EQ(instants_[1] - instants_[0], std::chrono::seconds(21600));
  EXPECT_EQ(instants_[2] - instants_[1], std::chrono::seconds(21600));
  // Ni mise à jour ni erreur ne changent l'entrée.
  EXPECT_EQ(entree().texte, "Aucune mise à jour en attente");
  EXPECT_FALSE(entree().actif);
  EXPECT_TRUE(m().notifications.empty());
}

TEST_F(Surveillance, LaPauseSeCompteDepuisLaFinDeLaVerification) {
  ConstructeurApplication c;
  // Builds its own application because the first check has to take simulated time: it sleeps 5 s
  // on the engine clock.
  c.setup = [&](const Application& app) -> ResultatVide {
    mj::EnAttente::gerer(app);
    app.lancer_tache([this, app] {
      mj::surveiller_mises_a_jour(app, [this](const Application& a) -> ResultatVerification {
        {
          std::lock_guard<std::mutex> g(mutex_);
          instants_.push_back(a.maintenant());
        }
        if (etape == 0) {
          a.dormir(5s);  // une vérification qui dure cinq secondes
          etape = 1;
        }
        return std::optional<MiseAJour>{};
      });
    });
    return {};
  };
  ASSERT_TRUE(banc.construire(std::move(c), Description{}, {"/usr/bin/orniq"}));
  banc.demarrer();
  // The only sleeper at this point is the check itself, in its 5 s sleep.
  m().attendre_dormeurs(1);
  m().avancer(5s);
  ASSERT_TRUE(attendre_que([&] { return etape == 1; }));
  // Now the sleeper is the watch's pause, which started at t = 5 s.
  m().attendre_dormeurs(1);
  // 21600 s après le début de la vérification : pas encore.
  m().avancer(21595s);
  std::this_thread::sleep_for(20ms);
  // The clock stands at 5 + 21595 = 21600 s, still 5 s before the pause that began at 5 s runs
  // out.
  EXPECT_EQ(verifications(), 1u);
  m().avancer(5s);
  attendre_cycle(2);
  // The gap between the starts of the two checks is 5 s of checking plus 21600 s of pause, which
  // is 21605 s.
  EXPECT_EQ(instants_[1] - instants_[0], std::chrono::seconds(21605));
}

TEST_F(Surveillance, ChaqueVersionDifferenteDeLaDerniereEstAnnoncee) {
  // 0.4.2 found again after 0.4.3 differs from the last announced version, so it is announced
  // again. The fourth answer repeats 0.4.2 and is not announced.
  demarrer({maj("0.4.2"), maj("0.4.3"), maj("0.4.2"), maj("0.4.2")});
  EXPECT_EQ(entree().texte, "Installer la mise à jour 0.4.2");
  EXPECT_TRUE(entree().actif);
  // Finding an update enables the entry and sends exactly one notification.
  ASSERT_EQ(m().notifications.size(), 1u);
  EXPECT_EQ(m().notifications[0].titre, "Mise à jour 0.4.2 disponible");
  EXPECT_EQ(m().notifications[0].corps, CORPS);
  cycle_suivant();
  EXPECT_EQ(entree().texte, "Installer la mise à jour 0.4.3");
  cycle_suivant();
  EXPECT_EQ(entree().texte, "Installer la mise à jour 0.4.2");
  // Même version que la dernière annoncée : le texte est remis, sans annonce.
  ASSERT_TRUE(m().element_texte(id_entree_, "autre chose"));
  cycle_suivant();
  EXPECT_EQ(entree().texte, "Installer la mise à jour 0.4.2");
  // Three titles for four checks: the last check, repeating 0.4.2, sent nothing.
  EXPECT_EQ(titres(), (std::vector<std::string>{"Mise à jour 0.4.2 disponible", "Mise à jour 0.4.3 disponible",
                                                "Mise à jour 0.4.2 disponible"}));
}

TEST_F(Surveillance, UneVerificationVideOuEnEchecGardeLaMiseAJourEnAttente) {
  // Script: an update on the first check, then an empty result, then an error, then the same
  // version with a new URL.
  demarrer({maj("0.4.2", "https://update.velmo.cloud/a"), std::optional<MiseAJour>{}, echec("statut 500"),
            maj("0.4.2", "https://update.velmo.cloud/fraiche")});
  cycle_suivant();
  cycle_suivant();
  // After the empty check and the failed one, the entry still offers 0.4.2.
  EXPECT_EQ(entree().texte, "Installer la mise à jour 0.4.2");
  EXPECT_TRUE(entree().actif);
  auto app = banc.application();
  // La dernière trouvée remplace celle qui attendait.
  cycle_suivant();
  // prendre removes the pending update. Its URL shows that the latest copy found replaced the
  // earlier one, even though the version is the same.
  auto prise = mj::EnAttente::obtenir(app).prendre();
  ASSERT_TRUE(prise);
  EXPECT_EQ(prise->url, "https://update.velmo.cloud/fraiche");
  // The same version was found twice, so all four checks produced a single notification.
  EXPECT_EQ(m().notifications.size(), 1u);
}

TEST_F(Surveillance, SansEntreeDeMenuLaMiseAJourEstQuandMemeAnnoncee) {
  // Without the menu entry, the watch still notifies and still stores the update as pending.
  demarrer({maj("0.4.2")}, false);
  EXPECT_EQ(titres(), std::vector<std::string>{"Mise à jour 0.4.2 disponible"});
  EXPECT_TRUE(mj::EnAttente::obtenir(banc.application()).prendre().has_value());
}

TEST(SurveillanceNotification, UneAnnonceManqueeCompteQuandMeme) {
  std::atomic<int> n{0};
  Banc banc;
  // The first notification fails in the engine; the counter n shows the watch keeps checking all
  // the same.
  banc.moteur().echouer(essai::Operation::Notifier);
  ConstructeurApplication c;
  c.setup = [&](const Application& app) -> ResultatVide {
    mj::EnAttente::gerer(app);
    app.lancer_tache([app, &n] {
      mj::surveiller_mises_a_jour(app, [&n](const Application&) -> ResultatVerification {
        ++n;
        return std::optional<MiseAJour>{maj("0.4.2")};
      });
    });
    return {};
  };
  ASSERT_TRUE(banc.construire(std::move(c), Description{}, {"/usr/bin/orniq"}));
  banc.demarrer();
  banc.moteur().attendre_dormeurs(1);
  // Notifications work again before the second check, so a repeated announcement of 0.4.2 would
  // appear in the list.
  banc.moteur().retablir(essai::Operation::Notifier);
  banc.moteur().avancer(std::chrono::duration_cast<std::chrono::milliseconds>(mj::INTERVALLE_MISES_A_JOUR));
  ASSERT_TRUE(attendre_que([&] {
    banc.moteur().pomper();
    return n >= 2;
  }));
  banc.moteur().attendre_dormeurs(1);
  banc.moteur().pomper();
  // The list is empty: the failed first notification still recorded 0.4.2 as announced, so finding
  // it again sends nothing.
  EXPECT_TRUE(banc.moteur().notifications.empty());
}

// ------------------------------------------------------------ installation

TEST_F(Surveillance, InstallationPrendLaMiseAJourEtRedemarre) {
  demarrer({maj("0.4.2")});
  auto app = banc.application();
  std::vector<std::string> installees;
  // Records each version handed to the installer and reports success.
  auto installer = [&](const Application&, const MiseAJour& m) -> ResultatVide {
    installees.push_back(m.version);
    return {};
  };
  EXPECT_TRUE(mj::installer_mise_a_jour(app, installer));
  EXPECT_EQ(installees, std::vector<std::string>{"0.4.2"});
  m().pomper();
  // The restart is queued for the UI thread, so it is only counted after pumping.
  EXPECT_EQ(m().redemarrages, 1);
  // Plus rien en attente : un second choix de l'entrée ne fait rien.
  auto r = mj::installer_mise_a_jour(app, installer);
  ASSERT_FALSE(r);
  // The first call took the pending update, so the second finds nothing and never calls the
  // installer.
  EXPECT_EQ(r.error(), "aucune mise à jour en attente");
  EXPECT_EQ(installees.size(), 1u);
}

// Un échec (pkexec absent, demande annulée, dpkg occupé…) remet la mise à
// jour en attente : l'entrée, toujours active, refait quelque chose au clic
// suivant ; une mise à jour posée entre-temps par une vérification n'est pas
// écrasée.
TEST_F(Surveillance, UneInstallationRateeRemetLaMiseAJourEnAttente) {
  // demarrer consumes only the first answer. 0.4.3 comes from the check run inside the third
  // attempt below.
  demarrer({maj("0.4.2"), maj("0.4.3")});
  auto app = banc.application();
  std::vector<std::string> tentatives;
  auto rate = [&](const Application&, const MiseAJour& m) -> ResultatVide {
    tentatives.push_back(m.version);
    return echec("pkexec : demande annulée");
  };
  EXPECT_FALSE(mj::installer_mise_a_jour(app, rate));
  EXPECT_FALSE(mj::installer_mise_a_jour(app, rate));
  // Each failed attempt puts 0.4.2 back, so the second attempt receives it again.
  EXPECT_EQ(tentatives, (std::vector<std::string>{"0.4.2", "0.4.2"}));
  m().pomper();
  // A failed install requests no restart.
  EXPECT_EQ(m().redemarrages, 0);
  // Chaque échec est dit à l'utilisateur, raison comprise ; l'annonce de la
  // version, elle, n'est pas refaite.
  EXPECT_EQ(titres(), (std::vector<std::string>{"Mise à jour 0.4.2 disponible", "Mise à jour 0.4.2 non installée",
                                                "Mise à jour 0.4.2 non installée"}));
  EXPECT_EQ(m().notifications.back().corps,
            "L'installation a échoué : pkexec : demande annulée. Réessayez depuis l'icône ORNIQ de la zone de "
            "notification.");
  // L'entrée garde son texte et reste active.
  EXPECT_EQ(entree().texte, "Installer la mise à jour 0.4.2");
  EXPECT_TRUE(entree().actif);

  // Une vérification pose 0.4.3 pendant l'installation ratée de 0.4.2 : 0.4.3 reste.
  auto pendant = [&](const Application& a, const MiseAJour& m) -> ResultatVide {
    tentatives.push_back(m.version);
    // Runs a full check cycle from inside the install. It finds 0.4.3 and stores it as pending
    // before this attempt reports its failure.
    cycle_suivant();
    (void)a;
    return echec("dpkg occupé");
  };
  EXPECT_FALSE(mj::installer_mise_a_jour(app, pendant));
  auto reste = mj::EnAttente::obtenir(app).prendre();
  ASSERT_TRUE(reste.has_value());
  // The failure did not put 0.4.2 back over the newer pending 0.4.3.
  EXPECT_EQ(reste->version, "0.4.3");
}

}  // namespace
