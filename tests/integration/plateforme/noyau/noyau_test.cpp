// Cœur commun de la plateforme sur le moteur d'essai : états, passerelle de
// commandes, poignées de fenêtre hors du fil de l'interface, tâches.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "config/embarque.hpp"
#include "plateforme/essai/moteur_essai.hpp"
#include "plateforme/noyau/noyau.hpp"

using namespace plateforme;
using essai::Banc;
using essai::MoteurEssai;

namespace {

// Builds the description used by every test in this file: the product name plus an access table.
// The table is resolved from the embedded capability and permission files and the core command
// list; a resolution error ends the run through fatal.
Description description_essai() {
  Description d;
  d.nom_produit = "ORNIQ";
  auto droits =
      TableDroits::resoudre({orniq::config::texte("config/capacites/locale.json"),
                             orniq::config::texte("config/capacites/instance.json")},
                            {orniq::config::texte("config/permissions/coquille.json")}, COMMANDES_NOYAU);
  if (!droits) fatal("droits d'essai : " + droits.error());
  d.droits = std::move(*droits);
  return d;
}

// Minimal state type, registered and read back by its type.
struct Compteur {
  int valeur = 0;
};

}  // namespace

// State is keyed by type. A second registration of Compteur, whether through the builder or the
// running application, is ignored, and the first value, 1, stays.
TEST(Noyau, UnSecondEnregistrementGardeLePremier) {
  Banc banc;
  ConstructeurApplication c;
  c.gerer(std::make_shared<Compteur>(Compteur{1}));
  c.gerer(std::make_shared<Compteur>(Compteur{2}));
  ASSERT_TRUE(banc.construire(std::move(c), description_essai(), {"orniq"}));
  auto app = banc.application();
  EXPECT_EQ(app.etat<Compteur>().valeur, 1);
  app.gerer(std::make_shared<Compteur>(Compteur{3}));
  EXPECT_EQ(app.etat<Compteur>().valeur, 1);
  // Looking up a type that was never registered returns nullptr, whereas etat is fatal, as the
  // next test shows.
  EXPECT_EQ(app.chercher_etat<std::string>(), nullptr);
}

// Reading unregistered state with etat ends the process with code 101 and a message that names the
// type.
TEST(NoyauMort, ConsulterUnEtatNonEnregistreEstFatal) {
  EXPECT_EXIT(
      {
        Banc banc;
        (void)banc.construire({}, description_essai(), {"orniq"});
        (void)banc.application().etat<Compteur>();
      },
      testing::ExitedWithCode(101), "état consulté avant son enregistrement : .*Compteur");
}

// A setup error becomes exit code 101, with the error text embedded in the setup failure message.
TEST(NoyauMort, UnEchecDuSetupTermineAvec101) {
  EXPECT_EXIT(
      {
        Banc banc;
        ConstructeurApplication c;
        c.setup = [](const Application&) -> ResultatVide { return echec("icone de l'application"); };
        (void)banc.construire(std::move(c), description_essai(), {"orniq"});
        banc.demarrer();
      },
      testing::ExitedWithCode(101),
      "Failed to setup app: error encountered during setup hook: icone de l'application");
}

// When the engine reports an instance already running, executer returns 0 without running setup.
TEST(Noyau, UneSecondeInstancePasseLaMainSansRienConstruire) {
  auto moteur = std::make_unique<MoteurEssai>();
  moteur->instance_deja_active = true;
  auto* m = moteur.get();
  bool setup_appele = false;
  ConstructeurApplication c;
  c.setup = [&](const Application&) -> ResultatVide {
    setup_appele = true;
    return {};
  };
  c.gerer(std::make_shared<Compteur>());
  // Le moteur est détruit avec le noyau à la sortie d'executer : on relève
  // avant, dans le setup qui ne doit pas venir.
  (void)m;
  auto code = executer(std::move(c), description_essai(), std::move(moteur), {"orniq", "--minimise"});
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  // The flag lives in the test, so it can still be read after executer has destroyed the engine.
  EXPECT_FALSE(setup_appele);
}

// An engine failure during initialization makes executer return the engine's error text instead of
// an exit code.
TEST(Noyau, LesErreursDeConstructionRemontent) {
  auto moteur = std::make_unique<MoteurEssai>();
  moteur->echouer(essai::Operation::Initialiser, "service de mise à jour");
  auto code = executer({}, description_essai(), std::move(moteur), {"orniq"});
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), "service de mise à jour");
}

