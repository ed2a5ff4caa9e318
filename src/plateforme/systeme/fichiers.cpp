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

// Nom des temporaires d'un fichier : « .<nom>. » suivi de six caractères.
std::string prefixe_temporaire(const std::filesystem::path& chemin) {
  return "." + chemin.filename().string() + ".";
}

}  // namespace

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
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return echec_systeme(errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return echec_systeme(code);
  }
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
  std::filesystem::create_directories(dossier, ec);
  if (ec) return echec_systeme(ec.value());
  // Chaque écriture a son propre temporaire : deux écrivains simultanés ne
  // se mélangent pas, le dernier renommage l'emporte entier.
  std::string temporaire = (dossier / (prefixe_temporaire(p) + "XXXXXX")).string();
  const int fd = ::mkostemp(temporaire.data(), O_CLOEXEC);
  if (fd < 0) return echec_systeme(errno);
  (void)::flock(fd, LOCK_EX | LOCK_NB);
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
  if (::fsync(fd) != 0) return abandonner(errno);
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
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  if (ec) return echec_systeme(ec.value());
  if (::mkdir(chemin.c_str(), 0700) != 0 && errno != EEXIST) return echec_systeme(errno);
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return echec_systeme(errno);
  struct stat st {};
  int code = 0;
  if (::fstat(fd, &st) != 0)
    code = errno;
  else if (st.st_uid == ::geteuid() && (st.st_mode & 07077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0)
    code = errno;
  ::close(fd);
  if (code != 0) return echec_systeme(code);
  return {};
}

void nettoyer_temporaires_abandonnes(const std::string& chemin) {
  const std::filesystem::path p(chemin);
  const std::filesystem::path dossier = p.parent_path().empty() ? "." : p.parent_path();
  std::error_code ec;
  std::filesystem::directory_iterator it(dossier, ec);
  if (ec) return;
  const std::string prefixe = prefixe_temporaire(p);
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string nom = it->path().filename().string();
    if (!nom.starts_with(prefixe)) continue;
    const std::string temporaire = it->path().string();
    const int fd = ::open(temporaire.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) continue;
    struct stat st {};
    // Un fichier ordinaire que personne ne tient : reste d'une écriture tuée.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlink(temporaire.c_str());
    ::close(fd);
  }
}

Resultat<std::string> creer_dossier_temporaire(std::string_view prefixe) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return echec("dossier temporaire introuvable : " + ec.message());
  std::string modele = (base / (std::string(prefixe) + "XXXXXX")).string();
  if (::mkdtemp(modele.data()) == nullptr)
    return echec("création du dossier temporaire : " + texte_erreur_systeme(errno));
  return modele;
}

Resultat<std::string> dossier_configuration_utilisateur() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && x[0] == '/') return std::string(x);
  const char* maison = std::getenv("HOME");
  std::string m = maison != nullptr ? maison : "";
  if (m.empty() || m.front() != '/') {
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) m = pw->pw_dir;
  }
  if (m.empty() || m.front() != '/') return echec("dossier personnel introuvable");
  return m + "/.config";
}

}  // namespace plateforme::inline systeme
