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
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace orniq {

namespace {

namespace fs = std::filesystem;

// Texte d'une erreur d'E/S : le message du système puis « (os error N) ».
std::string texte_erreur_systeme(int code) {
  char tampon[256];
  // Version GNU : rend un pointeur, pas forcément vers le tampon.
  const char* message = strerror_r(code, tampon, sizeof tampon);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::unexpected<std::string> echec_systeme(int code) { return plateforme::echec(texte_erreur_systeme(code)); }

std::string chemin_fichier(const std::string& dossier) {
  return (fs::path(dossier) / NOM_FICHIER_CONFIGURATION).string();
}

bool utf8_valide(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto o = static_cast<unsigned char>(s[i]);
    std::size_t n;
    if (o < 0x80) {
      ++i;
      continue;
    }
    if (o >= 0xC2 && o <= 0xDF) n = 2;
    else if (o >= 0xE0 && o <= 0xEF) n = 3;
    else if (o >= 0xF0 && o <= 0xF4) n = 4;
    else return false;
    if (i + n > s.size()) return false;
    const auto o1 = static_cast<unsigned char>(s[i + 1]);
    // Bornes du second octet : ni forme trop longue, ni substitut, ni au-delà de U+10FFFF.
    if ((o == 0xE0 && o1 < 0xA0) || (o == 0xED && o1 > 0x9F) || (o == 0xF0 && o1 < 0x90) || (o == 0xF4 && o1 > 0x8F)) {
      return false;
    }
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// Lit tout un fichier ordinaire d'au plus TAILLE_MAX_CONFIGURATION octets ;
// rien pour tout le reste (absent, dossier, tube nommé qui bloquerait, erreur
// de lecture, trop grand, même s'il grandit pendant la lecture).
std::optional<std::string> lire_fichier(const std::string& chemin) {
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> contenu;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uintmax_t>(st.st_size) <= TAILLE_MAX_CONFIGURATION) {
    std::string texte;
    char tampon[8192];
    for (;;) {
      const ssize_t n = ::read(fd, tampon, sizeof tampon);
      if (n > 0) {
        texte.append(tampon, static_cast<std::size_t>(n));
        if (texte.size() > TAILLE_MAX_CONFIGURATION) break;
      } else if (n == 0) {
        contenu = std::move(texte);
        break;
      } else if (errno != EINTR) {
        break;
      }
    }
  }
  ::close(fd);
  return contenu;
}

bool tout_ecrire(int fd, std::string_view texte) {
  while (!texte.empty()) {
    const ssize_t n = ::write(fd, texte.data(), texte.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    texte.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<Configuration> charger_configuration(const std::string& dossier) {
  auto texte = lire_fichier(chemin_fichier(dossier));
  // Une marque d'ordre des octets reste en tête du texte : le lecteur la refuse.
  if (!texte || !utf8_valide(*texte)) return std::nullopt;
  auto c = lire_configuration(*texte);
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

  const std::string texte = ecrire_configuration_indentee(c);
  std::string temporaire = (fs::path(dossier) / ".config.json.XXXXXX").string();
  const int fd = ::mkostemp(temporaire.data(), O_CLOEXEC);
  if (fd < 0) return echec_systeme(errno);
  // Tenu jusqu'à la fermeture : dit au nettoyage du démarrage qu'un écrivain
  // est encore là.
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  auto abandonner = [&](int code) {
    ::close(fd);
    ::unlink(temporaire.c_str());
    return echec_systeme(code);
  };
  if (!tout_ecrire(fd, texte)) return abandonner(errno);
  if (::fsync(fd) != 0) return abandonner(errno);
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temporaire.c_str());
    return echec_systeme(code);
  }
  if (::rename(temporaire.c_str(), chemin.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporaire.c_str());
    return echec_systeme(code);
  }
  // Le renommage lui-même doit survivre à une coupure : on vide le dossier.
  const int dfd = ::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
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
