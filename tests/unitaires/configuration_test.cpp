#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commun/dossier_temporaire.hpp"
#include "coquille/configuration.hpp"
#include "plateforme/systeme/fichiers.hpp"

namespace {

namespace fs = std::filesystem;
using orniq::Configuration;
using orniq::Nature;

using commun::DossierTemporaire;

void ecrire_fichier(const std::string& chemin, const std::string& octets) {
  std::ofstream f(chemin, std::ios::binary | std::ios::trunc);
  f << octets;
}

std::string lire_fichier(const std::string& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

const Configuration ACME{"https://acme.velmo.cloud/", "acme", Nature::Demonstration, "Acme \xC3\x89tudes"};

TEST(Configuration, AllerRetourSansDossierNiFichier) {
  DossierTemporaire d;
  const std::string dossier = d / "a/b/cloud.mobrane.velmo";
  EXPECT_EQ(orniq::charger_configuration(dossier), std::nullopt);
  ASSERT_TRUE(orniq::enregistrer_configuration(dossier, ACME).has_value());
  EXPECT_EQ(lire_fichier(dossier + "/config.json"), orniq::ecrire_configuration_indentee(ACME));
  EXPECT_EQ(orniq::charger_configuration(dossier), ACME);
  // Aucun fichier temporaire ne reste à côté.
  std::vector<std::string> noms;
  for (const auto& e : fs::directory_iterator(dossier)) noms.push_back(e.path().filename().string());
  EXPECT_EQ(noms, std::vector<std::string>{"config.json"});
}

TEST(Configuration, ContenusQuiSeLisentCommeRien) {
  const std::string valide = R"({"url":"u","instance":"i"})";
  const std::vector<std::pair<const char*, std::string>> cas = {
      {"vide", ""},
      {"blancs", " \n\t "},
      {"marque d'ordre des octets UTF-8", "\xEF\xBB\xBF" + valide},
      {"UTF-16 avec marque", std::string("\xFF\xFE{\0\"\0u\0r\0l\0\"\0", 14)},
      {"UTF-8 invalide hors chaîne", valide + " \xC0"},
      {"substitut encodé en UTF-8", "{\"url\":\"\xED\xA0\x80\",\"instance\":\"i\"}"},
      {"suivi d'autre texte", valide + "\n{}"},
      {"sans url", R"({"instance":"i"})"},
  };
  for (const auto& [nom, contenu] : cas) {
    DossierTemporaire d;
    ecrire_fichier(d / "config.json", contenu);
    EXPECT_EQ(orniq::charger_configuration(d.chemin().string()), std::nullopt) << nom;
    EXPECT_EQ(lire_fichier(d / "config.json"), contenu) << nom << " : le fichier n'est pas touché";
  }
}

TEST(Configuration, FichierEditeALaMainEstReecritEntier) {
  DossierTemporaire d;
  const std::string dossier = d.chemin().string();
  const std::string a_la_main =
      std::string("  {\"autre\": {\"x\": [1, 2]}, \"instance\": \"i\", \"url\": \"u\"}\n") +
      std::string(4000, ' ');
  ecrire_fichier(d / "config.json", a_la_main);
  ecrire_fichier(d / ".window-state.json", "{}");
  auto lue = orniq::charger_configuration(dossier);
  ASSERT_TRUE(lue.has_value());
  EXPECT_EQ(*lue, (Configuration{"u", "i", Nature::Production, ""}));
  ASSERT_TRUE(orniq::enregistrer_configuration(dossier, *lue).has_value());
  EXPECT_EQ(lire_fichier(d / "config.json"),
            "{\n  \"url\": \"u\",\n  \"instance\": \"i\",\n  \"nature\": \"production\",\n  \"nom\": \"\"\n}");
  EXPECT_EQ(lire_fichier(d / ".window-state.json"), "{}");
}

// Le même appairage, déjà sur le disque avec les droits voulus, n'est pas
// remplacé (même inode) ; des droits ou un contenu différents le sont.
TEST(Configuration, MemeAppairageNonRemplace) {
  DossierTemporaire d;
  const std::string dossier = d.chemin().string();
  const std::string fichier = dossier + "/config.json";
  auto inode = [&] {
    struct stat st {};
    ::stat(fichier.c_str(), &st);
    return std::pair{st.st_ino, st.st_mode & 07777};
  };
  ASSERT_TRUE(orniq::enregistrer_configuration(dossier, ACME).has_value());
  const auto premier = inode();
  ASSERT_TRUE(orniq::enregistrer_configuration(dossier, ACME).has_value());
  EXPECT_EQ(inode(), premier);
  ::chmod(fichier.c_str(), 0644);
  ASSERT_TRUE(orniq::enregistrer_configuration(dossier, ACME).has_value());
  EXPECT_NE(inode().first, premier.first);
  EXPECT_EQ(inode().second, 0600u);
  const auto apres_droits = inode();
  const Configuration autre{"https://acme.velmo.cloud/", "acme", Nature::Production, "Acme"};
  ASSERT_TRUE(orniq::enregistrer_configuration(dossier, autre).has_value());
  EXPECT_NE(inode().first, apres_droits.first);
  EXPECT_EQ(orniq::charger_configuration(dossier), autre);
}

TEST(Configuration, SuppressionEtAbsence) {
  DossierTemporaire d;
  const std::string dossier = d.chemin().string();
  EXPECT_TRUE(orniq::supprimer_configuration(d / "absent").has_value()) << "pas de dossier";
  EXPECT_TRUE(orniq::supprimer_configuration(dossier).has_value()) << "pas de fichier";
  ASSERT_TRUE(orniq::enregistrer_configuration(dossier, ACME).has_value());
  ecrire_fichier(d / ".window-state.json", "{}");
  EXPECT_TRUE(orniq::supprimer_configuration(dossier).has_value());
  EXPECT_FALSE(fs::exists(d / "config.json"));
  EXPECT_TRUE(fs::exists(d / ".window-state.json"));
  EXPECT_EQ(orniq::charger_configuration(dossier), std::nullopt);
}

TEST(Configuration, ConfigJsonQuiEstUnDossier) {
  DossierTemporaire d;
  const std::string dossier = d.chemin().string();
  fs::create_directory(d / "config.json");
  EXPECT_EQ(orniq::charger_configuration(dossier), std::nullopt);
  auto suppression = orniq::supprimer_configuration(dossier);
  ASSERT_FALSE(suppression.has_value());
  EXPECT_EQ(suppression.error(), "Is a directory (os error 21)");
  auto ecriture = orniq::enregistrer_configuration(dossier, ACME);
  ASSERT_FALSE(ecriture.has_value());
  EXPECT_EQ(ecriture.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(d / "config.json"));
}

TEST(Configuration, DossierQuiEstUnFichier) {
  DossierTemporaire d;
  ecrire_fichier(d / "fichier", "x");
  auto r = orniq::enregistrer_configuration(d / "fichier", ACME);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().ends_with(" (os error 17)") || r.error().ends_with(" (os error 20)")) << r.error();
  EXPECT_EQ(orniq::charger_configuration(d / "fichier"), std::nullopt);
}

// Les droits de fichier ne s'appliquent pas à root : sous root (la CI), le
// scénario tourne dans un processus enfant passé sous le compte nobody. Il
// rend ses constats en texte, une ligne chacun.
std::string sans_privileges(const std::function<std::string()>& scenario) {
  if (::geteuid() != 0) return scenario();
  int tube[2];
  if (::pipe(tube) != 0) return "pipe";
  const pid_t enfant = ::fork();
  if (enfant < 0) return "fork";
  if (enfant == 0) {
    ::close(tube[0]);
    std::string r = "setuid";
    try {
      if (::setgid(65534) == 0 && ::setuid(65534) == 0) r = scenario();
    } catch (const std::exception& e) {
      r = e.what();
    }
    (void)!::write(tube[1], r.data(), r.size());
    ::_exit(0);
  }
  ::close(tube[1]);
  std::string r;
  char tampon[512];
  for (ssize_t n; (n = ::read(tube[0], tampon, sizeof tampon)) > 0;)
    r.append(tampon, static_cast<std::size_t>(n));
  ::close(tube[0]);
  int statut = 0;
  ::waitpid(enfant, &statut, 0);
  return r;
}

// Écrit ACME, retire des droits, tente d'écrire autre chose : l'erreur puis
// ce qui se relit.
std::string scenario_droits(const char* cible) {
  const DossierTemporaire d("orniq-droits");
  const std::string dossier = d.chemin().string();
  const fs::path fichier = fs::path(dossier) / "config.json";
  std::string r;
  if (!orniq::enregistrer_configuration(dossier, ACME)) return "première écriture";
  const bool sur_dossier = std::string_view(cible) == "dossier";
  fs::permissions(sur_dossier ? fs::path(dossier) : fichier,
                  sur_dossier ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_read);
  auto e = orniq::enregistrer_configuration(dossier, Configuration{"u", "i", Nature::Production, ""});
  r += e ? std::string("succès") : e.error();
  r += orniq::charger_configuration(dossier) == ACME ? "\nancien gardé" : "\nancien perdu";
  return r;
}

TEST(Configuration, FichierOuDossierEnLectureSeule) {
  for (const char* cible : {"fichier", "dossier"}) {
    EXPECT_EQ(sans_privileges([cible] { return scenario_droits(cible); }),
              "Permission denied (os error 13)\nancien gardé")
        << cible;
  }
}

TEST(Configuration, EcrituresSimultanees) {
  // Aucun verrou : des écritures de plusieurs fils laissent toujours un des
  // contenus complets, jamais un mélange.
  DossierTemporaire d;
  const std::string dossier = d.chemin().string();
  std::vector<Configuration> versions;
  for (int i = 0; i < 4; ++i) {
    versions.push_back({"https://a" + std::to_string(i) + ".velmo.cloud/", std::string(100 * (4 - i), 'x'),
                        Nature::Production, std::to_string(i)});
  }
  std::vector<std::thread> fils;
  for (const auto& v : versions) {
    fils.emplace_back([&dossier, v] {
      for (int k = 0; k < 20; ++k) ASSERT_TRUE(orniq::enregistrer_configuration(dossier, v).has_value());
    });
  }
  for (auto& f : fils) f.join();
  auto lue = orniq::charger_configuration(dossier);
  ASSERT_TRUE(lue.has_value());
  EXPECT_NE(std::find(versions.begin(), versions.end(), *lue), versions.end());
}

TEST(Configuration, ArretBrutalPendantLEcriture) {
  // Un écrivain tué à un instant quelconque laisse l'ancien appairage complet
  // (ou aucun s'il n'y en avait pas), jamais un autre ni un fichier tronqué.
  // Les deux versions ont des longueurs différentes : une écriture en place
  // se verrait comme un mélange ou une troncature.
  const Configuration a{"https://acme.velmo.cloud/", std::string(3000, 'a'), Nature::Demonstration, "A"};
  const Configuration b{"https://autre.velmo.cloud:8443/", "b", Nature::Production, std::string(50, 'b')};
  const std::string octets_a = orniq::ecrire_configuration_indentee(a);
  const std::string octets_b = orniq::ecrire_configuration_indentee(b);

  // Un arrêt brutal ne perd pas le cache des pages : seul compte l'ordre
  // écriture puis renommage, pas la synchronisation. En mémoire (/dev/shm),
  // celle-ci ne coûte rien et les arrêts tombent bien plus souvent dans
  // l'écriture et le renommage eux-mêmes.
  std::error_code ec;
  const fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                            ? fs::path("/dev/shm")
                            : fs::temp_directory_path();

  // L'écrivain : un enfant qui écrit a et b en alternance jusqu'à sa mort. Il
  // dit sur le tube quand il commence ('d') et quand sa première écriture a
  // abouti ('1'). Tué et attendu au plus tard à la sortie de sa portée, même
  // quand une assertion interrompt le test.
  class Ecrivain {
   public:
    Ecrivain(const std::string& dossier, const Configuration& a, const Configuration& b) {
      int tube[2];
      if (::pipe(tube) != 0) return;
      pid_ = ::fork();
      if (pid_ == 0) {
        ::signal(SIGPIPE, SIG_IGN);
        ::close(tube[0]);
        (void)!::write(tube[1], "d", 1);
        for (unsigned k = 0;; ++k) {
          (void)orniq::enregistrer_configuration(dossier, k % 2 == 0 ? a : b);
          if (k == 0) (void)!::write(tube[1], "1", 1);
        }
      }
      ::close(tube[1]);
      tube_ = tube[0];
    }
    ~Ecrivain() { (void)tuer(); }
    Ecrivain(const Ecrivain&) = delete;
    Ecrivain& operator=(const Ecrivain&) = delete;
    bool lance() const { return pid_ > 0 && tube_ >= 0; }
    bool attendre(char attendu) const {
      char octet = 0;
      return ::read(tube_, &octet, 1) == 1 && octet == attendu;
    }
    bool tuer() {
      if (tube_ >= 0) ::close(tube_);
      tube_ = -1;
      if (pid_ <= 0) return false;
      ::kill(pid_, SIGKILL);
      int statut = 0;
      const bool ok = ::waitpid(pid_, &statut, 0) == pid_;
      pid_ = -1;
      return ok;
    }

   private:
    pid_t pid_ = -1;
    int tube_ = -1;
  };

  // Étalonnage : combien de temps prend la première écriture d'un enfant
  // tout juste créé (bien plus sous ASan, ou sur un disque chargé). Les
  // instants de l'arrêt sont tirés jusqu'à trois fois cette durée, pour
  // couvrir avant, pendant et après des écritures entières.
  std::chrono::microseconds premiere_ecriture{50};
  for (int k = 0; k < 3; ++k) {
    DossierTemporaire d("orniq-config", base);
    Ecrivain e(d.chemin().string(), a, b);
    ASSERT_TRUE(e.lance());
    ASSERT_TRUE(e.attendre('d'));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(e.attendre('1'));
    premiere_ecriture =
        std::max(premiere_ecriture,
                 std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0));
    ASSERT_TRUE(e.tuer());
  }
  std::mt19937 alea(20261213);
  std::uniform_int_distribution<long> delai_us(0, 3 * premiere_ecriture.count());

