// Page de connexion : balisage, états, paliers de nouvelle tentative,
// préfixe définitif, gestes qui relancent et garde d'une tentative à la fois.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chargerPage, lirePage, vider } from "./banc.mjs";

const PAGE = "hors-ligne.html";

const TENTATIVE = {
  titre: "Connexion à votre instance…",
  texte: "Un instant.",
  etat: "",
  classe: "etat",
  reessayerVisible: false,
  reessayerActif: false,
  changerActif: false,
};
const ECHEC_TITRE = "L'instance ne répond pas";
const ECHEC_TEXTE = "Vérifiez votre connexion réseau, puis réessayez \u2014 ou attendez : la coquille réessaie d'elle-même. Rien de ce que vous avez enregistré n'est perdu.";
const REFUS_TITRE = "Connexion impossible";
const REFUS_TEXTE = "Choisissez « Changer d'instance » pour indiquer à nouveau son adresse. Rien de ce que vous avez enregistré n'est perdu.";

function echec(message) {
  return {
    titre: ECHEC_TITRE, texte: ECHEC_TEXTE, etat: message, classe: "etat erreur",
    reessayerVisible: true, reessayerActif: true, changerActif: true,
  };
}
function refus(message) {
  return { ...echec(message), titre: REFUS_TITRE, texte: REFUS_TEXTE };
}

function etatVisible(p) {
  return {
    titre: p.el("titre").textContent,
    texte: p.el("texte").textContent,
    etat: p.el("etat").textContent,
    classe: p.el("etat").className,
    reessayerVisible: !p.el("reessayer").hidden,
    reessayerActif: !p.el("reessayer").disabled,
    changerActif: !p.el("changer").disabled,
  };
}

const tentatives = (p) => p.pont.appels.filter((a) => a.nom === "reessayer");

async function rejeterDerniere(p, message) {
  p.pont.dernier("reessayer").rejeter(message);
  await vider();
}

// Avance l'horloge simulée et dit si une nouvelle tentative est partie.
function avancer(t, p, ms) {
  const avant = tentatives(p).length;
  t.mock.timers.tick(ms);
  return tentatives(p).length - avant;
}

// Vérifie qu'aucune tentative ne part avant `ms` et qu'une part à `ms` exactement.
function attendreTentativeA(t, p, ms) {
  assert.equal(avancer(t, p, ms - 1), 0, `rien avant ${ms} ms`);
  assert.equal(avancer(t, p, 1), 1, `une tentative à ${ms} ms`);
  assert.deepEqual(etatVisible(p), TENTATIVE);
}

const GESTES = {
  "clic sur Réessayer": (p) => p.el("reessayer").click(),
  "événement online": (p) => p.window.dispatchEvent(new p.window.Event("online")),
  "événement de la coquille reessayer": (p) => p.pont.emettre("reessayer"),
};

test("document : en-tête, textes et attributs exacts", (t) => {
  const p = chargerPage(t, PAGE);
  const d = p.document;
  assert.equal(d.documentElement.lang, "fr");
  assert.equal(d.characterSet, "UTF-8");
  assert.equal(d.title, "ORNIQ \u2014 Hors ligne");
  assert.equal(d.querySelector('meta[name="viewport"]').content,
    "width=device-width, initial-scale=1, viewport-fit=cover");

  const carte = d.querySelector("body > .carte");
  assert.equal(carte.className, "carte");
  assert.deepEqual([...carte.children].map((e) => [e.tagName, e.id, e.className]), [
    ["DIV", "", "marque"], ["H1", "titre", ""], ["P", "texte", ""], ["BUTTON", "reessayer", ""],
    ["DIV", "etat", "etat"], ["BUTTON", "changer", "lien"],
  ]);
  assert.equal(carte.children[0].innerHTML, "");
  assert.equal(d.body.children[1].tagName, "SCRIPT");

  // Le balisage tel qu'il arrive, avant que le script ne lance la première tentative.
  const source = new p.window.DOMParser().parseFromString(lirePage(PAGE), "text/html");
  const b = (id) => source.getElementById(id);
  assert.equal(b("titre").textContent, "Connexion à votre instance\u2026");
  assert.equal(b("texte").textContent, "Un instant.");
  assert.deepEqual([b("reessayer").type, b("reessayer").hidden, b("reessayer").disabled, b("reessayer").textContent],
    ["button", true, false, "Réessayer"]);
  assert.deepEqual([b("etat").getAttribute("role"), b("etat").getAttribute("aria-live"), b("etat").innerHTML],
    ["status", "polite", ""]);
  assert.deepEqual([b("changer").type, b("changer").disabled, b("changer").textContent],
    ["button", true, "Changer d'instance"]);

  assert.equal(d.querySelectorAll("[src], [href], link, img, iframe").length, 0);
  for (const e of d.querySelectorAll("*")) {
    for (const a of e.attributes) assert.ok(!a.name.startsWith("on"), `${e.tagName} ${a.name}`);
  }
  for (const nom of ["connecter", "programmer", "annulerMinuteur", "reessayerMaintenant", "palier", "minuteur", "enCours", "PALIERS_MS", "PREFIXE_DEFINITIF"]) {
    // typeof voit aussi les let/const de portée globale, qui ne sont pas des propriétés de window.
    assert.equal(p.window.eval(`typeof ${nom}`), "undefined", nom);
  }
});

