// Module lib sur le moteur d'essai : démarrage, fermeture de « main »,
// seconde lancée, droits des pages et textes du répartiteur.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "commun/coquille_essai.hpp"
#include "commun/dossier_temporaire.hpp"
#include "coquille/appels.hpp"
#include "coquille/lib.hpp"
#include "coquille/mise_a_jour.hpp"
#include "plateforme/essai/moteur_essai.hpp"

using namespace plateforme;
using essai::Banc;
using essai::MoteurEssai;
using essai::Reponse;

namespace {

using commun::DossierTemporaire;

using Lib = commun::CoquilleEssai;

}  // namespace

// ------------------------------------------------------------- démarrage

TEST_F(Lib, ServicesEtEtatsEnregistres) {
  // The plain fixture start passes the arguments the test engine records for the startup service;
  // the geometry flags are compared as one exact bitmask value.
  demarrer();
  const auto& s = m().services_recus;
  EXPECT_EQ(s.demarrage_arguments, std::vector<std::string>{"--minimise"});
  EXPECT_EQ(s.geometrie_drapeaux, 0x37u);
  auto app = banc.application();
  // Both states are registered during setup, so lookups by type find them right after start.
  EXPECT_NE(app.chercher_etat<orniq::appels::DernierAppel>(), nullptr);
  EXPECT_NE(app.chercher_etat<orniq::mise_a_jour::EnAttente>(), nullptr);
  ASSERT_FALSE(m().ordre_creation.empty());
  // main is the first window the engine was asked to create, before any secondary window.
  EXPECT_EQ(m().ordre_creation.front(), "main");
}

