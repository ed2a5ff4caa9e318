// Programme d'essai du moteur GTK : une description minuscule (pages de
// scénario, droits), un répartiteur qui note chaque appel sur la sortie
// standard (une ligne JSON par fait), des gestionnaires de fenêtres qui notent
// aussi. Le pilote Python lit ces lignes.
//
// Usage : essai_moteur_gtk <page embarquée | adresse> [arguments…]
#include <brotli/encode.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "plateforme/gtk/moteur_gtk.hpp"
#include "plateforme/noyau/application.hpp"
#include "plateforme/noyau/noyau.hpp"

using namespace plateforme;

namespace {

// Serialises writes so JSON lines from different threads never interleave. The "lent" task calls
// noter from a task launched by the application.
std::mutex verrou_sortie;

void noter(const Json& fait) {
  std::lock_guard<std::mutex> g(verrou_sortie);
  // An indent of -1 gives one line per fact. ensure_ascii=false keeps "é" as UTF-8, and the
  // replace handler substitutes invalid UTF-8 instead of throwing.
  std::string ligne = fait.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::fprintf(stdout, "%s\n", ligne.c_str());
  // Flushes after every fact so the reader sees it at once, even if the process is killed.
  std::fflush(stdout);
}

// The main scenario reports each result through the "rapport" command. It checks the bridge
// object, echo, a command refused by the rights table, an unknown command, the embedded pages, a
// non-UTF-8 command name, an event, popups by script, by link and refused, a form and image that
// must not become commands, a cross-origin frame, a window closing mid-call and a refused
// navigation. Without "port" in the query string, the frame and navigation steps are skipped.
const char* PAGE_PRINCIPALE = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>principale</title></head>
<body>
<iframe name="puits" style="display:none"></iframe>
<form id="formulaire" method="post" action="orniq-ipc://localhost/formulaire" target="puits">
  <input name="a" value="1">
</form>
<a id="lien" href="orniq://coquille.invalid/popup.html?via=lien" target="_blank">lien</a>
<script>
(async function () {
  const O = window.__ORNIQ__;
  const port = new URLSearchParams(location.search).get("port");
  const rapport = (cle, valeur) => O.commande("rapport", {cle: cle, valeur: valeur});
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));

  let ecrasable = false;
  try { window.__ORNIQ__ = null; } catch (e) {}
  ecrasable = window.__ORNIQ__ !== O;
  await rapport("pont", {type: typeof O, gele: Object.isFrozen(O), ecrasable: ecrasable});

  try { await rapport("echo", await O.commande("echo", {x: 1, texte: "é"})); }
  catch (e) { await rapport("echo", {erreur: e}); }

  try { await O.commande("interdite", {}); await rapport("acl", "acceptée"); }
  catch (e) { await rapport("acl", e); }

  try { await O.commande("inconnue", {}); await rapport("inconnue", "acceptée"); }
  catch (e) { await rapport("inconnue", e); }

  // Pages embarquées : seulement celles de la table ; les données de la page
  // vont dans le dossier de données de l'application.
  await rapport("pages", {
    absente: await fetch("orniq://coquille.invalid/absente.html").then((r) => r.status, (e) => String(e)),
    racine: await fetch("orniq://coquille.invalid/").then((r) => r.status, (e) => String(e)),
    sans_extension: await fetch("orniq://coquille.invalid/popup").then((r) => r.status, (e) => String(e)),
  });
  localStorage.setItem("essai", "1");

  // Un nom de commande qui n'est pas de l'UTF-8 : refusé par le pont.
  await rapport("nom_invalide", await fetch("orniq-ipc://localhost/%FF", {method: "POST", body: "{}"})
    .then((r) => r.status, (e) => String(e)));

  const recu = new Promise((res) => {
    O.ecouter("essai", (ev) => res(ev)).then(() => O.commande("emettre", {}));
  });
  await rapport("evenement", await recu);

  // Fenêtre ouverte par script, puis lien target=_blank, puis une demande refusée.
  window.open("orniq://coquille.invalid/popup.html?via=script", "_blank");
  await pause(300);
  document.getElementById("lien").click();
  await pause(300);
  const refusee = window.open("orniq://coquille.invalid/popup.html?refus=1", "_blank");
  await rapport("popup_refusee", refusee === null);

  // Un formulaire et une image qui visent le pont : ni l'un ni l'autre ne
  // doit devenir une commande.
  document.getElementById("formulaire").submit();
  const img = new Image();
  img.src = "orniq-ipc://localhost/image_get";

