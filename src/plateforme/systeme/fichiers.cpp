/*
 * POSIX helpers for the user's files: bounded reads of regular files, atomic replacement through a
 * locked temporary made for each write, removal of temporaries left by killed writers, private
 * directory setup and locating the config directory. ecrire_atomiquement names its temporary with
 * a dot, the target name, ".orniq-" and six mkstemp characters, the exact shape est_temporaire_de
 * accepts. It holds an flock on that temporary while writing, and nettoyer_temporaires_abandonnes
 * relies on the shape and the lock to tell an abandoned temporary from a live one. Failures come
 * back as system error text through echec_systeme; the cleanup alone reports nothing.
 */
#include "plateforme/systeme/fichiers.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "plateforme/systeme/erreur.hpp"

namespace plateforme::inline systeme {

namespace {

constexpr std::string_view MARQUE_TEMPORAIRE = ".orniq-";
constexpr std::size_t LONGUEUR_ALEATOIRE = 6;  // les « XXXXXX » de mkstemp

bool caractere_de_mkstemp(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool est_temporaire_de(std::string_view candidat, std::string_view nom) {
  if (nom.empty()) return false;
  // The length is checked first: for nom "config.json" (11 bytes) only a name of 1+11+7+6 = 25
  // bytes can match, so longer editor backups fail before any comparison.
  if (candidat.size() != 1 + nom.size() + MARQUE_TEMPORAIRE.size() + LONGUEUR_ALEATOIRE) return false;
  if (candidat.front() != '.') return false;
  candidat.remove_prefix(1);
  if (!candidat.starts_with(nom)) return false;
  candidat.remove_prefix(nom.size());
  if (!candidat.starts_with(MARQUE_TEMPORAIRE)) return false;
  candidat.remove_prefix(MARQUE_TEMPORAIRE.size());
  for (char c : candidat)
    if (!caractere_de_mkstemp(c)) return false;
  return true;
}

void nettoyer_temporaires_abandonnes(const std::string& chemin) {
  const std::filesystem::path p(chemin);
  // A bare file name has an empty parent, so the current directory is used instead.
  const std::string dossier = p.parent_path().empty() ? "." : p.parent_path().string();
  const std::string nom = p.filename().string();
  // This directory descriptor anchors the openat, fstatat and unlinkat calls, so each step acts on
  // an entry of this same directory.
  const int dfd = ::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  std::error_code ec;
  std::filesystem::directory_iterator it(dossier, ec);
  // An iteration error ends the loop quietly, since cleanup never reports failure.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string entree = it->path().filename().string();
    if (!est_temporaire_de(entree, nom)) continue;
    // Ouvert sans suivre de lien symbolique ni bloquer sur un tube : ce qui
    // est jugé est ce qui serait effacé.
    const int fd = ::openat(dfd, entree.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) continue;
    struct stat st {};
    // Un second lien est un fichier que quelqu'un a voulu garder ; un
    // écrivain vivant tient son temporaire verrouillé.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Le nom désigne encore ce fichier-là au moment de l'effacer.
      struct stat actuel {};
      // Device and inode are read again by name just before unlinking, so a file swapped in under
      // the same name after the checks is left alone.
      if (::fstatat(dfd, entree.c_str(), &actuel, AT_SYMLINK_NOFOLLOW) == 0 && actuel.st_dev == st.st_dev &&
          actuel.st_ino == st.st_ino)
        ::unlinkat(dfd, entree.c_str(), 0);
    }
    ::close(fd);
  }
  ::close(dfd);
}

// A short write advances the view by n bytes and loops; EINTR retries without consuming any bytes.
ResultatVide ecrire_tout(int fd, std::string_view octets) {
  while (!octets.empty()) {
    const ssize_t n = ::write(fd, octets.data(), octets.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return echec_systeme(errno);
    }
    octets.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Resultat<std::optional<std::string>> lire_fichier_ordinaire(const std::string& chemin, std::size_t taille_max) {
  // O_NONBLOCK : ouvrir un tube nommé ne doit pas attendre un écrivain.
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // A missing file, or a path component that is not a directory, counts as absent rather than as
    // an error.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return echec_systeme(errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return echec_systeme(code);
  }
  // The size from fstat is only a first filter; the read loop enforces taille_max again because
  // the file can grow while it is read.
  if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > taille_max) {
    ::close(fd);
    return std::optional<std::string>{};
  }
  std::string contenu;
  char tampon[8192];
  for (;;) {
    const ssize_t n = ::read(fd, tampon, sizeof tampon);
    if (n > 0) {
      contenu.append(tampon, static_cast<std::size_t>(n));
      // Reading stops as soon as the accumulated content passes the limit, and nothing is returned
      // rather than a truncated file.
      if (contenu.size() > taille_max) {
        ::close(fd);
        return std::optional<std::string>{};
      }
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int code = errno;
      ::close(fd);
      return echec_systeme(code);
    }
  }
  ::close(fd);
  return std::optional<std::string>{std::move(contenu)};
}

ResultatVide ecrire_atomiquement(const std::string& chemin, std::string_view contenu, mode_t mode) {
  const std::filesystem::path p(chemin);
  const std::filesystem::path dossier = p.parent_path();
  std::error_code ec;
  // Missing parent directories are created first, because the temporary must live in the target's
  // own directory for the rename to be atomic.
  std::filesystem::create_directories(dossier, ec);
  if (ec) return echec_systeme(ec.value());
  // Chaque écriture a son propre temporaire : deux écrivains simultanés ne
  // se mélangent pas, le dernier renommage l'emporte entier.
  std::string temporaire =
      (dossier / ("." + p.filename().string() + std::string(MARQUE_TEMPORAIRE) + "XXXXXX")).string();
  // mkostemp replaces the trailing XXXXXX in place, which is why the name is built in a mutable
  // std::string; O_CLOEXEC keeps the descriptor out of launched programs.
  const int fd = ::mkostemp(temporaire.data(), O_CLOEXEC);
  if (fd < 0) return echec_systeme(errno);
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  // Shared exit for failures after creation. errno is evaluated as the argument before close and
  // unlink can change it.
  auto abandonner = [&](int code) {
    ::close(fd);
    ::unlink(temporaire.c_str());
    return echec_systeme(code);
  };
  if (::fchmod(fd, mode) != 0) return abandonner(errno);
  if (auto e = ecrire_tout(fd, contenu); !e) {
    ::close(fd);
    ::unlink(temporaire.c_str());
    return e;
  }
  // fsync comes before the rename, so the target name never points to content that is not yet on
  // disk.
  if (::fsync(fd) != 0) return abandonner(errno);
  // close can report a delayed write error, so its result is checked before the rename.
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temporaire.c_str());
    return echec_systeme(code);
  }
  if (std::rename(temporaire.c_str(), chemin.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporaire.c_str());
    return echec_systeme(code);
  }
  const std::string d = dossier.empty() ? "." : dossier.string();
  // Syncing the directory makes the rename itself durable; failing to open the directory is not an
  // error, since the file is already in place.
  const int dfd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

