/*
 * Turns a verified Windows package held in memory into an installer on disk, inside a fresh
 * temporary folder, and builds its launch command. preparer_installateur_windows checks the
 * version, creates the folder, then either extracts a ZIP through extraire_zip or writes the bytes
 * as a .msi or .exe file with ecrire_fichier. It then builds the command with ligne_msi or
 * ligne_nsis. Any failure after the folder exists removes the folder with everything in it.
 */
#include "plateforme/majour/windows/preparation.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "plateforme/majour/windows/zip.hpp"
#include "plateforme/noyau/version.hpp"
#include "plateforme/systeme/erreur.hpp"
#include "plateforme/systeme/fichiers.hpp"

namespace plateforme::majour {

namespace {

namespace fs = std::filesystem;

ResultatVide ecrire_fichier(const fs::path& chemin, std::span<const std::uint8_t> octets) {
  // O_EXCL makes the call fail if the file already exists, so an existing file is never
  // overwritten.
  const int fd = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return echec("écriture de l'installateur : " + texte_erreur_systeme(errno));
  if (auto e = ecrire_tout(fd, std::string_view(reinterpret_cast<const char*>(octets.data()), octets.size()));
      !e) {
    ::close(fd);
    return echec("écriture de l'installateur : " + e.error());
  }
  // fsync runs first and close always runs. The first error of the two is the one reported.
  int erreur = ::fsync(fd) != 0 ? errno : 0;
  if (::close(fd) != 0 && erreur == 0) erreur = errno;
  if (erreur != 0) return echec("écriture de l'installateur : " + texte_erreur_systeme(erreur));
  return {};
}

}  // namespace

Resultat<InstallateurPret> preparer_installateur_windows(std::span<const std::uint8_t> octets, GenrePaquet genre,
                                                         const MiseAJour& mise_a_jour,
                                                         const std::vector<std::string>& arguments_coquille,
                                                         const std::optional<std::string>& racine_systeme) {
  // The version is checked before any folder is created, because it becomes part of the folder and
  // file names.
  if (!Version::analyser(mise_a_jour.version)) return echec("version de mise à jour invalide");
  if (genre == GenrePaquet::Debian) return echec("un paquet Debian n'est pas un installateur Windows");
  const Reglages& r = mise_a_jour.reglages;
  auto cree = creer_dossier_temporaire(prefixe_dossier(r.nom_application, mise_a_jour.version));
  if (!cree) return echec(cree.error());
  const fs::path dossier = *cree;
  auto abandon = [&](std::string texte) -> Resultat<InstallateurPret> {
    std::error_code ec;
    fs::remove_all(dossier, ec);
    return echec(std::move(texte));
  };
  std::string fichier;
  if (genre == GenrePaquet::Zip) {
    auto extrait = extraire_zip(octets, dossier.string());
    if (!extrait) return abandon(extrait.error());
    fichier = extrait->first;
    // The ZIP genre is replaced by the genre of the chosen entry, so the command matches the real
    // installer.
    genre = extrait->second;
  } else {
    fichier = (dossier / nom_installateur(r.nom_application, mise_a_jour.version,
                                          genre == GenrePaquet::Msi ? "msi" : "exe"))
                  .string();
    if (auto e = ecrire_fichier(fichier, octets); !e) return abandon(e.error());
  }
  InstallateurPret pret{dossier.string(), genre, {}};
  // The command always uses passive mode with relaunch and no extra installer arguments. Every
  // genre other than MSI gets the NSIS line.
  pret.commande = genre == GenrePaquet::Msi
                      ? ligne_msi(fichier, ModeInstallation::Passif, true, arguments_coquille, {}, racine_systeme)
                      : ligne_nsis(fichier, ModeInstallation::Passif, true, arguments_coquille, {});
  return pret;
}

}  // namespace plateforme::majour
