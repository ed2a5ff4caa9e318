// Module fenetre sur la coquille montée (moteur d'essai) : page ouverte au
// démarrage, titre, règle de navigation, secondaires, reessayer et reprise
// après la fin du processus web.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commun/coquille_essai.hpp"
#include "coquille/configuration.hpp"
#include "coquille/fenetre.hpp"
#include "coquille/instance.hpp"
#include "coquille/lib.hpp"
#include "plateforme/essai/moteur_essai.hpp"

using namespace plateforme;
using essai::Banc;
using essai::MoteurEssai;
namespace fs = std::filesystem;

namespace {

constexpr const char* INSTANCE = "https://acme.velmo.cloud/";

using Coquille = commun::CoquilleEssai;

TEST_F(Coquille, SansAppairageLaFenetreOuvreLaPageDAppairage) {
  demarrer();
  auto* f = m().fenetre("main");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(std::holds_alternative<PageLocale>(f->adresse));
  EXPECT_EQ(std::get<PageLocale>(f->adresse).nom, "appairage.html");
  EXPECT_EQ(f->titre, "ORNIQ");
  EXPECT_EQ(f->taille.largeur, 1280);
  EXPECT_EQ(f->taille.hauteur, 800);
  ASSERT_TRUE(f->taille_minimale);
  EXPECT_EQ(f->taille_minimale->largeur, 900);
  EXPECT_EQ(f->taille_minimale->hauteur, 600);
  EXPECT_TRUE(f->visible);
  EXPECT_EQ(orniq::fenetre::hote_appaire(orniq::fenetre::EtatAppairage::obtenir(app())), std::nullopt);
}

TEST_F(Coquille, AvecUnAppairageLaFenetreOuvreLaPageDeConnexion) {
  config.appairer({"https://ACME.velmo.cloud/", "acme", orniq::Nature::Demonstration, " Acme "});
  demarrer();
  auto* f = m().fenetre("main");
  EXPECT_EQ(std::get<PageLocale>(f->adresse).nom, "hors-ligne.html");
  EXPECT_EQ(f->titre, "Acme \u00B7 D\u00C9MONSTRATION");
  EXPECT_EQ(orniq::fenetre::hote_appaire(orniq::fenetre::EtatAppairage::obtenir(app())), "acme.velmo.cloud");
  EXPECT_EQ(infobulle(), "Acme \u00B7 D\u00C9MONSTRATION");
}

TEST_F(Coquille, UneAdresseEnregistreeIllisibleNeDonneAucunHote) {
  config.appairer({"pas une adresse", "acme", orniq::Nature::Production, "Acme"});
  demarrer();
  EXPECT_EQ(std::get<PageLocale>(m().fenetre("main")->adresse).nom, "hors-ligne.html");
  EXPECT_EQ(orniq::fenetre::hote_appaire(orniq::fenetre::EtatAppairage::obtenir(app())), std::nullopt);
}

TEST_F(Coquille, LaFermetureDeMainLaCacheEtLaSecondeLanceeLaRamene) {
  demarrer();
  EXPECT_FALSE(m().demander_fermeture("main"));
  EXPECT_FALSE(m().fenetre("main")->visible);
  m().seconde_lancee({"/usr/bin/orniq", "--minimise"}, "/tmp");
  EXPECT_TRUE(m().fenetre("main")->visible);
  EXPECT_EQ(m().evenements.size(), 1u);
}

TEST_F(Coquille, RegleDeNavigation) {
  config.appairer({INSTANCE, "acme", orniq::Nature::Production, "Acme"});
  demarrer();
  struct Cas {
    std::string url;
    bool permise;
  };
  const Cas cas[] = {
      {"https://ACME.velmo.cloud:8443/autre?x#y", true},
      {"http://acme.velmo.cloud/", false},
      {"https://autre.velmo.cloud/", false},
      {"https://exemple.org/", false},
      {"about:blank", false},
      {"mailto:a@b.c", false},
      {app().adresse_locale("appairage.html"), true},
      // L'hôte local hors du schéma local est un hôte étranger.
      {"https://coquille.invalid/appairage.html", false},
      {"http://coquille.invalid/", false},
  };
  for (const auto& c : cas) {
    auto avant = m().liens_ouverts.size();
    // Le jugement pur, tel que le moteur le consulte hors du fil de
    // l'interface : la même réponse, sans rien confier au système.
    EXPECT_EQ(std::async(std::launch::async, [&] { return m().permise_directement("main", c.url); }).get(),
              c.permise)
        << c.url;
    EXPECT_EQ(m().liens_ouverts.size(), avant) << c.url;
    EXPECT_EQ(m().naviguer_page("main", c.url), c.permise) << c.url;
    EXPECT_EQ(m().liens_ouverts.size(), avant + (c.permise ? 0 : 1)) << c.url;
  }
  EXPECT_EQ(m().liens_ouverts.back(), "http://coquille.invalid/");
  // Une fenêtre que le noyau ne connaît pas n'est jamais permise ainsi.
  EXPECT_FALSE(m().permise_directement("inconnue", INSTANCE));
}

TEST_F(Coquille, SansAppairageLaListeBlancheDecide) {
  demarrer();
  EXPECT_TRUE(m().naviguer_page("main", "https://nimporte.velmo.cloud/"));
  EXPECT_FALSE(m().naviguer_page("main", "https://velmo.cloud/"));
  EXPECT_FALSE(m().naviguer_page("main", "http://acme.velmo.cloud/"));
}

TEST_F(Coquille, FenetresSecondaires) {
  config.appairer({INSTANCE, "acme", orniq::Nature::Production, "Acme"});
  demarrer();
  EXPECT_EQ(m().demander_nouvelle_fenetre("main", "https://exemple.org/"), std::nullopt);
  EXPECT_EQ(m().liens_ouverts.back(), "https://exemple.org/");
  auto label = m().demander_nouvelle_fenetre("main", "https://acme.velmo.cloud/fiche");
  ASSERT_TRUE(label);
  auto premier = std::stoull(label->substr(std::string("secondaire-").size()));
  auto* f = m().fenetre(*label);
  EXPECT_EQ(f->titre, "Acme");
  EXPECT_EQ(f->taille.largeur, 1100);
  EXPECT_EQ(f->taille.hauteur, 760);
  EXPECT_TRUE(f->visible);
  // Une fenêtre secondaire garde la règle et ouvre à son tour.
  EXPECT_FALSE(m().naviguer_page(*label, "https://autre.velmo.cloud/"));
  EXPECT_TRUE(m().permise_directement(*label, "https://acme.velmo.cloud/autre"));
  EXPECT_FALSE(m().permise_directement(*label, "https://autre.velmo.cloud/"));
  m().echouer(essai::Operation::CreerFenetre);
  EXPECT_EQ(m().demander_nouvelle_fenetre(*label, "https://acme.velmo.cloud/b"), std::nullopt);
  m().retablir(essai::Operation::CreerFenetre);
  auto suivant = m().demander_nouvelle_fenetre(*label, "https://acme.velmo.cloud/c");
  ASSERT_TRUE(suivant);
  EXPECT_EQ(*suivant, "secondaire-" + std::to_string(premier + 2));  // le numéro de l'échec est perdu
  // Fermer une fenêtre secondaire la détruit.
  EXPECT_TRUE(m().demander_fermeture(*label));
}

TEST_F(Coquille, ReessayerRefusDefinitifs) {
  demarrer();
  auto r = appeler("main", MoteurEssai::locale(), "reessayer");
  EXPECT_FALSE(r.succes);
  EXPECT_EQ(r.texte, "DEFINITIF: Aucune instance appair\u00E9e.");
  const std::string illisible = "{\"url\":";
  config.ecrire(illisible);
  r = appeler("main", MoteurEssai::locale(), "reessayer");
  EXPECT_EQ(r.texte, "DEFINITIF: Aucune instance appair\u00E9e.");
  config.appairer({"http://acme.velmo.cloud/", "acme", orniq::Nature::Production, "Acme"});
  auto avant = fs::last_write_time(config.fichier());
  r = appeler("main", MoteurEssai::locale(), "reessayer");
  EXPECT_EQ(
      r.texte,
      "DEFINITIF: L'instance enregistr\u00E9e n'est plus autoris\u00E9e. Indiquez \u00E0 nouveau son adresse.");
  EXPECT_EQ(fs::last_write_time(config.fichier()), avant);
}

TEST_F(Coquille, UnReessayerDevanceParUnChangementNeRameneRien) {
  config.appairer({INSTANCE, "acme", orniq::Nature::Production, "Acme"});
  demarrer();
  auto generation = orniq::fenetre::generation_appairage();
  orniq::fenetre::changer_d_instance(app());
  auto adresse = Url::analyser(INSTANCE);
  ASSERT_TRUE(adresse);
  std::optional<std::expected<bool, std::string>> issue;
  app().lancer_tache([&, a = app()] {
    issue = orniq::fenetre::enregistrer_et_naviguer(a, config.dossier().string(),
                                                    {INSTANCE, "acme", orniq::Nature::Production, "Acme"},
                                                    *adresse, generation);
  });
  m().attendre_taches();
  ASSERT_TRUE(issue && *issue);
  EXPECT_FALSE(**issue);
  EXPECT_FALSE(fs::exists(config.fichier()));
  EXPECT_EQ(m().fenetre("main")->titre, "ORNIQ");
}

// L'instance enregistrée est interrogée dès la lecture de "config.json" ;
// le premier reessayer prend cette réponse, les suivants interrogent à
// nouveau, et un appairage changé entre-temps fait jeter la réponse.
TEST_F(Coquille, LePremierReessayerPrendLInterrogationDuDemarrage) {
  std::atomic<int> requetes{0};
  orniq::instance::remplacer_interrogation(
      [&](const Url& u) -> std::expected<orniq::Identite, orniq::ErreurInstance> {
        int n = ++requetes;
        EXPECT_EQ(u.texte(), INSTANCE);
        return orniq::Identite{"1", "acme", orniq::Nature::Production, "R\u00E9ponse " + std::to_string(n)};
      });
  config.appairer({"https://Acme.velmo.cloud", "acme", orniq::Nature::Production, "Acme"});
  demarrer();
  m().attendre_taches();
  EXPECT_EQ(requetes, 1);
  auto r = appeler("main", MoteurEssai::locale(), "reessayer");
  ASSERT_TRUE(r.succes) << r.texte;
  EXPECT_EQ(requetes, 1);
  EXPECT_EQ(m().fenetre("main")->titre, "R\u00E9ponse 1");
  EXPECT_EQ(m().fenetre("main")->url_courante, INSTANCE);
  r = appeler("main", MoteurEssai::locale(), "reessayer");
  ASSERT_TRUE(r.succes) << r.texte;
  EXPECT_EQ(requetes, 2);
  EXPECT_EQ(m().fenetre("main")->titre, "R\u00E9ponse 2");
}

TEST_F(Coquille, UnAppairageChangeAvantLePremierReessayerJetteLaReponseAnticipee) {
  const std::string AUTRE = "https://autre.velmo.cloud/";
  struct Cas {
    const char* nom;
    bool changer_d_instance;  // sinon le fichier seul est réécrit
  };
  for (auto cas : {Cas{"changement d'instance puis nouvel appairage", true}, Cas{"fichier réécrit", false}}) {
    SCOPED_TRACE(cas.nom);
    std::vector<std::string> interrogees;
    std::mutex mutex;
    Banc local;  // détruit d'abord : ses tâches ne survivent pas à ce qu'elles notent
    orniq::instance::remplacer_interrogation(
        [&](const Url& u) -> std::expected<orniq::Identite, orniq::ErreurInstance> {
          std::lock_guard<std::mutex> g(mutex);
          interrogees.push_back(u.texte());
          return orniq::Identite{"1", "x", orniq::Nature::Production, u.texte()};
        });
    config.appairer({INSTANCE, "acme", orniq::Nature::Production, "Acme"});
    auto c = orniq::lib::assembler();
    c.setup = [](const Application& a) { return orniq::fenetre::creer_fenetre_principale(a, false); };
    local.moteur().dossier_config = config.dossier().string();
    ASSERT_TRUE(
        local.construire(std::move(c), orniq::lib::construire_contexte(orniq::lib::table_pages()), {"orniq"}));
    local.demarrer();
    local.moteur().attendre_taches();
    if (cas.changer_d_instance) orniq::fenetre::changer_d_instance(local.application());
    config.appairer({AUTRE, "autre", orniq::Nature::Production, "Autre"});
    auto r = local.moteur().appeler("main", MoteurEssai::locale(), "reessayer", Json::object()).attendre();
    ASSERT_TRUE(r.succes) << r.texte;
    EXPECT_EQ(interrogees, (std::vector<std::string>{INSTANCE, AUTRE}));
    EXPECT_EQ(local.moteur().fenetre("main")->titre, AUTRE);
    EXPECT_EQ(local.moteur().fenetre("main")->url_courante, AUTRE);
  }
}

TEST_F(Coquille, EnregistrerEtNaviguerEcritPuisMene) {
  demarrer();
  auto adresse = Url::analyser(INSTANCE);
  orniq::Configuration c{INSTANCE, "acme", orniq::Nature::Demonstration, "Acme"};
  std::optional<std::expected<bool, std::string>> issue;
  app().lancer_tache([&, a = app()] {
    issue = orniq::fenetre::enregistrer_et_naviguer(a, config.dossier().string(), c, *adresse, std::nullopt);
  });
  m().attendre_taches();
  ASSERT_TRUE(issue && *issue && **issue);
  EXPECT_EQ(orniq::charger_configuration(config.dossier().string()), c);
  auto* f = m().fenetre("main");
  EXPECT_EQ(f->url_courante, INSTANCE);
  EXPECT_EQ(f->titre, "Acme \u00B7 D\u00C9MONSTRATION");
  EXPECT_EQ(orniq::fenetre::hote_appaire(orniq::fenetre::EtatAppairage::obtenir(app())), "acme.velmo.cloud");
}

TEST_F(Coquille, NaviguerSansFenetrePrincipale) {
  demarrer();
  ASSERT_TRUE(m().demander_fermeture("main") == false);
  auto adresse = Url::analyser(INSTANCE);
  m().echouer(essai::Operation::DefinirTitre, "titre refusé");
  auto r = orniq::fenetre::naviguer(app(), *adresse, "Acme");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "titre refusé");
  // L'état est écrit avant la fenêtre, et n'est pas rendu.
  EXPECT_EQ(orniq::fenetre::titre_courant(orniq::fenetre::EtatAppairage::obtenir(app())), "Acme");
  EXPECT_TRUE(m().fenetre("main")->navigations.empty() || m().fenetre("main")->url_courante != INSTANCE);
}

}  // namespace