  // Un cadre d'une autre origine.
  if (port) {
    const cadre = new Promise((res) => {
      window.addEventListener("message", (ev) => res(ev.data), {once: true});
    });
    const f = document.createElement("iframe");
    // Le gestionnaire refuserait cette adresse : un sous-cadre ne lui est pas soumis.
    f.src = "http://127.0.0.1:" + port + "/interdit-cadre.html";
    document.body.appendChild(f);
    await rapport("cadre", await cadre);
  }
  // Une fenêtre qui se ferme avant la réponse de sa commande.
  window.open("orniq://coquille.invalid/popup.html?fermer=1", "_blank");
  // Une navigation refusée part au navigateur du système.
  if (port) location.href = "http://127.0.0.1:" + port + "/interdit?x=1";
  await pause(1500);
  await rapport("scenario_fini", true);
})();
</script>
</body></html>
)HTML";

// With "?fermer=1" the popup sends "lent" without awaiting it and closes after 200 ms. Other
// popups run in "secondaire-N" windows, so main_seul, granted only to window "main", is expected
// to fail, and its report key ends with the query string.
const char* PAGE_POPUP = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>popup</title></head><body>
<script>
(async function () {
  const O = window.__ORNIQ__;
  const via = location.search;
  if (via === "?fermer=1") {
    O.commande("lent", {});
    setTimeout(() => window.close(), 200);
    return;
  }
  try { await O.commande("secondaire_seul", {via: via}); }
  catch (e) { await O.commande("rapport", {cle: "popup_secondaire_seul", valeur: e}); }
  try { await O.commande("main_seul", {via: via}); await O.commande("rapport", {cle: "popup_main_seul", valeur: "acceptée"}); }
  catch (e) { await O.commande("rapport", {cle: "popup_main_seul" + via, valeur: e}); }
})();
</script></body></html>
)HTML";

// "pret" is reported only after the "essai" listener is registered, so an event emitted after that
// line is delivered.
const char* PAGE_SIMPLE = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>simple</title></head><body>
<p>simple</p>
<script>
window.__ORNIQ__.ecouter("essai", (ev) => window.__ORNIQ__.commande("rapport", {cle: "evenement", valeur: ev}))
  .then(() => window.__ORNIQ__.commande("rapport", {cle: "pret", valeur: true}));
</script></body></html>
)HTML";

// Page locale qui appelle le pont sans l'objet global (comme le ferait une
// page locale chargée dans un sous-cadre).
const char* PAGE_DIRECTE = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>directe</title></head><body><script>
fetch("orniq-ipc://localhost/rapport", {method: "POST",
  body: JSON.stringify({cle: "directe", valeur: location.href})});
</script></body></html>
)HTML";

// essai-main covers only the window "main", and essai-toutes also covers "secondaire-*" windows.
// essai-distante has "locale" false and a remote pattern, so it grants nothing to embedded pages.
// No capability lists allow-interdite, so "interdite" is refused as the "acl" step expects.
const char* CAPACITES[] = {
    R"({"identifiant": "essai-main", "fenetres": ["main"], "locale": true, "distantes": [],
        "permissions": ["core:default", "allow-echo", "allow-main-seul", "allow-emettre",
                        "allow-formulaire", "allow-image-get", "allow-fin", "allow-inconnue"]})",
    R"({"identifiant": "essai-toutes", "fenetres": ["main", "secondaire-*"], "locale": true, "distantes": [],
        "permissions": ["allow-rapport", "allow-secondaire-seul", "allow-lent"]})",
    R"({"identifiant": "essai-distante", "fenetres": ["main", "secondaire-*"], "locale": false,
        "distantes": ["https://*.velmo.cloud"], "permissions": ["allow-rapport", "allow-distant-cmd"]})",
};

// Each permission maps an identifier, referenced by the capabilities, to the command names it
// allows.
const char* PERMISSIONS = R"({"permissions": [
  {"identifiant": "allow-echo", "autorise": ["echo"]},
  {"identifiant": "allow-main-seul", "autorise": ["main_seul"]},
  {"identifiant": "allow-emettre", "autorise": ["emettre"]},
  {"identifiant": "allow-formulaire", "autorise": ["formulaire"]},
  {"identifiant": "allow-image-get", "autorise": ["image_get"]},
  {"identifiant": "allow-fin", "autorise": ["fin"]},
  {"identifiant": "allow-inconnue", "autorise": ["inconnue"]},
  {"identifiant": "allow-rapport", "autorise": ["rapport"]},
  {"identifiant": "allow-secondaire-seul", "autorise": ["secondaire_seul"]},
  {"identifiant": "allow-interdite", "autorise": ["interdite"]},
  {"identifiant": "allow-distant-cmd", "autorise": ["distant_cmd"]},
  {"identifiant": "allow-lent", "autorise": ["lent"]}
]})";

