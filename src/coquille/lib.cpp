// Démarrage et câblage de la coquille, répartiteur des commandes des pages.
#include "coquille/lib.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "config/embarque.hpp"
#include "config/parametres.hpp"
#include "coquille/appairage.hpp"
#include "coquille/appels.hpp"
#include "coquille/enregistrements.hpp"
#include "coquille/fenetre.hpp"
#include "coquille/mise_a_jour.hpp"
#include "coquille/zone.hpp"
#include "plateforme/noyau/noyau.hpp"
#include "plateforme/systeme/chronologie.hpp"
#include "plateforme/texte/modele.hpp"

namespace orniq::lib {

using plateforme::AppelCommande;
using plateforme::Application;
using plateforme::Json;
using plateforme::remplir;

namespace {

// The same flag is handed to the platform as the startup argument list and searched for in setup's
// arguments; when it is present, the main window is created not visible.
constexpr const char* MINIMISE = "--minimise";

// ------------------------------------------------------------- arguments

// Ce que le lecteur JSON dit d'une valeur du mauvais type.
std::string decrire(const Json& v) {
  // Gives the wording used in type errors: the integer 42 gives "integer `42`", and the string a
  // gives `string "a"`, because dump keeps the quotes.
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Argument texte de la page : la clé doit exister dans un objet JSON et sa
// valeur être une chaîne, copiée telle quelle.
plateforme::Resultat<std::string> lire_texte(const AppelCommande& appel, std::string_view cle) {
  // Every refusal names the key and the command, so key adresse in appairer reads "invalid args
  // `adresse` for command `appairer`: " followed by the cause.
  auto refus = [&](std::string cause) {
    return plateforme::echec(remplir("invalid args `{}` for command `{}`: {}", {cle, appel.nom, cause}));
  };
  // A bytes payload has no named keys, so it is refused before std::get<Json>, which would throw
  // on the other alternative.
  if (std::holds_alternative<plateforme::Octets>(appel.arguments))
    return refus(remplir("command {} expected a value for key {} but the IPC call used a bytes payload",
                         {appel.nom, cle}));
  const Json& j = std::get<Json>(appel.arguments);
  // A payload that is not an object (array, null, scalar) gets the same message as an object
  // lacking the key.
  if (!j.is_object()) return refus(remplir("command {} missing required key {}", {appel.nom, cle}));
  auto it = j.find(cle);
  if (it == j.end()) return refus(remplir("command {} missing required key {}", {appel.nom, cle}));
  // No conversion is done: a number 5 is refused with "invalid type: integer `5`, expected a
  // string".
  if (!it->is_string()) return refus(remplir("invalid type: {}, expected {}", {decrire(*it), "a string"}));
  return it->get<std::string>();
}

// Appairer, VerifierAdresse and Reessayer run on a worker task; the other three are answered
// directly in traiter_commande.
enum class Commande { Appairer, Reessayer, FinAppel, AppelEntrant, VerifierAdresse, ChangerDInstance };

// Reconnaissance par la longueur, puis octet par octet.
std::optional<Commande> reconnaitre(std::string_view nom) {
  // Most unknown names fail on one size comparison; "reessayer" and "fin_appel" both have 9
  // characters, so that case tries both. An unknown name gives nullopt, and traiter_commande then
  // returns false.
  switch (nom.size()) {
    case 8:
      if (nom == "appairer") return Commande::Appairer;
      break;
    case 9:
      if (nom == "reessayer") return Commande::Reessayer;
      if (nom == "fin_appel") return Commande::FinAppel;
      break;
    case 13:
      if (nom == "appel_entrant") return Commande::AppelEntrant;
      break;
    case 16:
      if (nom == "verifier_adresse") return Commande::VerifierAdresse;
      break;
    case 18:
      if (nom == "changer_d_instance") return Commande::ChangerDInstance;
      break;
    default:
      break;
  }
  return std::nullopt;
}

// Corps des trois commandes asynchrones, sur un fil de travail.
void executer_tache(Commande commande, AppelCommande& appel) {
  // The channel belongs to the call that traiter_commande keeps alive in a shared_ptr for the
  // task's whole run; each branch rejects or resolves it once and returns.
  auto& canal = *appel.reponse;
  switch (commande) {
    case Commande::Appairer: {
      auto app = appel.application();
      auto adresse = lire_texte(appel, "adresse");
      if (!adresse) return canal.rejeter(adresse.error());
      auto r = appairage::appairer(app, *adresse);
      if (!r) return canal.rejeter(r.error());
      return canal.resoudre_json(ecrire_configuration(*r));
    }
    case Commande::VerifierAdresse: {
      auto adresse = lire_texte(appel, "adresse");
      if (!adresse) return canal.rejeter(adresse.error());
      auto r = appairage::verifier_adresse(*adresse);
      if (!r) return canal.rejeter(r.error());
      return canal.resoudre_json(ecrire_instance_verifiee(*r));
    }
    case Commande::Reessayer: {
      auto r = fenetre::reessayer(appel.application());
      if (!r) return canal.rejeter(r.error());
      // Success carries no data, so the JSON literal null is sent.
      return canal.resoudre_json("null");
    }
    // Only the three commands dispatched to a task can arrive here; any other means a dispatch
    // mismatch and stops the program.
    default:
      plateforme::fatal("commande immédiate confiée à une tâche");
  }
}

}  // namespace

// Only fills in the builder: the platform calls the dispatcher, the window handler and setup
// later, when it chooses.
plateforme::ConstructeurApplication assembler() {
  plateforme::ConstructeurApplication c;
  // Dans l'ordre où la plateforme les met en route : le garde d'instance
  // unique d'abord.
  c.services.seconde_instance = seconde_instance;
  c.services.demarrage_arguments = std::vector<std::string>{MINIMISE};
  c.services.geometrie_drapeaux = 0x37;
  // Call state is registered on the builder rather than in setup, so it exists before the
  // application runs.
  appels::DernierAppel::gerer(c);
  c.repartiteur = traiter_commande;
  c.evenement_fenetre = sur_evenement_fenetre;
  // The lambda selects the one-argument setup, which turns on update watching; tests call the
  // two-argument form with their own watcher or none.
  c.setup = [](const Application& app) { return setup(app); };
  c.autorisation_demandable = fenetre::autorisation_demandable;
  return c;
}

// Only pages whose file is embedded end up in the table: the name appairage reads
// "ui/appairage.br" and is served as "/appairage". Empty data skips the page silently.
plateforme::TablePages table_pages() {
  plateforme::TablePages table;
  for (std::string_view nom : config::PAGES) {
    auto donnees = config::fichier("ui/" + std::string(nom) + ".br");
    if (!donnees.empty()) table.pages.emplace("/" + std::string(nom), donnees);
  }
  return table;
}

plateforme::Description construire_contexte(plateforme::TablePages pages) {
  plateforme::Description d;
  d.nom_produit = config::PRODUIT;
  d.version_texte = config::VERSION;
  auto version = plateforme::Version::analyser(d.version_texte);
  // A version text that does not parse stops the program at startup.
  if (!version) plateforme::fatal("version de l'application");
  d.version = *version;
  d.identifiant = config::IDENTIFIANT;
  d.nom_paquet = config::NOM_PAQUET;
  d.points_mise_a_jour = {config::POINT_MISE_A_JOUR};
#ifdef ORNIQ_CLE_MISE_A_JOUR_ESSAI
  // Variante d'essai du programme (tests/e2e) : clé générée à la construction.
  d.cle_publique = ORNIQ_CLE_MISE_A_JOUR_ESSAI;
#else
  d.cle_publique = config::CLE_MISE_A_JOUR;
#endif
  d.marqueur_installateur = config::MARQUEUR_INSTALLATEUR;

  auto icone = config::fichier("icons/32x32.rgba");
  if (!icone.empty()) {
    // The embedded icon must be raw RGBA of exactly 32 × 32 × 4 = 4096 bytes, or the program
    // stops. Without the file d.icone stays empty, and construire_zone then stops the program.
    if (icone.size() != std::size_t{32} * 32 * 4) plateforme::fatal("icône 32x32 de l'application");
    d.icone = plateforme::Image{32, 32, icone};
  }
  d.pages = std::move(pages);

  // Page rights come from two capability files and one permission file, checked against the
  // platform's core commands; any error is fatal, with its reason appended.
  auto droits = plateforme::TableDroits::resoudre(
      {config::texte("config/capacites/locale.json"), config::texte("config/capacites/instance.json")},
      {config::texte("config/permissions/coquille.json")}, plateforme::COMMANDES_NOYAU);
  if (!droits) plateforme::fatal("table des droits des pages : " + droits.error());
  d.droits = std::move(*droits);
  return d;
}

plateforme::ResultatVide setup(const Application& app) {
  return setup(app, [](const Application& a) { mise_a_jour::surveiller_mises_a_jour(a); });
}

plateforme::ResultatVide setup(const Application& app, SurveillantMisesAJour surveiller) {
  plateforme::chronologie::marquer("setup");
  const auto& arguments = app.arguments();
  bool minimise =
      std::any_of(arguments.begin(), arguments.end(), [](const std::string& a) { return a == MINIMISE; });
  // Each step returns its error at once, so a failed window also means no tray icon, no
  // pending-update state and no watcher.
  if (auto r = fenetre::creer_fenetre_principale(app, minimise); !r) return r;
  // Après la fenêtre : la zone lit l'état d'appairage qu'elle enregistre.
  if (auto r = zone::construire_zone(app); !r) return r;
  // Registered before the watcher starts, since each check cycle looks it up through
  // EnAttente::obtenir.
  mise_a_jour::EnAttente::gerer(app);
  // The watcher loops forever on its own task; an empty function starts nothing, as in the tests.
  if (surveiller) app.lancer_tache([app, surveiller = std::move(surveiller)] { surveiller(app); });
  return {};
}

void sur_evenement_fenetre(const plateforme::Fenetre& fenetre, plateforme::EvenementFenetre& evenement) {
  using plateforme::GenreEvenementFenetre;
  switch (evenement.genre) {
    case GenreEvenementFenetre::DemandeFermeture:
      // Only the main window is kept open; other windows close normally.
      if (fenetre.label() == fenetre::LABEL_PRINCIPAL) {
        // La coquille reste joignable par son icône : fermer ne fait que cacher.
        // Sans hôte de la zone de notification, personne ne voit l'icône : la
        // fenêtre est réduite, pour rester dans la barre des tâches du bureau.
        evenement.empecher_fermeture();
        if (fenetre.application().zone_notification_disponible())
          (void)fenetre.cacher();
        else
          (void)fenetre.minimiser();
      }
      break;
    case GenreEvenementFenetre::Detruite:
      fenetre::fenetre_detruite(fenetre.application(), fenetre.label());
      break;
    case GenreEvenementFenetre::ProcessusTermine:
    case GenreEvenementFenetre::ChargementEchoue:
      // A crashed process or a failed page load goes to fenetre::retablir with the event itself.
      fenetre::retablir(fenetre, evenement);
      break;
    default:
      break;
  }
}

// A second launch only brings the existing main window forward; its arguments and directory are
// ignored.
void seconde_instance(const Application& app, std::vector<std::string>, std::string) { fenetre::afficher(app); }

// Returns true once the call is taken in hand, even when it is answered by a rejection; false only
// for an unknown name.
bool traiter_commande(AppelCommande appel) {
  auto commande = reconnaitre(appel.nom);
  if (!commande) return false;  // la plateforme répond « introuvable »
  switch (*commande) {
    case Commande::Appairer:
    case Commande::VerifierAdresse:
    case Commande::Reessayer: {
      // Tout l'appel part dans la tâche, lecture des arguments comprise.
      auto app = appel.application();
      // The call is moved into a shared_ptr so that it, with its response channel, stays alive on
      // the task after this function has returned.
      app.lancer_tache([commande = *commande, appel = std::make_shared<AppelCommande>(std::move(appel))] {
        executer_tache(commande, *appel);
      });
      return true;
    }
    case Commande::ChangerDInstance:
      fenetre::changer_d_instance(appel.application());
      // Changing instance has no error path: null is sent right after the request.
      appel.reponse->resoudre_json("null");
      return true;
    case Commande::AppelEntrant: {
      // Unlike the task commands, the argument is read here on the dispatcher's side; a missing or
      // non-string numero is rejected while still returning true.
      auto numero = lire_texte(appel, "numero");
      if (!numero) {
        appel.reponse->rejeter(numero.error());
        return true;
      }
      appels::appel_entrant(appel.application(), *numero);
      appel.reponse->resoudre_json("null");
      return true;
    }
    case Commande::FinAppel:
      appels::fin_appel(appel.application());
      appel.reponse->resoudre_json("null");
      return true;
  }
  // Reached by none of the six enumerators; it only gives the function a return value after the
  // switch.
  return false;
}

}  // namespace orniq::lib