ResultatVide preparer_dossier_prive(const std::string& chemin) {
  const std::filesystem::path p(chemin);
  std::error_code ec;
  // Parents get ordinary permissions; only the final directory is created with 0700.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  if (ec) return echec_systeme(ec.value());
  // EEXIST is accepted, and an existing directory is narrowed below instead; a path that is not a
  // directory then fails at the open.
  if (::mkdir(chemin.c_str(), 0700) != 0 && errno != EEXIST) return echec_systeme(errno);
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return echec_systeme(errno);
  struct stat st {};
  int code = 0;
  // The mask 07077 covers setuid, setgid, sticky and all group and other bits. If any of them is
  // set and the owner is us, only the owner bits are kept: 0755 becomes 0700, while 0500 matches
  // nothing and stays 0500.
  if (::fstat(fd, &st) != 0)
    code = errno;
  else if (st.st_uid == ::geteuid() && (st.st_mode & 07077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0)
    code = errno;
  ::close(fd);
  if (code != 0) return echec_systeme(code);
  return {};
}

Resultat<std::string> creer_dossier_temporaire(std::string_view prefixe) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return echec("dossier temporaire introuvable : " + ec.message());
  // mkdtemp fills the six X characters in place and creates the directory with mode 0700.
  std::string modele = (base / (std::string(prefixe) + "XXXXXX")).string();
  if (::mkdtemp(modele.data()) == nullptr)
    return echec("création du dossier temporaire : " + texte_erreur_systeme(errno));
  return modele;
}

Resultat<std::string> dossier_configuration_utilisateur() {
  // A relative XDG_CONFIG_HOME is ignored.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && x[0] == '/') return std::string(x);
  const char* maison = std::getenv("HOME");
  std::string m = maison != nullptr ? maison : "";
  // An unset, empty or relative HOME falls back to the password database entry for the real uid.
  if (m.empty() || m.front() != '/') {
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) m = pw->pw_dir;
  }
  if (m.empty() || m.front() != '/') return echec("dossier personnel introuvable");
  return m + "/.config";
}

}  // namespace plateforme::inline systeme