// ------------------------------------------------------------- passerelle

class Passerelle : public testing::Test {
 protected:
  // Mounts an application whose only custom piece is the given dispatcher. Returning true means
  // the dispatcher took the call and must answer it through reponse.
  void monter(Repartiteur r) {
    ConstructeurApplication c;
    c.repartiteur = std::move(r);
    ASSERT_TRUE(banc.construire(std::move(c), description_essai(), {"orniq"}));
    banc.demarrer();
  }
  MoteurEssai& m() { return banc.moteur(); }
  Banc banc;
  std::vector<std::string> recus;
};

// Rights are checked before dispatch. A remote page may not call "appairer", the local page may
// not call the opener command, and the dispatcher sees neither call.
TEST_F(Passerelle, LeControleDesDroitsPasseAvantTout) {
  monter([this](AppelCommande a) {
    recus.push_back(a.nom);
    a.reponse->resoudre(nullptr);
    return true;
  });
  auto r = m().appeler("main", MoteurEssai::distante("https://acme.velmo.cloud/"), "appairer").attendre();
  EXPECT_FALSE(r.succes);
  EXPECT_EQ(r.texte, "Command appairer not allowed by ACL");
  r = m().appeler("main", MoteurEssai::locale(), "plugin:opener|open_url").attendre();
  EXPECT_EQ(r.texte, "Command plugin:opener|open_url not allowed by ACL");
  EXPECT_TRUE(recus.empty());
  r = m().appeler("main", MoteurEssai::locale(), "appairer").attendre();
  EXPECT_TRUE(r.succes);
  // Resolving with nullptr reaches the page as the JSON text "null".
  EXPECT_EQ(r.texte, "null");
  EXPECT_EQ(recus, std::vector<std::string>{"appairer"});
}

// Event listen and unlisten are answered by the platform itself and never reach the dispatcher,
// which here declines every call.
TEST_F(Passerelle, LesCommandesDuNoyauSontTraiteesParLaPlateforme) {
  monter([this](AppelCommande a) {
    recus.push_back(a.nom);
    return false;
  });
  auto r = m().appeler("main", MoteurEssai::locale(), "plugin:event|listen",
                       Json{{"event", "reessayer"}, {"handler", 1}})
               .attendre();
  EXPECT_TRUE(r.succes);
  EXPECT_TRUE(r.json().is_number_integer());
  r = m().appeler("main", MoteurEssai::locale(), "plugin:event|unlisten").attendre();
  EXPECT_TRUE(r.succes);
  // Pas pour les pages distantes ni les fenêtres secondaires.
  r = m().appeler("main", MoteurEssai::distante("https://acme.velmo.cloud/"), "plugin:event|listen").attendre();
  EXPECT_EQ(r.texte, "Command plugin:event|listen not allowed by ACL");
  // The same command is also refused from a window other than "main".
  r = m().appeler("secondaire-1", MoteurEssai::locale(), "plugin:event|listen").attendre();
  EXPECT_EQ(r.texte, "Command plugin:event|listen not allowed by ACL");
  EXPECT_TRUE(recus.empty());
}

// A name the access table allows but the dispatcher declines gets a "not found" error, not an ACL
// one.
TEST_F(Passerelle, UnNomInconnuDuRepartiteurEstIntrouvable) {
  monter([](AppelCommande) { return false; });
  auto r = m().appeler("main", MoteurEssai::locale(), "reessayer").attendre();
  EXPECT_FALSE(r.succes);
  EXPECT_EQ(r.texte, "Command reessayer not found");
}

TEST_F(Passerelle, UnAppelAbandonneSansReponseEstRefuseUneFois) {
  // The dispatcher takes the call and moves it into a task that dies through fatal. Once the last
  // copy is dropped without an answer, the platform rejects the call once, with a fixed message.
  monter([](AppelCommande a) {
    // Pris, puis lâché sans réponse (une tâche terminée par un invariant
    // cassé fait de même).
    a.application().lancer_tache(
        [a = std::make_shared<AppelCommande>(std::move(a))] { fatal("verrou de l'etat d'appairage"); });
    return true;
  });
  auto appel = m().appeler("main", MoteurEssai::locale(), "reessayer");
  auto r = appel.attendre();
  EXPECT_FALSE(r.succes);
  EXPECT_EQ(r.texte, "la commande s'est terminée sans réponse");
}

