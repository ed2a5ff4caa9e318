// Entrée de démarrage avec la session : écriture, lecture des interrupteurs
// de l'utilisateur, allumage et extinction dans un dossier jetable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "commun/dossier_temporaire.hpp"
#include "plateforme/bureau/entree_bureau.hpp"

using namespace plateforme;

TEST(ArgumentExec, CitationSeulementQuandUnCaractereReserveLExige) {
  struct Cas {
    std::string entree, attendu;
  };
  const Cas cas[] = {
      {"/usr/bin/orniq", "/usr/bin/orniq"},
      {"--minimise", "--minimise"},
      {"/opt/Mon Appli/orniq", "\"/opt/Mon Appli/orniq\""},
      {"/tmp/a\"b", "\"/tmp/a\\\"b\""},
      {"/tmp/$HOME", "\"/tmp/\\$HOME\""},
      {"/tmp/`id`", "\"/tmp/\\`id\\`\""},
      {"/tmp/a;rm -rf ~", "\"/tmp/a;rm -rf ~\""},
      {"/tmp/a\\b", "\"/tmp/a\\\\b\""},
      {"/tmp/100%", "/tmp/100%%"},
      {"/tmp/%f x", "\"/tmp/%%f x\""},
      {"", "\"\""},
  };
  for (const auto& c : cas) EXPECT_EQ(argument_exec(c.entree), c.attendu) << c.entree;
}

TEST(TexteEntree, EntreeValideAvecExecEchappeCommeChaine) {
  EXPECT_EQ(texte_entree_demarrage("ORNIQ", "/usr/bin/orniq", {"--minimise"}),
            "[Desktop Entry]\nType=Application\nName=ORNIQ\nExec=/usr/bin/orniq --minimise\n"
            "TryExec=/usr/bin/orniq\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  // Une barre oblique inverse citée s'écrit avec quatre barres dans le fichier ;
  // un saut de ligne ne casse pas la ligne Exec.
  const auto t = texte_entree_demarrage("ORNIQ", "/tmp/a\\b\nc", {"--minimise"});
  EXPECT_NE(t.find("Exec=\"/tmp/a\\\\\\\\b\\nc\" --minimise\n"), std::string::npos) << t;
}

TEST(EntreeAllumee, InterrupteursDeLUtilisateur) {
  struct Cas {
    const char* texte;
    bool allumee;
  };
  const Cas cas[] = {
      {"[Desktop Entry]\nType=Application\nExec=/x --minimise\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=0\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\r\nHidden=true\r\n", false},
      // Seul le groupe principal compte ; un commentaire n'éteint rien.
      {"[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n", true},
      {"[Desktop Entry]\n# Hidden=true\n", true},
      {"Hidden=true\n[Desktop Entry]\nExec=x\n", true},
      {"", true},
  };
  for (const auto& c : cas) EXPECT_EQ(entree_allumee(c.texte), c.allumee) << c.texte;
}

namespace {

class EntreeDemarrageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) ancien_ = x;
    setenv("XDG_CONFIG_HOME", dossier_.c_str(), 1);
  }
  void TearDown() override {
    if (ancien_) {
      setenv("XDG_CONFIG_HOME", ancien_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  static std::string lire(const std::string& chemin) {
    std::ifstream f(chemin);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  commun::DossierTemporaire temporaire_{"orniq-demarrage"};
  std::string dossier_ = temporaire_.chemin().string();
  std::optional<std::string> ancien_;
};

}  // namespace

TEST_F(EntreeDemarrageTest, AllumerEteindreEtInterrupteurUtilisateur) {
  auto e = EntreeDemarrage::pour("ORNIQ", "/opt/orniq/orniq", {"--minimise"});
  ASSERT_TRUE(e) << e.error();
  const std::string chemin = dossier_ + "/autostart/ORNIQ.desktop";
  EXPECT_EQ(e->chemin, chemin);

  EXPECT_EQ(e->allumee(), Resultat<bool>(false));
  // Éteindre une entrée absente est une erreur qui ne crée rien.
  auto r = e->eteindre();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error 2)"), std::string::npos) << r.error();
  EXPECT_FALSE(std::filesystem::exists(dossier_ + "/autostart"));

  ASSERT_TRUE(e->allumer());  // crée le dossier autostart
  EXPECT_EQ(e->allumee(), Resultat<bool>(true));
  EXPECT_NE(lire(chemin).find("\nExec=/opt/orniq/orniq --minimise\n"), std::string::npos);

  // L'utilisateur l'éteint dans les réglages de sa session : l'entrée existe
  // mais ne compte pas ; l'allumer de nouveau efface son interrupteur.
  {
    std::ofstream f(chemin, std::ios::app);
    f << "X-GNOME-Autostart-enabled=false\n";
  }
  EXPECT_EQ(e->allumee(), Resultat<bool>(false));
  ASSERT_TRUE(e->allumer());
  EXPECT_EQ(e->allumee(), Resultat<bool>(true));

  ASSERT_TRUE(e->eteindre());
  EXPECT_FALSE(std::filesystem::exists(chemin));
  EXPECT_EQ(e->allumee(), Resultat<bool>(false));
  // Aucun fichier temporaire laissé derrière.
  EXPECT_TRUE(std::filesystem::is_empty(dossier_ + "/autostart"));
}

TEST_F(EntreeDemarrageTest, EchecsRendusCommeErreurs) {
  // Un fichier à la place du dossier autostart : l'écriture échoue.
  { std::ofstream f(dossier_ + "/autostart"); }
  auto e = EntreeDemarrage::pour("ORNIQ", "/opt/orniq/orniq", {"--minimise"});
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->allumer());
  EXPECT_EQ(e->allumee(), Resultat<bool>(false));

  // Noms et chemins qui sortiraient du dossier ou ne désignent pas un programme.
  EXPECT_FALSE(EntreeDemarrage::pour("../ORNIQ", "/opt/orniq", {}));
  EXPECT_FALSE(EntreeDemarrage::pour("", "/opt/orniq", {}));
  EXPECT_FALSE(EntreeDemarrage::pour("ORNIQ", "orniq", {}));
  // Une entrée de bureau est en UTF-8 : un chemin qui ne l'est pas est refusé.
  EXPECT_FALSE(EntreeDemarrage::pour("ORNIQ", "/opt/\xE9t\xE9/orniq", {}));
  EXPECT_FALSE(EntreeDemarrage::pour("ORNIQ", "/opt/\xC3", {}));
  EXPECT_FALSE(EntreeDemarrage::pour("ORNIQ", "/opt/\xED\xA0\x80", {}));  // demi-code
  EXPECT_TRUE(EntreeDemarrage::pour("ORNIQ", "/opt/\xC3\xA9t\xC3\xA9/\xF0\x9F\x93\x9E", {}));
}

TEST_F(EntreeDemarrageTest, DossierDeConfiguration) {
  EXPECT_EQ(dossier_configuration_utilisateur(), Resultat<std::string>(dossier_));
  // Un chemin relatif est ignoré, comme le veut la spécification XDG.
  setenv("XDG_CONFIG_HOME", "relatif", 1);
  const char* maison = std::getenv("HOME");
  if (maison != nullptr && maison[0] == '/') {
    EXPECT_EQ(dossier_configuration_utilisateur(), Resultat<std::string>(std::string(maison) + "/.config"));
  }
}
