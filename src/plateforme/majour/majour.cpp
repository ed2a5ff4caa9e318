// Service de mise à jour : vérification auprès des points, téléchargement,
// vérification de la signature, écriture et lancement de l'installateur.
#include "plateforme/majour/majour.hpp"
#include "plateforme/systeme/processus.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "plateforme/majour/debian.hpp"
#include "plateforme/majour/minisign.hpp"
#include "plateforme/majour/paquet.hpp"
#include "plateforme/systeme/erreur.hpp"
#include "plateforme/systeme/fichiers.hpp"
#include "plateforme/web/http.hpp"

namespace plateforme::majour {

namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr const char* MOT_SYSTEME = "windows";
#else
constexpr const char* MOT_SYSTEME = "linux";
#endif

#if defined(__x86_64__) || defined(_M_X64)
constexpr const char* MOT_PROCESSEUR = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr const char* MOT_PROCESSEUR = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr const char* MOT_PROCESSEUR = "i686";
#elif defined(__arm__)
constexpr const char* MOT_PROCESSEUR = "armv7";
#else
constexpr const char* MOT_PROCESSEUR = "unknown";
#endif

std::string texte_errno(int code) { return texte_erreur_systeme(code); }

// Lance le programme (cherché dans PATH) et attend sa fin.
ResultatVide executer_et_attendre(const std::vector<std::string>& argv) {
  auto args = tableau_c(argv);
  // Sans les variables que le moteur pose pour lui-même.
  const auto env = environnement_enfant();
  auto envp = tableau_c(env);
  pid_t pid = 0;
  int r = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data());
  if (r != 0) return echec("lancement de " + argv[0] + " : " + texte_errno(r));
  int statut = 0;
  while (::waitpid(pid, &statut, 0) < 0) {
    if (errno != EINTR) return echec("attente de " + argv[0] + " : " + texte_errno(errno));
  }
  if (WIFEXITED(statut) && WEXITSTATUS(statut) == 0) return {};
  if (WIFEXITED(statut)) return echec(argv[0] + " a échoué (code " + std::to_string(WEXITSTATUS(statut)) + ")");
  return echec(argv[0] + " s'est terminé anormalement");
}

std::vector<std::pair<std::string, std::string>> entetes(std::string accept) {
  return {{"Accept", std::move(accept)}};
}

http::Requete requete_du_service(std::string url, std::string accept, const Reglages& r,
                                 std::chrono::seconds delai_total) {
  http::Requete requete;
  requete.url = std::move(url);
  requete.entetes = entetes(std::move(accept));
  requete.user_agent = agent_utilisateur(r);
  requete.debit_minimal = http::DebitMinimal{r.bornes.debit_minimal, r.bornes.fenetre_debit};
  requete.delai_total = delai_total;
  return requete;
}

// Dossier temporaire du téléchargement, retiré avec tout ce qu'il contient
// quand rien n'en sort (dpkg a fini, ou une étape a échoué).
struct DossierProvisoire {
  fs::path chemin;
  ~DossierProvisoire() {
    std::error_code ec;
    if (!chemin.empty()) fs::remove_all(chemin, ec);
  }
};

