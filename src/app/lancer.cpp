// Point d'entrée réel : description construite sur son propre fil, puis
// l'application sur le moteur GTK. À part du reste de lib pour que les tests
// assemblent la coquille sans lier le moteur GTK.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/lancer.hpp"
#include "coquille/lib.hpp"
#include "plateforme/gtk/moteur_gtk.hpp"
#include "plateforme/noyau/noyau.hpp"
#include "plateforme/systeme/chronologie.hpp"
#include "plateforme/systeme/processus.hpp"

namespace orniq::app {

namespace {

constexpr std::size_t PILE_CONTEXTE = std::size_t{8} * 1024 * 1024;

// ------------------------------------------------------ fil de contexte

struct TravailContexte {
  plateforme::TablePages pages;
  std::optional<plateforme::Description> description;
};

void* construire_sur_le_fil(void* p) {
  auto* travail = static_cast<TravailContexte*>(p);
  // Un invariant cassé ici termine ce fil seulement : lancer en rend compte.
  plateforme::PorteeContexte portee(plateforme::Contexte::Tache);
  try {
    travail->description = lib::construire_contexte(std::move(travail->pages));
  } catch (const plateforme::FinDeTache& fin) {
    std::fprintf(stderr, "%s\n", fin.texte.c_str());
  }
  return nullptr;
}

std::optional<plateforme::Description> description_sur_fil_dedie(plateforme::TablePages pages) {
  TravailContexte travail{std::move(pages), std::nullopt};
  pthread_attr_t attributs;
  pthread_t fil;
  if (pthread_attr_init(&attributs) != 0) plateforme::fatal("unable to create thread with 8MiB stack");
  bool cree = pthread_attr_setstacksize(&attributs, PILE_CONTEXTE) == 0 &&
              pthread_create(&fil, &attributs, construire_sur_le_fil, &travail) == 0;
  pthread_attr_destroy(&attributs);
  if (!cree) plateforme::fatal("unable to create thread with 8MiB stack");
  pthread_setname_np(fil, "description-gen");
  pthread_join(fil, nullptr);
  return std::move(travail.description);
}

}  // namespace

// ----------------------------------------------------------------- lancer

void lancer() {
  plateforme::chronologie::marquer("entree");
  auto constructeur = lib::assembler();
  auto description = description_sur_fil_dedie(lib::table_pages());
  plateforme::chronologie::marquer("description");
  if (!description) {
    std::fprintf(stderr, "la description générée de l'application a échoué pendant sa création\n");
    std::fflush(stderr);
    std::_Exit(101);
  }
  auto resultat = plateforme::executer(std::move(constructeur), std::move(*description),
                                       plateforme::gtk::creer_moteur(), plateforme::arguments_du_processus());
  if (!resultat) plateforme::fatal("lancement de la coquille: " + resultat.error());
  // Les tâches encore en cours finissent avec le processus, sans réponse.
  std::fflush(nullptr);
  std::_Exit(*resultat);
}

}  // namespace orniq::app
