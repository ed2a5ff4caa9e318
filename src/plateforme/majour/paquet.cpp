/*
 * Identifies a package by the byte prefixes at its start, and builds the names of its temporary
 * folder and installer file from the application name and version.
 */
#include "plateforme/majour/paquet.hpp"

#include <algorithm>

namespace plateforme::majour {

Resultat<GenrePaquet> genre_paquet(std::span<const std::uint8_t> o) {
  // A prefix matches only if the buffer is at least as long as it, so an empty or very short
  // buffer fails every test and ends in the error.
  auto commence = [&](std::initializer_list<std::uint8_t> octets) {
    return o.size() >= octets.size() && std::equal(octets.begin(), octets.end(), o.begin());
  };
  if (commence({0x50, 0x4B, 0x03, 0x04}) || commence({0x50, 0x4B, 0x05, 0x06}) ||
      commence({0x50, 0x4B, 0x07, 0x08}) || commence({0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}))
    return GenrePaquet::Zip;
  if (commence({0x4D, 0x5A})) return GenrePaquet::Nsis;
  if (commence({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return GenrePaquet::Msi;
  // Each character of the text is compared with the raw byte at the same position.
  static constexpr std::string_view DEBIAN = "!<arch>\ndebian-binary";
  if (o.size() >= DEBIAN.size() &&
      std::equal(DEBIAN.begin(), DEBIAN.end(), o.begin(),
                 [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
    return GenrePaquet::Debian;
  return echec("genre de paquet inconnu");
}

std::string prefixe_dossier(std::string_view nom_application, std::string_view version) {
  // Example: ("ORNIQ", "1.2.0") gives "ORNIQ-1.2.0-updater-". The version is not checked here.
  return std::string(nom_application) + "-" + std::string(version) + "-updater-";
}

std::string nom_installateur(std::string_view nom_application, std::string_view version,
                             std::string_view extension) {
  // Example: ("ORNIQ", "1.2.0", "msi") gives "ORNIQ-1.2.0-installer.msi".
  return std::string(nom_application) + "-" + std::string(version) + "-installer." + std::string(extension);
}

}  // namespace plateforme::majour
