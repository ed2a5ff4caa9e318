/*
 * Implements the two pairing commands. Both normalise the typed address, query the instance, and
 * turn either failure into its user-facing text. verifier_adresse only reports what it found.
 * appairer also builds a configuration that carries the normalised address, then passes it to
 * fenetre::enregistrer_et_naviguer for the configuration folder.
 */
#include "coquille/appairage.hpp"

#include "coquille/fenetre.hpp"
#include "coquille/instance.hpp"

namespace orniq::appairage {

plateforme::Resultat<InstanceVerifiee> verifier_adresse(const std::string& adresse) {
  auto url = normaliser_adresse(adresse);
  if (!url) return plateforme::echec(url.error().texte());
  auto identite = instance::interroger_instance(*url);
  if (!identite) return plateforme::echec(texte(identite.error()));
  return InstanceVerifiee{url->texte(), std::move(identite->instance), std::move(identite->numero),
                          identite->nature == Nature::Demonstration};
}

plateforme::Resultat<Configuration> appairer(const plateforme::Application& app, const std::string& adresse) {
  auto url = normaliser_adresse(adresse);
  if (!url) return plateforme::echec(url.error().texte());
  auto identite = instance::interroger_instance(*url);
  if (!identite) return plateforme::echec(texte(identite.error()));
  auto configuration = remplacer_url(std::move(*identite), *url);
  auto dossier = fenetre::dossier_config(app);
  auto issue = fenetre::enregistrer_et_naviguer(app, dossier, configuration, *url, std::nullopt);
  if (!issue) return std::unexpected(issue.error());
  return configuration;
}

}  // namespace orniq::appairage
