/*
 * Download naming rules. nom_sur cleans a name proposed by the server; nom_libre and publier find
 * a free name and move the finished temporary there without replacing anything. Temporaries get a
 * fixed hidden pattern that est_temporaire recognises and nettoyer_temporaires removes once stale.
 * publier calls nom_libre repeatedly because a name found free can be taken before the rename; the
 * exclusive rename, or an exclusive create where that is unavailable, makes the final decision.
 */
#include "plateforme/systeme/telechargement.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "plateforme/systeme/erreur.hpp"
#include "plateforme/texte/utf8.hpp"

namespace plateforme::telechargement {

namespace {

constexpr std::size_t OCTETS_MAX = 200;
constexpr unsigned ESSAIS_MAX = 10000;

// Coupe t à au plus n octets sans couper un caractère (t est bien formé).
std::string_view couper(std::string_view t, std::size_t n) {
  if (t.size() <= n) return t;
  while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;
  return t.substr(0, n);
}

// Base et extension (point compris) ; un point en tête n'ouvre pas d'extension.
std::pair<std::string_view, std::string_view> scinder(std::string_view nom) {
  auto point = nom.rfind('.');
  // ".bashrc" has no extension, and "a.tar.gz" splits into "a.tar" and ".gz".
  if (point == std::string_view::npos || point == 0) return {nom, {}};
  return {nom.substr(0, point), nom.substr(point)};
}

}  // namespace

std::string nom_sur(std::string_view propose) {
  std::string n;
  for (char32_t c : decoder_utf8(propose)) {
    // C0 and C1 controls, DEL, the line and paragraph separators and REMPLACEMENT are dropped, and
    // both kinds of slash become '_' so the name cannot leave the folder.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029 || c == REMPLACEMENT)
      continue;
    if (c == '/' || c == '\\') c = '_';
    ajouter_utf8(n, c);
  }
  // Leading dots and spaces are removed: ".hidden" becomes "hidden", and ".." is erased entirely,
  // so the default name is used.
  auto debut = n.find_first_not_of(". ");
  n.erase(0, debut == std::string::npos ? n.size() : debut);
  while (!n.empty() && (n.back() == ' ' || n.back() == '.')) n.pop_back();
  // A name is shortened only past 200 bytes. An extension longer than 50 bytes is dropped;
  // otherwise the base is cut to leave room for it, so a 300-byte base with ".pdf" keeps 196 bytes
  // of base.
  if (n.size() > OCTETS_MAX) {
    auto [base, ext] = scinder(n);
    if (ext.size() > OCTETS_MAX / 4) ext = {};
    n = std::string(couper(base, OCTETS_MAX - ext.size())) + std::string(ext);
  }
  if (n.empty()) n = NOM_PAR_DEFAUT;
  return n;
}

Resultat<std::string> nom_libre(std::string_view nom, const std::function<bool(const std::string&)>& pris) {
  std::string candidat(nom);
  if (!pris(candidat)) return candidat;
  auto [base, ext] = scinder(nom);
  for (unsigned i = 1; i <= ESSAIS_MAX; ++i) {
    // The number goes before the extension: "rapport.pdf" gives "rapport (1).pdf", then "rapport
    // (2).pdf".
    candidat = std::string(base) + " (" + std::to_string(i) + ")" + std::string(ext);
    if (!pris(candidat)) return candidat;
  }
  return echec("aucun nom libre pour " + std::string(nom));
}

std::uint64_t reserve(std::uint64_t taille_totale) {
  constexpr std::uint64_t GIO = std::uint64_t{1} << 30;
  // Integer division by 20, capped at 1 GiB: 10 GiB leaves 512 MiB free, and 100 GiB leaves 1 GiB.
  return std::min(taille_totale / 20, GIO);
}

Resultat<std::string> publier(const std::string& temporaire, const std::string& dossier, std::string_view nom) {
  auto pris = [&](const std::string& n) {
    struct stat st;
    // Any lstat failure other than ENOENT counts as taken, so a name is offered only when it is
    // known to be absent; lstat also sees dangling symlinks.
    return lstat((dossier + "/" + n).c_str(), &st) == 0 || errno != ENOENT;
  };
  // Gives up after 100 rounds lost to other writers taking the chosen name.
  for (unsigned course = 0; course < 100; ++course) {
    auto libre = nom_libre(nom, pris);
    if (!libre) return libre;
    std::string cible = dossier + "/" + *libre;
    if (renameat2(AT_FDCWD, temporaire.c_str(), AT_FDCWD, cible.c_str(), RENAME_NOREPLACE) == 0) return libre;
    if (errno == EEXIST) continue;  // pris entre-temps : le suivant
    // EINVAL or ENOSYS means the exclusive rename is unavailable here; any other error is final.
    if (errno != EINVAL && errno != ENOSYS) return echec_systeme(errno);
    // Système de fichiers sans renommage exclusif : le nom est d'abord
    // réservé par une création exclusive, puis le fichier renommé sur notre
    // propre réservation.
    int fd = open(cible.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return echec_systeme(errno);
    }
    close(fd);
    // The rename overwrites only our own empty placeholder; if the rename fails, the placeholder
    // is removed.
    if (std::rename(temporaire.c_str(), cible.c_str()) == 0) return libre;
    int e = errno;
    unlink(cible.c_str());
    return echec_systeme(e);
  }
  return echec("aucun nom libre pour " + std::string(nom));
}

namespace {
constexpr std::string_view PREFIXE_TEMPORAIRE = ".orniq-";
constexpr std::string_view SUFFIXE_TEMPORAIRE = ".part";
}  // namespace

std::string nom_temporaire(std::string_view uuid) {
  return std::string(PREFIXE_TEMPORAIRE) + std::string(uuid) + std::string(SUFFIXE_TEMPORAIRE);
}

bool est_temporaire(std::string_view nom) {
  if (!nom.starts_with(PREFIXE_TEMPORAIRE) || !nom.ends_with(SUFFIXE_TEMPORAIRE)) return false;
  nom.remove_prefix(PREFIXE_TEMPORAIRE.size());
  nom.remove_suffix(SUFFIXE_TEMPORAIRE.size());
  // 36 characters, with dashes at 8, 13, 18 and 23 and lowercase hex everywhere else: the
  // canonical UUID layout that nom_temporaire is given.
  if (nom.size() != 36) return false;
  for (std::size_t i = 0; i < nom.size(); ++i) {
    char c = nom[i];
    bool tiret = i == 8 || i == 13 || i == 18 || i == 23;
    if (tiret ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void nettoyer_temporaires(const std::string& dossier, std::chrono::seconds age) {
  DIR* d = opendir(dossier.c_str());
  if (!d) return;
  // Files last modified at or before now minus age are stale; newer ones may belong to a download
  // still running.
  const std::time_t limite = std::time(nullptr) - age.count();
  while (const dirent* e = readdir(d)) {
    if (!est_temporaire(e->d_name)) continue;
    struct stat st;
    // With AT_SYMLINK_NOFOLLOW a symlink is judged as itself, so it fails the regular-file test.
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != getuid() || st.st_mtime > limite) continue;
    unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

}  // namespace plateforme::telechargement