// Owns the compressed pages. The page table keeps spans into these buffers, so they must live for
// the whole run.
std::vector<std::vector<std::uint8_t>> flux_pages;

std::span<const std::uint8_t> compresser(const char* html) {
  std::string s(html);
  // The buffer is sized to Brotli's worst case and then shrunk to the written size. A compression
  // failure aborts at once.
  std::vector<std::uint8_t> sortie(BrotliEncoderMaxCompressedSize(s.size()));
  std::size_t taille = sortie.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, s.size(),
                             reinterpret_cast<const std::uint8_t*>(s.data()), &taille, sortie.data()))
    std::abort();
  sortie.resize(taille);
  flux_pages.push_back(std::move(sortie));
  // The span points into the vector just pushed, and flux_pages keeps that data alive.
  return flux_pages.back();
}

// A global buffer, because the Image only holds a span over it.
std::uint8_t icone[32 * 32 * 4];

Description description() {
  Description d;
  d.nom_produit = "ESSAI";
  d.version_texte = "0.0.1";
  d.identifiant = "cloud.mobrane.essai";
  flux_pages.reserve(4);
  d.pages.pages.emplace("/principale.html", compresser(PAGE_PRINCIPALE));
  d.pages.pages.emplace("/popup.html", compresser(PAGE_POPUP));
  d.pages.pages.emplace("/simple.html", compresser(PAGE_SIMPLE));
  d.pages.pages.emplace("/directe.html", compresser(PAGE_DIRECTE));
  // Each 4-byte pixel of the 32×32 icon gets the same RGBA colour.
  for (std::size_t i = 0; i < sizeof icone; i += 4) {
    icone[i] = 0x20;
    icone[i + 1] = 0x80;
    icone[i + 2] = 0xd0;
    icone[i + 3] = 0xff;
  }
  d.icone = Image{32, 32, std::span<const std::uint8_t>(icone, sizeof icone)};
  // Checks the three capabilities against the permissions and the core commands. A failure exits
  // with code 2 before the engine starts.
  auto droits = TableDroits::resoudre({CAPACITES[0], CAPACITES[1], CAPACITES[2]}, {PERMISSIONS}, COMMANDES_NOYAU);
  if (!droits) {
    std::fprintf(stderr, "droits : %s\n", droits.error().c_str());
    std::exit(2);
  }
  d.droits = std::move(*droits);
  return d;
}

// Starts at 1, so the first opened window is "secondaire-1". The atomic post-increment gives each
// window a distinct label.
std::atomic<int> compteur_secondaires{1};

// A navigation is allowed unless its URL contains "interdit". For example, "/interdit?x=1" from
// the main page yields permis false, and the URL is then handed to ouvrir_lien with its result
// noted.
GestionnaireNavigation navigation(Application app, std::string label) {
  return [app, label](const Url& url) {
    bool permis = url.texte().find("interdit") == std::string::npos;
    noter({{"navigation", url.texte()}, {"fenetre", label}, {"permis", permis}});
    if (!permis) {
      auto r = app.ouvrir_lien(url.texte());
      noter({{"ouvrir_lien", url.texte()}, {"ok", r.has_value()}, {"erreur", r ? "" : r.error()}});
    }
    return permis;
  };
}

GestionnaireNouvelleFenetre nouvelle_fenetre(Application app, std::string label);

GestionnaireNouvelleFenetre nouvelle_fenetre(Application app, std::string label) {
  // URLs containing "refus" get nullopt, which the page's popup_refusee step expects as a null
  // window. Each new window gets handlers bound to its own label, so its popups receive further
  // labels.
  return [app, label](const Url& url) -> std::optional<Fenetre> {
    bool refus = url.texte().find("refus") != std::string::npos;
    noter({{"nouvelle_fenetre", url.texte()}, {"fenetre", label}, {"permis", !refus}});
    if (refus) return std::nullopt;
    std::string nouveau = "secondaire-" + std::to_string(compteur_secondaires++);
    ConstructeurFenetre c;
    c.label = nouveau;
    c.adresse = url.texte();
    c.titre = "Secondaire";
    c.taille = {1100, 760};
    c.taille_minimale = Taille{900, 600};
    c.sur_navigation = navigation(app, nouveau);
    c.sur_nouvelle_fenetre = nouvelle_fenetre(app, nouveau);
    auto f = app.construire_fenetre(std::move(c));
    if (!f) {
      // A window that cannot be built is noted and treated like a refusal.
      noter({{"erreur_fenetre", f.error()}});
      return std::nullopt;
    }
    return *f;
  };
}

