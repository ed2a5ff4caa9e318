// Coûts du cœur commun : description de l'application, service d'une page
// embarquée, contrôle des droits, aller-retour d'une commande par la
// passerelle (moteur d'essai, répartiteur qui répond tout de suite).
#include <chrono>
#include <cstdio>

#include "coquille/lib.hpp"
#include "plateforme/essai/moteur_essai.hpp"

using Horloge = std::chrono::steady_clock;

template <class F>
double microsecondes_par_tour(int tours, F f) {
  auto debut = Horloge::now();
  for (int i = 0; i < tours; ++i) f();
  return std::chrono::duration<double, std::micro>(Horloge::now() - debut).count() / tours;
}

int main() {
  std::printf("construire_contexte : %.1f µs\n", microsecondes_par_tour(200, [] {
                (void)orniq::lib::construire_contexte(orniq::lib::table_pages());
              }));

  auto d = orniq::lib::construire_contexte(orniq::lib::table_pages());
  for (const char* page : {"/appairage.html", "/hors-ligne.html"}) {
    std::size_t taille = d.pages.servir(page).value_or("").size();
    std::printf("servir %s (%zu octets) : %.1f µs\n", page, taille,
                microsecondes_par_tour(2000, [&] { (void)d.pages.servir(page); }));
  }
  plateforme::Origine distante{false, "https://acme.velmo.cloud"};
  std::printf("autorise (distante) : %.2f µs\n", microsecondes_par_tour(100000, [&] {
                (void)d.droits.autorise("appel_entrant", "secondaire-3", distante);
              }));

  plateforme::essai::Banc banc;
  plateforme::ConstructeurApplication c;
  c.repartiteur = [](plateforme::AppelCommande a) {
    a.reponse->resoudre_json("null");
    return true;
  };
  if (!banc.construire(std::move(c), std::move(d), {"orniq"})) return 1;
  banc.demarrer();
  auto& m = banc.moteur();
  std::printf("appel immédiat par la passerelle : %.2f µs\n", microsecondes_par_tour(100000, [&] {
                (void)m.appeler("main", plateforme::essai::MoteurEssai::locale(), "fin_appel").reponse();
              }));
  return 0;
}
