// Archive ZIP faite en mémoire par libarchive : (nom, contenu) dans l'ordre,
// un nom finissant par « / » est un dossier.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace commun {

// Writes entries in order into a fixed 64 KiB buffer; libarchive records the bytes written in
// utilise.
inline std::vector<std::uint8_t> archive_zip(const std::vector<std::pair<std::string, std::string>>& fichiers) {
  std::vector<std::uint8_t> tampon(1 << 16);
  size_t utilise = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, tampon.data(), tampon.size(), &utilise);
  for (const auto& [nom, contenu] : fichiers) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, nom.c_str());
    // A name ending in "/" becomes a directory entry; every other name becomes a regular file.
    archive_entry_set_filetype(e, nom.ends_with("/") ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(contenu.size()));
    archive_write_header(a, e);
    archive_write_data(a, contenu.data(), contenu.size());
    archive_entry_free(e);
  }
  // Closing writes the trailing ZIP records; only then does utilise cover the whole archive.
  archive_write_close(a);
  archive_write_free(a);
  // Trims the buffer to the bytes actually written.
  tampon.resize(utilise);
  return tampon;
}

}  // namespace commun
