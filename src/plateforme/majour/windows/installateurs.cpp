// Règles pures des installateurs Windows : échappements et lignes de
// commande.
#include "plateforme/majour/windows/installateurs.hpp"

#include <algorithm>

namespace plateforme::majour {

// Backslashes are counted and written only when the next character is known. Before a quote they
// are doubled plus one, so a\"b becomes a\\\"b; elsewhere they stay as is. Arguments that are
// empty or contain a space, tab or slash are wrapped in quotes.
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
    // Trailing backslashes are doubled before the closing quote so they cannot escape it: "C:\a
    // b\" ends with two backslashes and then the quote.
    sortie.append(barres * 2, '\\');
    sortie += '"';
  } else {
    sortie.append(barres, '\\');
  }
  return sortie;
}

std::string echapper_msi(std::string_view argument) {
  // The result goes inside the quoted LAUNCHAPPARGS value built by ligne_msi, which is why its
  // quotes are doubled.
  if (argument.empty()) return R"("""")";
  if (argument.find_first_of(" \"") == std::string_view::npos) return std::string(argument);
  std::string a;
  for (char c : argument) {
    if (c == '"')
      a += R"("""")";
    else
      a += c;
  }
  // For an option such as -k=v w, only the value is wrapped, giving -k=""v w"". Any other argument
  // that needs it is wrapped whole: my file becomes ""my file"".
  if (a.starts_with('-')) {
    if (auto egal = a.find('='); egal != std::string::npos)
      return a.substr(0, egal) + "=\"\"" + a.substr(egal + 1) + "\"\"";
  }
  return "\"\"" + a + "\"\"";
}

namespace {
// There is no separator before the first part, and an empty list gives an empty string.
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
  // InterfaceBase adds no mode switch and no /R. Example: Passif with relaunch and {"a b"} gives
  // /P /UPDATE /R /ARGS "a b".
  if (mode == ModeInstallation::Passif) a.emplace_back("/P");
  if (mode == ModeInstallation::Silencieux) a.emplace_back("/S");
  a.emplace_back("/UPDATE");
  if (relancer) {
    if (mode != ModeInstallation::InterfaceBase) a.emplace_back("/R");
    a.emplace_back("/ARGS");
    for (const auto& arg : arguments_coquille) a.emplace_back(echapper_nsis(arg));
  }
  // Installer arguments are appended without escaping, after everything else.
  a.insert(a.end(), arguments_installateur.begin(), arguments_installateur.end());
  return {installateur, joindre(a, " ")};
}

LigneCommande ligne_msi(const std::string& paquet, ModeInstallation mode, bool relancer,
                        const std::vector<std::string>& arguments_coquille,
                        const std::vector<std::string>& arguments_installateur,
                        const std::optional<std::string>& racine_systeme) {
  // When a system root is given, the full path to msiexec is used; otherwise only the bare name.
  std::string programme = racine_systeme ? *racine_systeme + "\\System32\\msiexec.exe" : "msiexec.exe";
  // Un chemin de paquet avec une espace (profil « Jean Dupont ») serait
  // coupé en deux par msiexec : il est alors entouré de guillemets.
  std::string chemin = paquet.find_first_of(" \t") == std::string::npos ? paquet : echapper_nsis(paquet);
  std::vector<std::string> a{"/i", chemin};
  switch (mode) {
    case ModeInstallation::Passif:
      a.emplace_back("/passive");
      break;
    case ModeInstallation::InterfaceBase:
      a.emplace_back("/qb+");
      break;
    case ModeInstallation::Silencieux:
      a.emplace_back("/quiet");
      break;
  }
  a.emplace_back("/promptrestart");
  // Installer arguments come before the relaunch properties.
  a.insert(a.end(), arguments_installateur.begin(), arguments_installateur.end());
  if (relancer) {
    a.emplace_back("AUTOLAUNCHAPP=True");
    std::vector<std::string> echappes;
    echappes.reserve(arguments_coquille.size());
    for (const auto& arg : arguments_coquille) echappes.push_back(echapper_msi(arg));
    a.emplace_back("LAUNCHAPPARGS=\"" + joindre(echappes, " ") + "\"");
  }
  return {programme, joindre(a, " ")};
}

}  // namespace plateforme::majour