test("au chargement : une tentative sans argument, à l'écoute de « reessayer »", (t) => {
  const p = chargerPage(t, PAGE);
  assert.deepEqual(p.pont.appels.map((a) => [a.nom, a.arguments]), [["reessayer", []]]);
  assert.deepEqual(etatVisible(p), TENTATIVE);
  assert.equal(p.pont.auditeurs.get("reessayer")?.length, 1);
  // Aucun minuteur n'attend pendant la tentative.
  assert.equal(avancer(t, p, 3_600_000), 0);
});

test("instance muette : nouvelles tentatives après 15 s, 30 s, puis toutes les 60 s", async (t) => {
  const p = chargerPage(t, PAGE);
  for (const [i, delai] of [15_000, 30_000, 60_000, 60_000, 60_000].entries()) {
    await rejeterDerniere(p, `hors d'atteinte ${i}`);
    assert.deepEqual(etatVisible(p), echec(`hors d'atteinte ${i}`));
    attendreTentativeA(t, p, delai);
  }
  assert.equal(tentatives(p).length, 6);
});

test("refus définitif : préfixe retiré, textes de refus, aucune tentative automatique", async (t) => {
  const p = chargerPage(t, PAGE);
  await rejeterDerniere(p, "DEFINITIF: Cette instance n'existe plus.");
  assert.deepEqual(etatVisible(p), refus("Cette instance n'existe plus."));
  assert.equal(avancer(t, p, 24 * 3_600_000), 0);
});

test("préfixe définitif : seulement exact, en tête et à la casse près", async (t) => {
  const cas = [
    ["DEFINITIF: x", refus("x")],
    ["DEFINITIF: ", refus("")],
    ["DEFINITIF: DEFINITIF: x", refus("DEFINITIF: x")],
    ["Erreur DEFINITIF: x", echec("Erreur DEFINITIF: x")],
    ["definitif: x", echec("definitif: x")],
    ["Definitif: x", echec("Definitif: x")],
    ["DEFINITIF:x", echec("DEFINITIF:x")],
    [" DEFINITIF: x", echec(" DEFINITIF: x")],
    ["DÉFINITIF: x", echec("DÉFINITIF: x")],
  ];
  for (const [message, attendu] of cas) {
    await t.test(JSON.stringify(message), async (st) => {
      const p = chargerPage(st, PAGE);
      await rejeterDerniere(p, message);
      assert.deepEqual(etatVisible(p), attendu);
      assert.equal(avancer(st, p, 15_000), attendu.titre === ECHEC_TITRE ? 1 : 0);
    });
  }
});

test("un refus qui n'est pas un texte est converti en texte", async (t) => {
  const p = chargerPage(t, PAGE);
  await rejeterDerniere(p, new Error("fetch interrompu"));
  assert.deepEqual(etatVisible(p), echec("Error: fetch interrompu"));
});

test("chaque geste relance tout de suite et ramène le délai suivant à 15 s", async (t) => {
  for (const [nom, geste] of Object.entries(GESTES)) {
    await t.test(nom, async (st) => {
      const p = chargerPage(st, PAGE);
      // Trois échecs : le prochain délai serait de 60 s.
      await rejeterDerniere(p, "muette");
      attendreTentativeA(st, p, 15_000);
      await rejeterDerniere(p, "muette");
      attendreTentativeA(st, p, 30_000);
      await rejeterDerniere(p, "muette");
      st.mock.timers.tick(10_000);

      const avant = tentatives(p).length;
      geste(p);
      assert.equal(tentatives(p).length, avant + 1, "tentative immédiate");
      assert.deepEqual(etatVisible(p), TENTATIVE);
      // Le minuteur de 60 s a été annulé : il ne double pas la tentative en cours.
      assert.equal(avancer(st, p, 3_600_000), 0);

      await rejeterDerniere(p, "toujours muette");
      assert.deepEqual(etatVisible(p), echec("toujours muette"));
      attendreTentativeA(st, p, 15_000);
      await rejeterDerniere(p, "toujours muette");
      attendreTentativeA(st, p, 30_000);
    });
  }
});

test("après un refus définitif, chaque geste relance encore tout de suite", async (t) => {
  for (const [nom, geste] of Object.entries(GESTES)) {
    await t.test(nom, async (st) => {
      const p = chargerPage(st, PAGE);
      await rejeterDerniere(p, "DEFINITIF: instance inconnue");
      geste(p);
      assert.equal(tentatives(p).length, 2);
      assert.deepEqual(etatVisible(p), TENTATIVE);
      // Un échec ordinaire ensuite reprend les paliers au plus court.
      await rejeterDerniere(p, "muette");
      attendreTentativeA(st, p, 15_000);
    });
  }
});