  // Tours où l'arrêt a laissé l'état de départ, et ceux où au moins une
  // écriture de l'enfant avait abouti.
  int inchanges = 0, nouveaux = 0, tours = 0;
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (; tours < 1000 && std::chrono::steady_clock::now() < fin; ++tours) {
    DossierTemporaire d("orniq-config", base);
    const std::string dossier = d.chemin().string();
    // Un dossier sur deux part d'un appairage existant (b) ; l'enfant écrit
    // a d'abord, donc un a relu prouve qu'une de ses écritures a abouti.
    const bool avec_ancien = tours % 2 == 1;
    if (avec_ancien) {
      ASSERT_TRUE(orniq::enregistrer_configuration(dossier, b).has_value());
    }
    Ecrivain e(dossier, a, b);
    ASSERT_TRUE(e.lance());
    ASSERT_TRUE(e.attendre('d'));
    std::this_thread::sleep_for(std::chrono::microseconds(delai_us(alea)));
    ASSERT_TRUE(e.tuer());

    const std::string chemin = d / "config.json";
    if (!fs::exists(chemin)) {
      EXPECT_FALSE(avec_ancien) << "l'ancien appairage a disparu au tour " << tours;
      EXPECT_EQ(orniq::charger_configuration(dossier), std::nullopt);
      ++inchanges;
      continue;
    }
    const std::string contenu = lire_fichier(chemin);
    ASSERT_TRUE(contenu == octets_a || contenu == octets_b)
        << "tour " << tours << " : " << contenu.size() << " octets";
    auto lue = orniq::charger_configuration(dossier);
    ASSERT_TRUE(lue.has_value());
    EXPECT_TRUE(*lue == a || *lue == b);
    if (contenu == octets_a || !avec_ancien) {
      ++nouveaux;
    } else {
      ++inchanges;
    }
  }
  // Garde du test lui-même : des arrêts sont tombés avant toute écriture
  // aboutie et d'autres après, sinon il ne montrerait rien.
  EXPECT_GT(inchanges, 0);
  EXPECT_GT(nouveaux, 0);
  RecordProperty("premiere_ecriture_us", static_cast<int>(premiere_ecriture.count()));
  RecordProperty("tours", tours);
  RecordProperty("inchanges", inchanges);
  RecordProperty("nouveaux", nouveaux);
}

}  // namespace