// Names only four event kinds, and every other kind prints "Autre".
const char* genre(GenreEvenementFenetre g) {
  switch (g) {
    case GenreEvenementFenetre::DemandeFermeture:
      return "DemandeFermeture";
    case GenreEvenementFenetre::Detruite:
      return "Detruite";
    case GenreEvenementFenetre::Focus:
      return "Focus";
    case GenreEvenementFenetre::PerteFocus:
      return "PerteFocus";
    default:
      return "Autre";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  std::string page = argc > 1 ? argv[1] : "simple.html";

  ConstructeurApplication c;
  // Logs the second instance's arguments and folder. Each argument is checked, so "--quitter"
  // quits with code 0 and "--redemarrer" restarts.
  c.services.seconde_instance = [](const Application& app, std::vector<std::string> args, std::string dossier) {
    noter({{"seconde_instance", args}, {"dossier", dossier}});
    for (const auto& a : args) {
      if (a == "--quitter") app.quitter(0);
      if (a == "--redemarrer") app.redemarrer();
    }
  };
  c.services.geometrie_drapeaux = 0x37;
  c.repartiteur = [](AppelCommande appel) {
    // Non-JSON arguments are reported as the string "octets".
    Json args = std::holds_alternative<Json>(appel.arguments) ? std::get<Json>(appel.arguments) : Json("octets");
    noter({{"appel", appel.nom}, {"fenetre", appel.label_fenetre}, {"arguments", args}});
    Application app = appel.application();
    if (appel.nom == "lent") {
      // Répond depuis une tâche, après la fermeture de la fenêtre appelante.
      std::shared_ptr<CanalReponse> r(std::move(appel.reponse));
      app.lancer_tache([app, r] {
        app.dormir(std::chrono::milliseconds(1000));
        r->resoudre("tard");
        noter({{"lent_repondu", true}});
      });
    } else if (appel.nom == "echo") {
      appel.reponse->resoudre(args);
    } else if (appel.nom == "emettre") {
      // The event goes only to the calling window, if it still exists, and the call resolves with
      // null either way.
      if (auto f = app.fenetre(appel.label_fenetre)) (void)f->emettre("essai", Json{{"n", 42}, {"texte", "é"}});
      appel.reponse->resoudre(nullptr);
    } else if (appel.nom == "fin") {
      // The reply is resolved before quitting.
      appel.reponse->resoudre(nullptr);
      app.quitter(0);
    } else if (appel.nom == "inconnue") {
      // Returns false without resolving the reply, while every other branch returns true.
      return false;
    } else {
      appel.reponse->resoudre(nullptr);
    }
    return true;
  };
  c.evenement_fenetre = [](const Fenetre& f, EvenementFenetre& e) {
    noter({{"evenement_fenetre", genre(e.genre)}, {"fenetre", f.label()}});
    // Closing "main" hides it instead, and the process keeps running.
    if (f.label() == "main" && e.genre == GenreEvenementFenetre::DemandeFermeture) {
      e.empecher_fermeture();
      (void)f.cacher();
    }
  };
  c.setup = [page](const Application& app) -> ResultatVide {
    ConstructeurFenetre f;
    f.label = "main";
    // Une adresse complète est chargée telle quelle (mesures, pages distantes).
    if (page.find("://") != std::string::npos)
      f.adresse = page;
    else
      f.adresse = PageLocale{page};
    f.titre = "Essai moteur";
    f.taille = {1280, 800};
    f.taille_minimale = Taille{900, 600};
    f.visible = true;
    // "--minimise" anywhere in the arguments starts the main window hidden.
    for (const auto& a : app.arguments())
      if (a == "--minimise") f.visible = false;
    f.sur_navigation = navigation(app, "main");
    f.sur_nouvelle_fenetre = nouvelle_fenetre(app, "main");
    auto r = app.construire_fenetre(std::move(f));
    if (!r) return std::unexpected(r.error());
    // Printed only after the main window is built, together with the local host and the local
    // address of simple.html.
    noter({{"demarre", true}, {"hote_local", app.hote_local()}, {"adresse", app.adresse_locale("simple.html")}});
    return {};
  };

  auto code = executer(std::move(c), description(), gtk::creer_moteur(), arguments);
  // A startup failure goes to stderr with code 101. Otherwise the exit code is noted as "sortie"
  // and returned.
  if (!code) {
    std::fprintf(stderr, "lancement : %s\n", code.error().c_str());
    return 101;
  }
  noter({{"sortie", *code}});
  return *code;
}
