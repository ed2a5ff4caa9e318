#include "coquille/fenetre.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "coquille/adresses.hpp"
#include "coquille/configuration.hpp"
#include "coquille/instance.hpp"
#include "plateforme/systeme/chronologie.hpp"
#include "plateforme/texte/ascii.hpp"
#include "plateforme/texte/blancs.hpp"

namespace orniq::fenetre {

using plateforme::Application;
using plateforme::egal_sans_casse_ascii;
using plateforme::sans_blancs_unicode;
using plateforme::Url;

namespace {

constexpr plateforme::Taille TAILLE_PRINCIPALE{1280, 800};
constexpr plateforme::Taille TAILLE_SECONDAIRE{1100, 760};
constexpr plateforme::Taille TAILLE_MINIMALE{900, 600};
constexpr const char* PAGE_APPAIRAGE = "appairage.html";
constexpr const char* PAGE_HORS_LIGNE = "hors-ligne.html";

std::atomic<std::uint64_t> COMPTEUR_SECONDAIRES{1};
std::atomic<std::uint64_t> GENERATION{0};

std::optional<std::string> hote_retenu(const Url& url, std::string_view hote_local) {
  auto hote = url.hote();
  if (!hote || *hote == hote_local) return std::nullopt;
  return hote;
}

// Délai sous lequel une secondaire morte deux fois n'est plus rechargée.
constexpr std::chrono::seconds DELAI_RECHARGE{10};

// Secondaires vivantes et derniers rechargements, par application (fil de
// l'interface ; le mutex ne sert qu'à rester sûr si ce n'est pas le cas).
struct SuiviSecondaires {
  std::mutex mutex;
  std::set<std::string, std::less<>> vivantes;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> recharges;
};

SuiviSecondaires& suivi_secondaires(const Application& app) {
  if (auto* s = app.chercher_etat<SuiviSecondaires>()) return *s;
  app.gerer(std::make_shared<SuiviSecondaires>());
  return app.etat<SuiviSecondaires>();
}

// Interrogation de l'instance enregistrée lancée au démarrage dès que la
// fenêtre est demandée, pendant que le moteur web démarre : le premier reessayer de la page de connexion prend sa
// réponse au lieu d'interroger à nouveau. Enregistrée une fois, prise une fois.
struct SondeAnticipee {
  std::mutex mutex;
  std::condition_variable cv;
  std::string adresse;           // texte de l'adresse normalisée interrogée
  std::uint64_t generation = 0;  // appairage lu au lancement de l'interrogation
  bool prise = true;             // rien à prendre tant qu'elle n'est pas lancée
  std::optional<std::expected<Identite, ErreurInstance>> reponse;
};

// Prépare l'interrogation anticipée quand l'adresse enregistrée est admise ;
// rend l'adresse à interroger. Elle part une fois la fenêtre demandée
// (lancer_sonde) : son travail (résolveur de mandataires, TLS, magasin de
// certificats) ne dispute pas le processeur à la construction de la fenêtre.
struct SondePreparee {
  std::shared_ptr<SondeAnticipee> sonde;
  std::optional<Url> adresse;
};

SondePreparee preparer_sonde(const Application& app, const std::optional<Configuration>& c) {
  SondePreparee p{std::make_shared<SondeAnticipee>(), std::nullopt};
  app.gerer(p.sonde);
  if (!c) return p;
  auto adresse = appairage::verifier_instance_enregistree(std::string_view(c->url));
  if (!adresse) return p;
  std::lock_guard<std::mutex> garde(p.sonde->mutex);
  p.sonde->adresse = adresse->texte();
  p.sonde->generation = GENERATION.load();
  p.sonde->prise = false;
  p.adresse = std::move(*adresse);
  return p;
}

void lancer_sonde(const Application& app, SondePreparee p) {
  if (!p.adresse) return;
  app.lancer_tache([sonde = std::move(p.sonde), adresse = std::move(*p.adresse)] {
    auto reponse = instance::interroger_instance(adresse);
    std::lock_guard<std::mutex> garde(sonde->mutex);
    sonde->reponse = std::move(reponse);
    sonde->cv.notify_all();
  });
}

// La réponse anticipée, pour le premier reessayer seulement, et seulement si
// l'appairage n'a pas changé depuis son lancement ; sinon rien (on interroge).
std::optional<std::expected<Identite, ErreurInstance>> prendre_sonde(const Application& app, const Url& adresse,
                                                                     std::uint64_t generation) {
  auto* sonde = app.chercher_etat<SondeAnticipee>();
  if (!sonde) return std::nullopt;
  std::unique_lock<std::mutex> garde(sonde->mutex);
  if (sonde->prise) return std::nullopt;
  sonde->prise = true;
  if (sonde->generation != generation || sonde->adresse != adresse.texte()) return std::nullopt;
  // L'attente est bornée par le délai de l'interrogation elle-même.
  sonde->cv.wait(garde, [&] { return sonde->reponse.has_value(); });
  return std::move(sonde->reponse);
}

plateforme::ConstructeurFenetre avec_gestionnaires(const Application& app, plateforme::ConstructeurFenetre c) {
  c.sur_navigation = [app](const Url& u) { return sur_navigation(app, u); };
  c.navigation_permise = [app](const Url& u) { return navigation_permise(app, u); };
  c.sur_nouvelle_fenetre = [app](const Url& u) { return sur_nouvelle_fenetre(app, u); };
  return c;
}

}  // namespace

void EtatAppairage::gerer(const Application& app, std::shared_ptr<EtatAppairage> etat) {
  app.gerer(std::move(etat));
}

EtatAppairage& EtatAppairage::obtenir(const Application& app) { return app.etat<EtatAppairage>(); }

std::optional<std::string> hote_appaire(EtatAppairage& etat) {
  return etat.verrou.avec([](DonneesAppairage& d) { return d.hote_instance; });
}

std::string titre_courant(EtatAppairage& etat) {
  return etat.verrou.avec([](DonneesAppairage& d) { return d.titre_principal; });
}

std::string dossier_config(const Application& app) {
  auto dossier = app.dossier_configuration();
  if (!dossier) plateforme::fatal("dossier de configuration de l'application");
  return *dossier;
}

std::string titre_fenetre(const std::optional<Configuration>& c) {
  if (!c) return TITRE_PAR_DEFAUT;
  std::string base(sans_blancs_unicode(c->nom));
  if (base.empty()) base = std::string(TITRE_PAR_DEFAUT) + " \u00B7 " + c->instance;
  if (c->nature == Nature::Demonstration) base += " \u00B7 D\u00C9MONSTRATION";
  return base;
}

std::shared_ptr<EtatAppairage> etat_initial(const std::optional<Configuration>& c, std::string_view hote_local) {
  auto etat = std::make_shared<EtatAppairage>();
  std::optional<std::string> hote;
  if (c) {
    if (auto url = Url::analyser(c->url)) hote = hote_retenu(*url, hote_local);
  }
  etat->verrou.avec([&](DonneesAppairage& d) {
    d.titre_principal = titre_fenetre(c);
    d.hote_instance = std::move(hote);
  });
  return etat;
}

plateforme::ResultatVide creer_fenetre_principale(const Application& app, bool minimise) {
  auto dossier = dossier_config(app);
  nettoyer_temporaires(dossier);
  auto configuration = charger_configuration(dossier);
  EtatAppairage::gerer(app, etat_initial(configuration, app.hote_local()));
  auto sonde = preparer_sonde(app, configuration);

  plateforme::ConstructeurFenetre c;
  c.label = LABEL_PRINCIPAL;
  c.adresse = plateforme::PageLocale{configuration ? PAGE_HORS_LIGNE : PAGE_APPAIRAGE};
  c.titre = titre_fenetre(configuration);
  c.taille = TAILLE_PRINCIPALE;
  c.taille_minimale = TAILLE_MINIMALE;
  c.visible = !minimise;
  c.sur_historique = [app](const Url& u) { return sur_historique(app, u); };
  auto fenetre = app.construire_fenetre(avec_gestionnaires(app, std::move(c)));
  // Partie même si la fenêtre a échoué : le premier reessayer l'attend.
  lancer_sonde(app, std::move(sonde));
  if (!fenetre) return std::unexpected(fenetre.error());
  return {};
}

void afficher(const Application& app) {
  auto fenetre = app.fenetre(LABEL_PRINCIPAL);
  if (!fenetre) return;
  (void)fenetre->montrer();
  (void)fenetre->desminimiser();
  auto focalisee = fenetre->est_focalisee();
  if (!focalisee || !*focalisee) (void)fenetre->focaliser();
  (void)fenetre->emettre("reessayer", nullptr);
}

plateforme::ResultatVide naviguer(const Application& app, const Url& adresse, std::string titre) {
  auto fenetre = app.fenetre(LABEL_PRINCIPAL);
  if (!fenetre) return plateforme::echec("fen\u00EAtre absente");
  auto hote = hote_retenu(adresse, app.hote_local());
  EtatAppairage::obtenir(app).verrou.avec([&](DonneesAppairage& d) {
    d.titre_principal = titre;
    d.hote_instance = std::move(hote);
  });
  if (auto r = fenetre->definir_titre(std::move(titre)); !r) return r;
  return fenetre->naviguer(adresse.texte());
}

std::uint64_t generation_appairage() { return GENERATION.load(); }

std::expected<bool, std::string> enregistrer_et_naviguer(const Application& app, const std::string& dossier,
                                                         const Configuration& configuration, const Url& adresse,
                                                         std::optional<std::uint64_t> generation_lue,
                                                         bool ecriture_facultative) {
  // Tout se passe sur le fil de l'interface, qui sérialise les écrivains :
  // changer_d_instance y tourne aussi, et une navigation confiée plus tôt ne
  // peut pas en doubler une plus récente.
  std::expected<bool, std::string> issue = false;
  auto r = app.sur_ui_et_attendre([&]() -> plateforme::ResultatVide {
    plateforme::chronologie::marquer("enregistrer");
    if (generation_lue && *generation_lue != GENERATION.load()) return {};
    if (auto e = enregistrer_configuration(dossier, configuration); !e) {
      if (!ecriture_facultative) {
        issue = std::unexpected(e.error());
        return {};
      }
    } else {
      GENERATION.fetch_add(1);
    }
    if (auto n = naviguer(app, adresse, titre_fenetre(configuration)); !n) {
      issue = std::unexpected(n.error());
      return {};
    }
    issue = true;
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return issue;
}

namespace {
// Schéma des pages locales, tel que la plateforme les sert.
std::string schema_local(const Application& app) {
  auto base = Url::analyser(app.adresse_locale(""));
  return base ? std::string(base->schema()) : std::string();
}
}  // namespace

bool url_autorisee(const Url& adresse, const std::optional<std::string>& hote_appaire,
                   std::string_view hote_local, std::string_view schema_local) {
  auto hote = adresse.hote();
  if (!hote) return false;
  // L'hôte local n'est local que sous le schéma de la plateforme : sous un
  // autre (https:, http:), un DNS hostile peut le faire répondre.
  if (*hote == hote_local) return adresse.schema() == schema_local;
  if (adresse.schema() != "https") return false;
  if (!hote_appaire) return appairage::hote_dans_liste(*hote);
  return egal_sans_casse_ascii(*hote, *hote_appaire);
}

bool historique_autorise(const Url& adresse, const std::optional<std::string>& hote_appaire,
                         std::string_view hote_local) {
  return !hote_appaire || adresse.hote() != hote_local;
}

bool sur_historique(const Application& app, const Url& adresse) {
  return historique_autorise(adresse, hote_appaire(EtatAppairage::obtenir(app)), app.hote_local());
}

bool origine_appairee(const Url& origine, const std::optional<std::string>& hote_appaire) {
  if (!hote_appaire || origine.schema() != "https") return false;
  auto hote = origine.hote();
  return hote && egal_sans_casse_ascii(*hote, *hote_appaire);
}

bool autorisation_demandable(const Application& app, const Url& origine) {
  auto* etat = app.chercher_etat<EtatAppairage>();
  return etat != nullptr && origine_appairee(origine, hote_appaire(*etat));
}

bool navigation_permise(const Application& app, const Url& adresse) {
  auto* etat = app.chercher_etat<EtatAppairage>();
  return etat && url_autorisee(adresse, hote_appaire(*etat), app.hote_local(), schema_local(app));
}

bool sur_navigation(const Application& app, const Url& adresse) {
  bool permise = navigation_permise(app, adresse);
  if (!permise) (void)app.ouvrir_lien(adresse.texte());
  return permise;
}

std::optional<plateforme::Fenetre> sur_nouvelle_fenetre(const Application& app, const Url& adresse) {
  auto hote = hote_appaire(EtatAppairage::obtenir(app));
  if (!url_autorisee(adresse, hote, app.hote_local(), schema_local(app))) {
    (void)app.ouvrir_lien(adresse.texte());
    return std::nullopt;
  }
  auto& suivi = suivi_secondaires(app);
  {
    std::lock_guard garde(suivi.mutex);
    if (suivi.vivantes.size() >= MAX_SECONDAIRES) return std::nullopt;
  }
  auto numero = COMPTEUR_SECONDAIRES.fetch_add(1);
  plateforme::ConstructeurFenetre c;
  c.label = "secondaire-" + std::to_string(numero);
  c.adresse = adresse.texte();
  c.titre = titre_courant(EtatAppairage::obtenir(app));
  c.taille = TAILLE_SECONDAIRE;
  c.taille_minimale = TAILLE_MINIMALE;
  auto label = c.label;
  auto fenetre = app.construire_fenetre(avec_gestionnaires(app, std::move(c)));
  if (!fenetre) return std::nullopt;
  std::lock_guard garde(suivi.mutex);
  suivi.vivantes.insert(std::move(label));
  return *fenetre;
}

void fenetre_detruite(const Application& app, std::string_view label) {
  auto& suivi = suivi_secondaires(app);
  std::lock_guard garde(suivi.mutex);
  if (auto it = suivi.vivantes.find(label); it != suivi.vivantes.end()) suivi.vivantes.erase(it);
  if (auto it = suivi.recharges.find(label); it != suivi.recharges.end()) suivi.recharges.erase(it);
}

void retablir(const plateforme::Fenetre& fenetre, const plateforme::EvenementFenetre& evenement) {
  using plateforme::GenreEvenementFenetre;
  auto app = fenetre.application();
  if (fenetre.label() == LABEL_PRINCIPAL) {
    if (evenement.genre == GenreEvenementFenetre::ChargementEchoue) {
      // Seul l'échec de l'instance elle-même ramène à la page de connexion :
      // celle-ci réessaie jusqu'à ce que l'instance réponde.
      auto adresse = Url::analyser(evenement.adresse);
      auto hote = hote_appaire(EtatAppairage::obtenir(app));
      if (!adresse || !hote || adresse->schema() != "https" || !adresse->hote() ||
          !egal_sans_casse_ascii(*adresse->hote(), *hote))
        return;
      (void)fenetre.naviguer(app.adresse_locale(PAGE_HORS_LIGNE));
    } else if (evenement.genre == GenreEvenementFenetre::ProcessusTermine) {
      // La page du démarrage : sans appairage lisible, celle d'appairage.
      bool appaire = charger_configuration(dossier_config(app)).has_value();
      (void)fenetre.naviguer(app.adresse_locale(appaire ? PAGE_HORS_LIGNE : PAGE_APPAIRAGE));
    }
    return;
  }
  if (evenement.genre != GenreEvenementFenetre::ProcessusTermine || evenement.adresse.empty()) return;
  auto& suivi = suivi_secondaires(app);
  auto maintenant = app.maintenant();
  {
    std::lock_guard garde(suivi.mutex);
    auto it = suivi.recharges.find(fenetre.label());
    if (it != suivi.recharges.end() && maintenant - it->second < DELAI_RECHARGE) return;
    suivi.recharges.insert_or_assign(fenetre.label(), maintenant);
  }
  (void)fenetre.naviguer(evenement.adresse);
}

plateforme::ResultatVide reessayer(const Application& app) {
  plateforme::chronologie::marquer("reessayer");
  auto generation = GENERATION.load();
  auto dossier = dossier_config(app);
  auto stockee = charger_configuration(dossier);
  auto adresse = appairage::verifier_instance_enregistree(stockee ? std::optional<std::string_view>(stockee->url)
                                                                  : std::nullopt);
  if (!adresse) return std::unexpected(adresse.error());
  auto anticipee = prendre_sonde(app, *adresse, generation);
  auto identite = anticipee ? std::move(*anticipee) : instance::interroger_instance(*adresse);
  plateforme::chronologie::marquer(anticipee ? "sonde-anticipee" : "sonde");
  if (!identite) return plateforme::echec(texte(identite.error()));
  auto configuration = remplacer_url(std::move(*identite), *adresse);
  // Un changement d'instance ou un nouvel appairage pendant l'interrogation
  // l'emporte : on ne ramène pas l'ancien appairage.
  // L'instance répond : un fichier qu'on ne peut pas réécrire (disque plein,
  // dossier en lecture seule) n'empêche pas d'y aller, rien n'est perdu.
  auto issue = enregistrer_et_naviguer(app, dossier, configuration, *adresse, generation, true);
  if (!issue) return std::unexpected(issue.error());
  return {};
}

void changer_d_instance(const Application& app) {
  auto dossier = dossier_config(app);
  (void)supprimer_configuration(dossier);
  GENERATION.fetch_add(1);
  auto adresse = Url::analyser(app.adresse_locale(PAGE_APPAIRAGE));
  if (!adresse) plateforme::fatal("url locale");
  (void)naviguer(app, *adresse, TITRE_PAR_DEFAUT);
  afficher(app);
}

}  // namespace orniq::fenetre