TEST_F(Passerelle, UneTacheRepondDepuisSonFil) {
  monter([](AppelCommande a) {
    auto app = a.application();
    app.lancer_tache([a = std::make_shared<AppelCommande>(std::move(a))] {
      a->reponse->resoudre(Json{{"nom", a->nom}});
      a->reponse->rejeter("trop tard");  // ignoré : une seule réponse part
    });
    return true;
  });
  auto r = m().appeler("main", MoteurEssai::locale(), "verifier_adresse").attendre();
  EXPECT_TRUE(r.succes);
  // The JSON object built on the task's thread comes back serialized, so an answer can be sent
  // from a thread other than the UI one.
  EXPECT_EQ(r.texte, R"({"nom":"verifier_adresse"})");
}

// --------------------------------------------------- fenêtres et tâches

TEST(NoyauFenetres, HorsDuFilDeLInterfaceLesOperationsSontConfiees) {
  Banc banc;
  ASSERT_TRUE(banc.construire({}, description_essai(), {"orniq"}));
  banc.demarrer();
  auto app = banc.application();
  int navigations = 0;
  ConstructeurFenetre c;
  c.label = "main";
  c.adresse = PageLocale{"appairage.html"};
  c.titre = "ORNIQ";
  // Counts every navigation check and refuses plain http. It runs for the initial page, the task's
  // navigation and the refused http URL, giving the three checked below.
  c.sur_navigation = [&](const Url& u) {
    ++navigations;
    return u.schema() != "http";
  };
  auto f = app.construire_fenetre(c);
  ASSERT_TRUE(f);
  // A second window with a label already in use is refused.
  EXPECT_FALSE(app.construire_fenetre(c));  // même libellé
  auto& m = banc.moteur();
  m.pomper();
  // The local page appairage.html is served under the application's own scheme and host.
  EXPECT_EQ(m.fenetre("main")->url_courante, "orniq://coquille.invalid/appairage.html");

  std::atomic<bool> fini{false};
  // From a task, window operations are handed over to the UI thread, so the results are checked
  // only after attendre_taches.
  app.lancer_tache([&] {
    auto fm = app.fenetre("main");
    ASSERT_TRUE(fm);
    EXPECT_TRUE(fm->definir_titre("Acme"));
    EXPECT_TRUE(fm->naviguer("https://acme.velmo.cloud/"));
    EXPECT_FALSE(fm->est_focalisee());
    fini = true;
  });
  m.attendre_taches();
  ASSERT_TRUE(fini);
  EXPECT_EQ(m.fenetre("main")->titre, "Acme");
  EXPECT_EQ(m.fenetre("main")->url_courante, "https://acme.velmo.cloud/");
  EXPECT_FALSE(m.naviguer_page("main", "http://acme.velmo.cloud/"));
  EXPECT_EQ(navigations, 3);
  // Sans jugement pur, rien n'est permis hors du fil de l'interface.
  EXPECT_FALSE(m.permise_directement("main", "https://acme.velmo.cloud/"));

  // Hors du fil de l'interface, l'erreur du moteur ne revient pas.
  m.echouer(essai::Operation::DefinirTitre, "titre refusé");
  // On the UI thread, the engine's DefinirTitre error is returned to the caller.
  EXPECT_FALSE(f->definir_titre("x"));
  // From a task, the same call still reports success.
  app.lancer_tache([f = *f] { EXPECT_TRUE(f.definir_titre("x")); });
  m.attendre_taches();

  // Closing frees the label: the window disappears from the application, and the same builder
  // succeeds again.
  EXPECT_TRUE(m.demander_fermeture("main"));
  EXPECT_FALSE(app.fenetre("main"));
  EXPECT_TRUE(app.construire_fenetre(c));  // le libellé est libre de nouveau
}

// fatal inside a task ends only that task. The first task adds 1 and stops before adding 100, the
// second still runs, and the total is 2.
TEST(NoyauTaches, UnInvariantCasseNeTermineQueSaTache) {
  Banc banc;
  ASSERT_TRUE(banc.construire({}, description_essai(), {"orniq"}));
  banc.demarrer();
  auto app = banc.application();
  std::atomic<int> etapes{0};
  app.lancer_tache([&] {
    etapes++;
    fatal("verrou de la mise a jour");
    etapes += 100;
  });
  app.lancer_tache([&] { etapes++; });
  banc.moteur().attendre_taches();
  EXPECT_EQ(etapes, 2);
}