struct Descripteur {
  int fd = -1;
  ~Descripteur() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Resultat<Reglages> reglages(const Description& description) {
  if (description.points_mise_a_jour.empty()) return echec("aucun point de mise à jour");
  auto texte_cle = minisign::base64_decoder(description.cle_publique);
  if (!texte_cle) return echec("clé de mise à jour : " + texte_cle.error());
  if (auto cle = minisign::lire_cle_publique(*texte_cle); !cle)
    return echec("clé de mise à jour : " + cle.error());
  Reglages r;
  r.points = description.points_mise_a_jour;
  r.cle_publique = description.cle_publique;
  r.version_courante = description.version;
  r.nom_application = description.nom_produit;
  r.marqueur_installateur = description.marqueur_installateur;
  r.mot_systeme = MOT_SYSTEME;
  r.mot_processeur = MOT_PROCESSEUR;
  return r;
}

Resultat<std::optional<MiseAJour>> verifier(const Reglages& reglages) {
  std::optional<std::string> erreur_retenue;
  std::optional<Manifeste> manifeste;
  for (const auto& point : reglages.points) {
    auto adresse = adresse_point(point, reglages);
    if (!adresse) return echec(adresse.error());
    auto requete = requete_du_service(*adresse, "application/json", reglages, reglages.bornes.delai_manifeste);
    requete.taille_max = reglages.bornes.taille_manifeste;
    requete.corps_des_succes_seuls = true;
    auto reponse = http::get(requete);
    if (!reponse) {
      erreur_retenue = reponse.error().texte;
      continue;
    }
    if (reponse->statut < 200 || reponse->statut > 299) continue;
    if (reponse->statut == 204) return std::optional<MiseAJour>{};
    auto lu = lire_manifeste(reponse->corps);
    if (!lu) {
      if (lu.error().pas_json) return echec(lu.error().texte);
      erreur_retenue = lu.error().texte;
      continue;
    }
    erreur_retenue.reset();
    manifeste = std::move(*lu);
    break;
  }
  if (erreur_retenue) return echec(*erreur_retenue);
  if (!manifeste) return echec("aucun manifeste de mise à jour");
  auto paquet = choisir_paquet(*manifeste, reglages);
  if (!paquet) return echec(paquet.error());
  if (comparer_pour_mise_a_jour(manifeste->version, reglages.version_courante) <= 0)
    return std::optional<MiseAJour>{};
  MiseAJour m;
  m.version = manifeste->version.texte();
  m.version_courante = reglages.version_courante.texte();
  m.url = std::move(paquet->url);
  m.signature = std::move(paquet->signature);
  m.notes = std::move(manifeste->notes);
  m.date = std::move(manifeste->date);
  m.reglages = reglages;
  return std::optional<MiseAJour>{std::move(m)};
}

ResultatVide telecharger_et_installer(const MiseAJour& mise_a_jour,
                                      const std::vector<std::string>& arguments_coquille) {
  // Le texte de version entre dans des noms de fichiers : il doit en être une.
  auto version = Version::analyser(mise_a_jour.version);
  if (!version || mise_a_jour.version.size() > LONGUEUR_MAX_VERSION)
    return echec("version de mise à jour invalide");
  const Reglages& r = mise_a_jour.reglages;
  // La forme de la signature décide de la borne du téléchargement.
  auto pre_hachee = minisign::signature_pre_hachee_base64(mise_a_jour.signature);
  if (!pre_hachee) return echec(pre_hachee.error());

  // Le paquet va droit dans un fichier anonyme (O_TMPFILE, 0600) du dossier
  // temporaire : la mémoire ne dépend pas de sa taille, et une coquille
  // quittée ou tuée en plein téléchargement n'y laisse rien. Il ne prend un
  // nom, dans un dossier 0700 neuf, qu'une fois sa signature vérifiée.
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return echec("dossier temporaire introuvable : " + ec.message());
  DossierProvisoire dossier;
  std::string modele;  // nom du fichier du téléchargement, sans O_TMPFILE
  Descripteur paquet{::open(base.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)};
  if (paquet.fd < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      return echec("fichier du téléchargement : " + texte_errno(errno));
    // Système de fichiers sans fichiers anonymes : un fichier nommé dans le
    // dossier privé, retiré en cas d'échec.
    auto cree = creer_dossier_temporaire(prefixe_dossier(r.nom_application, mise_a_jour.version));
    if (!cree) return echec(cree.error());
    dossier.chemin = *cree;
    modele = (dossier.chemin / "telechargement-XXXXXX").string();
    paquet.fd = ::mkostemp(modele.data(), O_CLOEXEC);
    if (paquet.fd < 0) return echec("fichier du téléchargement : " + texte_errno(errno));
  }

  auto requete = requete_du_service(mise_a_jour.url, "application/octet-stream", r, r.bornes.delai_paquet);
  requete.corps_des_succes_seuls = true;
  // Bornée dans les deux formes : un paquet sans fin ne remplit pas TMPDIR.
  requete.taille_max =
      *pre_hachee ? r.bornes.taille_paquet : std::min(r.bornes.taille_paquet, r.bornes.taille_paquet_herite);
  std::optional<std::string> erreur_ecriture;
  requete.recepteur = [&](std::span<const char> morceau) {
    auto e = ecrire_tout(paquet.fd, std::string_view(morceau.data(), morceau.size()));
    if (!e) erreur_ecriture = "écriture du paquet : " + e.error();
    return e.has_value();
  };
  auto reponse = http::get(requete);
  if (erreur_ecriture) return echec(*erreur_ecriture);
  if (!reponse) return echec(reponse.error().texte);
  if (reponse->statut < 200 || reponse->statut > 299)
    return echec("téléchargement : statut " + std::to_string(reponse->statut));

  if (auto v = minisign::verifier_fichier_base64(paquet.fd, r.cle_publique, mise_a_jour.signature,
                                                 r.bornes.taille_paquet_herite);
      !v)
    return echec(v.error());

  std::array<std::uint8_t, 64> tete{};
  const ssize_t lus = ::pread(paquet.fd, tete.data(), tete.size(), 0);
  if (lus < 0) return echec("lecture du paquet : " + texte_errno(errno));
  auto genre = genre_paquet(std::span<const std::uint8_t>(tete.data(), static_cast<std::size_t>(lus)));
  if (!genre) return echec(genre.error());
  (void)arguments_coquille;  // n'atteignent que les installateurs Windows
  // Installateurs Windows : preparer_installateur_windows (windows/) puis le
  // lancement du moteur Windows ; ici rien n'est lancé qu'on ne saurait pas
  // lancer.
  if (*genre != GenrePaquet::Debian) return echec("installateur Windows non pris en charge ici");

  if (dossier.chemin.empty()) {
    auto cree = creer_dossier_temporaire(prefixe_dossier(r.nom_application, mise_a_jour.version));
    if (!cree) return echec(cree.error());
    dossier.chemin = *cree;
  }
  const fs::path fichier = dossier.chemin / nom_installateur(r.nom_application, mise_a_jour.version, "deb");
  if (::fsync(paquet.fd) != 0) return echec("écriture du paquet : " + texte_errno(errno));
  const int nomme = modele.empty() ? ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(paquet.fd)).c_str(),
                                              AT_FDCWD, fichier.c_str(), AT_SYMLINK_FOLLOW)
                                   : ::rename(modele.c_str(), fichier.c_str());
  if (nomme != 0) return echec("écriture du paquet : " + texte_errno(errno));

  // Seuls les octets sont signés : un ancien paquet signé offert sous une
  // autre version est refusé comme une mauvaise signature ; la révision
  // Debian (0.4.2-1) n'entre pas dans la comparaison.
  auto version_paquet = version_du_paquet_debian(fichier.string());
  if (!version_paquet) return echec(version_paquet.error());
  if (auto v = verifier_version_paquet(*version_paquet, mise_a_jour.version); !v) return v;

  // dpkg (root) lit le fichier malgré le dossier 0700 ; le dossier est retiré
  // quand il a fini.
  return executer_et_attendre({"pkexec", "dpkg", "-i", fichier.string()});
}

ResultatVide telecharger_et_installer(const Application& app, const MiseAJour& mise_a_jour) {
  const auto& arguments = app.arguments();
  std::vector<std::string> arguments_coquille;
  if (!arguments.empty()) arguments_coquille.assign(arguments.begin() + 1, arguments.end());
  return telecharger_et_installer(mise_a_jour, arguments_coquille);
}

}  // namespace plateforme::majour