namespace {

// Un appairage valide suivi de blancs jusqu'à la taille voulue.
std::string valide_de_taille(std::size_t taille) {
  std::string t = R"({"url":"u","instance":"i"})";
  t.resize(taille, ' ');
  return t;
}

TEST(Configuration, LectureBornee) {
  const struct {
    std::size_t taille;
    bool lisible;
  } cas[] = {{orniq::TAILLE_MAX_CONFIGURATION, true},
             {orniq::TAILLE_MAX_CONFIGURATION + 1, false},
             {64 * 1024 * 1024, false}};
  for (const auto& c : cas) {
    DossierTemporaire d;
    ecrire_fichier(d / "config.json", valide_de_taille(c.taille));
    EXPECT_EQ(orniq::charger_configuration(d.chemin().string()).has_value(), c.lisible) << c.taille;
  }
}

// Le nom exact des temporaires de l'écrivain, et rien d'autre : les
// fichiers d'un éditeur ou de l'utilisateur n'en ont jamais la forme.
TEST(Configuration, NomDesTemporaires) {
  const struct {
    const char* nom;
    bool temporaire;
  } cas[] = {
      {".config.json.orniq-abc123", true},
      {".config.json.orniq-ZZ09az", true},
      {".config.json.swp", false},  // fichier d'échange de vim
      {".config.json.swo", false},
      {".config.json.bak", false},
      {".config.json.hard", false},
      {".config.json.backup", false},  // six lettres, mais pas la marque
      {".config.json.abc123", false},
      {"config.json~", false},
      {".#config.json", false},  // verrou d'emacs
      {"#config.json#", false},
      {".config.json.orniq-abc12", false},  // trop court
      {".config.json.orniq-abc1234", false},
      {".config.json.orniq-abc-12", false},
      {".config.json.orniq-abc12.", false},
      {"config.json.orniq-abc123", false},  // sans le point de tête
      {".config.jsonx.orniq-abc123", false},
      {".window-state.json.orniq-abc123", false},  // temporaire d'un autre fichier
      {".config.json.orniq-abç12", false},
      {"", false},
  };
  for (const auto& c : cas) EXPECT_EQ(plateforme::est_temporaire_de(c.nom, "config.json"), c.temporaire) << c.nom;
  EXPECT_FALSE(plateforme::est_temporaire_de(".orniq-abc123", ""));
}

// L'écrivain nomme ses temporaires de cette forme (vu par inotify : le
// temporaire ne vit que le temps d'une écriture).
TEST(Configuration, LEcrivainSuitLaForme) {
  DossierTemporaire d;
  const int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(in, 0);
  ASSERT_GE(::inotify_add_watch(in, d.chemin().c_str(), IN_CREATE), 0);
  ASSERT_TRUE(orniq::enregistrer_configuration(d.chemin().string(), ACME).has_value());
  alignas(inotify_event) char tampon[4096];
  const ssize_t n = ::read(in, tampon, sizeof tampon);
  ::close(in);
  ASSERT_GT(n, 0);
  std::vector<std::string> crees;
  for (ssize_t i = 0; i < n;) {
    const auto* e = reinterpret_cast<const inotify_event*>(tampon + i);
    crees.emplace_back(e->len ? e->name : "");
    i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
  }
  ASSERT_EQ(crees.size(), 1u);
  EXPECT_TRUE(plateforme::est_temporaire_de(crees[0], "config.json")) << crees[0];
}

// Les restes d'une écriture tuée partent ; celui qu'un écrivain tient, le
// fichier lui-même, les fichiers d'un éditeur, un second lien et un lien
// symbolique restent.
TEST(Configuration, NettoyageDesTemporairesAbandonnes) {
  DossierTemporaire d;
  const std::string dossier = d.chemin().string();
  ASSERT_TRUE(orniq::enregistrer_configuration(dossier, ACME).has_value());
  ecrire_fichier(d / ".config.json.orniq-abc123", "{\"url\":");
  ecrire_fichier(d / ".config.json.orniq-tenu00", "{");
  ecrire_fichier(d / ".window-state.json", "{}");
  ecrire_fichier(d / ".config.jsonx", "autre");
  ecrire_fichier(d / ".config.json.swp", "échange de vim");
  ecrire_fichier(d / ".config.json.bak", "sauvegarde");
  ecrire_fichier(d / ".config.json.abc123", "ancienne forme, peut-être un fichier de l'utilisateur");
  fs::create_hard_link(d / "config.json", d / ".config.json.hard");
  ecrire_fichier(d / "garde", "à garder");
  fs::create_hard_link(d / "garde", d / ".config.json.orniq-lien00");
  fs::create_symlink(d / "garde", d / ".config.json.orniq-symb00");
  fs::create_directory(d / ".config.json.orniq-doss00");
  const int tenu = ::open((d / ".config.json.orniq-tenu00").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(tenu, 0);
  // Un autre processus, comme un écrivain vivant : flock est par description
  // de fichier ouverte, un second open du même processus la verrait libre.
  int tube[2];
  ASSERT_EQ(::pipe(tube), 0);
  const pid_t ecrivain = ::fork();
  if (ecrivain == 0) {
    ::flock(tenu, LOCK_EX);
    char c = 1;
    (void)!::write(tube[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(tube[0], &c, 1), 1);
  orniq::nettoyer_temporaires(dossier);
  ::kill(ecrivain, SIGKILL);
  ::waitpid(ecrivain, nullptr, 0);
  ::close(tenu);
  ::close(tube[0]);
  ::close(tube[1]);

  EXPECT_FALSE(fs::exists(d / ".config.json.orniq-abc123"));
  for (const char* reste : {".config.json.orniq-tenu00", ".config.json.orniq-doss00", ".config.json.orniq-lien00",
                            ".config.jsonx", ".window-state.json", ".config.json.swp", ".config.json.bak",
                            ".config.json.abc123", ".config.json.hard", "garde"})
    EXPECT_TRUE(fs::exists(d / reste)) << reste;
  EXPECT_TRUE(fs::is_symlink(d / ".config.json.orniq-symb00"));
  EXPECT_EQ(orniq::charger_configuration(dossier), ACME);
  // Sans dossier : rien à faire, rien ne casse.
  orniq::nettoyer_temporaires(d / "absent");
}

}  // namespace
