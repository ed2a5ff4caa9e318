// Paquets ZIP : extraction sûre (libarchive) et choix de l'installateur.
#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>

#include "plateforme/majour/windows/zip.hpp"

namespace plateforme::majour {

Resultat<std::pair<std::string, GenrePaquet>> extraire_zip(std::span<const std::uint8_t> octets,
                                                           const std::string& dossier) {
  // Both handles are freed on every return, including early failures.
  std::unique_ptr<archive, decltype(&archive_read_free)> lecteur(archive_read_new(), archive_read_free);
  std::unique_ptr<archive, decltype(&archive_write_free)> disque(archive_write_disk_new(), archive_write_free);
  if (!lecteur || !disque) return echec("libarchive indisponible");
  archive_read_support_format_zip(lecteur.get());
  // Rien hors du dossier : ni « .. », ni lien traversé ; les chemins absolus
  // et les liens sont refusés plus bas, avant d'être préfixés du dossier.
  archive_write_disk_set_options(disque.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  // The archive is read straight from the span, so the bytes must stay alive for the whole loop.
  if (archive_read_open_memory(lecteur.get(), octets.data(), octets.size()) != ARCHIVE_OK)
    return echec(std::string("archive illisible : ") + archive_error_string(lecteur.get()));
  std::optional<std::pair<std::string, GenrePaquet>> choisi;
  for (;;) {
    archive_entry* entree = nullptr;
    int r = archive_read_next_header(lecteur.get(), &entree);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return echec(std::string("archive illisible : ") + archive_error_string(lecteur.get()));
    const char* nom_brut = archive_entry_pathname(entree);
    if (nom_brut == nullptr) return echec("entrée d'archive sans nom");
    std::string nom = nom_brut;
    while (nom.starts_with("./")) nom.erase(0, 2);
    // This check runs after the stripping, so "./" alone becomes empty and is refused.
    if (nom.empty() || nom.starts_with('/')) return echec("entrée d'archive au chemin absolu ou vide");
    if (archive_entry_hardlink(entree) != nullptr || archive_entry_symlink(entree) != nullptr)
      return echec("lien dans l'archive");
    // Example: dossier "/tmp/X" and name "sub/a.exe" give "/tmp/X/sub/a.exe".
    std::string cible = dossier + "/" + nom;
    archive_entry_set_pathname(entree, cible.c_str());
    if (archive_write_header(disque.get(), entree) != ARCHIVE_OK)
      return echec(std::string("extraction : ") + archive_error_string(disque.get()));
    // Entries of size zero, such as directories and empty files, skip the data copy.
    if (archive_entry_size(entree) > 0) {
      const void* bloc = nullptr;
      size_t taille = 0;
      la_int64_t decalage = 0;
      while ((r = archive_read_data_block(lecteur.get(), &bloc, &taille, &decalage)) == ARCHIVE_OK) {
        if (archive_write_data_block(disque.get(), bloc, taille, decalage) != ARCHIVE_OK)
          return echec(std::string("extraction : ") + archive_error_string(disque.get()));
      }
      if (r != ARCHIVE_EOF)
        return echec(std::string("archive illisible : ") + archive_error_string(lecteur.get()));
    }
    if (archive_write_finish_entry(disque.get()) != ARCHIVE_OK)
      return echec(std::string("extraction : ") + archive_error_string(disque.get()));
    // Premier fichier du haut du dossier en .exe ou .msi, dans l'ordre de l'archive.
    if (!choisi && archive_entry_filetype(entree) == AE_IFREG && nom.find('/') == std::string::npos) {
      if (nom.size() > 4 && nom.ends_with(".exe"))
        choisi = {cible, GenrePaquet::Nsis};
      else if (nom.size() > 4 && nom.ends_with(".msi"))
        choisi = {cible, GenrePaquet::Msi};
    }
  }
  // An archive with no top-level .exe or .msi fails even if everything in it was extracted.
  if (!choisi) return echec("aucun installateur dans l'archive");
  return *choisi;
}

}  // namespace plateforme::majour
