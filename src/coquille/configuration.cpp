// "config.json" : lecture tolérante (tout problème = pas d'appairage),
// écriture par remplacement atomique.
//
// Aucun verrou ne garde le fichier et plusieurs tâches peuvent l'écrire en
// même temps : chaque écriture passe par son propre fichier temporaire dans le
// même dossier, vidé sur le disque puis renommé par-dessus "config.json". Le
// renommage étant atomique, un lecteur, un plantage ou un arrêt brutal à tout
// instant voit l'ancien appairage complet, ou aucun, jamais un mélange.
#include "coquille/configuration.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "plateforme/systeme/erreur.hpp"
#include "plateforme/systeme/fichiers.hpp"
#include "plateforme/texte/utf8.hpp"

namespace orniq {

namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> echec_systeme(int code) {
  return plateforme::echec(plateforme::texte_erreur_systeme(code));
}

std::string chemin_fichier(const std::string& dossier) {
  return (fs::path(dossier) / NOM_FICHIER_CONFIGURATION).string();
}

bool deja_ecrit(const std::string& chemin, std::string_view texte, mode_t mode) {
  struct stat st {};
  if (::stat(chemin.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) != mode ||
      st.st_uid != ::geteuid())
    return false;
  auto present = plateforme::lire_fichier_ordinaire(chemin, texte.size() + 1);
  return present && *present && **present == texte;
}

}  // namespace

std::optional<Configuration> charger_configuration(const std::string& dossier) {
  auto texte = plateforme::lire_fichier_ordinaire(chemin_fichier(dossier), TAILLE_MAX_CONFIGURATION);
  // Une marque d'ordre des octets reste en tête du texte : le lecteur la refuse.
  if (!texte || !*texte || !plateforme::utf8_valide(**texte)) return std::nullopt;
  auto c = lire_configuration(**texte);
  if (!c) return std::nullopt;
  return std::move(*c);
}

plateforme::ResultatVide enregistrer_configuration(const std::string& dossier, const Configuration& c) {
  std::error_code ec;
  fs::create_directories(dossier, ec);
  if (ec) return echec_systeme(ec.value());

  const std::string chemin = chemin_fichier(dossier);
  // Un "config.json" que l'utilisateur a mis en lecture seule n'est pas
  // remplacé en douce par le renommage : on respecte son refus d'écriture.
  {
    const int fd = ::open(chemin.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
      ::close(fd);
    } else if (errno != ENOENT) {
      return echec_systeme(errno);
    }
  }

  // Droits par défaut d'un fichier temporaire : l'appairage ne regarde que
  // son propriétaire.
  std::string texte = ecrire_configuration_indentee(c);
  // Déjà sur le disque, octet pour octet et avec ces droits (chaque
  // reconnexion réécrit le même appairage) : le remplacement, et ses deux
  // vidages sur le disque sur le chemin de la navigation, ne changeraient rien.
  if (deja_ecrit(chemin, texte, 0600)) return {};
  return plateforme::ecrire_atomiquement(chemin, texte, 0600);
}

plateforme::ResultatVide supprimer_configuration(const std::string& dossier) {
  if (::unlink(chemin_fichier(dossier).c_str()) != 0 && errno != ENOENT) return echec_systeme(errno);
  return {};
}

void nettoyer_temporaires(const std::string& dossier) {
  std::error_code ec;
  fs::directory_iterator it(dossier, ec);
  if (ec) return;
  const std::string prefixe = std::string(".") + NOM_FICHIER_CONFIGURATION + ".";
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string nom = it->path().filename().string();
    if (!nom.starts_with(prefixe)) continue;
    const std::string chemin = it->path().string();
    const int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) continue;
    struct stat st {};
    // Un fichier ordinaire que personne ne tient : reste d'une écriture tuée.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlink(chemin.c_str());
    ::close(fd);
  }
}

}  // namespace orniq
