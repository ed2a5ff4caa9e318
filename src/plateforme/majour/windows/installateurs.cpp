// Règles pures des installateurs : genre du paquet d'après ses premiers
// octets, échappements et lignes de commande des installateurs Windows, noms
// des fichiers temporaires.
#include "plateforme/majour/windows/installateurs.hpp"

#include <algorithm>

namespace plateforme::majour {

Resultat<GenrePaquet> genre_paquet(std::span<const std::uint8_t> o) {
  auto commence = [&](std::initializer_list<std::uint8_t> octets) {
    return o.size() >= octets.size() && std::equal(octets.begin(), octets.end(), o.begin());
  };
  if (commence({0x50, 0x4B, 0x03, 0x04}) || commence({0x50, 0x4B, 0x05, 0x06}) ||
      commence({0x50, 0x4B, 0x07, 0x08}) || commence({0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}))
    return GenrePaquet::Zip;
  if (commence({0x4D, 0x5A})) return GenrePaquet::Nsis;
  if (commence({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return GenrePaquet::Msi;
  static constexpr std::string_view DEBIAN = "!<arch>\ndebian-binary";
  if (o.size() >= DEBIAN.size() &&
      std::equal(DEBIAN.begin(), DEBIAN.end(), o.begin(),
                 [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
    return GenrePaquet::Debian;
  return echec("genre de paquet inconnu");
}

std::string echapper_nsis(std::string_view argument) {
  const bool entourer = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
  std::string sortie;
  if (entourer) sortie += '"';
  std::size_t barres = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++barres;
      continue;
    }
    if (c == '"') {
      sortie.append(barres * 2 + 1, '\\');
    } else {
      sortie.append(barres, '\\');
    }
    barres = 0;
    sortie += c;
  }
  if (entourer) {
    sortie.append(barres * 2, '\\');
    sortie += '"';
  } else {
    sortie.append(barres, '\\');
  }
  return sortie;
}

std::string echapper_msi(std::string_view argument) {
  if (argument.empty()) return "\"\"\"\"";
  if (argument.find_first_of(" \"") == std::string_view::npos) return std::string(argument);
  std::string a;
  for (char c : argument) {
    if (c == '"')
      a += "\"\"\"\"";
    else
      a += c;
  }
  if (a.starts_with('-')) {
    if (auto egal = a.find('='); egal != std::string::npos)
      return a.substr(0, egal) + "=\"\"" + a.substr(egal + 1) + "\"\"";
  }
  return "\"\"" + a + "\"\"";
}

namespace {
std::string joindre(const std::vector<std::string>& parts, std::string_view sep) {
  std::string s;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) s += sep;
    s += parts[i];
  }
  return s;
}
}  // namespace

LigneCommande ligne_nsis(const std::string& installateur, ModeInstallation mode, bool relancer,
                         const std::vector<std::string>& arguments_coquille,
                         const std::vector<std::string>& arguments_installateur) {
  std::vector<std::string> a;
  if (mode == ModeInstallation::Passif) a.push_back("/P");
  if (mode == ModeInstallation::Silencieux) a.push_back("/S");
  a.push_back("/UPDATE");
  if (relancer) {
    if (mode != ModeInstallation::InterfaceBase) a.push_back("/R");
    a.push_back("/ARGS");
    for (const auto& arg : arguments_coquille) a.push_back(echapper_nsis(arg));
  }
  a.insert(a.end(), arguments_installateur.begin(), arguments_installateur.end());
  return {installateur, joindre(a, " ")};
}

LigneCommande ligne_msi(const std::string& paquet, ModeInstallation mode, bool relancer,
                        const std::vector<std::string>& arguments_coquille,
                        const std::vector<std::string>& arguments_installateur,
                        const std::optional<std::string>& racine_systeme) {
  std::string programme = racine_systeme ? *racine_systeme + "\\System32\\msiexec.exe" : "msiexec.exe";
  // Un chemin de paquet avec une espace (profil « Jean Dupont ») serait
  // coupé en deux par msiexec : il est alors entouré de guillemets.
  std::string chemin = paquet.find_first_of(" \t") == std::string::npos ? paquet : echapper_nsis(paquet);
  std::vector<std::string> a{"/i", chemin};
  switch (mode) {
    case ModeInstallation::Passif:
      a.push_back("/passive");
      break;
    case ModeInstallation::InterfaceBase:
      a.push_back("/qb+");
      break;
    case ModeInstallation::Silencieux:
      a.push_back("/quiet");
      break;
  }
  a.push_back("/promptrestart");
  a.insert(a.end(), arguments_installateur.begin(), arguments_installateur.end());
  if (relancer) {
    a.push_back("AUTOLAUNCHAPP=True");
    std::vector<std::string> echappes;
    for (const auto& arg : arguments_coquille) echappes.push_back(echapper_msi(arg));
    a.push_back("LAUNCHAPPARGS=\"" + joindre(echappes, " ") + "\"");
  }
  return {programme, joindre(a, " ")};
}

std::string prefixe_dossier(std::string_view nom_application, std::string_view version) {
  return std::string(nom_application) + "-" + std::string(version) + "-updater-";
}

std::string nom_installateur(std::string_view nom_application, std::string_view version,
                             std::string_view extension) {
  return std::string(nom_application) + "-" + std::string(version) + "-installer." + std::string(extension);
}

}  // namespace plateforme::majour