// Main is hidden only when some argument equals "--minimise" byte for byte, at any position, even
// the first one normally taken by the program path.
TEST(LibMinimise, SeulLArgumentExactCacheMain) {
  struct Cas {
    std::vector<std::string> arguments;
    bool visible;
  };
  // Each variant differs from the exact argument by case, by a space, by a suffix, by spelling or
  // by one trailing extra byte, and each of them leaves main visible.
  const Cas cas[] = {
      {{"/usr/bin/orniq"}, true},
      {{"/usr/bin/orniq", "--minimise"}, false},
      {{"/usr/bin/orniq", "autre", "--minimise", "x"}, false},
      {{"--minimise"}, false},  // le chemin du programme compte aussi
      {{"/usr/bin/orniq", "--Minimise"}, true},
      {{"/usr/bin/orniq", "--minimise "}, true},
      {{"/usr/bin/orniq", " --minimise"}, true},
      {{"/usr/bin/orniq", "--minimise=1"}, true},
      {{"/usr/bin/orniq", "--minimize"}, true},
      {{"/usr/bin/orniq", std::string("--minimise\xff", 11)}, true},
  };
  for (const auto& c : cas) {
    // Each case gets a fresh config folder and bench, so no pairing file or window state carries
    // over from an earlier case.
    DossierTemporaire dossier;
    Banc banc;
    banc.moteur().dossier_config = dossier.chemin();
    // The full assembled setup with the real page table is used, so the visibility seen here is
    // what a real start produces.
    ASSERT_TRUE(banc.construire(orniq::lib::assembler(),
                                orniq::lib::construire_contexte(orniq::lib::table_pages()), c.arguments));
    banc.demarrer();
    auto* main = banc.moteur().fenetre("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->visible, c.visible) << testing::PrintToString(c.arguments);
  }
}

// The whole start runs in a child process, because a failed setup ends the process with exit code
// 101 and the given message on stderr.
TEST(LibMort, UnEchecDuSetupTermineAvec101) {
  // La fenêtre principale puis l'icône : l'une ou l'autre refusée fait
  // échouer le démarrage.
  // Le dossier appartient au parent : l'enfant sort sans rien détruire.
  DossierTemporaire dossier;
  // The failure is injected before construction, so it strikes at setup whether it comes from
  // creating the window or building the icon.
  for (auto op : {essai::Operation::CreerFenetre, essai::Operation::ConstruireIcone}) {
    EXPECT_EXIT(
        {
          Banc banc;
          banc.moteur().dossier_config = dossier.chemin();
          banc.moteur().echouer(op, "panne du bureau");
          (void)banc.construire(orniq::lib::assembler(),
                                orniq::lib::construire_contexte(orniq::lib::table_pages()), {"orniq"});
          banc.demarrer();
        },
        testing::ExitedWithCode(101),
        "Failed to setup app: error encountered during setup hook: .*panne du bureau");
  }
}

// When the engine reports an instance already running, executer returns 0 at once: the running
// shell is notified instead of a second one starting.
TEST(LibSecondeInstance, UneCoquilleQuiTourneRecoitLaMain) {
  auto moteur = std::make_unique<MoteurEssai>();
  moteur->instance_deja_active = true;
  auto code = executer(orniq::lib::assembler(), orniq::lib::construire_contexte(orniq::lib::table_pages()),
                       std::move(moteur), {"orniq", "--minimise"});
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

TEST_F(Lib, FermerMainLaCacheFermerUneSecondaireLaFerme) {
  demarrer();
  EXPECT_TRUE(m().fenetre("main")->visible);
  // A false return means the close was prevented; main is hidden but stays alive and known to the
  // application.
  EXPECT_FALSE(m().demander_fermeture("main"));
  EXPECT_FALSE(m().fenetre("main")->visible);
  EXPECT_FALSE(m().fenetre("main")->detruite);
  EXPECT_TRUE(banc.application().fenetre("main"));

  // Même quand cacher échoue, la fermeture reste empêchée.
  m().echouer(essai::Operation::Cacher);
  // The close request is still refused when hiding fails, so main is never destroyed by a close.
  EXPECT_TRUE(m().fenetre("main")->detruite == false && !m().demander_fermeture("main"));
  m().retablir(essai::Operation::Cacher);

  // A window built directly with a secondary label follows the secondary rule: closing it is
  // allowed, and the application forgets it.
  ConstructeurFenetre c;
  c.label = "secondaire-1";
  c.adresse = std::string("https://acme.velmo.cloud/");
  ASSERT_TRUE(banc.application().construire_fenetre(c));
  EXPECT_TRUE(m().demander_fermeture("secondaire-1"));
  EXPECT_TRUE(m().fenetre("secondaire-1")->detruite);
  EXPECT_FALSE(banc.application().fenetre("secondaire-1"));
}

// Sans hôte de la zone de notification, personne ne verrait l'icône : fermer
// « main » la réduit (elle reste dans la barre des tâches) ; dès qu'un hôte
// est là, fermer cache de nouveau. Une réduite revient par afficher.
TEST_F(Lib, FermerMainSansHoteDeZoneLaReduit) {
  // The flag is set before the start, so main's first close already sees that no notification area
  // host is present.
  m().zone_disponible = false;
  demarrer();
  EXPECT_FALSE(m().demander_fermeture("main"));
  auto* main = m().fenetre("main");
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->minimisee);
  EXPECT_FALSE(main->detruite);

  // The second launch is handled through queued events, so pomper has to run before main is
  // restored and focused.
  m().seconde_lancee({"/usr/bin/orniq"}, "/");
  m().pomper();
  EXPECT_FALSE(main->minimisee);
  EXPECT_TRUE(main->focalisee);

  // Availability is read again at each close, so a host that appears later switches closing back
  // to hiding.
  m().zone_disponible = true;
  EXPECT_FALSE(m().demander_fermeture("main"));
  EXPECT_FALSE(main->visible);
  EXPECT_FALSE(main->minimisee);
}

// Seules les pages https de l'instance appairée font poser une question
// d'autorisation ; rien n'est demandable tant que rien n'est appairé.
TEST_F(Lib, AutorisationDemandableSeulementPourLInstanceAppairee) {
  // The file is written raw rather than through appairer, so this test exercises the reading of an
  // existing "config.json".
  config.ecrire(R"({"url":"https://acme.velmo.cloud/","instance":"acme","nature":"production","nom":"Acme"})");
  demarrer();
  Noyau& n = *banc.application().noyau();
  EXPECT_TRUE(n.autorisation_demandable("https://acme.velmo.cloud/appel"));
  // Host comparison ignores case, but the scheme must be https and the host must match exactly; a
  // longer host that only begins with it does not match.
  EXPECT_TRUE(n.autorisation_demandable("https://ACME.velmo.cloud/"));
  EXPECT_FALSE(n.autorisation_demandable("http://acme.velmo.cloud/"));
  EXPECT_FALSE(n.autorisation_demandable("https://autre.velmo.cloud/"));
  EXPECT_FALSE(n.autorisation_demandable("https://acme.velmo.cloud.evil.example/"));
  // Local pages are never treated as the instance, even though they belong to the shell.
  EXPECT_FALSE(n.autorisation_demandable(m().adresse_locale("appairage.html")));
  EXPECT_FALSE(n.autorisation_demandable("pas une adresse"));

  // Après un changement d'instance, plus rien n'est demandable.
  m().appeler("main", MoteurEssai::locale(), "changer_d_instance").attendre();
  EXPECT_FALSE(n.autorisation_demandable("https://acme.velmo.cloud/"));
}

TEST_F(Lib, UneSecondeLanceeAfficheMain) {
  // The exact argument keeps main hidden at start; the second launch shows it whatever arguments
  // it brings.
  demarrer({"/usr/bin/orniq", "--minimise"});
  EXPECT_FALSE(m().fenetre("main")->visible);
  m().seconde_lancee({"/usr/bin/orniq", "--minimise"}, "/");
  m().pomper();
  EXPECT_TRUE(m().fenetre("main")->visible);
  EXPECT_TRUE(m().fenetre("main")->focalisee);
}

TEST(LibDescription, Valeurs) {
  auto d = orniq::lib::construire_contexte(orniq::lib::table_pages());
  EXPECT_EQ(d.nom_produit, "ORNIQ");
  EXPECT_EQ(d.version_texte, "0.4.1");
  EXPECT_EQ(d.version.majeure, 0u);
  EXPECT_EQ(d.version.mineure, 4u);
  EXPECT_EQ(d.version.correctif, 1u);
  EXPECT_TRUE(d.version.pre_version.empty());
  // A negative comparison means the built version is older than the given one.
  EXPECT_LT(comparer(d.version, *Version::analyser("0.4.2")), 0);
  EXPECT_LT(comparer(d.version, *Version::analyser("0.5.0")), 0);
  EXPECT_EQ(d.identifiant, "cloud.mobrane.velmo");
  EXPECT_EQ(d.nom_paquet, "orniq-velmo");
  ASSERT_EQ(d.points_mise_a_jour.size(), 1u);
  EXPECT_TRUE(d.points_mise_a_jour[0].starts_with("https://"));
  EXPECT_TRUE(d.points_mise_a_jour[0].ends_with("/latest.json"));
  EXPECT_FALSE(d.cle_publique.empty());
  if (d.icone) {
    EXPECT_EQ(d.icone->largeur, 32u);
    EXPECT_EQ(d.icone->hauteur, 32u);
    // 32 × 32 pixels at four bytes each makes 4096 bytes of RGBA data.
    EXPECT_EQ(d.icone->rgba.size(), 4096u);
  }
}

// --------------------------------------------------------- droits des pages

TEST(LibDroits, TableEnforceeParLaPasserelle) {
  // Le répartiteur relève ce qui l'atteint : seul le contrôle est en jeu.
  Banc banc;
  // Records every command name that reaches the dispatcher; allowed calls are resolved with null,
  // so they succeed.
  std::vector<std::string> atteintes;
  ConstructeurApplication c;
  c.repartiteur = [&](AppelCommande a) {
    atteintes.push_back(a.nom);
    a.reponse->resoudre(nullptr);
    return true;
  };
  // The context is built from an empty page table, and the rights checked below still hold, so
  // here they do not depend on that argument.
  ASSERT_TRUE(banc.construire(std::move(c), orniq::lib::construire_contexte({}), {"orniq"}));
  banc.demarrer();
  auto& m = banc.moteur();

  const std::vector<std::string> appairage = {"appairer", "verifier_adresse", "reessayer", "changer_d_instance"};
  const std::vector<std::string> appels = {"appel_entrant", "fin_appel"};
  // No origin in the cases below may call any of these: plugin services, and near-miss spellings
  // of appairer with a changed case or a trailing space.
  const std::vector<std::string> services = {
      "plugin:opener|open_url",
      "plugin:autostart|enable",
      "plugin:notification|notify",
      "plugin:process|exit",
      "plugin:updater|check",
      "plugin:window-state|save_window_state",
      "plugin:event|emit",
      "Appairer",
      "appairer ",
  };
  struct Cas {
    const char* label;
    Origine origine;
    bool appairage, appels, ecoute;
  };
  // Local main gets everything; a local or instance-origin secondary, and main on the instance
  // origin (with or without an explicit :443), get only the call commands; any other port, scheme,
  // host, or an unnumbered or unknown label gets nothing.
  const Cas cas[] = {
      {"main", MoteurEssai::locale(), true, true, true},
      {"secondaire-1", MoteurEssai::locale(), false, true, false},
      {"secondaire-42", MoteurEssai::distante("https://acme.velmo.cloud/appels"), false, true, false},
      {"main", MoteurEssai::distante("https://acme.velmo.cloud/"), false, true, false},
      {"main", MoteurEssai::distante("https://acme.velmo.cloud:443/"), false, true, false},
      {"main", MoteurEssai::distante("https://acme.velmo.cloud:8443/"), false, false, false},
      {"main", MoteurEssai::distante("http://acme.velmo.cloud/"), false, false, false},
      {"main", MoteurEssai::distante("https://velmo.cloud/"), false, false, false},
      {"main", MoteurEssai::distante("https://acme.velmo.cloud.exemple.org/"), false, false, false},
      {"main", MoteurEssai::distante("https://exemple.org/"), false, false, false},
      {"autre", MoteurEssai::locale(), false, false, false},
      {"secondaire", MoteurEssai::distante("https://acme.velmo.cloud/"), false, false, false},
  };
  for (const auto& k : cas) {
    auto essayer = [&](const std::string& nom, bool admis) {
      atteintes.clear();
      // Each call is awaited, so the list of names that reached the dispatcher is complete before
      // it is checked.
      auto r = m.appeler(k.label, k.origine, nom).attendre();
      std::string ou = nom + " depuis " + k.label + " " + (k.origine.locale ? "locale" : k.origine.url);
      if (admis) {
        EXPECT_TRUE(r.succes) << ou;
      } else {
        EXPECT_FALSE(r.succes) << ou;
        // A refused call gets the access-list text and never reaches the dispatcher.
        EXPECT_EQ(r.texte, "Command " + nom + " not allowed by ACL") << ou;
        EXPECT_TRUE(atteintes.empty()) << ou;
      }
    };
    for (const auto& n : appairage) essayer(n, k.appairage);
    for (const auto& n : appels) essayer(n, k.appels);
    essayer("plugin:event|listen", k.ecoute);
    for (const auto& n : services) essayer(n, false);
  }
}

// ------------------------------------------------------------ répartiteur

TEST_F(Lib, TextesDesArgumentsIllisibles) {
  demarrer();
  // This prefix names the argument and the command, and every error for "numero" starts with it.
  const std::string ae = "invalid args `numero` for command `appel_entrant`: ";
  struct Cas {
    const char* nom;
    std::variant<Json, Octets> args;
    std::string attendu;
  };
  const std::string manque_numero = ae + "command appel_entrant missing required key numero";
  const std::string manque_adresse =
      "invalid args `adresse` for command `appairer`: command appairer missing required key adresse";
  // A value of the wrong type is described by its kind and literal; an empty, array, string or
  // wrongly cased payload counts as a missing key; a bytes payload gets its own message.
  const Cas cas[] = {
      {"appel_entrant", Json{{"numero", 42}}, ae + "invalid type: integer `42`, expected a string"},
      {"appel_entrant", Json{{"numero", -3}}, ae + "invalid type: integer `-3`, expected a string"},
      {"appel_entrant", Json{{"numero", 1.5}}, ae + "invalid type: floating point `1.5`, expected a string"},
      {"appel_entrant", Json{{"numero", true}}, ae + "invalid type: boolean `true`, expected a string"},
      {"appel_entrant", Json{{"numero", nullptr}}, ae + "invalid type: null, expected a string"},
      {"appel_entrant", Json{{"numero", Json::object()}}, ae + "invalid type: map, expected a string"},
      {"appel_entrant", Json{{"numero", Json::array()}}, ae + "invalid type: sequence, expected a string"},
      {"appel_entrant", Json::object(), manque_numero},
      {"appel_entrant", Json(), manque_numero},
      {"appel_entrant", Json::array({"0612"}), manque_numero},
      {"appel_entrant", Json("0612"), manque_numero},
      {"appel_entrant", Json{{"Numero", "0612"}}, manque_numero},
      {"appel_entrant", Octets{{1, 2, 3}},
       ae + "command appel_entrant expected a value for key numero but the IPC call used a bytes payload"},
      {"appairer", Json::object(), manque_adresse},
      {"appairer", Json{{"adresse", Json::array()}},
       "invalid args `adresse` for command `appairer`: invalid type: sequence, expected a string"},
      {"verifier_adresse", Json{{"adresse", 5}},
       "invalid args `adresse` for command `verifier_adresse`: invalid type: integer `5`, expected a string"},
      {"verifier_adresse", Octets{},
       "invalid args `adresse` for command `verifier_adresse`: command verifier_adresse expected a value for key "
       "adresse but the IPC call used a bytes payload"},
  };
  for (const auto& c : cas) {
    auto r = appeler("main", MoteurEssai::locale(), c.nom, c.args);
    EXPECT_FALSE(r.succes) << c.attendu;
    EXPECT_EQ(r.texte, c.attendu);
  }
}

// Unknown keys next to a valid number are ignored.
TEST_F(Lib, ArgumentsEnTropOuIgnores) {
  demarrer();
  // Un numéro valide et d'autres clés : la commande s'exécute.
  auto r = appeler("main", MoteurEssai::locale(), "appel_entrant",
                   Json{{"numero", "0612345678"}, {"app", 1}, {"x", 2}});
  EXPECT_TRUE(r.succes) << r.texte;
  EXPECT_EQ(r.texte, "null");
  // Commandes sans argument de page : ce qui est envoyé n'est pas lu.
  for (const char* nom : {"fin_appel", "changer_d_instance"}) {
    for (const std::variant<Json, Octets>& args :
         {std::variant<Json, Octets>(Json(42)), std::variant<Json, Octets>(Octets{{9}}),
          std::variant<Json, Octets>(Json{{"app", "x"}})}) {
      auto r2 = appeler("main", MoteurEssai::locale(), nom, args);
      EXPECT_TRUE(r2.succes) << nom << " : " << r2.texte;
      EXPECT_EQ(r2.texte, "null");
    }
  }
  // reessayer does not decode its payload either: with bytes, whatever it fails with is not an
  // argument error.
  auto r3 = appeler("main", MoteurEssai::locale(), "reessayer", Octets{{1}});
  EXPECT_FALSE(r3.texte.starts_with("invalid args")) << r3.texte;
}

// Each call is answered by its own task; with no "adresse", both fail with the same argument
// error.
TEST_F(Lib, LesTachesRepondentSansQueLeRepartiteurAttende) {
  demarrer();
  // Deux appels coup sur coup : deux tâches, deux réponses.
  auto a = m().appeler("main", MoteurEssai::locale(), "appairer", Json::object());
  auto b = m().appeler("main", MoteurEssai::locale(), "appairer", Json::object());
  EXPECT_EQ(a.attendre().texte, b.attendre().texte);
  EXPECT_FALSE(a.attendre().succes);
}

// Exact names only: near-misses, the empty name, and an event plugin command are all left
// unhandled by this dispatcher.
TEST_F(Lib, NomsInconnusDuRepartiteur) {
  demarrer();
  struct Canal : CanalReponse {
    bool* repondu;
    explicit Canal(bool* r) : repondu(r) {}
    void resoudre_json(std::string) override { *repondu = true; }
    void rejeter(std::string) override { *repondu = true; }
  };
  for (const char* nom : {"Appairer", "appairer ", "APPEL_ENTRANT", "fin-appel", "", "reessaye", "reessayerr",
                          "changer_d_instancE", "plugin:event|listen"}) {
    bool repondu = false;
    // The channel sets the flag on any answer, resolved or rejected, which shows whether the
    // dispatcher touched the call.
    AppelCommande appel{nom, Json::object(), "main", std::make_unique<Canal>(&repondu),
                        banc.application().noyau()};
    // A false return leaves the call unanswered, so no reply comes back through the channel.
    EXPECT_FALSE(orniq::lib::traiter_commande(std::move(appel))) << nom;
    EXPECT_FALSE(repondu) << nom;
  }
}
