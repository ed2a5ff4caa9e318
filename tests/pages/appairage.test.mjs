// Page d'appairage : balisage, textes et chaque état de son script.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chargerPage, vider } from "./banc.mjs";

const PAGE = "appairage.html";
const VERIFICATION = "Vérification…";

// Saisit une adresse et soumet le formulaire comme l'utilisateur (bouton Continuer).
function soumettre(p, texte) {
  p.el("adresse").value = texte;
  p.el("continuer").click();
}

function etatVisible(p) {
  return {
    formulaire: !p.el("formulaire").hidden,
    confirmation: !p.el("confirmation").hidden,
    continuer: !p.el("continuer").disabled,
    confirmer: !p.el("confirmer").disabled,
    etat: p.el("etat").textContent,
    classe: p.el("etat").className,
  };
}

test("document : en-tête, textes et attributs exacts", (t) => {
  const p = chargerPage(t, PAGE);
  const d = p.document;
  assert.equal(d.documentElement.lang, "fr");
  assert.equal(d.characterSet, "UTF-8");
  assert.equal(d.title, "ORNIQ \u2014 Appairage");
  assert.equal(d.querySelector('meta[name="viewport"]').content,
    "width=device-width, initial-scale=1, viewport-fit=cover");

  const formulaire = p.el("formulaire");
  assert.equal(formulaire.tagName, "FORM");
  assert.equal(formulaire.className, "carte");
  assert.deepEqual([...formulaire.children].map((e) => e.tagName),
    ["DIV", "H1", "P", "INPUT", "BUTTON", "DIV"]);
  assert.equal(formulaire.children[0].className, "marque");
  assert.equal(formulaire.children[0].innerHTML, "");
  assert.equal(formulaire.querySelector("h1").textContent, "Adresse de votre instance");
  const paragraphe = formulaire.querySelector("p");
  assert.equal(paragraphe.innerHTML,
    "Celle que vous ouvrez dans le navigateur, par exemple <code>https://votre-entreprise.velmo.cloud</code>.");

  const adresse = p.el("adresse");
  for (const [nom, valeur] of [["type", "url"], ["inputmode", "url"], ["autocomplete", "off"],
    ["spellcheck", "false"], ["placeholder", "https://\u2026"], ["required", ""], ["autofocus", ""]]) {
    assert.equal(adresse.getAttribute(nom), valeur, nom);
  }
  assert.equal(p.el("continuer").type, "submit");
  assert.equal(p.el("continuer").textContent, "Continuer");
  const etat = p.el("etat");
  assert.deepEqual([etat.className, etat.getAttribute("role"), etat.getAttribute("aria-live"), etat.innerHTML],
    ["etat", "status", "polite", ""]);

  const carte = p.el("confirmation");
  assert.equal(carte.className, "carte attention");
  assert.equal(carte.hidden, true);
  assert.deepEqual([...carte.children].map((e) => [e.tagName, e.id, e.className, e.textContent]), [
    ["H1", "", "", "DÉMONSTRATION"],
    ["P", "", "", "Cette instance est une démonstration : aucune intervention réelle, aucun client réel."],
    ["BUTTON", "confirmer", "", "Continuer vers la démonstration"],
    ["BUTTON", "annuler", "secondaire", "Choisir une autre adresse"],
  ]);
  assert.equal(p.el("confirmer").type, "button");
  assert.equal(p.el("annuler").type, "button");

  // Autonome : aucune ressource extérieure, aucun attribut de gestionnaire en ligne,
  // et le script ne définit rien de global.
  assert.equal(d.querySelectorAll("[src], [href], link, img, iframe").length, 0);
  for (const e of d.querySelectorAll("*")) {
    for (const a of e.attributes) assert.ok(!a.name.startsWith("on"), `${e.tagName} ${a.name}`);
  }
  for (const nom of ["montrerErreur", "commande"]) {
    // typeof voit aussi les let/const de portée globale, qui ne sont pas des propriétés de window.
    assert.equal(p.window.eval(`typeof ${nom}`), "undefined", nom);
  }
});

