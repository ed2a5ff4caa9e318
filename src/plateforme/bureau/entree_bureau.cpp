// Entrée XDG autostart : c'est l'équivalent, sous une session de bureau libre,
// de la valeur Run et de son approbation sous Windows.
#include "plateforme/bureau/entree_bureau.hpp"

#include <unistd.h>

#include <cerrno>

#include "plateforme/texte/utf8.hpp"

namespace plateforme::inline bureau {

namespace {

constexpr std::string_view RESERVES = " \t\n\"'\\><~|&;$*?#()`";

// Échappements généraux d'une valeur de type chaîne.
std::string echapper_chaine(std::string_view s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '\\':
        r += "\\\\";
        break;
      case '\n':
        r += "\\n";
        break;
      case '\t':
        r += "\\t";
        break;
      case '\r':
        r += "\\r";
        break;
      default:
        r += c;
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
  bool cachee = false;
  bool eteinte = false;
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

Resultat<EntreeDemarrage> EntreeDemarrage::pour(std::string nom, std::string programme,
                                                std::vector<std::string> arguments) {
  // Le nom devient un nom de fichier : rien qui sorte du dossier.
  if (nom.empty() || nom.find('/') != std::string::npos || nom == "." || nom == "..")
    return echec("nom d'entrée de démarrage invalide");
  if (programme.empty() || programme.front() != '/') return echec("chemin du programme non absolu");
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
  auto contenu = lire_fichier_ordinaire(chemin);
  if (!contenu) return std::unexpected(contenu.error());
  return *contenu && entree_allumee(**contenu);
}

ResultatVide EntreeDemarrage::allumer() const {
  return ecrire_atomiquement(chemin, texte_entree_demarrage(nom, programme, arguments));
}

ResultatVide EntreeDemarrage::eteindre() const {
  if (::unlink(chemin.c_str()) != 0) return echec(texte_erreur_systeme(errno));
  return {};
}

}  // namespace plateforme::inline bureau
