#include "coquille/mise_a_jour.hpp"

#include <memory>

namespace orniq::mise_a_jour {

using plateforme::Application;
using plateforme::majour::MiseAJour;

std::string texte_entree(std::string_view version) { return "Installer la mise à jour " + std::string(version); }

std::string titre_notification(std::string_view version) {
  return "Mise à jour " + std::string(version) + " disponible";
}

std::string titre_echec(std::string_view version) {
  return "Mise à jour " + std::string(version) + " non installée";
}

std::string corps_echec(std::string_view raison) {
  return "L'installation a échoué : " + std::string(raison) +
         ". Réessayez depuis l'icône ORNIQ de la zone de notification.";
}

// ------------------------------------------------------------ EnAttente

void EnAttente::gerer(const Application& app) { app.gerer(std::make_shared<EnAttente>()); }

EnAttente& EnAttente::obtenir(const Application& app) { return app.etat<EnAttente>(); }

bool EnAttente::definir(MiseAJour mise_a_jour) {
  return verrou.avec([&](DonneesEnAttente& d) {
    // Comparaison exacte des textes : ni ordre de versions, ni casse.
    const bool nouveau = !d.version_annoncee || *d.version_annoncee != mise_a_jour.version;
    if (nouveau) d.version_annoncee = mise_a_jour.version;
    d.a_installer = std::move(mise_a_jour);
    return nouveau;
  });
}

std::optional<MiseAJour> EnAttente::prendre() {
  return verrou.avec([](DonneesEnAttente& d) {
    std::optional<MiseAJour> pris = std::move(d.a_installer);
    d.a_installer.reset();
    return pris;
  });
}

void EnAttente::remettre(MiseAJour mise_a_jour) {
  verrou.avec([&](DonneesEnAttente& d) {
    if (!d.a_installer) d.a_installer = std::move(mise_a_jour);
  });
}

void EntreeMiseAJour::gerer(const Application& app, plateforme::ElementMenu entree) {
  app.gerer(std::make_shared<EntreeMiseAJour>(EntreeMiseAJour{std::move(entree)}));
}

std::optional<plateforme::ElementMenu> EntreeMiseAJour::chercher(const Application& app) {
  if (auto* e = app.chercher_etat<EntreeMiseAJour>()) return e->entree;
  return std::nullopt;
}

// ------------------------------------------------------------ service

plateforme::Resultat<std::optional<MiseAJour>> verification_du_service(const Application& app) {
  // Un service neuf à chaque cycle.
  auto reglages = plateforme::majour::reglages(app.description());
  if (!reglages) return plateforme::echec(reglages.error());
  return plateforme::majour::verifier(*reglages);
}

plateforme::ResultatVide installation_du_service(const Application& app, const MiseAJour& mise_a_jour) {
  return plateforme::majour::telecharger_et_installer(app, mise_a_jour);
}

// ------------------------------------------------------------ surveillance

void cycle_mise_a_jour(const Application& app, const Verification& verification) {
  auto resultat = verification(app);
  // Erreur ou rien de neuf : rien ne change, sans trace.
  if (!resultat || !*resultat) return;
  const std::string version = (*resultat)->version;
  const bool nouveau = EnAttente::obtenir(app).definir(std::move(**resultat));
  if (auto entree = EntreeMiseAJour::chercher(app)) {
    // Chaque changement est tenté seul : l'entrée est activée même si le texte n'a pas pu changer.
    (void)app.sur_ui_et_attendre([&] { return entree->definir_texte(texte_entree(version)); });
    (void)app.sur_ui_et_attendre([&] { return entree->activer(true); });
  }
  if (nouveau) (void)app.notifier(titre_notification(version), CORPS_NOTIFICATION);
}

void surveiller_mises_a_jour(const Application& app, const Verification& verification) {
  for (;;) {
    cycle_mise_a_jour(app, verification);
    // La pause se compte depuis la fin de la vérification.
    app.dormir(std::chrono::duration_cast<std::chrono::milliseconds>(INTERVALLE_MISES_A_JOUR));
  }
}

void surveiller_mises_a_jour(const Application& app) { surveiller_mises_a_jour(app, verification_du_service); }

// ------------------------------------------------------------ installation

plateforme::ResultatVide installer_mise_a_jour(const Application& app, const Installation& installation) {
  auto mise_a_jour = EnAttente::obtenir(app).prendre();
  if (!mise_a_jour) return plateforme::echec(TEXTE_RIEN_EN_ATTENTE);
  // L'entrée du menu n'est pas touchée : elle garde son texte et reste active.
  auto resultat = installation(app, *mise_a_jour);
  if (!resultat) {
    // Échec (pkexec absent, demande de mot de passe annulée, dpkg occupé,
    // téléchargement ou paquet refusé) : la mise à jour redevient en attente,
    // si bien que l'entrée du menu, toujours active, refait quelque chose, et
    // l'utilisateur qui a cliqué apprend pourquoi rien ne s'est installé.
    const std::string version = mise_a_jour->version;
    EnAttente::obtenir(app).remettre(std::move(*mise_a_jour));
    (void)app.notifier(titre_echec(version), corps_echec(resultat.error()));
    return resultat;
  }
  // L'installation a rendu la main sans erreur : la coquille se relance.
  app.redemarrer();
  return {};
}

plateforme::ResultatVide installer_mise_a_jour(const Application& app) {
  return installer_mise_a_jour(app, installation_du_service);
}

}  // namespace orniq::mise_a_jour