// dormir waits on the engine's simulated clock. After 5 of the 6 hours the task is still asleep;
// the last hour wakes it once, and maintenant has moved by exactly 6 hours.
TEST(NoyauTemps, DormirAttendLHorlogeDuTest) {
  Banc banc;
  ASSERT_TRUE(banc.construire({}, description_essai(), {"orniq"}));
  banc.demarrer();
  auto app = banc.application();
  auto& m = banc.moteur();
  auto depart = app.maintenant();
  std::atomic<int> tours{0};
  app.lancer_tache([&] {
    for (;;) {  // comme une surveillance sans fin : l'arrêt du banc la termine
      app.dormir(std::chrono::hours(6));
      tours++;
    }
  });
  m.attendre_dormeurs(1);
  EXPECT_EQ(tours, 0);
  m.avancer(std::chrono::hours(5));
  m.attendre_dormeurs(1);
  EXPECT_EQ(tours, 0);
  m.avancer(std::chrono::hours(1));
  while (tours == 0) std::this_thread::yield();
  m.attendre_dormeurs(1);
  EXPECT_EQ(tours, 1);
  EXPECT_EQ(app.maintenant() - depart, std::chrono::hours(6));
}

// Un invariant cassé sur le fil de l'interface : 101 dans la gestion des
// événements, abandon immédiat dans un rappel du système ou d'une vue web.
TEST(NoyauMort, LaFinDependDuContexte) {
  // Wires a fatal into each callback: second launch, dispatcher, focus event, navigation to /x and
  // menu choice.
  auto monter = [](Banc& banc) {
    ConstructeurApplication c;
    c.services.seconde_instance = [](const Application&, std::vector<std::string>, std::string) {
      fatal("invariant de la seconde lancée");
    };
    c.repartiteur = [](AppelCommande) -> bool { fatal("invariant de la commande"); };
    c.evenement_fenetre = [](const Fenetre&, EvenementFenetre& e) {
      if (e.genre == GenreEvenementFenetre::Focus) fatal("invariant de l'événement");
    };
    (void)banc.construire(std::move(c), description_essai(), {"orniq"});
    banc.demarrer();
    ConstructeurFenetre f;
    f.label = "main";
    f.adresse = std::string("https://acme.velmo.cloud/");
    f.sur_navigation = [](const Url& u) -> bool {
      if (u.pathname() == "/x") fatal("invariant de la navigation");
      return true;
    };
    (void)banc.application().construire_fenetre(f);
    ConstructeurIcone i;
    i.id = "principal";
    DescriptionElement quitter;
    quitter.id = "quitter";
    quitter.texte = "Quitter";
    i.menu.push_back(*banc.application().creer_element_menu(quitter));
    i.sur_menu = [](std::string_view) { fatal("invariant du menu"); };
    (void)banc.application().construire_icone(std::move(i));
  };
  // Navigation checks come from a web view callback, so the process aborts.
  EXPECT_EXIT(
      {
        Banc b;
        monter(b);
        b.moteur().naviguer_page("main", "https://acme.velmo.cloud/x");
      },
      testing::KilledBySignal(SIGABRT), "invariant de la navigation");
  // A command call also comes from a web view, so it aborts rather than exiting with 101.
  EXPECT_EXIT(
      {
        Banc b;
        monter(b);
        b.moteur().appeler("main", MoteurEssai::locale(), "appairer");
      },
      testing::KilledBySignal(SIGABRT), "invariant de la commande");
  // A second launch arrives through a system callback and aborts.
  EXPECT_EXIT(
      {
        Banc b;
        monter(b);
        b.moteur().seconde_lancee({"orniq"}, "/");
      },
      testing::KilledBySignal(SIGABRT), "invariant de la seconde lancée");
  // A window event runs in event handling, so it exits with 101.
  EXPECT_EXIT(
      {
        Banc b;
        monter(b);
        b.moteur().evenement("main", GenreEvenementFenetre::Focus);
      },
      testing::ExitedWithCode(101), "invariant de l'événement");
  // A menu choice is also handled as an event and exits with 101.
  EXPECT_EXIT(
      {
        Banc b;
        monter(b);
        b.moteur().choisir_menu("principal", "quitter");
      },
      testing::ExitedWithCode(101), "invariant du menu");
}