test("entrée : formulaire seul, état vide, aucun appel", (t) => {
  const p = chargerPage(t, PAGE);
  assert.deepEqual(etatVisible(p), {
    formulaire: true, confirmation: false, continuer: true, confirmer: true, etat: "", classe: "etat",
  });
  assert.deepEqual(p.pont.appels, []);
});

test("instance de production : vérification puis appairage sans confirmation", async (t) => {
  const p = chargerPage(t, PAGE);
  soumettre(p, "https://acme.velmo.cloud");
  assert.deepEqual(p.pont.noms(), ["verifier_adresse"]);
  assert.deepEqual(p.pont.appels[0].arguments, [{ adresse: "https://acme.velmo.cloud" }]);
  assert.deepEqual(etatVisible(p), {
    formulaire: true, confirmation: false, continuer: false, confirmer: true, etat: VERIFICATION, classe: "etat",
  });

  // Le champ reste modifiable : appairer reçoit son texte au moment de la réponse,
  // pas l'adresse normalisée de la réponse.
  p.el("adresse").value = "https://autre.velmo.cloud/";
  p.pont.appels[0].resoudre({ url: "https://acme.velmo.cloud/", instance: "acme", demonstration: false, nom: "Acme" });
  await vider();
  assert.deepEqual(p.pont.noms(), ["verifier_adresse", "appairer"]);
  assert.deepEqual(p.pont.dernier("appairer").arguments, [{ adresse: "https://autre.velmo.cloud/" }]);
  assert.equal(etatVisible(p).etat, VERIFICATION);
  assert.equal(etatVisible(p).continuer, false);

  // Le succès ne touche rien : la fenêtre va partir vers l'instance.
  const avant = etatVisible(p);
  p.pont.dernier("appairer").resoudre({ url: "https://autre.velmo.cloud/", instance: "autre", nature: "production", nom: "" });
  await vider();
  assert.deepEqual(etatVisible(p), avant);
  assert.equal(p.pont.appels.length, 2);
});

test("un refus de l'une ou l'autre commande est montré tel quel", async (t) => {
  const cas = [
    { etape: "verifier_adresse", valeur: "L'adresse doit commencer par https://", texte: "L'adresse doit commencer par https://" },
    { etape: "verifier_adresse", valeur: "Command verifier_adresse not allowed by ACL", texte: "Command verifier_adresse not allowed by ACL" },
    { etape: "appairer", valeur: "Permission denied (os error 13)", texte: "Permission denied (os error 13)" },
    { etape: "appairer", valeur: new Error("réseau"), texte: "Error: réseau" },
    { etape: "verifier_adresse", valeur: 42, texte: "42" },
  ];
  for (const c of cas) {
    await t.test(`${c.etape} rejette ${c.texte}`, async (st) => {
      const p = chargerPage(st, PAGE);
      soumettre(p, "https://acme.velmo.cloud");
      if (c.etape === "appairer") {
        p.pont.appels[0].resoudre({ demonstration: false });
        await vider();
      }
      p.pont.dernier(c.etape).rejeter(c.valeur);
      await vider();
      assert.deepEqual(etatVisible(p), {
        formulaire: true, confirmation: false, continuer: true, confirmer: true, etat: c.texte, classe: "etat erreur",
      });

      // Une nouvelle soumission repart de l'état neutre de vérification.
      soumettre(p, "https://acme.velmo.cloud");
      assert.equal(p.pont.dernier("verifier_adresse").arguments[0].adresse, "https://acme.velmo.cloud");
      assert.deepEqual([p.el("etat").textContent, p.el("etat").className, p.el("continuer").disabled],
        [VERIFICATION, "etat", true]);
    });
  }
});

test("vérification en cours : Continuer est bloqué, rien n'est soumis une seconde fois", async (t) => {
  const p = chargerPage(t, PAGE);
  soumettre(p, "https://acme.velmo.cloud");
  p.el("continuer").click();
  p.el("continuer").click();
  assert.deepEqual(p.pont.noms(), ["verifier_adresse"]);
});

