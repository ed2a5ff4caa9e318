// Entrée XDG autostart : c'est l'équivalent, sous une session de bureau libre,
// de la valeur Run et de son approbation sous Windows.
#include "plateforme/bureau/entree_bureau.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace plateforme {

namespace {

constexpr std::string_view RESERVES = " \t\n\"'\\><~|&;$*?#()`";

// Échappements généraux d'une valeur de type chaîne.
std::string echapper_chaine(std::string_view s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '\\': r += "\\\\"; break;
      case '\n': r += "\\n"; break;
      case '\t': r += "\\t"; break;
      case '\r': r += "\\r"; break;
      default: r += c;
    }
  }
  if (!r.empty() && r.front() == ' ') r.replace(0, 1, "\\s");
  return r;
}

std::string_view rogner(std::string_view s) {
  const auto debut = s.find_first_not_of(" \t\r");
  if (debut == std::string_view::npos) return {};
  const auto fin = s.find_last_not_of(" \t\r");
  return s.substr(debut, fin - debut + 1);
}

// Une entrée de bureau est en UTF-8 : un chemin qui ne l'est pas donnerait une
// entrée que la session ignore sans rien dire.
bool utf8_valide(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t v = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      v = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      v = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      v = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      v = (v << 6) | (d & 0x3F);
    }
    static constexpr std::uint32_t MIN[] = {0, 0x80, 0x800, 0x10000};
    if (v < MIN[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

std::string argument_exec(std::string_view argument) {
  std::string cite;
  const bool citer = argument.empty() || argument.find_first_of(RESERVES) != std::string_view::npos;
  if (citer) cite += '"';
  for (char c : argument) {
    if (citer && (c == '"' || c == '`' || c == '$' || c == '\\')) cite += '\\';
    cite += c;
    if (c == '%') cite += '%';  // pas de code de champ
  }
  if (citer) cite += '"';
  return cite;
}

std::string texte_entree_demarrage(std::string_view nom, std::string_view programme,
                                   const std::vector<std::string>& arguments) {
  std::string exec = argument_exec(programme);
  for (const auto& a : arguments) exec += ' ' + argument_exec(a);
  std::string t = "[Desktop Entry]\nType=Application\n";
  t += "Name=" + echapper_chaine(nom) + "\n";
  t += "Exec=" + echapper_chaine(exec) + "\n";
  // Programme désinstallé : la session saute l'entrée au lieu d'échouer.
  t += "TryExec=" + echapper_chaine(programme) + "\n";
  t += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  return t;
}

bool entree_allumee(std::string_view texte) {
  bool dans_groupe = false;
  bool cachee = false, eteinte = false;
  std::size_t pos = 0;
  while (pos <= texte.size()) {
    auto fin = texte.find('\n', pos);
    if (fin == std::string_view::npos) fin = texte.size();
    const auto ligne = rogner(texte.substr(pos, fin - pos));
    pos = fin + 1;
    if (ligne.empty() || ligne.front() == '#') continue;
    if (ligne.front() == '[') {
      dans_groupe = ligne == "[Desktop Entry]";
      continue;
    }
    if (!dans_groupe) continue;
    const auto egal = ligne.find('=');
    if (egal == std::string_view::npos) continue;
    const auto cle = rogner(ligne.substr(0, egal));
    const auto valeur = rogner(ligne.substr(egal + 1));
    // Booléens tels que GLib les lit.
    const bool vrai = valeur == "true" || valeur == "1";
    const bool faux = valeur == "false" || valeur == "0";
    if (cle == "Hidden" && (vrai || faux)) cachee = vrai;
    if (cle == "X-GNOME-Autostart-enabled" && (vrai || faux)) eteinte = faux;
  }
  return !cachee && !eteinte;
}

std::string texte_erreur_systeme(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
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

ResultatVide ecrire_atomiquement(const std::string& chemin, std::string_view contenu) {
  const std::filesystem::path p(chemin);
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  if (ec) return echec(texte_erreur_systeme(ec.value()));
  std::string modele = (p.parent_path() / ("." + p.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(modele.data());
  if (fd < 0) return echec(texte_erreur_systeme(errno));
  auto abandon = [&](int code) {
    ::close(fd);
    ::unlink(modele.c_str());
    return echec(texte_erreur_systeme(code));
  };
  if (fchmod(fd, 0644) != 0) return abandon(errno);
  std::size_t ecrit = 0;
  while (ecrit < contenu.size()) {
    const ssize_t n = ::write(fd, contenu.data() + ecrit, contenu.size() - ecrit);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    ecrit += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(modele.c_str());
    return echec(texte_erreur_systeme(e));
  }
  if (std::rename(modele.c_str(), chemin.c_str()) != 0) {
    const int e = errno;
    ::unlink(modele.c_str());
    return echec(texte_erreur_systeme(e));
  }
  return {};
}

Resultat<EntreeDemarrage> EntreeDemarrage::pour(std::string nom, std::string programme,
                                                std::vector<std::string> arguments) {
  // Le nom devient un nom de fichier : rien qui sorte du dossier.
  if (nom.empty() || nom.find('/') != std::string::npos || nom == "." || nom == "..")
    return echec("nom d'entrée de démarrage invalide");
  if (programme.empty() || programme.front() != '/')
    return echec("chemin du programme non absolu");
  if (!utf8_valide(programme) || !utf8_valide(nom)) return echec("chemin du programme illisible en UTF-8");
  auto dossier = dossier_configuration_utilisateur();
  if (!dossier) return std::unexpected(dossier.error());
  EntreeDemarrage e;
  e.chemin = *dossier + "/autostart/" + nom + ".desktop";
  e.nom = std::move(nom);
  e.programme = std::move(programme);
  e.arguments = std::move(arguments);
  return e;
}

Resultat<bool> EntreeDemarrage::allumee() const {
  // Comme une valeur Run qui ne se lit pas comme du texte : tout ce qui n'est
  // pas un fichier ordinaire n'est pas une entrée.
  struct stat st {};
  if (::stat(chemin.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return echec(texte_erreur_systeme(errno));
  }
  if (!S_ISREG(st.st_mode)) return false;
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return echec(texte_erreur_systeme(errno));
  }
  std::string contenu;
  char tampon[4096];
  for (;;) {
    const ssize_t n = ::read(fd, tampon, sizeof tampon);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return echec(texte_erreur_systeme(e));
    }
    contenu.append(tampon, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return entree_allumee(contenu);
}

ResultatVide EntreeDemarrage::allumer() const {
  return ecrire_atomiquement(chemin, texte_entree_demarrage(nom, programme, arguments));
}

ResultatVide EntreeDemarrage::eteindre() const {
  if (::unlink(chemin.c_str()) != 0) return echec(texte_erreur_systeme(errno));
  return {};
}

}  // namespace plateforme
