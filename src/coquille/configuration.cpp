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

using plateforme::echec_systeme;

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
  // Recréé privé s'il a disparu depuis le démarrage.
  if (auto r = plateforme::preparer_dossier_prive(dossier); !r) return r;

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
  plateforme::nettoyer_temporaires_abandonnes(chemin_fichier(dossier));
}

}  // namespace orniq