namespace {

// Le processus web de "main" prend fin : la fenêtre revient d'elle-même à la
// page qu'elle ouvrirait au démarrage, sans toucher à l'état d'appairage ; un
// chargement raté de l'instance ramène à la page de connexion, un autre non.
TEST_F(Coquille, MainSeRetablitApresLaFinDuProcessusWeb) {
  config.appairer({INSTANCE, "acme", orniq::Nature::Production, "Acme"});
  demarrer();
  auto* f = m().fenetre("main");
  const auto hors_ligne = app().adresse_locale("hors-ligne.html");
  const auto etat = [&] { return orniq::fenetre::hote_appaire(orniq::fenetre::EtatAppairage::obtenir(app())); };
  ASSERT_TRUE(m().naviguer_page("main", INSTANCE));
  m().pomper();

  m().processus_termine("main");
  m().pomper();
  EXPECT_EQ(f->url_courante, hors_ligne);
  EXPECT_EQ(f->titre, "Acme");
  EXPECT_EQ(etat(), "acme.velmo.cloud");

  const struct {
    const char* url;
    bool retour;
  } echecs[] = {
      {"https://ACME.velmo.cloud/poste", true},
      {"https://autre.velmo.cloud/", false},  // pas l'instance
      {"http://acme.velmo.cloud/", false},    // pas https
      {"pas une adresse", false},
  };
  for (const auto& e : echecs) {
    ASSERT_TRUE(m().naviguer_page("main", INSTANCE));
    m().pomper();
    m().chargement_echoue("main", e.url);
    m().pomper();
    EXPECT_EQ(f->url_courante, e.retour ? hors_ligne : INSTANCE) << e.url;
  }

  // Sans appairage lisible : la page d'appairage, comme au démarrage.
  fs::remove(config.fichier());
  m().processus_termine("main");
  m().pomper();
  EXPECT_EQ(f->url_courante, app().adresse_locale("appairage.html"));
}

// Une secondaire recharge son adresse, une fois : morte de nouveau dans les
// dix secondes, elle reste telle quelle plutôt que de boucler.
TEST_F(Coquille, SecondaireRechargeeUneFoisParDixSecondes) {
  config.appairer({INSTANCE, "acme", orniq::Nature::Production, "Acme"});
  demarrer();
  auto label = m().demander_nouvelle_fenetre("main", "https://acme.velmo.cloud/fiche");
  ASSERT_TRUE(label);
  m().pomper();
  auto* s = m().fenetre(*label);
  const auto navigations = [&] { return s->navigations.size(); };
  const auto avant = navigations();
  m().processus_termine(*label);
  m().pomper();
  EXPECT_EQ(navigations(), avant + 1);
  EXPECT_EQ(s->url_courante, "https://acme.velmo.cloud/fiche");
  m().avancer(std::chrono::seconds(5));
  m().processus_termine(*label);
  m().pomper();
  EXPECT_EQ(navigations(), avant + 1);
  m().avancer(std::chrono::seconds(6));
  m().processus_termine(*label);
  m().pomper();
  EXPECT_EQ(navigations(), avant + 2);
  // L'échec d'un chargement dans une secondaire est laissé à la page d'erreur.
  m().chargement_echoue(*label, "https://acme.velmo.cloud/fiche");
  m().pomper();
  EXPECT_EQ(navigations(), avant + 2);
  EXPECT_EQ(m().fenetre("main")->navigations.size(), 1u);
}

// Au plus MAX_SECONDAIRES ouvertes ensemble : la suivante est refusée sans
// rien confier au navigateur ; une fermeture rend une place.
TEST_F(Coquille, FenetresSecondairesBornees) {
  config.appairer({INSTANCE, "acme", orniq::Nature::Production, "Acme"});
  demarrer();
  std::vector<std::string> ouvertes;
  for (std::size_t i = 0; i < orniq::fenetre::MAX_SECONDAIRES; ++i) {
    auto l = m().demander_nouvelle_fenetre("main", "https://acme.velmo.cloud/" + std::to_string(i));
    ASSERT_TRUE(l) << i;
    ouvertes.push_back(*l);
  }
  EXPECT_EQ(m().demander_nouvelle_fenetre("main", "https://acme.velmo.cloud/trop"), std::nullopt);
  EXPECT_EQ(m().demander_nouvelle_fenetre(ouvertes[3], "https://acme.velmo.cloud/trop"), std::nullopt);
  EXPECT_TRUE(m().liens_ouverts.empty());
  EXPECT_TRUE(m().demander_fermeture(ouvertes[0]));
  EXPECT_TRUE(m().demander_nouvelle_fenetre("main", "https://acme.velmo.cloud/enfin"));
  EXPECT_EQ(m().demander_nouvelle_fenetre("main", "https://acme.velmo.cloud/trop"), std::nullopt);
}

// reessayer : l'instance a répondu mais "config.json" ne peut pas être
// réécrit ; on y va quand même, l'appairage gardé ne change pas. appairer,
// lui, échoue avec le texte du système.
TEST_F(Coquille, EcritureImpossibleNEmpechePasLaReconnexion) {
  demarrer();
  // Root passe outre les droits : un "config.json" qui est un dossier fait
  // échouer le renommage pour tout le monde.
  fs::create_directories(config.fichier());
  auto adresse = Url::analyser(INSTANCE);
  orniq::Configuration c{INSTANCE, "acme", orniq::Nature::Production, "Acme"};
  for (bool facultative : {false, true}) {
    std::optional<std::expected<bool, std::string>> issue;
    app().lancer_tache([&, a = app()] {
      issue = orniq::fenetre::enregistrer_et_naviguer(a, config.dossier().string(), c, *adresse, std::nullopt,
                                                      facultative);
    });
    m().attendre_taches();
    ASSERT_TRUE(issue);
    auto* f = m().fenetre("main");
    if (!facultative) {
      ASSERT_FALSE(*issue);
      EXPECT_EQ(issue->error(), "Is a directory (os error 21)");
      EXPECT_NE(f->url_courante, INSTANCE);
    } else {
      ASSERT_TRUE(*issue && **issue);
      EXPECT_EQ(f->url_courante, INSTANCE);
      EXPECT_EQ(f->titre, "Acme");
    }
  }
  EXPECT_TRUE(fs::is_directory(config.fichier()));
}

}  // namespace