test("validation du champ : vide ou adresse non absolue n'appellent rien ; http passe", async (t) => {
  for (const [texte, attendu] of [["", []], ["acme.velmo.cloud", []], ["http://acme.velmo.cloud", ["verifier_adresse"]]]) {
    await t.test(JSON.stringify(texte), (st) => {
      const p = chargerPage(st, PAGE);
      soumettre(p, texte);
      assert.deepEqual(p.pont.noms(), attendu);
    });
  }
});

test("démonstration : carte de confirmation, rien n'est appairé avant le choix", async (t) => {
  const p = chargerPage(t, PAGE);
  soumettre(p, "https://demo.velmo.cloud");
  p.pont.appels[0].resoudre({ url: "https://demo.velmo.cloud/", instance: "demo", demonstration: true, nom: "" });
  await vider();
  assert.deepEqual(p.pont.noms(), ["verifier_adresse"]);
  // Continuer reste bloqué et l'état garde « Vérification… », cachés avec le formulaire.
  assert.deepEqual(etatVisible(p), {
    formulaire: false, confirmation: true, continuer: false, confirmer: true, etat: VERIFICATION, classe: "etat",
  });
});

async function jusquALaCarte(t, adresse = "https://demo.velmo.cloud") {
  const p = chargerPage(t, PAGE);
  soumettre(p, adresse);
  p.pont.appels[0].resoudre({ demonstration: true });
  await vider();
  return p;
}

test("« Continuer vers la démonstration » : un double clic n'appaire qu'une fois", async (t) => {
  const p = await jusquALaCarte(t);
  p.el("adresse").value = "https://demo.velmo.cloud/tel";
  p.el("confirmer").click();
  p.el("confirmer").click();
  assert.deepEqual(p.pont.noms(), ["verifier_adresse", "appairer"]);
  assert.deepEqual(p.pont.dernier("appairer").arguments, [{ adresse: "https://demo.velmo.cloud/tel" }]);
  assert.equal(p.el("confirmer").disabled, true);

  // Succès : la page ne change pas, la fenêtre va partir.
  const avant = etatVisible(p);
  p.pont.dernier("appairer").resoudre({ url: "https://demo.velmo.cloud/" });
  await vider();
  assert.deepEqual(etatVisible(p), avant);
});

test("démonstration refusée à l'appairage : retour au formulaire avec l'erreur", async (t) => {
  const p = await jusquALaCarte(t);
  p.el("confirmer").click();
  p.pont.dernier("appairer").rejeter("Impossible d'enregistrer la configuration");
  await vider();
  assert.deepEqual(etatVisible(p), {
    formulaire: true, confirmation: false, continuer: true, confirmer: true,
    etat: "Impossible d'enregistrer la configuration", classe: "etat erreur",
  });

  // Le verrou est levé : une nouvelle démonstration peut être confirmée.
  soumettre(p, "https://demo.velmo.cloud");
  p.pont.dernier("verifier_adresse").resoudre({ demonstration: true });
  await vider();
  p.el("confirmer").click();
  assert.deepEqual(p.pont.noms(), ["verifier_adresse", "appairer", "verifier_adresse", "appairer"]);
});

test("« Choisir une autre adresse » : retour au formulaire, même texte, focus dans le champ", async (t) => {
  const p = await jusquALaCarte(t, "https://demo.velmo.cloud");
  p.el("annuler").click();
  assert.deepEqual(etatVisible(p), {
    formulaire: true, confirmation: false, continuer: true, confirmer: true, etat: "", classe: "etat",
  });
  assert.equal(p.el("adresse").value, "https://demo.velmo.cloud");
  assert.equal(p.document.activeElement, p.el("adresse"));
  assert.deepEqual(p.pont.noms(), ["verifier_adresse"]);
});

