// Banc commun des tests de pages : charge une page de ui/ dans jsdom avec un
// objet global de page simulé et des minuteurs contrôlés par le test.
import { readFileSync } from "node:fs";
import { JSDOM } from "jsdom";

export const DOSSIER_UI = new URL("../../ui/", import.meta.url);

export function lirePage(nom) {
  return readFileSync(new URL(nom, DOSSIER_UI), "utf8");
}

// Un pont de commandes dont chaque appel attend que le test le règle.
class PontSimule {
  constructor() {
    this.appels = [];
    this.auditeurs = new Map();
  }

  commande = (nom, ...reste) => {
    let resoudre;
    let rejeter;
    const promesse = new Promise((ok, ko) => {
      resoudre = ok;
      rejeter = ko;
    });
    // Comme le vrai pont, les arguments voyagent en JSON (hors du domaine de la page).
    this.appels.push({ nom, arguments: JSON.parse(JSON.stringify(reste)), resoudre, rejeter });
    return promesse;
  };

  ecouter = (evenement, rappel) => {
    if (!this.auditeurs.has(evenement)) this.auditeurs.set(evenement, []);
    this.auditeurs.get(evenement).push(rappel);
    return Promise.resolve(() => {
      const liste = this.auditeurs.get(evenement);
      liste.splice(liste.indexOf(rappel), 1);
    });
  };

  // Comme la coquille : charge JSON null pour « reessayer ».
  emettre(evenement, charge = null) {
    for (const rappel of this.auditeurs.get(evenement) ?? []) rappel({ evenement, charge });
  }

  noms() {
    return this.appels.map((a) => a.nom);
  }

  dernier(nom) {
    const trouves = this.appels.filter((a) => a.nom === nom);
    if (trouves.length === 0) throw new Error(`aucun appel de ${nom}`);
    return trouves[trouves.length - 1];
  }
}

// Laisse passer les promesses en attente (les minuteurs simulés n'y touchent pas).
export function vider() {
  return new Promise((fin) => setImmediate(fin));
}

// Charge la page. Les minuteurs de la fenêtre passent par ceux de Node, que le
// test remplace par les minuteurs simulés de node:test (t.mock.timers).
export function chargerPage(t, nom) {
  try {
    t.mock.timers.enable({ apis: ["setTimeout"] });
  } catch {
    // Node 18 (celui de Debian) prend encore la liste seule.
    t.mock.timers.enable(["setTimeout"]);
  }
  const pont = new PontSimule();
  const dom = new JSDOM(lirePage(nom), {
    url: "http://orniq.invalid/" + nom,
    runScripts: "dangerously",
    beforeParse(window) {
      window.setTimeout = (rappel, delai, ...args) => setTimeout(rappel, delai, ...args);
      window.clearTimeout = (id) => clearTimeout(id);
      Object.defineProperty(window, "__ORNIQ__", {
        value: Object.freeze({ commande: pont.commande, ecouter: pont.ecouter }),
      });
    },
  });
  t.after(() => dom.window.close());
  const { document } = dom.window;
  const el = (id) => document.getElementById(id);
  return { dom, window: dom.window, document, el, pont };
}
