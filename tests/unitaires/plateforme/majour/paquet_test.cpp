// Paquets de mise à jour : genre lu à leurs premiers octets, noms des
// fichiers temporaires.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plateforme/majour/paquet.hpp"

namespace {

using namespace plateforme::majour;

// Copies each character as one byte, so strings built with an explicit length keep every byte they
// were given.
std::vector<std::uint8_t> octets(std::string_view s) { return {s.begin(), s.end()}; }

// The kind depends only on the leading bytes, and any shorter prefix of a signature gives nothing.
// PK00PK followed by a local header is still Zip, while PK00PK alone is not. MZ is case-sensitive.
// An ar archive counts as Debian only when its first member is named debian-binary in full.
TEST(Installation, GenreDuPaquetParSesPremiersOctets) {
  struct Cas {
    std::string debut;
    std::optional<GenrePaquet> genre;
  };
  const Cas cas[] = {
      {std::string("PK\x03\x04reste", 9), GenrePaquet::Zip},
      {std::string("PK\x05\x06", 4), GenrePaquet::Zip},
      {std::string("PK\x07\x08", 4), GenrePaquet::Zip},
      {std::string("PK00PK\x03\x04", 8), GenrePaquet::Zip},
      {"MZ", GenrePaquet::Nsis},
      {"MZ\x90", GenrePaquet::Nsis},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), GenrePaquet::Msi},
      {"!<arch>\ndebian-binary   1342943816  0     0     100644  4         `\n2.0\n", GenrePaquet::Debian},
      {"", std::nullopt},
      {"M", std::nullopt},
      {"PK", std::nullopt},
      {std::string("PK\x03", 3), std::nullopt},
      {"PK00PK", std::nullopt},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
      {"!<arch>\nlibfoo.o", std::nullopt},
      {"!<arch>\ndebian-binar", std::nullopt},
      {"mz", std::nullopt},
      {"#!/bin/sh\n", std::nullopt},
  };
  for (const auto& c : cas) {
    auto o = octets(c.debut);
    auto g = genre_paquet(o);
    EXPECT_EQ(g.has_value(), c.genre.has_value()) << c.debut;
    // Kinds are compared only when both sides have one; a mismatch in presence is already reported
    // on the line above.
    if (g && c.genre) {
      EXPECT_EQ(*g, *c.genre) << c.debut;
    }
  }
}

// The folder prefix is name-version-updater- and the installer file is name-version-installer plus
// the given extension.
TEST(Installation, NomsTemporaires) {
  EXPECT_EQ(prefixe_dossier("ORNIQ", "0.4.2"), "ORNIQ-0.4.2-updater-");
  EXPECT_EQ(nom_installateur("ORNIQ", "0.4.2", "exe"), "ORNIQ-0.4.2-installer.exe");
  EXPECT_EQ(nom_installateur("ORNIQ", "0.4.2", "deb"), "ORNIQ-0.4.2-installer.deb");
}

}  // namespace