test("« Choisir une autre adresse » laisse la classe de l'état telle qu'elle était", async (t) => {
  // Erreur, puis démonstration : l'état repasse à « etat » à la soumission ;
  // on force une classe d'erreur pour voir qu'annuler ne la touche pas.
  const p = await jusquALaCarte(t);
  p.el("etat").className = "etat erreur";
  p.el("annuler").click();
  assert.deepEqual([p.el("etat").textContent, p.el("etat").className], ["", "etat erreur"]);
});

// ---------------------------------------------------------------- accessibilité

// Rattachement de l'erreur au champ, tel qu'un lecteur d'écran le voit.
function liaisonErreur(p) {
  const adresse = p.el("adresse");
  return { invalide: adresse.getAttribute("aria-invalid"), decrit: adresse.getAttribute("aria-describedby") };
}
const SANS_ERREUR = { invalide: null, decrit: null };
const AVEC_ERREUR = { invalide: "true", decrit: "etat" };

test("le champ a un nom accessible qui n'est pas son exemple", (t) => {
  const p = chargerPage(t, PAGE);
  const adresse = p.el("adresse");
  // Un <label> le nommerait aussi ; ici rien d'autre que aria-label ne le fait.
  assert.equal(p.document.querySelectorAll("label").length, 0);
  assert.equal(adresse.getAttribute("aria-label"), "Adresse de votre instance");
  assert.notEqual(adresse.getAttribute("aria-label"), adresse.placeholder);
  assert.deepEqual(liaisonErreur(p), SANS_ERREUR);
});

test("erreur : rattachée au champ, qui reprend le focus ; une nouvelle soumission la détache", async (t) => {
  const cas = [
    { nom: "refus de la vérification", amener: async (p) => {
      p.pont.dernier("verifier_adresse").rejeter("Cette adresse n'existe pas");
      await vider();
    } },
    { nom: "refus de l'appairage", amener: async (p) => {
      p.pont.dernier("verifier_adresse").resoudre({ demonstration: false });
      await vider();
      p.pont.dernier("appairer").rejeter("Cette adresse n'existe pas");
      await vider();
    } },
    { nom: "refus après la carte de démonstration", amener: async (p) => {
      p.pont.dernier("verifier_adresse").resoudre({ demonstration: true });
      await vider();
      p.el("confirmer").focus();
      p.el("confirmer").click();
      p.pont.dernier("appairer").rejeter("Cette adresse n'existe pas");
      await vider();
    } },
  ];
  for (const c of cas) {
    await t.test(c.nom, async (st) => {
      const p = chargerPage(st, PAGE);
      // Soumission au bouton : le bouton, bientôt désactivé, a le focus.
      p.el("adresse").value = "https://inconnue.velmo.cloud";
      p.el("continuer").focus();
      p.el("continuer").click();
      assert.equal(p.document.activeElement, p.el("adresse"), "le bouton désactivé rend le focus au champ");
      await c.amener(p);

      assert.deepEqual(liaisonErreur(p), AVEC_ERREUR);
      assert.equal(p.el(liaisonErreur(p).decrit).textContent, "Cette adresse n'existe pas");
      assert.equal(p.document.activeElement, p.el("adresse"));

      soumettre(p, "https://acme.velmo.cloud");
      assert.deepEqual(liaisonErreur(p), SANS_ERREUR, "« Vérification… » n'est pas une erreur du champ");
    });
  }
});

test("carte de démonstration : le focus va au premier bouton, puis revient au champ", async (t) => {
  const p = chargerPage(t, PAGE);
  p.el("adresse").focus();
  soumettre(p, "https://demo.velmo.cloud");
  p.pont.dernier("verifier_adresse").resoudre({ demonstration: true });
  await vider();
  // Entrée agit donc sur « Continuer vers la démonstration ».
  assert.equal(p.document.activeElement, p.el("confirmer"));
  assert.equal(p.el("confirmation").firstElementChild.nextElementSibling.nextElementSibling, p.el("confirmer"));

  p.el("annuler").focus();
  p.el("annuler").click();
  assert.equal(p.document.activeElement, p.el("adresse"));
  assert.deepEqual(liaisonErreur(p), SANS_ERREUR);
});
