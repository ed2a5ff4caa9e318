// majour_cli verifier|installer [--point URL]... [--cle BASE64] [--version V]
//            [--marqueur M] [--fenetre-debit S] [--delai-manifeste S]
//            [--delai-paquet S] [--taille-paquet OCTETS]
//            [-- arguments de la coquille]
// La clé peut aussi venir de ORNIQ_CLE_MISE_A_JOUR. Les bornes du service
// (fenêtre du débit plancher, délais, taille d'un paquet) ne se changent
// qu'ici, pour que les tests n'attendent pas les vraies durées.
// Sortie : « mise-a-jour <version> <url> », « aucune », « installee » (code 0),
// ou « erreur : <texte> » (code 1).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plateforme/majour/majour.hpp"

namespace {

int erreur(const std::string& texte) {
  std::printf("erreur : %s\n", texte.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return erreur("usage : majour_cli verifier|installer [options]");
  const std::string action = argv[1];
  plateforme::Description d;
  d.nom_produit = "ORNIQ";
  d.version_texte = "0.4.1";
  d.marqueur_installateur = "deb";
  if (const char* cle = std::getenv("ORNIQ_CLE_MISE_A_JOUR")) d.cle_publique = cle;
  std::vector<std::string> arguments_coquille;
  plateforme::majour::BornesService bornes;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      arguments_coquille.assign(argv + i + 1, argv + argc);
      break;
    }
    if (i + 1 >= argc) return erreur("valeur manquante après " + a);
    std::string v = argv[++i];
    if (a == "--point")
      d.points_mise_a_jour.push_back(v);
    else if (a == "--cle")
      d.cle_publique = v;
    else if (a == "--version")
      d.version_texte = v;
    else if (a == "--marqueur")
      d.marqueur_installateur = v;
    else if (a == "--fenetre-debit")
      bornes.fenetre_debit = std::chrono::seconds(std::stol(v));
    else if (a == "--delai-manifeste")
      bornes.delai_manifeste = std::chrono::seconds(std::stol(v));
    else if (a == "--delai-paquet")
      bornes.delai_paquet = std::chrono::seconds(std::stol(v));
    else if (a == "--taille-paquet")
      bornes.taille_paquet = std::stoul(v);
    else
      return erreur("option inconnue " + a);
  }
  if (d.points_mise_a_jour.empty()) d.points_mise_a_jour.push_back("https://update.velmo.cloud/latest.json");
  auto version = plateforme::Version::analyser(d.version_texte);
  if (!version) return erreur(version.error());
  d.version = *version;

  auto reglages = plateforme::majour::reglages(d);
  if (!reglages) return erreur(reglages.error());
  reglages->bornes = bornes;
  auto trouvee = plateforme::majour::verifier(*reglages);
  if (!trouvee) return erreur(trouvee.error());
  if (!*trouvee) {
    std::printf("aucune\n");
    return 0;
  }
  const auto& m = **trouvee;
  if (action == "verifier") {
    std::printf("mise-a-jour %s %s\n", m.version.c_str(), m.url.c_str());
    return 0;
  }
  if (action != "installer") return erreur("action inconnue " + action);
  auto r = plateforme::majour::telecharger_et_installer(m, arguments_coquille);
  if (!r) return erreur(r.error());
  std::printf("installee\n");
  return 0;
}
