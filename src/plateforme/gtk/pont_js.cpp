// Script du pont injecté au début de chaque document du cadre principal.
#include "plateforme/gtk/pont_js.hpp"

#include <utility>

#include "plateforme/noyau/local.hpp"

namespace plateforme::gtk {

// Builds the bridge script by filling the two markers of a fixed template: nom_distributeur
// becomes the window property through which the engine delivers events, and SCHEMA_IPC becomes the
// scheme that commands are posted to.
std::string script_pont(std::string_view nom_distributeur) {
  // The script returns early if __ORNIQ__ already exists, and captures fetch, JSON and
  // encodeURIComponent before page scripts run. commande posts JSON to the IPC scheme: it resolves
  // on status 200 and otherwise rejects with the parsed body, or with the raw text if it is not
  // JSON. ecouter stores the callback only after the listen command succeeds, and returns a
  // function that removes it. The dispatcher runs a copy of the callbacks and rethrows their
  // errors asynchronously.
  std::string s = R"JS((function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__ORNIQ__")) return;
  // Pris avant tout script de la page : une page qui remplace fetch ou JSON
  // ne change pas ce que fait le pont.
  var IPC = "@SCHEMA_IPC@://localhost/";
  var recuperer = window.fetch.bind(window);
  var versTexte = JSON.stringify;
  var lire = JSON.parse;
  var encoder = encodeURIComponent;
  var ecouteurs = new Map();
  var suivant = 1;

  function commande(nom, args) {
    var corps;
    try {
      corps = versTexte(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return recuperer(IPC + encoder(String(nom)), {
      method: "POST", body: corps, cache: "no-store", credentials: "omit"
    }).then(function (r) {
      return r.text().then(function (t) {
        var v;
        try { v = lire(t); } catch (e) { v = t; }
        if (r.status === 200) return v;
        throw v;
      });
    }, function (e) {
      throw String(e && e.message ? e.message : e);
    });
  }

  function ecouter(evenement, rappel) {
    if (typeof rappel !== "function") return Promise.reject("rappel invalide");
    var nom = String(evenement);
    return commande("plugin:event|listen", {evenement: nom}).then(function () {
      var id = suivant++;
      var m = ecouteurs.get(nom);
      if (!m) { m = new Map(); ecouteurs.set(nom, m); }
      m.set(id, rappel);
      return function () {
        var n = ecouteurs.get(nom);
        if (n) n.delete(id);
      };
    });
  }

  // Appelé par le moteur (évaluation de script) pour chaque événement. Une
  // page qui le trouverait ne pourrait qu'appeler ses propres rappels.
  function distribuer(evenement, charge) {
    var m = ecouteurs.get(evenement);
    if (!m) return;
    Array.from(m.values()).forEach(function (f) {
      try { f({evenement: evenement, charge: charge}); }
      catch (e) { setTimeout(function () { throw e; }, 0); }
    });
  }

  Object.defineProperty(window, "__ORNIQ__", {
    value: Object.freeze({commande: commande, ecouter: ecouter}),
    writable: false, configurable: false, enumerable: false
  });
  Object.defineProperty(window, "@DISTRIBUTEUR@", {
    value: distribuer, writable: false, configurable: false, enumerable: false
  });
})();
)JS";
  // Each marker appears exactly once in the template, so find always finds it, and only that one
  // occurrence is replaced.
  for (auto [marque, valeur] : {std::pair<std::string_view, std::string_view>{"@DISTRIBUTEUR@", nom_distributeur},
                                {"@SCHEMA_IPC@", SCHEMA_IPC}})
    s.replace(s.find(marque), marque.size(), valeur);
  return s;
}

}  // namespace plateforme::gtk
