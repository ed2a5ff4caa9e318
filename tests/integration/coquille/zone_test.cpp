// Module zone sur la coquille montée : icône, menu et ses entrées.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "commun/coquille_essai.hpp"
#include "coquille/fenetre.hpp"
#include "plateforme/essai/moteur_essai.hpp"

using namespace plateforme;
using essai::MoteurEssai;
namespace fs = std::filesystem;

namespace {

constexpr const char* INSTANCE = "https://acme.velmo.cloud/";

using Coquille = commun::CoquilleEssai;

// Reads the tray icon's menu in display order through icone.menu. Each entry becomes an (id, text,
// enabled) triple, and separators are recorded as "-" so their ids are never compared.
TEST_F(Coquille, LeMenuDeLIconeADesSeptEntrees) {
  demarrer();
  const auto& icone = m().icones.at("principal");
  EXPECT_EQ(icone.infobulle, "ORNIQ");
  // The menu is not tied to the left click, which the next test uses to show the window instead.
  EXPECT_FALSE(icone.menu_sur_clic_gauche);
  EXPECT_EQ(icone.largeur, 32u);
  std::vector<std::tuple<std::string, std::string, bool>> vus;
  for (auto id : icone.menu) {
    const auto& d = m().elements.at(id).description;
    vus.emplace_back(d.genre == DescriptionElement::Genre::Separateur ? "-" : d.id, d.texte, d.actif);
  }
  const std::vector<std::tuple<std::string, std::string, bool>> attendus = {
      {"ouvrir", "Ouvrir", true},
      {"changer", "Changer d'instance\u2026", true},
      {"-", "", true},
      {"demarrage", "D\u00E9marrer avec Windows", true},
      {"mise-a-jour", "Aucune mise \u00E0 jour en attente", false},
      {"-", "", true},
      {"quitter", "Quitter", true},
  };
  EXPECT_EQ(vus, attendus);
  // The session-start entry begins unchecked; the toggle test below shows the check mark follows
  // the engine's demarrage flag.
  EXPECT_FALSE(m().element("principal", "demarrage")->description.coche);
}

TEST_F(Coquille, MinimiseCreeLaFenetreCacheeEtLeClicGaucheLaMontre) {
  demarrer({"orniq", "--minimise"});
  auto* f = m().fenetre("main");
  EXPECT_FALSE(f->visible);
  // Clic droit, appui, double clic : rien.
  m().evenement_icone("principal", {GenreEvenementIcone::Clic, Bouton::Droit, EtatBouton::Haut});
  m().evenement_icone("principal", {GenreEvenementIcone::Clic, Bouton::Gauche, EtatBouton::Bas});
  m().evenement_icone("principal", {GenreEvenementIcone::DoubleClic, Bouton::Gauche, EtatBouton::Haut});
  EXPECT_FALSE(f->visible);
  EXPECT_TRUE(m().evenements.empty());
  m().evenement_icone("principal", {GenreEvenementIcone::Clic, Bouton::Gauche, EtatBouton::Haut});
  EXPECT_TRUE(f->visible);
  EXPECT_TRUE(f->focalisee);
  // Showing the window also sends exactly one "reessayer" event to the "main" page, with a JSON
  // null payload.
  ASSERT_EQ(m().evenements.size(), 1u);
  EXPECT_EQ(m().evenements[0].label, "main");
  EXPECT_EQ(m().evenements[0].evenement, "reessayer");
  EXPECT_EQ(m().evenements[0].charge_json, "null");
}

// With an instance already paired, choosing "changer" deletes the config file, clears the pairing
// and brings the window back to the local pairing page.
TEST_F(Coquille, ChangerDInstanceParLeMenu) {
  config.appairer({INSTANCE, "acme", orniq::Nature::Production, "Acme"});
  demarrer({"orniq", "--minimise"});
  m().choisir_menu("principal", "changer");
  // The menu action is queued work, so the pump has to run it before anything is checked.
  m().pomper();
  EXPECT_FALSE(fs::exists(config.fichier()));
  auto* f = m().fenetre("main");
  EXPECT_EQ(f->titre, "ORNIQ");
  EXPECT_EQ(f->url_courante, app().adresse_locale("appairage.html"));
  EXPECT_TRUE(f->visible);
  // The pairing state in memory is cleared as well as the file on disk.
  EXPECT_EQ(orniq::fenetre::hote_appaire(orniq::fenetre::EtatAppairage::obtenir(app())), std::nullopt);
  ASSERT_FALSE(m().evenements.empty());
  EXPECT_EQ(m().evenements.back().evenement, "reessayer");
  // Le titre de l'infobulle ne suit qu'à la prochaine fin d'appel.
  EXPECT_EQ(infobulle(), "Acme");
}

// Choosing the entry once enables session start and checks the entry. A second choice, whose
// disable step fails, leaves both the flag and the check mark on.
TEST_F(Coquille, DemarrageAvecLaSessionEtRetourArriereSurEchec) {
  demarrer();
  m().choisir_menu("principal", "demarrage");
  EXPECT_TRUE(m().demarrage);
  EXPECT_TRUE(m().element("principal", "demarrage")->description.coche);
  m().echouer(essai::Operation::DesactiverDemarrage);
  m().choisir_menu("principal", "demarrage");
  EXPECT_TRUE(m().element("principal", "demarrage")->description.coche);
  EXPECT_TRUE(m().demarrage);
}

TEST_F(Coquille, LeMenuQuitterEtLEntreeDesactivee) {
  demarrer();
  m().choisir_menu("principal", "mise-a-jour");  // désactivée : rien
  // A disabled entry that is chosen starts no task.
  EXPECT_EQ(m().taches_actives(), 0u);
  m().choisir_menu("principal", "quitter");
  // Quitting from the menu ends the run with exit code 0.
  EXPECT_EQ(m().code_sortie, 0);
}

}  // namespace