test("une tentative à la fois : un signal pendant la tentative ne lance rien mais remet le palier à zéro", async (t) => {
  for (const [nom, geste] of Object.entries(GESTES)) {
    await t.test(nom, async (st) => {
      const p = chargerPage(st, PAGE);
      await rejeterDerniere(p, "muette");
      attendreTentativeA(st, p, 15_000);
      await rejeterDerniere(p, "muette");
      attendreTentativeA(st, p, 30_000); // tentative en cours ; le palier suivant serait 60 s

      geste(p);
      geste(p);
      assert.equal(tentatives(p).length, 3, "aucune seconde tentative simultanée");

      await rejeterDerniere(p, "muette");
      // « Réessayer » est caché et inactif pendant la tentative : son clic ne fait rien
      // et ne remet pas le palier à zéro ; les deux signaux, eux, le remettent.
      attendreTentativeA(st, p, nom === "clic sur Réessayer" ? 60_000 : 15_000);
    });
  }
});

test("tentative réussie : plus rien ne relance, rien n'est réactivé", async (t) => {
  const p = chargerPage(t, PAGE);
  await rejeterDerniere(p, "muette");
  attendreTentativeA(t, p, 15_000);
  p.pont.dernier("reessayer").resoudre(null);
  await vider();
  assert.deepEqual(etatVisible(p), TENTATIVE);
  for (const geste of Object.values(GESTES)) geste(p);
  p.el("changer").click();
  assert.equal(avancer(t, p, 3_600_000), 0);
  assert.deepEqual(p.pont.noms(), ["reessayer", "reessayer"]);
  assert.deepEqual(etatVisible(p), TENTATIVE);
});

test("pendant une tentative, « Changer d'instance » est inactif", (t) => {
  const p = chargerPage(t, PAGE);
  p.el("changer").click();
  assert.deepEqual(p.pont.noms(), ["reessayer"]);
});

test("« Changer d'instance » annule la tentative programmée puis change d'instance", async (t) => {
  const p = chargerPage(t, PAGE);
  await rejeterDerniere(p, "muette");
  p.el("changer").click();
  assert.deepEqual(p.pont.appels.map((a) => [a.nom, a.arguments]), [["reessayer", []], ["changer_d_instance", []]]);
  assert.equal(avancer(t, p, 3_600_000), 0);
  // Son refus est ignoré : ni texte, ni rejet non traité.
  p.pont.dernier("changer_d_instance").rejeter("Command changer_d_instance not allowed by ACL");
  await vider();
  assert.deepEqual(etatVisible(p), echec("muette"));
});

test("un échec pendant qu'un minuteur attend encore ne programme qu'une tentative", async (t) => {
  // Le minuteur est annulé au début de chaque tentative et avant d'en programmer un autre.
  const p = chargerPage(t, PAGE);
  await rejeterDerniere(p, "muette");
  t.mock.timers.tick(5_000);
  p.pont.emettre("reessayer");
  await rejeterDerniere(p, "muette");
  assert.equal(avancer(t, p, 15_000), 1);
  assert.equal(avancer(t, p, 3_600_000), 0);
});

// ---------------------------------------------------------------- focus

test("focus : jamais perdu pendant une tentative, rendu au bouton qui l'avait", async (t) => {
  const cas = [
    { nom: "clic sur Réessayer", bouton: "reessayer",
      relancer: (st, p) => p.el("reessayer").click() },
    { nom: "minuteur pendant que « Changer d'instance » a le focus", bouton: "changer",
      relancer: (st, p) => st.mock.timers.tick(15_000) },
    { nom: "événement de la coquille pendant que Réessayer a le focus", bouton: "reessayer",
      relancer: (st, p) => p.pont.emettre("reessayer") },
  ];
  for (const c of cas) {
    await t.test(c.nom, async (st) => {
      const p = chargerPage(st, PAGE);
      await rejeterDerniere(p, "muette");
      p.el(c.bouton).focus();
      assert.equal(p.document.activeElement, p.el(c.bouton));

      c.relancer(st, p);
      assert.equal(tentatives(p).length, 2);
      // Le bouton est désactivé (ou caché) : le titre garde le focus, hors tabulation.
      assert.equal(p.document.activeElement, p.el("titre"));
      assert.equal(p.el("titre").tabIndex, -1);

      await rejeterDerniere(p, "toujours muette");
      assert.equal(p.document.activeElement, p.el(c.bouton));
    });
  }
});

test("focus : une tentative sans bouton focalisé ne le prend pas", async (t) => {
  const p = chargerPage(t, PAGE);
  await rejeterDerniere(p, "muette");
  assert.equal(p.document.activeElement, p.document.body);

  // Focus posé par la tentative puis déplacé ailleurs par l'utilisateur : pas repris.
  p.el("reessayer").focus();
  p.el("reessayer").click();
  p.el("titre").blur();
  await rejeterDerniere(p, "muette");
  assert.equal(p.document.activeElement, p.document.body);
});
